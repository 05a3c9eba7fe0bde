#include "kivora_seal/fingerprint_groups.hpp"

#include <algorithm>

namespace kivora_seal {

std::string format_fingerprint_groups(std::span<const std::uint8_t> digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(47);
    const std::size_t n = std::min<std::size_t>(digest.size(), 16);
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out.push_back(':');
        out.push_back(kDigits[digest[i] >> 4]);
        out.push_back(kDigits[digest[i] & 0x0F]);
    }
    return out;
}

} // namespace kivora_seal
