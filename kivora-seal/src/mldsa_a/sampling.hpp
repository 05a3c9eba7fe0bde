#pragma once
// Pseudorandom sampling of FIPS 204: ExpandA (RejNTTPoly), ExpandS (RejBoundedPoly), ExpandMask and
// SampleInBall (Algorithms 29 to 34).

#include <cstdint>
#include <span>

#include "mldsa_a/params.hpp"

namespace kivora_seal::mldsa_a::detail {

// A_hat[r][s] = RejNTTPoly(rho || s || r); coefficients in [0, q), already in the NTT domain.
void expand_a(Matrix& a_hat, std::span<const std::uint8_t, kSeedBytes> rho) noexcept;

// s1[r] = RejBoundedPoly(rho' || r), s2[r] = RejBoundedPoly(rho' || r + l) with 16-bit little-endian
// counters; coefficients in [-eta, eta].
void expand_s(PolyVecL& s1, PolyVecK& s2, std::span<const std::uint8_t, kRhoPrimeBytes> rho_prime) noexcept;

// y[r] = BitUnpack(H(rho'' || kappa + r), gamma1 - 1, gamma1); coefficients in (-gamma1, gamma1].
void expand_mask(PolyVecL& y, std::span<const std::uint8_t, kRhoPrimeBytes> rho_pp,
                 std::uint32_t kappa) noexcept;

// The challenge polynomial: tau coefficients +-1, all others 0.
void sample_in_ball(Poly& c, std::span<const std::uint8_t, kLambdaBytes> c_tilde) noexcept;

} // namespace kivora_seal::mldsa_a::detail
