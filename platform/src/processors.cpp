/*
 * Counts the processors the calling thread may run on from its affinity mask, else takes the
 * standard library's figure, and never returns 0.
 */
#include "platform/processors.hpp"

#include <sched.h>

#include <thread>

namespace kivora_platform {

std::size_t usable_processor_count() noexcept {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) == 0) {
        const int count = CPU_COUNT(&mask);
        if (count > 0) return static_cast<std::size_t>(count);
    }
    const unsigned reported = std::thread::hardware_concurrency();
    return reported == 0 ? 1 : reported;
}

} // namespace kivora_platform
