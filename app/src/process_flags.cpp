#include "kivora_lib/process_flags.hpp"

namespace kivora_lib {

ProcessFlags& process_flags() {
    static ProcessFlags flags;
    return flags;
}

} // namespace kivora_lib
