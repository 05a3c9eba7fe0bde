#pragma once
// The few threads the pipeline spreads independent pieces of work over.

#include <cstddef>
#include <functional>

namespace redaction_core::engine {

inline constexpr std::size_t kPipelineThreads = 4;

// Runs work(i) for every i below `count` on up to kPipelineThreads threads, this one included; once a call
// answers false no further index is handed out. The work must touch nothing another index touches. When
// no thread can be started this one does all of it.
void spread_work(std::size_t count, const std::function<bool(std::size_t)>& work);

} // namespace redaction_core::engine
