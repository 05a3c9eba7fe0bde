#pragma once
// The timestamp anchor of a delivered output (`<output>.anchor.json`): the output's SHA-256, the RFC 3161
// token that time-stamps it and the checks the token passed when it was obtained. Every record this
// program writes anchors one output: its proof path is empty and its root equals its leaf.

#include "base/json.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_seal::anchor {

inline constexpr std::string_view anchor_schema = "kivora.anchor/v1";
inline constexpr std::string_view token_failed_local_verification = "TSA token failed local verification";

enum class StepPosition : std::uint8_t { left, right };

struct MerkleStep {
    std::string sibling;                        // hexadecimal digest
    StepPosition position = StepPosition::left; // the side on which the sibling stands
    friend bool operator==(const MerkleStep&, const MerkleStep&) = default;
};

struct TsaInfo {
    std::string url; // exactly as the user gave it
    std::optional<std::string> policy_oid;
    friend bool operator==(const TsaInfo&, const TsaInfo&) = default;
};

struct GenerationChecks {
    bool message_imprint_matches = false;
    bool token_self_consistent = false;
    bool chain_validated_to_pinned_root = false;
    std::vector<std::string> warnings;
    friend bool operator==(const GenerationChecks&, const GenerationChecks&) = default;
};

struct AnchorRecord {
    std::string schema{anchor_schema};
    std::string requested_at;
    std::string digest_algorithm = "sha256";
    std::string leaf_digest;
    std::vector<MerkleStep> merkle_path;
    std::string anchored_root;
    bool anchored = false;
    TsaInfo tsa;
    std::optional<std::string> token_der_base64;
    std::optional<std::string> tst_gen_time;
    std::optional<GenerationChecks> verified_at_generation;
    std::optional<std::string> error;

    kivora_base::JsonValue to_json() const;
    // The file text: indented by two spaces per level, members in declaration order, absent values as
    // null, an empty list as `[]`, no line feed after the closing brace.
    std::expected<std::string, std::string> serialize() const;
    friend bool operator==(const AnchorRecord&, const AnchorRecord&) = default;
};

// A record that says why no anchor exists: no token, root = leaf, an empty path.
AnchorRecord build_unanchored_record(std::string_view leaf_hex, std::string_view tsa_url,
                                     std::string_view requested_at, std::string_view error);

// Readers: members in any order, unknown members ignored, the array form accepted; the schema, the
// digest algorithm and the hexadecimal texts are not checked here.
std::expected<AnchorRecord, kivora_base::JsonError> read_anchor_record(const kivora_base::JsonValue& value);
std::expected<AnchorRecord, kivora_base::JsonError> parse_anchor_record(std::string_view text);

} // namespace kivora_seal::anchor
