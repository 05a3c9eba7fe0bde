#include "kivora_seal/gcrypt_setup.hpp"

#include <gcrypt.h>

#include <mutex>

namespace kivora_seal::detail {

bool gcrypt_ready() noexcept {
    static std::once_flag once;
    static bool ready = false;
    try {
        std::call_once(once, [] {
            if (gcry_check_version("1.9.0") == nullptr) return;
            if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
                // Locked memory may be unavailable to an unprivileged user; the pool still works
                // unlocked, so the warning about it is only noise.
                gcry_control(GCRYCTL_DISABLE_SECMEM_WARN);
                gcry_control(GCRYCTL_INIT_SECMEM, 65536, 0);
                gcry_control(GCRYCTL_AUTO_EXPAND_SECMEM, 65536);
                gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
            }
            ready = true;
        });
    } catch (...) {
        return false;
    }
    return ready;
}

} // namespace kivora_seal::detail
