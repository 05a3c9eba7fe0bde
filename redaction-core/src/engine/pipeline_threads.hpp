#pragma once
// The few threads the pipeline spreads independent pieces of work over.

#include <cstddef>
#include <functional>

namespace redaction_core::engine {

// At most this many threads, however many processors the process may use.
inline constexpr std::size_t kPipelineThreadCap = 8;

// Runs work(i) for every i below `count` on as many threads as the process has processors (at most
// kPipelineThreadCap), this one included; once a call answers false no further index is handed out. The
// work must touch nothing another index touches. When no thread can be started this one does all of it.
void spread_work(std::size_t count, const std::function<bool(std::size_t)>& work);

} // namespace redaction_core::engine
