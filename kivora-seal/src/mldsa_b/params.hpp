#pragma once
// ML-DSA-87 parameters and the polynomial types shared by the files of implementation B.

#include <array>
#include <cstddef>
#include <cstdint>

namespace kivora_seal::mldsa_b::detail {

inline constexpr std::uint32_t kQ = 8380417; // 2^23 - 2^13 + 1
inline constexpr std::size_t kN = 256;       // coefficients per polynomial
inline constexpr unsigned kD = 13;           // bits dropped from t
inline constexpr std::size_t kK = 8;         // rows of A
inline constexpr std::size_t kL = 7;         // columns of A
inline constexpr std::uint32_t kEta = 2;     // secret coefficient bound
inline constexpr std::uint32_t kTau = 60;    // nonzero coefficients of c
inline constexpr std::uint32_t kBeta = 120;  // tau * eta
inline constexpr std::uint32_t kGamma1 = 1u << 19;
inline constexpr std::uint32_t kGamma2 = (kQ - 1) / 32; // 261888
inline constexpr std::size_t kOmega = 75;               // most hints a signature may carry
inline constexpr std::size_t kCTildeBytes = 64;         // lambda / 4
inline constexpr std::size_t kTrBytes = 64;

// Encoded sizes.
inline constexpr std::size_t kT1PolyBytes = 320; // 10 bits per coefficient
inline constexpr std::size_t kEtaPolyBytes = 96; // 3 bits
inline constexpr std::size_t kT0PolyBytes = 416; // 13 bits
inline constexpr std::size_t kZPolyBytes = 640;  // 20 bits
inline constexpr std::size_t kW1PolyBytes = 128; // 4 bits
inline constexpr std::size_t kPkBytes = 32 + kK * kT1PolyBytes;
inline constexpr std::size_t kSkBytes = 32 + 32 + kTrBytes + (kL + kK) * kEtaPolyBytes + kK * kT0PolyBytes;
inline constexpr std::size_t kSigBytes = kCTildeBytes + kL * kZPolyBytes + kOmega + kK;
static_assert(kPkBytes == 2592 && kSkBytes == 4896 && kSigBytes == 4627);

// A polynomial of R_q: every coefficient is kept in [0, q).
struct Poly {
    std::array<std::uint32_t, kN> c{};
};

template <std::size_t Len> using PolyVec = std::array<Poly, Len>;

using VecL = PolyVec<kL>;
using VecK = PolyVec<kK>;

} // namespace kivora_seal::mldsa_b::detail
