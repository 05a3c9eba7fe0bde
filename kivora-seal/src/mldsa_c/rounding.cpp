#include "mldsa_c/rounding.hpp"

#include "mldsa_c/poly.hpp"

namespace kivora_seal::mldsa_c::detail {
namespace {

constexpr std::int32_t kTwoGamma2 = 2 * kGamma2;
constexpr std::int32_t kHighModulus = static_cast<std::int32_t>((kQ - 1) / kTwoGamma2); // 16

// x mod m centred into (-m/2, m/2] for an even m, x >= 0.
constexpr std::int32_t centred_mod(std::int32_t x, std::int32_t m) noexcept {
    std::int32_t r = x % m;
    r -= ((m / 2 - r) >> 31) & m;
    return r;
}

} // namespace

Split power2round(std::int32_t r) noexcept {
    const std::int32_t plus = to_unsigned(r);
    const std::int32_t low = centred_mod(plus, 1 << kD);
    return {(plus - low) >> kD, low};
}

Split decompose(std::int32_t r) noexcept {
    const std::int32_t plus = to_unsigned(r);
    std::int32_t low = centred_mod(plus, kTwoGamma2);
    std::int32_t high = (plus - low) / kTwoGamma2;
    // plus - low == q - 1 exactly when high came out as 16: then high = 0 and low drops by one.
    const std::int32_t wrap = -static_cast<std::int32_t>(high == kHighModulus);
    high &= ~wrap;
    low -= wrap & 1;
    return {high, low};
}

std::int32_t high_bits(std::int32_t r) noexcept {
    return decompose(r).high;
}

std::int32_t low_bits(std::int32_t r) noexcept {
    return decompose(r).low;
}

std::int32_t make_hint(std::int32_t z, std::int32_t r) noexcept {
    return high_bits(r) != high_bits(centre(std::int64_t{r} + z)) ? 1 : 0;
}

std::int32_t use_hint(std::int32_t hint, std::int32_t r) noexcept {
    const Split s = decompose(r);
    if (hint == 0) {
        return s.high;
    }
    if (s.low > 0) {
        return (s.high + 1) % kHighModulus;
    }
    return (s.high - 1 + kHighModulus) % kHighModulus;
}

} // namespace kivora_seal::mldsa_c::detail
