#pragma once
// Sizes computed from a file's numbers, which must not wrap.

#include <cstdint>
#include <limits>
#include <optional>

namespace saprel {

// a * b; none when the product does not fit 64 bits.
constexpr std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) noexcept {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::nullopt;
    return a * b;
}

} // namespace saprel
