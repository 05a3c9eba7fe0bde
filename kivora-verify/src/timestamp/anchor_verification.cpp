#include "kivora_verify/timestamp/anchor_verification.hpp"

#include "base/base64.hpp"
#include "base/hex.hpp"
#include "base/json_record.hpp"
#include "kivora_audit/audit_v2/write.hpp"

#include "base/sha2.hpp"

#include <array>

namespace kivora_verify::timestamp {
namespace {

using kivora_seal::anchor::AnchorRecord;
using kivora_seal::anchor::StepPosition;

std::vector<std::uint8_t> sha256_of_pair(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    kivora_base::Sha2Hasher hasher(kivora_base::Sha2::Sha256);
    hasher.update(a);
    hasher.update(b);
    return hasher.finish();
}

} // namespace

std::optional<std::vector<std::uint8_t>> leaf_digest_bytes(std::string_view leaf_hex) {
    auto bytes = kivora_base::hex_decode(leaf_hex);
    if (!bytes || bytes->size() != 32) return std::nullopt;
    return bytes;
}

AnchorRecord anchor_record_from_token(std::string_view leaf_hex, std::string_view tsa_url,
                                      std::string_view requested_at, std::span<const std::uint8_t> token_der,
                                      const TokenCheckOptions& options) {
    auto digest = leaf_digest_bytes(leaf_hex);
    if (!digest)
        return kivora_seal::anchor::build_unanchored_record(
            leaf_hex, tsa_url, requested_at, "internal: leaf digest is not a 32-byte hex SHA-256");
    TokenCheck check = check_timestamp_token(token_der, *digest, options);
    AnchorRecord record;
    record.requested_at = requested_at;
    record.leaf_digest = leaf_hex;
    record.anchored_root = leaf_hex;
    record.anchored = check.message_imprint_matches && check.token_self_consistent;
    record.tsa = {std::string(tsa_url), check.policy_oid};
    record.token_der_base64 = kivora_base::base64_encode(token_der);
    record.tst_gen_time = check.tst_gen_time;
    record.verified_at_generation = kivora_seal::anchor::GenerationChecks{
        check.message_imprint_matches, check.token_self_consistent, check.chain_validated_to_pinned_root,
        std::move(check.warnings)};
    if (!record.anchored) record.error = std::string(kivora_seal::anchor::token_failed_local_verification);
    return record;
}

kivora_base::JsonValue AnchorVerification::to_json() const {
    kivora_base::JsonValue out = kivora_base::JsonValue::object();
    out.add_member("sidecar_parsed", sidecar_parsed);
    out.add_member("claims_anchored", claims_anchored);
    out.add_member("digest_matches_pdf", digest_matches_pdf);
    out.add_member("merkle_path_valid", merkle_path_valid);
    out.add_member("token_self_consistent", token_self_consistent);
    out.add_member("message_imprint_matches_root", message_imprint_matches_root);
    out.add_member("chain_validated_to_pinned_root", chain_validated_to_pinned_root);
    out.add_member("anchor_valid", anchor_valid);
    out.add_member("tst_gen_time", kivora_seal::audit_v2::optional_text_value(tst_gen_time));
    out.add_member("tsa_url", kivora_seal::audit_v2::optional_text_value(tsa_url));
    out.add_member("policy_oid", kivora_seal::audit_v2::optional_text_value(policy_oid));
    kivora_base::JsonValue list = kivora_base::JsonValue::array();
    for (const std::string& w : warnings)
        list.push_back(w);
    out.add_member("warnings", std::move(list));
    return out;
}

AnchorVerification verify_anchor(std::span<const std::uint8_t> pdf, std::string_view anchor_json,
                                 const TokenCheckOptions& options) {
    AnchorVerification v;
    // 1-2. The record, of the one schema this build understands.
    auto read = kivora_seal::anchor::parse_anchor_record(anchor_json);
    if (!read) {
        v.warnings.push_back("anchor sidecar does not parse: " + read.error().text);
        return v;
    }
    const AnchorRecord& record = *read;
    if (record.schema != kivora_seal::anchor::anchor_schema) {
        v.warnings.push_back("unsupported anchor schema " + kivora_base::debug_quoted_text(record.schema) +
                             " (this build understands " +
                             kivora_base::debug_quoted_text(kivora_seal::anchor::anchor_schema) + ")");
        return v;
    }
    // 3.
    v.sidecar_parsed = true;
    v.claims_anchored = record.anchored;
    v.tsa_url = record.tsa.url;
    // 4. The presented bytes; an uppercase leaf never matches.
    v.digest_matches_pdf = kivora_base::hex_lower(kivora_base::sha256(pdf)) == record.leaf_digest;
    if (!v.digest_matches_pdf)
        v.warnings.emplace_back(
            "the anchor's digest does not match the presented PDF \u2014 this sidecar anchors a "
            "different (or altered) file");
    // 5. The proof path, with no prefix byte and no length check of the siblings.
    bool malformed = false;
    auto node = kivora_base::hex_decode(record.leaf_digest);
    if (!node) malformed = true;
    for (const auto& step : record.merkle_path) {
        if (malformed) break;
        auto sibling = kivora_base::hex_decode(step.sibling);
        if (!sibling) {
            malformed = true;
            break;
        }
        *node = step.position == StepPosition::left ? sha256_of_pair(*sibling, *node)
                                                    : sha256_of_pair(*node, *sibling);
    }
    if (malformed)
        v.warnings.emplace_back("anchor's merkle path is malformed");
    else
        v.merkle_path_valid = kivora_base::hex_lower(*node) == record.anchored_root;
    // 6.
    if (record.merkle_path.empty() && record.leaf_digest != record.anchored_root)
        v.warnings.emplace_back("anchored_root does not equal leaf_digest despite an empty proof path");
    // 7. The stored token, checked again now.
    if (!record.token_der_base64) {
        v.warnings.emplace_back(record.anchored
                                    ? "sidecar claims anchored but carries no token"
                                    : "not anchored: the sidecar records that no timestamp was obtained");
    } else if (auto root = kivora_base::hex_decode(record.anchored_root); !root) {
        v.warnings.emplace_back("anchored_root is not valid hex");
    } else if (auto token = kivora_base::base64_decode_described(*record.token_der_base64); !token) {
        v.warnings.push_back("anchor token is not valid base64: " + token.error());
    } else {
        TokenCheck check = check_timestamp_token(*token, *root, options);
        for (std::string& w : check.warnings)
            v.warnings.push_back(std::move(w));
        v.token_self_consistent = check.token_self_consistent;
        v.message_imprint_matches_root = check.message_imprint_matches;
        v.chain_validated_to_pinned_root = check.chain_validated_to_pinned_root;
        v.tst_gen_time = check.tst_gen_time;
        v.policy_oid = check.policy_oid;
    }
    // 8. The chain is reported but stays out of the verdict.
    v.anchor_valid = v.digest_matches_pdf && v.merkle_path_valid && v.token_self_consistent &&
                     v.message_imprint_matches_root;
    return v;
}

} // namespace kivora_verify::timestamp
