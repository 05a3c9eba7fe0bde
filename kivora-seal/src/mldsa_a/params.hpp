#pragma once
// ML-DSA-87 parameters (FIPS 204, Table 1) and the sizes derived from them.

#include <array>
#include <cstddef>
#include <cstdint>

#include "kivora_seal/mldsa_a.hpp"

namespace kivora_seal::mldsa_a::detail {

inline constexpr std::size_t kN = 256;
inline constexpr std::int32_t kQ = 8380417;
inline constexpr int kD = 13;
inline constexpr int kTau = 60;
inline constexpr std::size_t kLambdaBytes = 64; // lambda / 4: length of the commitment hash c~
inline constexpr std::int32_t kGamma1 = 1 << 19;
inline constexpr std::int32_t kGamma2 = (kQ - 1) / 32;
inline constexpr std::size_t kK = 8;
inline constexpr std::size_t kL = 7;
inline constexpr std::int32_t kEta = 2;
inline constexpr std::int32_t kBeta = kTau * kEta;
inline constexpr std::size_t kOmega = 75;

inline constexpr std::size_t kRhoPrimeBytes = 64;
inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kTrBytes = 64;

inline constexpr std::size_t kT1PolyBytes = kN * 10 / 8; // 23 - d = 10 bits
inline constexpr std::size_t kEtaPolyBytes = kN * 3 / 8; // bitlen(2 eta) = 3 bits
inline constexpr std::size_t kT0PolyBytes = kN * kD / 8;
inline constexpr std::size_t kZPolyBytes = kN * 20 / 8; // 1 + bitlen(gamma1 - 1) = 20 bits
inline constexpr std::size_t kW1PolyBytes = kN * 4 / 8; // (q - 1) / (2 gamma2) - 1 = 15 needs 4 bits

inline constexpr std::size_t kW1Bytes = kK * kW1PolyBytes;

// The public sizes (kSeedBytes, kPublicKeyBytes, ...) follow from the parameters.
static_assert(kPublicKeyBytes == kSeedBytes + kK * kT1PolyBytes);
static_assert(kSecretKeyBytes ==
              kSeedBytes + kKeyBytes + kTrBytes + (kL + kK) * kEtaPolyBytes + kK * kT0PolyBytes);
static_assert(kSignatureBytes == kLambdaBytes + kL * kZPolyBytes + kOmega + kK);

using Poly = std::array<std::int32_t, kN>;
using PolyVecL = std::array<Poly, kL>;
using PolyVecK = std::array<Poly, kK>;
using Matrix = std::array<PolyVecL, kK>;

} // namespace kivora_seal::mldsa_a::detail
