#pragma once
// Arithmetic in R_q = Z_q[X]/(X^256 + 1): reduction to centred representatives with 64-bit `%`, and the
// number-theoretic transform (Cooley-Tukey forward, Gentleman-Sande inverse, both iterative).

#include <cstdint>

#include "mldsa_c/params.hpp"

namespace kivora_seal::mldsa_c::detail {

// x mod q as the representative in [-(q-1)/2, (q-1)/2]; no branch depends on x.
constexpr std::int32_t centre(std::int64_t x) noexcept {
    std::int64_t r = x % kQ;        // (-q, q)
    r += (r >> 63) & kQ;            // [0, q)
    r -= ((kHalfQ - r) >> 63) & kQ; // [-(q-1)/2, (q-1)/2]
    return static_cast<std::int32_t>(r);
}

// x mod q in [0, q).
constexpr std::int32_t to_unsigned(std::int64_t x) noexcept {
    std::int64_t r = x % kQ;
    r += (r >> 63) & kQ;
    return static_cast<std::int32_t>(r);
}

void ntt(Poly& a) noexcept;
void inverse_ntt(Poly& a) noexcept;

void poly_add(Poly& out, const Poly& a, const Poly& b) noexcept;
void poly_sub(Poly& out, const Poly& a, const Poly& b) noexcept;
// Coefficient-wise product of two transformed polynomials.
void poly_pointwise(Poly& out, const Poly& a, const Poly& b) noexcept;

// out = sum_j m[i][j] * v[j] for every row i, all operands in the transformed domain.
void matrix_times_vector(VecK& out, const Matrix& m, const VecL& v) noexcept;

// Largest |coefficient| of a centred polynomial.
std::int32_t poly_inf_norm(const Poly& a) noexcept;

} // namespace kivora_seal::mldsa_c::detail
