#pragma once
// The version 1 seal: one line appended to a file, holding an Ed25519 public key and the Ed25519
// signature over every byte before the line:
//   "\n%%KIVORA-SEAL v1 " <64 hex digits of the key> " " <128 hex digits of the signature> "\n"
// This header holds the writer and the record its readers (kivora_verify/v1.hpp) answer.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_seal {

// The 18 bytes that open the line: a line feed, "%%KIVORA-SEAL v1", one space.
inline constexpr std::string_view kSealV1Marker = "\n%%KIVORA-SEAL v1 ";
// Length of the line as written: marker, 64 + 1 + 128 characters and a line feed.
inline constexpr std::size_t kSealV1LineLength = 212;

// The answer of verify_seal_v1.
struct SealV1Report {
    // The key word exactly as written in the line; empty when content follows the line.
    std::string public_key_hex;
    // key_fingerprint of the 32 key bytes (47 characters); empty when content follows the line.
    std::string fingerprint;
    // The signature verifies over the signed bytes under the key.
    bool valid = false;

    friend bool operator==(const SealV1Report&, const SealV1Report&) = default;
};

// The Ed25519 public key of a 32-byte secret (RFC 8032), or a failure text.
std::expected<std::vector<std::uint8_t>, std::string>
ed25519_public_key(std::span<const std::uint8_t> secret);

// The input followed by the seal line, signed with Ed25519 (plain, no prehash, no context). The public
// key must be the one of the secret: a mismatch would write a line that never verifies, so it is refused.
std::expected<std::vector<std::uint8_t>, std::string>
append_seal_v1(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> secret,
               std::span<const std::uint8_t> public_key);

// SHA-256 of a 32-byte public key, its first 16 bytes as colon-joined lowercase hex groups (47 characters).
std::string key_fingerprint(std::span<const std::uint8_t> public_key);

} // namespace kivora_seal
