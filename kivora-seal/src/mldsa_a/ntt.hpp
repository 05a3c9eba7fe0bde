#pragma once
// Number-theoretic transform over Z_q[X]/(X^256 + 1) (FIPS 204, Algorithms 41 and 42), computed with
// Montgomery multiplications by a table of zetas kept in Montgomery form.

#include "mldsa_a/params.hpp"

namespace kivora_seal::mldsa_a::detail {

// In place. Input coefficients may be any int32 values up to 2^31 - 2^22 in size (they are reduced
// first); output coefficients lie in (-9q, 9q).
void ntt(Poly& a) noexcept;

// Pointwise product in the NTT domain: c = a o b * 2^-32, coefficients in (-q, q). Inputs up to 9q in
// size.
void pointwise_montgomery(Poly& c, const Poly& a, const Poly& b) noexcept;

// In place inverse transform of a pointwise_montgomery product (or a sum of a few): it also multiplies
// by 2^32, so the result is the plain product polynomial. Input coefficients up to 2^30 in size;
// output in (-q, q).
void inverse_ntt_montgomery(Poly& a) noexcept;

} // namespace kivora_seal::mldsa_a::detail
