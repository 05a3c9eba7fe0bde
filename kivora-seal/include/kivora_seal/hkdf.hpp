#pragma once
// HKDF with SHA-512 (RFC 5869, OpenSSL). Every intermediate and output is held in wiping buffers.

#include "base/secure_buffer.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace kivora_seal {

// The pseudo-random key: HMAC-SHA-512 keyed with salt over the input key material.
kivora_base::SecureBytes hkdf_sha512_extract(std::span<const std::uint8_t> salt,
                                             std::span<const std::uint8_t> ikm);

// length output bytes expanded from prk with info; fails for more than 255 * 64 bytes.
std::expected<kivora_base::SecureBytes, std::string>
hkdf_sha512_expand(std::span<const std::uint8_t> prk, std::span<const std::uint8_t> info, std::size_t length);

// Extract then expand; the pseudo-random key is wiped as soon as the expansion is done.
std::expected<kivora_base::SecureBytes, std::string> hkdf_sha512(std::span<const std::uint8_t> ikm,
                                                                 std::span<const std::uint8_t> salt,
                                                                 std::span<const std::uint8_t> info,
                                                                 std::size_t length);

} // namespace kivora_seal
