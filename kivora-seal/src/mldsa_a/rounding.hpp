#pragma once
// Power2Round, Decompose, HighBits/LowBits, MakeHint and UseHint (FIPS 204, Algorithms 35 to 40) on
// coefficients given in [0, q). Written without data-dependent branches because signing applies
// them to secret values.

#include <cstdint>

#include "mldsa_a/params.hpp"

namespace kivora_seal::mldsa_a::detail {

struct Split {
    std::int32_t high;
    std::int32_t low;
};

// r = high * 2^13 + low with low in (-2^12, 2^12]; r in [0, q).
constexpr Split power2round(std::int32_t r) noexcept {
    constexpr std::int32_t half = 1 << (kD - 1);
    std::int32_t low = r & ((1 << kD) - 1);
    low -= ((half - low) >> 31) & (1 << kD); // low > 2^12: take the negative representative
    return {(r - low) >> kD, low};
}

// r = high * 2 gamma2 + low with low in (-gamma2, gamma2], except that the top band is folded onto
// high = 0 with low decreased by one; high in [0, 15]. r in [0, q).
constexpr Split decompose(std::int32_t r) noexcept {
    constexpr std::int32_t alpha = 2 * kGamma2;
    std::int32_t low = r % alpha;
    low -= ((kGamma2 - low) >> 31) & alpha;
    const std::int32_t diff = r - low;
    const std::int32_t top = -static_cast<std::int32_t>(diff == kQ - 1); // all ones in the top band
    const std::int32_t high = (diff / alpha) & ~top;
    low += top; // minus one in the top band
    return {high, low};
}

constexpr std::int32_t high_bits(std::int32_t r) noexcept {
    return decompose(r).high;
}
constexpr std::int32_t low_bits(std::int32_t r) noexcept {
    return decompose(r).low;
}

// 1 when adding z (both in [0, q)) to r changes the high bits.
constexpr std::int32_t make_hint(std::int32_t z, std::int32_t r) noexcept {
    std::int32_t sum = r + z;
    sum -= ((kQ - 1 - sum) >> 31) & kQ;
    return static_cast<std::int32_t>(high_bits(r) != high_bits(sum));
}

// The high bits of r corrected by the hint h (0 or 1). Public data only.
constexpr std::int32_t use_hint(std::int32_t h, std::int32_t r) noexcept {
    constexpr std::int32_t m = (kQ - 1) / (2 * kGamma2);
    const Split s = decompose(r);
    if (h == 0) {
        return s.high;
    }
    return s.low > 0 ? (s.high + 1) % m : (s.high - 1 + m) % m;
}

} // namespace kivora_seal::mldsa_a::detail
