#pragma once
// Pseudo-random sampling of FIPS 204: the public matrix, the secret vectors, the signing mask and the
// challenge polynomial.

#include <cstdint>
#include <span>

#include "mldsa_c/params.hpp"

namespace kivora_seal::mldsa_c::detail {

// ExpandA: A-hat, already in the transformed domain, from the 32-byte rho.
void expand_matrix(Matrix& a_hat, std::span<const std::uint8_t, 32> rho) noexcept;
// ExpandS: s1 and s2 with coefficients in [-eta, eta] from the 64-byte rho'.
void expand_secrets(VecL& s1, VecK& s2, std::span<const std::uint8_t, 64> rho_prime) noexcept;
// ExpandMask: y with coefficients in [-(gamma1 - 1), gamma1] from rho'' and the counter kappa.
void expand_mask(VecL& y, std::span<const std::uint8_t, 64> rho_2, std::uint16_t kappa) noexcept;
// SampleInBall: a polynomial with exactly tau coefficients of +-1 from the commitment hash c-tilde.
void sample_in_ball(Poly& c, std::span<const std::uint8_t, kCTildeBytes> c_tilde) noexcept;

} // namespace kivora_seal::mldsa_c::detail
