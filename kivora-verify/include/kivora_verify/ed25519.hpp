#pragma once
// Ed25519 verification (RFC 8032) with the point-decoding test that OpenSSL leaves out: OpenSSL accepts
// any 32 bytes as a public key, so whether they decode to a curve point is checked here.

#include <cstdint>
#include <span>

namespace kivora_verify {

// Whether 32 bytes decode to a point of edwards25519 (RFC 8032 section 5.1.3): y below p, a square
// root x of (y^2 - 1) / (d y^2 + 1) exists, and the sign bit is not set when x is 0.
bool ed25519_public_key_decodes(std::span<const std::uint8_t> public_key);

// Verifies a 64-byte signature over message under a 32-byte public key; false for any malformed input,
// including a key that is not a curve point.
bool ed25519_verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature);

} // namespace kivora_verify
