#include "mldsa_b/rounding.hpp"

#include "mldsa_b/field.hpp"

namespace kivora_seal::mldsa_b::detail {
namespace {

constexpr std::uint32_t kAlpha = 2 * kGamma2;             // 523776
constexpr std::uint32_t kHighClasses = (kQ - 1) / kAlpha; // 16

// x mod+- m for even m: the representative in (-m/2, m/2] of x mod m, x >= 0.
std::int32_t centred_mod(std::uint32_t x, std::uint32_t m) {
    const std::uint32_t r = x % m;
    const std::uint32_t over = 0u - static_cast<std::uint32_t>(r > m / 2);
    return static_cast<std::int32_t>(r - (over & m));
}

} // namespace

Split power2round(std::uint32_t r) {
    const std::int32_t low = centred_mod(r, 1u << kD);
    const auto high = static_cast<std::uint32_t>((static_cast<std::int32_t>(r) - low) >> kD);
    return {high, low};
}

Split decompose(std::uint32_t r) {
    std::int32_t low = centred_mod(r, kAlpha);
    const auto top = static_cast<std::uint32_t>(static_cast<std::int32_t>(r) - low);
    // r - low == q - 1 only for the last class, which FIPS 204 folds back to 0.
    const std::uint32_t wrap = 0u - static_cast<std::uint32_t>(top == kQ - 1);
    low -= static_cast<std::int32_t>(wrap & 1u);
    const std::uint32_t high = (top / kAlpha) & ~wrap;
    return {high, low};
}

std::uint8_t make_hint(std::uint32_t z, std::uint32_t r) {
    return static_cast<std::uint8_t>(high_bits(r) != high_bits(add_q(r, z)));
}

std::uint32_t use_hint(std::uint8_t h, std::uint32_t r) {
    const Split s = decompose(r);
    if (h == 0) return s.high;
    if (s.low > 0) return (s.high + 1) % kHighClasses;
    return (s.high + kHighClasses - 1) % kHighClasses;
}

} // namespace kivora_seal::mldsa_b::detail
