#pragma once
// Byte encodings of FIPS 204 for ML-DSA-87: bit packing (least significant bit first), keys, signatures,
// the hint vector and w1. Decoders check every rule the standard gives and answer false on any breach.

#include <array>
#include <cstdint>
#include <span>

#include "mldsa_b/params.hpp"

namespace kivora_seal::mldsa_b::detail {

using Hints = std::array<std::array<std::uint8_t, kN>, kK>;

// 256 values of `bits` bits each (every value < 2^bits) into 32 * bits bytes, and back.
void pack_bits(const Poly& values, unsigned bits, std::span<std::uint8_t> out);
void unpack_bits(std::span<const std::uint8_t> in, unsigned bits, Poly& values);

// BitPack(w, a, b) with b the upper bound: stores b - coefficient (coefficients centred in [-a, b]).
void pack_centred(const Poly& p, unsigned bits, std::uint32_t upper, std::span<std::uint8_t> out);
// BitUnpack: coefficient = upper - stored value, kept mod q.
void unpack_centred(std::span<const std::uint8_t> in, unsigned bits, std::uint32_t upper, Poly& p);

struct SecretKeyParts {
    std::array<std::uint8_t, 32> rho{};
    std::array<std::uint8_t, 32> key{};
    std::array<std::uint8_t, kTrBytes> tr{};
    VecL s1{};
    VecK s2{};
    VecK t0{};
};

void pk_encode(std::span<const std::uint8_t, 32> rho, const VecK& t1, std::span<std::uint8_t, kPkBytes> pk);
void pk_decode(std::span<const std::uint8_t, kPkBytes> pk, std::array<std::uint8_t, 32>& rho, VecK& t1);
// Reads t1 row by row (so that a verifier need not keep the whole vector).
void pk_decode_t1_row(std::span<const std::uint8_t, kPkBytes> pk, std::size_t row, Poly& t1_row);

void sk_encode(const SecretKeyParts& parts, std::span<std::uint8_t, kSkBytes> sk);
// false when a coefficient of s1 or s2 lies outside [-eta, eta] (stored values 5, 6, 7).
bool sk_decode(std::span<const std::uint8_t, kSkBytes> sk, SecretKeyParts& parts);

// z must have centred coefficients in [-(gamma1-1), gamma1]; h at most omega ones.
void sig_encode(std::span<const std::uint8_t, kCTildeBytes> c_tilde, const VecL& z, const Hints& h,
                std::span<std::uint8_t, kSigBytes> sig);
// false when the hint encoding is not the canonical one (HintBitUnpack answers bottom).
bool sig_decode(std::span<const std::uint8_t, kSigBytes> sig, std::array<std::uint8_t, kCTildeBytes>& c_tilde,
                VecL& z, Hints& h);

// HintBitPack / HintBitUnpack over the omega + k trailing signature bytes.
void hint_pack(const Hints& h, std::span<std::uint8_t, kOmega + kK> out);
bool hint_unpack(std::span<const std::uint8_t, kOmega + kK> in, Hints& h);

// w1Encode: every coefficient (in [0, 15]) in 4 bits.
void w1_encode(const VecK& w1, std::span<std::uint8_t, kK * kW1PolyBytes> out);

} // namespace kivora_seal::mldsa_b::detail
