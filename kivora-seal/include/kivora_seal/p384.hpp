#pragma once
// The program's own P-384 arithmetic (libgcrypt): scalar derivation, public points, ECDSA with SHA-384
// and deterministic nonces (RFC 6979), and verification. OpenSSL checks it independently
// (kivora_seal/p384_openssl.hpp).

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace kivora_seal {

inline constexpr std::size_t kP384ScalarSize = 48;
inline constexpr std::size_t kP384CompressedSize = 49;
inline constexpr std::size_t kP384UncompressedSize = 97;
inline constexpr std::size_t kP384RawSignatureSize = 96;
// The bytes reduced into a scalar: 64 bits more than the group order, so the bias is negligible.
inline constexpr std::size_t kP384ScalarSourceSize = 56;

using P384Scalar = std::array<std::uint8_t, kP384ScalarSize>;
using P384Uncompressed = std::array<std::uint8_t, kP384UncompressedSize>;
using P384Compressed = std::array<std::uint8_t, kP384CompressedSize>;
using P384Signature = std::array<std::uint8_t, kP384RawSignatureSize>;

// d = (x mod (n - 1)) + 1 for the 448-bit big-endian x, written big-endian into d (FIPS 186-5 key pair
// generation with extra random bits). Constant time: no branch or memory access depends on x.
void reduce_to_p384_scalar(std::span<const std::uint8_t, kP384ScalarSourceSize> x,
                           std::span<std::uint8_t, kP384ScalarSize> d) noexcept;

// Q = d.G in SEC1 uncompressed form; refuses d = 0 and d >= n.
std::expected<P384Uncompressed, std::string>
p384_public_point(std::span<const std::uint8_t, kP384ScalarSize> d);

// SEC1 compressed form (0x02 or 0x03 by the parity of Y, then X) of an uncompressed point.
P384Compressed compress_p384_point(std::span<const std::uint8_t, kP384UncompressedSize> point) noexcept;

// The uncompressed point of a compressed key, or nothing when it does not decode to a curve point.
std::optional<P384Uncompressed> decompress_p384_point(std::span<const std::uint8_t> compressed);

// ECDSA over P-384: the SHA-384 of message signed with d and an RFC 6979 nonce (HMAC-SHA-384); r then s,
// 48 bytes each, big-endian.
std::expected<P384Signature, std::string> p384_sign(std::span<const std::uint8_t, kP384ScalarSize> d,
                                                    std::span<const std::uint8_t> message);

// Verifies an r||s signature over message (hashed with SHA-384) under a compressed public key; false when
// the key does not decode to a curve point or r or s is outside 1 to n - 1.
bool p384_verify(std::span<const std::uint8_t> compressed_public_key, std::span<const std::uint8_t> message,
                 std::span<const std::uint8_t> signature);

} // namespace kivora_seal
