/*
 * Turns an anchor record into JSON and back. Text goes through the JSON parser to
 * read_anchor_record, which hands the nested objects to the small readers above it; the other way,
 * to_json builds the tree that serialize prints. Both directions spell the member names
 * separately, so renaming one side alone breaks reading back what was written. A further function
 * builds the record of an output that got no anchor.
 */
#include "kivora_audit/anchor_record.hpp"

#include "base/json_record.hpp"
#include "base/json_writer.hpp"
#include "kivora_audit/audit_v2/write.hpp"

#include <array>

namespace kivora_seal::anchor {
namespace {

using kivora_base::JsonError;
using kivora_base::JsonValue;

// Indexed by the numeric value of StepPosition in both directions, so the order must follow that
// enum. "right" is index 1: read_step casts 1 to the enum, and to_json uses 1 to find "right"
// again.
constexpr std::array<std::string_view, 2> position_words{"left", "right"};

// Shared by the record and its nested objects, so a member this code does not know is passed over
// at every level instead of failing the read.
constexpr kivora_base::RecordOptions reading{kivora_base::UnknownMembers::ignore, true};

// The single reads return plain values and report nothing themselves; a missing or wrong member
// shows up only at finish(). The filled struct must therefore not leave the function before that
// test. The other readers here follow the same pattern.
std::expected<MerkleStep, JsonError> read_step(const JsonValue& value) {
    kivora_base::RecordReader r(value, "MerkleStep", reading);
    MerkleStep step;
    step.sibling = r.required<std::string>("sibling");
    step.position = static_cast<StepPosition>(r.required_enum("position", position_words));
    if (auto done = r.finish(); !done) return std::unexpected(done.error());
    return step;
}

std::expected<TsaInfo, JsonError> read_tsa(const JsonValue& value) {
    kivora_base::RecordReader r(value, "TsaInfo", reading);
    TsaInfo tsa;
    tsa.url = r.required<std::string>("url");
    tsa.policy_oid = r.optional<std::string>("policy_oid");
    if (auto done = r.finish(); !done) return std::unexpected(done.error());
    return tsa;
}

std::expected<GenerationChecks, JsonError> read_checks(const JsonValue& value) {
    kivora_base::RecordReader r(value, "GenerationChecks", reading);
    GenerationChecks checks;
    checks.message_imprint_matches = r.required<bool>("message_imprint_matches");
    checks.token_self_consistent = r.required<bool>("token_self_consistent");
    checks.chain_validated_to_pinned_root = r.required<bool>("chain_validated_to_pinned_root");
    checks.warnings = r.required<std::vector<std::string>>("warnings");
    if (auto done = r.finish(); !done) return std::unexpected(done.error());
    return checks;
}

} // namespace

// Adds every member on each call, the optional ones too, so the set of keys does not depend on
// whether the record was anchored.
JsonValue AnchorRecord::to_json() const {
    JsonValue path = JsonValue::array();
    for (const MerkleStep& step : merkle_path) {
        JsonValue s = JsonValue::object();
        s.add_member("sibling", step.sibling);
        s.add_member("position", position_words[static_cast<std::size_t>(step.position)]);
        path.push_back(std::move(s));
    }
    JsonValue tsa_value = JsonValue::object();
    tsa_value.add_member("url", tsa.url);
    tsa_value.add_member("policy_oid", kivora_seal::audit_v2::optional_text_value(tsa.policy_oid));
    // Stays a default-constructed value when no checks were recorded; the member is still added to
    // the output below.
    JsonValue checks;
    if (verified_at_generation) {
        checks = JsonValue::object();
        checks.add_member("message_imprint_matches", verified_at_generation->message_imprint_matches);
        checks.add_member("token_self_consistent", verified_at_generation->token_self_consistent);
        checks.add_member("chain_validated_to_pinned_root",
                          verified_at_generation->chain_validated_to_pinned_root);
        JsonValue warnings = JsonValue::array();
        for (const std::string& w : verified_at_generation->warnings)
            warnings.push_back(w);
        checks.add_member("warnings", std::move(warnings));
    }
    JsonValue out = JsonValue::object();
    out.add_member("schema", schema);
    out.add_member("requested_at", requested_at);
    out.add_member("digest_algorithm", digest_algorithm);
    out.add_member("leaf_digest", leaf_digest);
    out.add_member("merkle_path", std::move(path));
    out.add_member("anchored_root", anchored_root);
    out.add_member("anchored", anchored);
    out.add_member("tsa", std::move(tsa_value));
    out.add_member("token_der_base64", kivora_seal::audit_v2::optional_text_value(token_der_base64));
    out.add_member("tst_gen_time", kivora_seal::audit_v2::optional_text_value(tst_gen_time));
    out.add_member("verified_at_generation", std::move(checks));
    out.add_member("error", kivora_seal::audit_v2::optional_text_value(error));
    return out;
}

std::expected<std::string, std::string> AnchorRecord::serialize() const {
    // The writer replaces bytes that are not UTF-8 and never fails; the error path stays for callers
    // that report a writer fault.
    return kivora_base::write_json_pretty(to_json());
}

// Schema, digest algorithm, `anchored`, the token fields and the path are not touched here and
// keep the defaults of AnchorRecord.
AnchorRecord build_unanchored_record(std::string_view leaf_hex, std::string_view tsa_url,
                                     std::string_view requested_at, std::string_view error) {
    AnchorRecord record;
    record.requested_at = requested_at;
    record.leaf_digest = leaf_hex;
    // No step is added to the path, and a leaf with no siblings is its own root. A leaf "ab12"
    // thus gives "ab12" in both members.
    record.anchored_root = leaf_hex;
    record.tsa.url = tsa_url;
    // Sets the optional even when the text is empty, so a record built here holds an error value
    // in every case.
    record.error = std::string(error);
    return record;
}

// Reads the shape only: schema, digest algorithm and digests are accepted as any text, and the
// path is not folded to compare it with the root.
std::expected<AnchorRecord, JsonError> read_anchor_record(const JsonValue& value) {
    kivora_base::RecordReader r(value, "AnchorRecord", reading);
    AnchorRecord record;
    record.schema = r.required<std::string>("schema");
    record.requested_at = r.required<std::string>("requested_at");
    record.digest_algorithm = r.required<std::string>("digest_algorithm");
    record.leaf_digest = r.required<std::string>("leaf_digest");
    // Each array element goes through read_step, so a bad step makes the whole record fail rather
    // than shortening the path.
    record.merkle_path = r.required<std::vector<MerkleStep>>("merkle_path", [](const JsonValue& v) {
        return kivora_base::decode_json_array<MerkleStep>(v, read_step);
    });
    record.anchored_root = r.required<std::string>("anchored_root");
    record.anchored = r.required<bool>("anchored");
    record.tsa = r.required<TsaInfo>("tsa", read_tsa);
    record.token_der_base64 = r.optional<std::string>("token_der_base64");
    record.tst_gen_time = r.optional<std::string>("tst_gen_time");
    record.verified_at_generation = r.optional<GenerationChecks>("verified_at_generation", read_checks);
    record.error = r.optional<std::string>("error");
    if (auto done = r.finish(); !done) return std::unexpected(done.error());
    return record;
}

// Syntax errors and record errors come back as the same JsonError type, so a caller handles one
// kind of failure.
std::expected<AnchorRecord, JsonError> parse_anchor_record(std::string_view text) {
    auto value = kivora_base::parse_json(text);
    if (!value) return std::unexpected(value.error());
    return read_anchor_record(*value);
}

} // namespace kivora_seal::anchor
