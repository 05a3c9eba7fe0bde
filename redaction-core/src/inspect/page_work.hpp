#pragma once
// Independent per-page work spread over the engine's few threads, its results kept in page order, so that
// a caller that folds them in order gets what a loop over the pages would have given.

#include "engine/pipeline_threads.hpp"

#include <cstddef>
#include <exception>
#include <vector>

namespace redaction_core::inspect {

// work(i) for every i below `count`, answered in index order. The work may read a shared document (its
// pending objects are published under the document's own lock) and must change nothing another index
// reads. An exception stops the handing out of further indices and, once every started index is done, the
// one of the lowest index is thrown here: the one a loop in index order would have met first, as every
// lower index was handed out before it.
template <class Result, class Work>
std::vector<Result> results_per_index(std::size_t count, const Work& work) {
    std::vector<Result> results(count);
    std::vector<std::exception_ptr> errors(count);
    engine::spread_work(count, [&](std::size_t i) {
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

} // namespace redaction_core::inspect
