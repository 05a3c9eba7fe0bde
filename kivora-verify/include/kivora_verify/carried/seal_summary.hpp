#pragma once
// The condensed seal of a file: which key sealed it and whether the seal holds over the whole file (for
// a version 2 seal also: whether it binds the report given), and whether a verifier's answer verifies.

#include "kivora_seal/seal_v2/report.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kivora_verify {

struct SealSummary {
    // v2: the report's fingerprint_hex (96 characters), empty when absent; v1: the seal's public key hex.
    std::string key_id;
    // v2: the 47-character fingerprint, empty when absent; v1: the seal's fingerprint.
    std::string key_fingerprint;
    // v2: Valid and, with report bytes, the core binds exactly them; v1: the seal verifies.
    bool whole_file_valid = false;

    friend bool operator==(const SealSummary&, const SealSummary&) = default;
};

// V1 with a report: its `valid`; V2: Valid, no notes and no leg left unchecked; anything else false.
bool seal_outcome_verifies(const kivora_seal::seal_v2::SealOutcome& outcome);

// None for NoSeal, UnknownVersion and an unreadable v1 line.
std::optional<SealSummary>
summarize_seal_outcome(const kivora_seal::seal_v2::SealOutcome& outcome,
                       std::optional<std::span<const std::uint8_t>> report = std::nullopt);

// SHA-384 of the bytes as 96 lowercase hexadecimal characters.
std::string sha384_hex(std::span<const std::uint8_t> bytes);

} // namespace kivora_verify
