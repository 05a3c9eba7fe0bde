/*
 * Hands out indices from one shared atomic counter to the calling thread and its helpers, and
 * returns once all of them have run out of work.
 */
#include "pipeline_threads.hpp"

#include "platform/processors.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace redaction_core::engine {

void spread_work(std::size_t count, const std::function<bool(std::size_t)>& work) {
    std::atomic<bool> stopped = false;
    std::atomic<std::size_t> next = 0;
    const auto run = [&] {
        for (std::size_t i = next++; i < count && !stopped; i = next++)
            if (!work(i)) stopped = true;
    };
    // Declared last of the shared state, so its destructor joins the helpers before the counter
    // and the flag go.
    std::vector<std::jthread> helpers;
    const std::size_t threads = std::min(kivora_platform::usable_processor_count(), kPipelineThreadCap);
    // The caller counts as one: 5 items on 8 processors start 4 helpers.
    const std::size_t wanted = std::min(count, threads) - (count == 0 ? 0 : 1);
    for (std::size_t t = 0; t < wanted; ++t) {
        try {
            helpers.emplace_back(run);
        } catch (const std::system_error&) {
            break; // this thread does the rest
        }
    }
    run();
}

} // namespace redaction_core::engine
