#pragma once
// The SHA-256 digest of bytes in lowercase hexadecimal (base/sha2.hpp computes it).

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

} // namespace saprel
