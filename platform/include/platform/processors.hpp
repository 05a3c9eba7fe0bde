#pragma once
// How many processors the calling thread may run on.

#include <cstddef>

namespace kivora_platform {

// The processors in the calling thread's affinity mask (what taskset or a container's CPU set leaves it),
// or, when the mask cannot be read, the processors the machine reports; at least 1.
std::size_t usable_processor_count() noexcept;

} // namespace kivora_platform
