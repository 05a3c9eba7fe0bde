#pragma once
// Timestamp anchors from the verifier's side: the record made from a token just obtained, and the offline
// check of an anchor file against the bytes of the output it claims to anchor.

#include "kivora_audit/anchor_record.hpp"
#include "kivora_verify/timestamp/token_check.hpp"

#include "base/json.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_verify::timestamp {

// The record of a token obtained for leaf_hex (a 32-byte digest in hexadecimal): the token checked against
// that digest, anchored when its imprint and its signer hold, the token kept either way.
kivora_seal::anchor::AnchorRecord
anchor_record_from_token(std::string_view leaf_hex, std::string_view tsa_url, std::string_view requested_at,
                         std::span<const std::uint8_t> token_der, const TokenCheckOptions& options = {});

// The 32 bytes of a leaf digest written in hexadecimal (either case); none for anything else.
std::optional<std::vector<std::uint8_t>> leaf_digest_bytes(std::string_view leaf_hex);

struct AnchorVerification {
    bool sidecar_parsed = false;
    bool claims_anchored = false;
    bool digest_matches_pdf = false;
    bool merkle_path_valid = false;
    bool token_self_consistent = false;
    bool message_imprint_matches_root = false;
    bool chain_validated_to_pinned_root = false;
    bool anchor_valid = false;
    std::optional<std::string> tst_gen_time;
    std::optional<std::string> tsa_url;
    std::optional<std::string> policy_oid;
    std::vector<std::string> warnings;

    // The answer object, members in the order above.
    kivora_base::JsonValue to_json() const;
};

// Never fails: malformed input clears flags and adds warnings. Reaches no network and touches no path.
AnchorVerification verify_anchor(std::span<const std::uint8_t> pdf, std::string_view anchor_json,
                                 const TokenCheckOptions& options = {});

} // namespace kivora_verify::timestamp
