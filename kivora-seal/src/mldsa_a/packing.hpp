#pragma once
// Byte encodings of FIPS 204 (Algorithms 16 to 28): bit packing of polynomials, keys, signatures,
// w1 and the hint vector. Bits are packed least significant first.

#include <cstdint>
#include <span>

#include "mldsa_a/params.hpp"

namespace kivora_seal::mldsa_a::detail {

// Polynomial encodings. The value stored for a coefficient w is (b - w) for BitPack(w, a, b) and w
// for SimpleBitPack.
void pack_t1(std::span<std::uint8_t, kT1PolyBytes> out, const Poly& t1) noexcept;
void unpack_t1(Poly& t1, std::span<const std::uint8_t, kT1PolyBytes> in) noexcept;
void pack_eta(std::span<std::uint8_t, kEtaPolyBytes> out, const Poly& s) noexcept;
// False when a coefficient falls outside [-eta, eta] (3-bit fields can hold up to eta - 7).
bool unpack_eta(Poly& s, std::span<const std::uint8_t, kEtaPolyBytes> in) noexcept;
void pack_t0(std::span<std::uint8_t, kT0PolyBytes> out, const Poly& t0) noexcept;
void unpack_t0(Poly& t0, std::span<const std::uint8_t, kT0PolyBytes> in) noexcept;
// z coefficients in (-gamma1, gamma1]; every 20-bit field decodes to that range.
void pack_z(std::span<std::uint8_t, kZPolyBytes> out, const Poly& z) noexcept;
void unpack_z(Poly& z, std::span<const std::uint8_t, kZPolyBytes> in) noexcept;
void pack_w1(std::span<std::uint8_t, kW1PolyBytes> out, const Poly& w1) noexcept;

// HintBitPack / HintBitUnpack. Unpacking refuses (false) every encoding that HintBitPack cannot
// produce: limits decreasing or above omega, indices not strictly increasing within a polynomial,
// and non-zero unused index bytes.
void pack_hints(std::span<std::uint8_t, kOmega + kK> out, const PolyVecK& h) noexcept;
bool unpack_hints(PolyVecK& h, std::span<const std::uint8_t, kOmega + kK> in) noexcept;

void pk_encode(std::span<std::uint8_t, kPublicKeyBytes> pk, std::span<const std::uint8_t, kSeedBytes> rho,
               const PolyVecK& t1) noexcept;
void pk_decode(std::span<const std::uint8_t, kPublicKeyBytes> pk, PolyVecK& t1) noexcept;

struct SecretKeyParts {
    std::uint8_t rho[kSeedBytes];
    std::uint8_t key[kKeyBytes];
    std::uint8_t tr[kTrBytes];
    PolyVecL s1;
    PolyVecK s2;
    PolyVecK t0;
};

void sk_encode(std::span<std::uint8_t, kSecretKeyBytes> sk, const SecretKeyParts& parts) noexcept;
// False when s1 or s2 holds a coefficient outside [-eta, eta].
bool sk_decode(SecretKeyParts& parts, std::span<const std::uint8_t, kSecretKeyBytes> sk) noexcept;

// sigEncode(c~, z, h); z coefficients centred.
void sig_encode(std::span<std::uint8_t, kSignatureBytes> sig,
                std::span<const std::uint8_t, kLambdaBytes> c_tilde, const PolyVecL& z,
                const PolyVecK& h) noexcept;
// False when the hint part does not decode.
bool sig_decode(std::span<const std::uint8_t, kSignatureBytes> sig, PolyVecL& z, PolyVecK& h) noexcept;

} // namespace kivora_seal::mldsa_a::detail
