// SHA-256 text forms (OpenSSL's digest).
#include <openssl/evp.h>

#include <array>

#include "saprel/digest.hpp"

namespace saprel {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// False only when the library cannot allocate its context.
bool sha256(ByteView bytes, std::array<std::uint8_t, 32>& digest) {
    unsigned int length = 0;
    return EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) == 1 &&
           length == digest.size();
}

void append_hex(std::string& out, std::uint8_t b) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
}

} // namespace

std::string sha256_hex(ByteView bytes) {
    std::array<std::uint8_t, 32> digest{};
    if (!sha256(bytes, digest)) return {}; // an empty text never equals a real digest
    std::string out;
    out.reserve(64);
    for (const std::uint8_t b : digest)
        append_hex(out, b);
    return out;
}

std::string key_fingerprint(std::span<const std::uint8_t, 32> public_key) {
    std::array<std::uint8_t, 32> digest{};
    if (!sha256(ByteView(public_key.data(), public_key.size()), digest)) return {};
    std::string out;
    out.reserve(47);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i != 0) out.push_back(':');
        append_hex(out, digest[i]);
    }
    return out;
}

} // namespace saprel
