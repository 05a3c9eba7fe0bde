#pragma once
// Verifying a production manifest someone hands over: its seal and consistency, whether this
// installation's stored key sealed it, and whether every output it records still stands beside it
// unchanged. The answer is a verdict also for a file that is unsealed, tampered with or no manifest at all;
// only a path that is not approved or a file that cannot be read fails. Verifying never creates keys.

#include "base/json.hpp"
#include "kivora_lib/path_gates.hpp"
#include "kivora_seal/production/manifest.hpp"
#include "platform/keystore.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace kivora_lib::production {

struct OutputCheck {
    std::uint64_t index = 0;
    std::string name;
    bool present = false;
    bool sha256_matches = false;
    friend bool operator==(const OutputCheck&, const OutputCheck&) = default;
};

// The SHA-256 of the regular file at path as 64 lowercase hexadecimal digits, read in 8,192-byte pieces;
// none when there is no regular file there (a link, a folder, a FIFO, a device) or it cannot be opened or
// read to its end. The file is opened once, without following a link or waiting on a FIFO.
std::optional<std::string> sha256_of_regular_file(const std::string& path);

// One check per row with an output, in the order of the rows, each looked up in folder.
std::vector<OutputCheck> check_recorded_outputs(const std::string& folder,
                                                const kivora_seal::production::BatchManifest& manifest);

// The full fingerprint of the seal keys stored for this installation, or none (no key stored, a stored value
// that is no usable key, a keystore failure). Only reads the keystore: creates nothing, takes no lock.
std::optional<std::string> stored_seal_key_fingerprint(kivora_platform::Keystore& keystore);

// The ManifestVerification answer for the manifest at path.
std::expected<kivora_base::JsonValue, std::string>
verify_batch_manifest(ApprovedReadPaths& read, ApprovedWritePaths& write, const std::string& path,
                      const std::optional<std::string>& own_fingerprint);

} // namespace kivora_lib::production
