#pragma once
// The installation's classical Ed25519 key: a 32-byte seed kept in the keystore (service
// "app.kivora.signing-key", user "default", as 64 lowercase hex digits), or, only when no keystore works,
// in the owner-only file "kivora-signing-key.ed25519" of the application data folder as 32 raw bytes.
//
// The fallback file is never written in place: a new file is created beside it with mode 0600 (never
// through a link, its owner checked on the open descriptor), written, flushed and renamed over the name,
// so the seed is never readable by others and a link planted at the name is replaced, not followed.

#include "base/secure_buffer.hpp"
#include "kivora_seal/seal_v2/key_store.hpp"
#include "platform/keystore.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace kivora_seal::seal_v2 {

struct ClassicalSigningKey {
    kivora_base::SecureBytes seed;             // 32 bytes
    std::array<std::uint8_t, 32> public_key{}; // the Ed25519 public key of the seed
};

// Reads the key, moves a fallback seed into a keystore that works, or creates a new key. Errors:
// "resolve config dir: ", "create config dir: ", the keystore's read error, "generate key: ",
// "write key: ", or the refusal to leave the seed in a file that could not be restricted to its owner.
std::expected<ClassicalSigningKey, std::string>
load_or_create_ed25519_signing_key(kivora_platform::Keystore& keystore, const DataFolder& data_folder);

// Checks the file at path without following a link (a regular file owned by this user) and leaves it
// readable and writable by its owner only.
std::expected<void, std::string> restrict_key_file_to_owner(const std::filesystem::path& path);

} // namespace kivora_seal::seal_v2
