#pragma once
// Arithmetic modulo q on values in [0, q) with plain Barrett reduction (no Montgomery form). Every helper
// is branch-free so that secret coefficients take the same path whatever their value.

#include <cstdint>

#include "mldsa_b/params.hpp"

namespace kivora_seal::mldsa_b::detail {

// floor(2^46 / q): Barrett constant for inputs below 2^46 (q has 23 bits).
inline constexpr std::uint64_t kBarrettMu = (std::uint64_t{1} << 46) / kQ;

// x - q when x >= q, else x; for x < 2^31 (one step: x < 2q gives a result in [0, q)).
inline std::uint32_t cond_sub_q(std::uint32_t x) {
    const std::uint32_t t = x - kQ;
    const std::uint32_t mask = 0u - (t >> 31); // all ones when x < q
    return t + (mask & kQ);
}

// x mod q for any x < 2^46 (in particular every product of two values in [0, q)).
inline std::uint32_t reduce(std::uint64_t x) {
    const std::uint64_t quotient = ((x >> 22) * kBarrettMu) >> 24; // at most 2 below floor(x / q)
    const auto r = static_cast<std::uint32_t>(x - quotient * kQ);  // in [0, 3q)
    return cond_sub_q(cond_sub_q(r));
}

inline std::uint32_t add_q(std::uint32_t a, std::uint32_t b) {
    return cond_sub_q(a + b);
}
inline std::uint32_t sub_q(std::uint32_t a, std::uint32_t b) {
    return cond_sub_q(a + kQ - b);
}
inline std::uint32_t mul_q(std::uint32_t a, std::uint32_t b) {
    return reduce(std::uint64_t{a} * b);
}

// The representative of a signed value v with |v| < q.
inline std::uint32_t from_signed(std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    return u + ((0u - (u >> 31)) & kQ);
}

// The centred representative in [-(q-1)/2, (q-1)/2] of a in [0, q).
inline std::int32_t centred(std::uint32_t a) {
    const std::uint32_t over = 0u - static_cast<std::uint32_t>(a > (kQ - 1) / 2);
    return static_cast<std::int32_t>(a - (over & kQ));
}

// |centred(a)|.
inline std::uint32_t abs_centred(std::uint32_t a) {
    const std::int32_t v = centred(a);
    const std::int32_t sign = v >> 31;
    return static_cast<std::uint32_t>((v ^ sign) - sign);
}

} // namespace kivora_seal::mldsa_b::detail
