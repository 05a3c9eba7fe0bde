#pragma once
// Modular arithmetic mod q = 8380417 with 32-bit Montgomery reduction (R = 2^32).

#include <cstdint>

#include "mldsa_a/params.hpp"

namespace kivora_seal::mldsa_a::detail {

// q^-1 mod 2^32 by Newton iteration (each step doubles the number of correct low bits).
constexpr std::uint32_t inverse_q_mod_2_32() {
    std::uint32_t inv = static_cast<std::uint32_t>(kQ);
    for (int i = 0; i < 5; ++i) {
        inv *= 2u - static_cast<std::uint32_t>(kQ) * inv;
    }
    return inv;
}
inline constexpr std::uint32_t kQInv = inverse_q_mod_2_32();
static_assert(static_cast<std::uint32_t>(kQ) * kQInv == 1u);

constexpr std::int64_t pow_mod_q(std::int64_t base, std::uint64_t exp) {
    std::int64_t result = 1;
    base %= kQ;
    while (exp != 0) {
        if ((exp & 1u) != 0) {
            result = result * base % kQ;
        }
        base = base * base % kQ;
        exp >>= 1;
    }
    return result;
}

// 2^32 mod q: a value x is kept "in Montgomery form" as x * R mod q.
inline constexpr std::int64_t kMont = (std::int64_t{1} << 32) % kQ;

// For |a| < 2^31 q, answers a * 2^-32 mod q in the open range (-q, q).
constexpr std::int32_t montgomery_reduce(std::int64_t a) noexcept {
    const auto t =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(a) * kQInv));
    return static_cast<std::int32_t>((a - static_cast<std::int64_t>(t) * kQ) >> 32);
}

// a * b * 2^-32 mod q.
constexpr std::int32_t montgomery_mul(std::int32_t a, std::int32_t b) noexcept {
    return montgomery_reduce(static_cast<std::int64_t>(a) * b);
}

// For a <= 2^31 - 2^22, answers a representative of a mod q in [-6283009, 6283008].
constexpr std::int32_t reduce32(std::int32_t a) noexcept {
    const std::int32_t t = (a + (1 << 22)) >> 23;
    return a - t * kQ;
}

// The representative in [0, q).
constexpr std::int32_t freeze(std::int32_t a) noexcept {
    std::int32_t r = reduce32(a);
    r += (r >> 31) & kQ;
    return r;
}

// The centred representative in [-(q - 1) / 2, (q - 1) / 2].
constexpr std::int32_t centre(std::int32_t a) noexcept {
    std::int32_t r = freeze(a);
    r -= ((((kQ - 1) / 2) - r) >> 31) & kQ;
    return r;
}

} // namespace kivora_seal::mldsa_a::detail
