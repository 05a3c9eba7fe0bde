#pragma once
// Whether a new production manifest may replace the one standing in an output folder: a rewrite of the
// same run may only add rows; a run that continues the standing one must number its pages in the same
// Bates numbering and after every number the folder's earlier productions gave out.
//
// Beyond the first write of a continuing run, every rewrite of a run that resumes another and numbers
// its pages is held to the same Bates rules for the rows it adds (continuing_rewrite_refusal), and every
// manifest of the chain must have been sealed by this installation's keys: a kept manifest replaced by one
// sealed with fresh keys could otherwise set the highest number given out.

#include "kivora_lib/path_gates.hpp"
#include "kivora_seal/production/manifest.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kivora_lib::production {

using kivora_seal::production::BatchManifest;

inline constexpr std::string_view kCurrentManifestName = "production-manifest.json";
// The most earlier manifests a chain holds.
inline constexpr std::size_t kMaxChainLength = 64;

inline constexpr std::string_view kChainUnreadable =
    "an earlier production in this output folder's chain cannot be read back (its kept manifest is missing "
    "or does "
    "not verify), so this run cannot continue its Bates sequence";

// "production-manifest.<run id>.json": the kept copy of a replaced manifest.
std::string kept_manifest_name(std::string_view run_id);
// The folder's path text joined with a file name.
std::string folder_child(const std::string& folder, std::string_view name);

// None for a rewrite of the same run (a prefix of rows kept, what the run is unchanged) or for a run that
// continues the standing one; else the refusal.
std::optional<std::string> rewrite_refusal(const BatchManifest& standing, const BatchManifest& fresh);

// The kept manifests the standing one resumes, nearest first, at most 64; empty when the standing
// manifest numbers nothing. Every link must pass the write gate, read, verify, carry the id it is kept
// under, number its pages as the standing manifest does and be sealed by own_key_id (this installation's
// fingerprint); else the gate's text, the reading text, or the chain text above.
std::expected<std::vector<BatchManifest>, std::string>
read_production_chain(ApprovedWritePaths& write, const std::string& folder, const BatchManifest& standing,
                      std::string_view new_run_id, const std::optional<std::string>& own_key_id);

// The new manifest's numbering against the standing one's, and each of its ranged rows against the
// numbers given out by the standing manifest and the chain.
std::optional<std::string> bates_continuation_refusal(const BatchManifest& standing,
                                                      std::span<const BatchManifest> chain,
                                                      const BatchManifest& fresh);

// For a rewrite (same run id) of a run that resumes another and numbers its pages: the rows the rewrite
// adds to the standing manifest, held by bates_continuation_refusal against the kept manifest of the
// resumed run and its chain (which must read as read_production_chain requires). None otherwise.
std::optional<std::string> continuing_rewrite_refusal(ApprovedWritePaths& write, const std::string& folder,
                                                      const BatchManifest& standing,
                                                      const BatchManifest& fresh,
                                                      const std::optional<std::string>& own_key_id);

} // namespace kivora_lib::production
