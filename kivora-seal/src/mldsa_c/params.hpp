#pragma once
// ML-DSA-87 parameter set and the working types of implementation C.

#include <array>
#include <cstddef>
#include <cstdint>

namespace kivora_seal::mldsa_c::detail {

inline constexpr std::int64_t kQ = 8380417;
inline constexpr std::int64_t kHalfQ = (kQ - 1) / 2; // centred representatives lie in [-kHalfQ, kHalfQ]
inline constexpr int kN = 256;
inline constexpr int kD = 13;
inline constexpr int kTau = 60;
inline constexpr std::int32_t kGamma1 = 1 << 19;
inline constexpr std::int32_t kGamma2 = static_cast<std::int32_t>((kQ - 1) / 32);
inline constexpr int kK = 8;
inline constexpr int kL = 7;
inline constexpr int kEta = 2;
inline constexpr std::int32_t kBeta = kTau * kEta;
inline constexpr int kOmega = 75;
inline constexpr std::size_t kCTildeBytes = 64; // lambda / 4

// Packed sizes.
inline constexpr std::size_t kT1PolyBytes = 320; // 10 bits per coefficient
inline constexpr std::size_t kEtaPolyBytes = 96; // 3 bits
inline constexpr std::size_t kT0PolyBytes = 416; // 13 bits
inline constexpr std::size_t kZPolyBytes = 640;  // 20 bits
inline constexpr std::size_t kW1PolyBytes = 128; // 4 bits
inline constexpr std::size_t kHintBytes = kOmega + kK;

// A polynomial of R_q with coefficients held as signed centred representatives (or, for encoded
// quantities such as t1 and w1, as the small non-negative integers they stand for).
using Poly = std::array<std::int32_t, kN>;
template <std::size_t Len> using PolyVec = std::array<Poly, Len>;
using VecK = PolyVec<kK>;
using VecL = PolyVec<kL>;
using Matrix = std::array<VecL, kK>;

} // namespace kivora_seal::mldsa_c::detail
