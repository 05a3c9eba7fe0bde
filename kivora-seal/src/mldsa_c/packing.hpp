#pragma once
// Byte encodings of FIPS 204: bit packing of polynomials, keys, signatures, hints and w1.

#include <cstdint>
#include <span>

#include "mldsa_c/params.hpp"

namespace kivora_seal::mldsa_c::detail {

// SimpleBitPack: coefficients in [0, 2^bits) written least significant bit first.
void pack_plain(std::span<std::uint8_t> out, const Poly& a, unsigned bits) noexcept;
void unpack_plain(Poly& a, std::span<const std::uint8_t> in, unsigned bits) noexcept;
// BitPack(a, ?, top): each coefficient written as top - a_i. unpack_offset answers false when some
// decoded coefficient would be below floor (used for the range check of the eta-bounded vectors).
void pack_offset(std::span<std::uint8_t> out, const Poly& a, unsigned bits, std::int32_t top) noexcept;
bool unpack_offset(Poly& a, std::span<const std::uint8_t> in, unsigned bits, std::int32_t top,
                   std::int32_t floor) noexcept;

struct SecretKeyParts {
    std::uint8_t rho[32];
    std::uint8_t key[32];
    std::uint8_t tr[64];
    VecL s1;
    VecK s2;
    VecK t0;
};

void encode_public_key(std::span<std::uint8_t> out, std::span<const std::uint8_t, 32> rho,
                       const VecK& t1) noexcept;
void decode_public_key(std::span<const std::uint8_t> in, std::uint8_t rho[32], VecK& t1) noexcept;
void encode_secret_key(std::span<std::uint8_t> out, const SecretKeyParts& parts) noexcept;
// false when an s1 or s2 coefficient lies outside [-eta, eta].
bool decode_secret_key(std::span<const std::uint8_t> in, SecretKeyParts& parts) noexcept;

void encode_signature(std::span<std::uint8_t> out, std::span<const std::uint8_t, kCTildeBytes> c_tilde,
                      const VecL& z, const VecK& hints) noexcept;
// false when the hint section breaks the HintBitUnpack rules.
bool decode_signature(std::span<const std::uint8_t> in, std::uint8_t c_tilde[kCTildeBytes], VecL& z,
                      VecK& hints) noexcept;

// HintBitPack / HintBitUnpack over omega + k bytes.
void pack_hints(std::span<std::uint8_t> out, const VecK& hints) noexcept;
bool unpack_hints(std::span<const std::uint8_t> in, VecK& hints) noexcept;

// w1Encode: 4 bits per coefficient, 1,024 bytes.
void encode_w1(std::span<std::uint8_t> out, const VecK& w1) noexcept;

} // namespace kivora_seal::mldsa_c::detail
