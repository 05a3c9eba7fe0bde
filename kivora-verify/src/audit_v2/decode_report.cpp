// Readers of the root record and of the document, provenance, region and signature records.
#include "kivora_verify/audit_v2/decode.hpp"

#include "audit_v2/record_support.hpp"

namespace kivora_verify::audit_v2 {

using kivora_base::JsonError;
using kivora_base::JsonValue;
using kivora_base::RecordReader;
using kivora_base::UnknownMembers;
using namespace kivora_seal::audit_v2;

// The caller chooses the policy for unknown members, since the version 1 entry reader comes
// through here as well. Finite values and positive sizes are not tested here but in
// check_summary_and_entries.
std::expected<BBox, JsonError> decode_bbox(const JsonValue& v, UnknownMembers unknown) {
    RecordReader r(v, "BBox", record_options(unknown));
    BBox out;
    out.x = r.required<double>("x");
    out.y = r.required<double>("y");
    out.width = r.required<double>("width");
    out.height = r.required<double>("height");
    return finish_record(r, out);
}

// The set of members depends on `result`, so the tag is looked up and decoded before the
// RecordReader starts. A value that is no object, a missing tag or an unknown word is therefore
// reported ahead of a fault in another member.
std::expected<Verification, JsonError> decode_verification(const JsonValue& v, UnknownMembers unknown) {
    // The lookup of the tag below needs an object, so other JSON types are turned away first.
    if (!v.is_object())
        return std::unexpected(kivora_base::json_invalid_type(v, "internally tagged enum Verification"));
    const JsonValue* tag = v.find("result");
    // A missing member has no position of its own, so the error points at the end of the object.
    if (tag == nullptr) return std::unexpected(kivora_base::json_missing_field("result", v.end()));
    auto result = decode_word<VerificationResult>(*tag);
    if (!result) return std::unexpected(result.error());
    // The tag is declared again so that a repeated `result` is refused like any repeated member.
    RecordReader r(v, "Verification", record_options(unknown));
    Verification out;
    out.result = r.required<VerificationResult>("result");
    // `detail` is named only for a failure. With result `pass`, a `detail` member counts as
    // unknown: the strict version 2 policy refuses it and the lenient version 1 policy skips it.
    if (out.result == VerificationResult::fail) out.detail = r.required<std::string>("detail");
    return finish_record(r, out);
}

// Serves both report versions. Version 1 passes ignore, and the JsonDecode adapter for version 2
// passes refuse.
std::expected<Entry, JsonError> decode_entry(const JsonValue& v, UnknownMembers unknown) {
    RecordReader r(v, "Entry", record_options(unknown));
    Entry out;
    out.page = r.required<std::uint64_t>("page");
    // The lambda carries the caller's policy into the nested record. Without it the JsonDecode
    // adapter would be used, which refuses unknown members even for a lenient caller.
    out.bbox = r.required<BBox>("bbox", [&](const JsonValue& b) { return decode_bbox(b, unknown); });
    out.timestamp = r.required<std::string>("timestamp");
    out.reason_code = r.required<std::string>("reason_code");
    out.verification = r.required<Verification>(
        "verification", [&](const JsonValue& b) { return decode_verification(b, unknown); });
    return finish_record(r, out);
}

// Reads the declaration and proves nothing about it. signature_declaration_holds later matches the
// key's length and fingerprint to the algorithm.
std::expected<Signature, JsonError> decode_signature(const JsonValue& v) {
    RecordReader r(v, "Signature", record_options());
    Signature out;
    out.algorithm = r.required<std::string>("algorithm");
    out.public_key = r.required<std::string>("public_key");
    out.fingerprint = r.required<std::string>("fingerprint");
    out.covers = r.required<std::string>("covers");
    out.key_scope = r.optional<KeyScope>("key_scope");
    return finish_record(r, out);
}

std::expected<ProvenanceV2, JsonError> decode_provenance(const JsonValue& v) {
    RecordReader r(v, "ProvenanceV2", record_options());
    ProvenanceV2 out;
    out.kivora_version = r.required<std::string>("kivora_version");
    out.engine_version = r.required<std::string>("engine_version");
    out.qpdf_version = r.optional<std::string>("qpdf_version");
    out.platform = r.required<std::string>("platform");
    // Absence is kept, since validation tests the channel against the report mode and the decision
    // actors only when one is given.
    out.decision_channel = r.optional_not_null<DecisionChannel>("decision_channel");
    out.build_sha = r.optional_not_null<std::string>("build_sha");
    return finish_record(r, out);
}

// Version 2 identifies the output by inspected_content_sha256, where version 1 has a digest of the
// output and a note. The session's inspect step must repeat this value.
std::expected<DocumentV2, JsonError> decode_document(const JsonValue& v) {
    RecordReader r(v, "DocumentV2", record_options());
    DocumentV2 out;
    out.source_filename = r.optional<std::string>("source_filename");
    out.output_filename = r.required<std::string>("output_filename");
    out.input_sha256 = r.required<std::string>("input_sha256");
    out.inspected_content_sha256 = r.required<std::string>("inspected_content_sha256");
    return finish_record(r, out);
}

// Root reader of a version 2 report. Nested records without a callback go through the JsonDecode
// adapters and so are strict all the way down. As the first fault wins, the order of the reads
// also decides which error a report with several faults gives.
std::expected<AuditV2, JsonError> decode_audit_v2(const JsonValue& v) {
    RecordReader r(v, "AuditV2", record_options());
    AuditV2 out;
    out.schema = r.required<std::string>("schema");
    out.all_passed = r.required<bool>("all_passed");
    out.metadata_scrubbed = r.required<bool>("metadata_scrubbed");
    out.region_count = r.required<std::uint64_t>("region_count");
    out.page_count = r.required<std::uint64_t>("page_count");
    // Kept as a map so that check_summary_and_entries can compare it directly with its own count
    // of the entries.
    out.summary_by_reason = r.required<std::map<std::string, std::uint64_t>>("summary_by_reason");
    out.warnings = r.required<std::vector<std::string>>("warnings");
    out.entries = r.required<std::vector<Entry>>("entries");
    out.signature = r.required<Signature>("signature");
    out.release_check = r.required<ReleaseCheck>("release_check");
    out.created_at = r.required<std::string>("created_at");
    out.provenance = r.required<ProvenanceV2>("provenance");
    out.document = r.required<DocumentV2>("document");
    // This and the three members after it stay optional without a default, because validation must
    // tell absent from present: a presented report may carry none of them.
    out.declared_labels = r.optional_not_null<std::vector<DeclaredLabelV2>>("declared_labels");
    out.session = r.optional_not_null<kivora_seal::session_record::SessionRecord>("session");
    out.declared_ocr_layer = r.optional_not_null<DeclaredOcrLayerV2>("declared_ocr_layer");
    out.matter_profile = r.optional_not_null<MatterProfileV2>("matter_profile");
    return finish_record(r, std::move(out));
}

} // namespace kivora_verify::audit_v2

