#pragma once
// The samplers of FIPS 204: ExpandA (one entry at a time), ExpandS, ExpandMask and SampleInBall. Each
// answers false when the hash library failed; the output is then unusable and must be discarded.

#include <cstdint>
#include <span>

#include "mldsa_b/params.hpp"
#include "mldsa_b/xof.hpp"

namespace kivora_seal::mldsa_b::detail {

// A[row][column] in NTT representation (RejNTTPoly over rho || column || row). xof must be a SHAKE128
// handle; it is reset first, so one handle serves every entry.
bool expand_a_entry(Xof& xof, std::span<const std::uint8_t, 32> rho, std::size_t row, std::size_t column,
                    Poly& out);
// The whole matrix.
bool expand_a(std::span<const std::uint8_t, 32> rho, PolyVec<kK * kL>& a);

// (s1, s2) with coefficients in [-2, 2] (stored mod q) from the 64-byte rho'.
bool expand_s(std::span<const std::uint8_t, 64> rho_prime, VecL& s1, VecK& s2);

// y with coefficients in [-(gamma1-1), gamma1] (stored mod q) from rho'' and the counter kappa.
bool expand_mask(std::span<const std::uint8_t, 64> rho_pp, std::uint16_t kappa, VecL& y);

// c with exactly tau coefficients +-1 (stored mod q) from the commitment hash c~.
bool sample_in_ball(std::span<const std::uint8_t, kCTildeBytes> c_tilde, Poly& c);

} // namespace kivora_seal::mldsa_b::detail
