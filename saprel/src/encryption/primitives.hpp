#pragma once
// The platform's hash and block-cipher operations (OpenSSL EVP) as the security handler and the crypt
// filters use them. Every result that may hold secret material is a SecureBytes; every failure of the
// platform is reported (as none or false), never thrown.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>

#include "base/secure_buffer.hpp"

namespace saprel::encryption {

using ByteSpan = std::span<const std::uint8_t>;

enum class Digest : std::uint8_t { Md5, Sha256, Sha384, Sha512 };

// The digest of the parts, one after the other.
std::optional<kivora_base::SecureBytes> digest(Digest kind, std::initializer_list<ByteSpan> parts);

// AES in CBC mode without padding. The key is 16 or 32 bytes, the IV 16 bytes and the data a multiple of
// 16 bytes (anything else gives none).
std::optional<kivora_base::SecureBytes> aes_cbc_encrypt_raw(ByteSpan key, ByteSpan iv, ByteSpan data);
std::optional<kivora_base::SecureBytes> aes_cbc_decrypt_raw(ByteSpan key, ByteSpan iv, ByteSpan data);
// One AES block (16 bytes) decrypted without chaining.
std::optional<kivora_base::SecureBytes> aes_ecb_decrypt_block(ByteSpan key, ByteSpan block);

// Fills `out` from the platform's random source.
bool random_bytes(std::span<std::uint8_t> out);

} // namespace saprel::encryption