using namespace kivora_seal::audit_v2;
using kivora_base::JsonError;
using kivora_base::JsonValue;
using kivora_base::UnknownMembers;

// These adapters connect the generic JSON decoding to the readers above and fix the policy to
// refuse.
std::expected<BBox, JsonError> kivora_base::JsonDecode<BBox>::decode(const JsonValue& v) {
    return kivora_verify::audit_v2::decode_bbox(v, UnknownMembers::refuse);
}
std::expected<Verification, JsonError> kivora_base::JsonDecode<Verification>::decode(const JsonValue& v) {
    return kivora_verify::audit_v2::decode_verification(v, UnknownMembers::refuse);
}
// Used for each element when the root reader decodes `entries`.
std::expected<Entry, JsonError> kivora_base::JsonDecode<Entry>::decode(const JsonValue& v) {
    return kivora_verify::audit_v2::decode_entry(v, UnknownMembers::refuse);
}
std::expected<Signature, JsonError> kivora_base::JsonDecode<Signature>::decode(const JsonValue& v) {
    return kivora_verify::audit_v2::decode_signature(v);
}
std::expected<ProvenanceV2, JsonError> kivora_base::JsonDecode<ProvenanceV2>::decode(const JsonValue& v) {
    return kivora_verify::audit_v2::decode_provenance(v);
}
std::expected<DocumentV2, JsonError> kivora_base::JsonDecode<DocumentV2>::decode(const JsonValue& v) {
    return kivora_verify::audit_v2::decode_document(v);
}
// Entry point for decode_json, through which read_audit_v2 reaches the root reader.
std::expected<AuditV2, JsonError> kivora_base::JsonDecode<AuditV2>::decode(const JsonValue& v) {
    return kivora_verify::audit_v2::decode_audit_v2(v);
}
