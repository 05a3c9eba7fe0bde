#pragma once
// What the seal verifier answers. The records live here, below the verifier, so that minting can hand
// a finished file to a verifier it is given and read its answer.

#include "kivora_seal/seal_v1.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kivora_seal::seal_v2 {

enum class LegStatus : std::uint8_t { Verified = 0, Failed = 1, NotChecked = 2 };

enum class SealV2State : std::uint8_t { Valid = 0, PolicyInsufficient = 1, Invalid = 2, Unsupported = 3 };

// "Valid", "PolicyInsufficient", "Invalid", "Unsupported".
std::string_view seal_v2_state_name(SealV2State state) noexcept;
// "Verified", "Failed", "NotChecked".
std::string_view leg_status_name(LegStatus status) noexcept;

struct LegResult {
    std::uint64_t algorithm = 0;
    LegStatus status = LegStatus::NotChecked;

    friend bool operator==(const LegResult&, const LegResult&) = default;
};

struct SealV2Report {
    // One per envelope leg, in envelope order; empty unless the signatures were reached.
    std::vector<LegResult> legs;
    // Additional lines; only verify_sealed_file adds one.
    std::vector<std::string> notes;
    // The problem or verdict text; absent exactly when the state is Valid.
    std::optional<std::string> message;
    // The key fingerprint of the core's suite and keys: 47-character colon form and 96 hex digits.
    std::optional<std::string> fingerprint;
    std::optional<std::string> fingerprint_hex;
    // Core key 8 as 96 lowercase hex digits.
    std::optional<std::string> report_binding_hex;
    std::uint32_t version = 2;
    bool has_excluded_range = false;
    SealV2State state = SealV2State::Invalid;

    friend bool operator==(const SealV2Report&, const SealV2Report&) = default;
};

// The report of a problem found before the signatures: no legs, no notes, no identity texts.
SealV2Report new_seal_issue(SealV2State state, std::string message);

// The answer of verify_sealed_file for any file.
struct NoSeal {
    friend bool operator==(const NoSeal&, const NoSeal&) = default;
};
struct V1Seal {
    // Absent when the v1 line ends the file but its key or signature cannot be read.
    std::optional<SealV1Report> report;
    friend bool operator==(const V1Seal&, const V1Seal&) = default;
};
struct V2Seal {
    SealV2Report report;
    friend bool operator==(const V2Seal&, const V2Seal&) = default;
};
struct UnknownVersion {
    std::string version;
    friend bool operator==(const UnknownVersion&, const UnknownVersion&) = default;
};
using SealOutcome = std::variant<NoSeal, V1Seal, V2Seal, UnknownVersion>;

// A text list in the debug form used by failure texts: "[", each text in double quotation marks with
// quotation marks, backslashes and control characters escaped, ", " between them, "]".
std::string debug_quoted(std::string_view text);
std::string debug_text_list(const std::vector<std::string>& texts);

} // namespace kivora_seal::seal_v2
