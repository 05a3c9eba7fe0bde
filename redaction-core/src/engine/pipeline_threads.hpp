#pragma once
// The few threads the pipeline spreads independent pieces of work over.

#include <cstddef>
#include <exception>
#include <functional>
#include <vector>

namespace redaction_core::engine {

// At most this many threads, however many processors the process may use.
inline constexpr std::size_t kPipelineThreadCap = 8;

// Runs work(i) for every i below `count` on as many threads as the process has processors (at most
// kPipelineThreadCap), this one included; once a call answers false no further index is handed out. The
// work must touch nothing another index touches. When no thread can be started this one does all of it.
void spread_work(std::size_t count, const std::function<bool(std::size_t)>& work);

// work(i) for every i below `count`, spread as spread_work spreads it, answered in index order, so that a
// caller that folds them in order gets what a loop over the indices would have given. The work may read a
// shared document (its pending objects are published under the document's own lock) and must change nothing
// another index reads. An exception stops the handing out of further indices and, once every started index
// is done, the one of the lowest index is thrown here: the one a loop in index order would have met first,
// as every lower index was handed out before it.
template <class Result, class Work>
std::vector<Result> results_per_index(std::size_t count, const Work& work) {
    std::vector<Result> results(count);
    std::vector<std::exception_ptr> errors(count);
    spread_work(count, [&](std::size_t i) {
        try {
            results[i] = work(i);
            return true;
        } catch (...) {
            errors[i] = std::current_exception();
            return false;
        }
    });
    for (const std::exception_ptr& error : errors)
        if (error) std::rethrow_exception(error);
    return results;
}

} // namespace redaction_core::engine
