#pragma once
// The independent P-384 library (OpenSSL 3.0), used to check the program's own arithmetic: it builds and
// validates a key pair from a scalar and exports its public point, and it verifies fresh signatures.

#include "kivora_seal/p384.hpp"

#include <string_view>

namespace kivora_seal {

// The name that failure texts give the independent library.
inline constexpr std::string_view kP384CheckLibraryName = "OpenSSL 3.0";

// Builds a P-384 private key from d, lets OpenSSL compute its public point, validates the pair (curve,
// point on the curve, point equal to d.G, d in range) and exports the point uncompressed.
std::expected<P384Uncompressed, std::string>
openssl_p384_public_point(std::span<const std::uint8_t, kP384ScalarSize> d);

// Verifies an r||s signature over message (SHA-384) under a SEC1 public key (compressed or uncompressed).
bool openssl_p384_verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                         std::span<const std::uint8_t> signature);

} // namespace kivora_seal
