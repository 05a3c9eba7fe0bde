#include "base/random.hpp"

#include "base/hex.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace kivora_base {

std::expected<void, std::string> os_random_bytes(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::string("getrandom failed: ") + std::strerror(errno));
        }
        done += static_cast<std::size_t>(got);
    }
    return {};
}

std::expected<std::string, std::string> random_id_hex32() {
    std::array<std::uint8_t, 16> bytes{};
    if (auto filled = os_random_bytes(bytes); !filled) return std::unexpected(filled.error());
    return hex_lower(bytes);
}

} // namespace kivora_base
