#include "kivora_seal/byte_search.hpp"

#include <cstring>

namespace kivora_seal {

std::size_t find_last(std::string_view text, std::string_view needle) noexcept {
    if (needle.empty()) return text.size();
    if (needle.size() > text.size()) return std::string_view::npos;
    // Candidate starts are 0 .. text.size() - needle.size().
    std::size_t limit = text.size() - needle.size() + 1;
    while (limit > 0) {
        const void* hit = ::memrchr(text.data(), needle.front(), limit);
        if (hit == nullptr) return std::string_view::npos;
        const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
        if (std::memcmp(text.data() + at, needle.data(), needle.size()) == 0) return at;
        limit = at;
    }
    return std::string_view::npos;
}

} // namespace kivora_seal
