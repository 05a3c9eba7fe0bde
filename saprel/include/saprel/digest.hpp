#pragma once
// SHA-256 digests as text: the full digest in lowercase hexadecimal, and the short colon-separated
// fingerprint of a 32-byte public key. Both answer an empty text only if the digest could not be computed
// at all (the library could not allocate), which never equals a real digest.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "saprel/parser.hpp"

namespace saprel {

// 64 lowercase hexadecimal characters.
std::string sha256_hex(ByteView bytes);
inline std::string sha256_hex(std::string_view bytes) {
    return sha256_hex(as_bytes(bytes));
}

// The first 16 bytes of the key's SHA-256 digest as "xx:xx:...:xx" (47 characters).
std::string key_fingerprint(std::span<const std::uint8_t, 32> public_key);

} // namespace saprel
