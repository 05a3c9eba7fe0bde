#pragma once
// Production manifests as files: sealing and reading with this library's seal verifier, reading a
// manifest file within its limits, and whether this installation may continue a recorded production.

#include "base/json.hpp"
#include "kivora_seal/production/sealed.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kivora_verify::production {

using kivora_seal::production::BatchManifest;
using kivora_seal::production::BatchManifestError;
using kivora_seal::production::SealedManifestFile;
using kivora_seal::production::SealedProduction;
using kivora_seal::production::SealerHandle;

// The largest manifest file read: 64 MiB.
inline constexpr std::size_t kMaxManifestFileBytes = std::size_t{64} << 20;

// kivora_seal::production::seal_batch_manifest with verify_json_seal.
std::expected<std::vector<std::uint8_t>, std::string> seal_batch_manifest(std::string_view text,
                                                                          const SealerHandle& sealer);
// kivora_seal::production::seal_batch_manifest_record with verify_json_seal.
std::expected<SealedManifestFile, std::string> seal_batch_manifest_record(BatchManifest manifest,
                                                                          const SealerHandle& sealer);
// kivora_seal::production::read_sealed_batch_manifest with verify_json_seal. Every manifest written is
// read back with this reader before it is published (the sealing's read-back, whose bytes the publisher
// then finds on disk).
std::expected<SealedProduction, BatchManifestError>
read_sealed_batch_manifest(std::span<const std::uint8_t> bytes);

struct NoManifestFile {
    friend bool operator==(const NoManifestFile&, const NoManifestFile&) = default;
};
using ManifestFileRead = std::variant<std::vector<std::uint8_t>, NoManifestFile>;

// The bytes of the manifest at path; NoManifestFile when nothing exists there; else one of "could not
// read the production manifest: <system's text>", "the production manifest is not a regular file" (a
// folder, a link, a FIFO, a device, a socket), "the production manifest is too large to be one Kivora
// wrote" (more than 64 MiB). The file is opened once without following a link or blocking on a FIFO,
// its type and size are taken from the open descriptor, and at most one byte past the limit is read,
// so a file swapped or grown after the check is neither followed nor read without bound.
std::expected<ManifestFileRead, std::string> read_production_manifest(const std::string& path);

// A manifest file's bytes and what they read as (read_sealed_batch_manifest).
struct VerifiedManifestFile {
    std::vector<std::uint8_t> bytes;
    std::expected<std::shared_ptr<const SealedProduction>, BatchManifestError> production;
};
using VerifiedManifestRead = std::variant<VerifiedManifestFile, NoManifestFile>;

// read_production_manifest, then read_sealed_batch_manifest of the bytes read. The bytes are always read;
// their verification is skipped only when the same path, with the same file metadata (device, inode,
// size, modification and change times, taken from the descriptor read), last held exactly these bytes
// and they verified (read here before, or remembered by remember_written_manifest). Any other file, or
// the same file changed, is verified again: a remembered verification serves only the bytes it verified,
// compared byte for byte.
std::expected<VerifiedManifestRead, std::string> read_verified_production_manifest(const std::string& path);

// Remembers that bytes, just published at path and read back as production, verified: a later
// read_verified_production_manifest of that file, still holding these bytes, is not verified again. The
// file at path is only opened for its metadata.
void remember_written_manifest(const std::string& path, std::vector<std::uint8_t> bytes,
                               SealedProduction production);

// Why this installation cannot continue the production (the first that applies): no own fingerprint
// (keys unreadable), a version 1 manifest, one-time keys, another installation's key id, an output not
// sealed with this installation's keys. Each text begins "it records an earlier production into this
// output folder that Kivora cannot continue".
std::optional<std::string> continuation_refusal(const SealedProduction& production,
                                                const std::optional<std::string>& own_fingerprint);

// {"manifest": <compact manifest>, "fingerprint": "...", "key_id": "..."}.
kivora_base::JsonValue sealed_production_to_value(const SealedProduction& production);

} // namespace kivora_verify::production
