/*
 * Finds the first offset of one byte string in another, testing the first byte before memcmp; an
 * empty needle matches at 0, and a longer needle returns before the unsigned subtraction could
 * wrap.
 */
#include "redaction_core/detect/prior_scan/find_bytes.hpp"

#include <cstring>

namespace redaction_core::detect {

std::optional<std::uint64_t> find_bytes(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) return 0;
    if (needle.size() > haystack.size()) return std::nullopt;
    const std::size_t last = haystack.size() - needle.size();
    for (std::size_t i = 0; i <= last; ++i) {
        if (haystack[i] == needle[0] && std::memcmp(haystack.data() + i, needle.data(), needle.size()) == 0) {
            return i;
        }
    }
    return std::nullopt;
}

} // namespace redaction_core::detect
