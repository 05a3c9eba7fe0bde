#pragma once
// The number-theoretic transform of R_q = Z_q[X]/(X^256 + 1) and the polynomial operations built on it.

#include "mldsa_b/params.hpp"

namespace kivora_seal::mldsa_b::detail {

// In place: coefficients of a polynomial -> its NTT representation (FIPS 204 order).
void ntt(Poly& p);
// In place: NTT representation -> coefficients (including the factor 256^-1).
void inverse_ntt(Poly& p);

// out = a * b coefficient-wise (both in NTT representation).
void pointwise_mul(Poly& out, const Poly& a, const Poly& b);
// acc += a * b coefficient-wise.
void pointwise_mul_add(Poly& acc, const Poly& a, const Poly& b);
void poly_add(Poly& out, const Poly& a, const Poly& b);
void poly_sub(Poly& out, const Poly& a, const Poly& b);

// The largest |centred coefficient|.
std::uint32_t infinity_norm(const Poly& p);

template <std::size_t Len> void ntt_all(PolyVec<Len>& v) {
    for (auto& p : v)
        ntt(p);
}

template <std::size_t Len> void inverse_ntt_all(PolyVec<Len>& v) {
    for (auto& p : v)
        inverse_ntt(p);
}

template <std::size_t Len> std::uint32_t infinity_norm(const PolyVec<Len>& v) {
    std::uint32_t worst = 0;
    for (const auto& p : v) {
        const std::uint32_t n = infinity_norm(p);
        worst = n > worst ? n : worst;
    }
    return worst;
}

} // namespace kivora_seal::mldsa_b::detail
