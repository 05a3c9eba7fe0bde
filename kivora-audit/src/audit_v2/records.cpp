/*
 * Turns the audit report and the records inside it into JSON. AuditV2 is the root: it calls
 * serialize on its parts and uses list_value for its vectors, so the tree is built depth first.
 * Values are written as stored; totals and flags are not recomputed or checked against the
 * entries.
 */
#include "kivora_audit/audit_v2/records.hpp"

#include "audit_v2/list_value.hpp"
#include "kivora_audit/audit_v2/write.hpp"

namespace kivora_seal::audit_v2 {

using kivora_base::JsonValue;

// Coordinates go through number_value instead of being added directly, as the other floating-point
// members of these records do.
JsonValue BBox::serialize() const {
    JsonValue out = JsonValue::object();
    out.add_member("x", number_value(x));
    out.add_member("y", number_value(y));
    out.add_member("width", number_value(width));
    out.add_member("height", number_value(height));
    return out;
}

JsonValue Verification::serialize() const {
    JsonValue out = JsonValue::object();
    // The namespace must be spelled out: inside a member function named serialize, the plain name
    // finds the member and hides the free function for enums.
    out.add_member("result", audit_v2::serialize(result));
    // The detail is written only for a failed verification, so text left in a record with another
    // result does not reach the report.
    if (result == VerificationResult::fail) out.add_member("detail", detail);
    return out;
}

JsonValue Entry::serialize() const {
    JsonValue out = JsonValue::object();
    out.add_member("page", page);
    out.add_member("bbox", bbox.serialize());
    out.add_member("timestamp", timestamp);
    out.add_member("reason_code", reason_code);
    out.add_member("verification", verification.serialize());
    return out;
}

JsonValue Signature::serialize() const {
    JsonValue out = JsonValue::object();
    out.add_member("algorithm", algorithm);
    out.add_member("public_key", public_key);
    out.add_member("fingerprint", fingerprint);
    out.add_member("covers", covers);
    // Left out when unset, so a reader has to treat a missing key_scope as unknown, not as a
    // default.
    if (key_scope) out.add_member("key_scope", audit_v2::serialize(*key_scope));
    return out;
}

JsonValue ProvenanceV2::serialize() const {
    JsonValue out = JsonValue::object();
    out.add_member("kivora_version", kivora_version);
    out.add_member("engine_version", engine_version);
    // This member is always written, with optional_text_value turning the optional into a value.
    // The two optional members below are dropped instead when they are unset.
    out.add_member("qpdf_version", optional_text_value(qpdf_version));
    out.add_member("platform", platform);
    if (decision_channel) out.add_member("decision_channel", audit_v2::serialize(*decision_channel));
    if (build_sha) out.add_member("build_sha", *build_sha);
    return out;
}

// The source filename may be missing while its member is still written; the output filename and
// both digests are plain required fields.
JsonValue DocumentV2::serialize() const {
    JsonValue out = JsonValue::object();
    out.add_member("source_filename", optional_text_value(source_filename));
    out.add_member("output_filename", output_filename);
    out.add_member("input_sha256", input_sha256);
    out.add_member("inspected_content_sha256", inspected_content_sha256);
    return out;
}

// The members up to document are written for every report, and the four at the end only when
// present. A new required member belongs in the first group, so that readers can rely on finding
// it.
JsonValue AuditV2::serialize() const {
    JsonValue out = JsonValue::object();
    out.add_member("schema", schema);
    // Copied from the record, not worked out from the entries or the release check, so whoever
    // fills the record has to keep them in agreement.
    out.add_member("all_passed", all_passed);
    out.add_member("metadata_scrubbed", metadata_scrubbed);
    out.add_member("region_count", region_count);
    out.add_member("page_count", page_count);
    out.add_member("summary_by_reason", counts_value(summary_by_reason));
    out.add_member("warnings", text_list_value(warnings));
    out.add_member("entries", list_value(entries));
    out.add_member("signature", signature.serialize());
    out.add_member("release_check", release_check.serialize());
    out.add_member("created_at", created_at);
    out.add_member("provenance", provenance.serialize());
    out.add_member("document", document.serialize());
    // Tests presence, not content: a declared but empty label list is written as an empty array,
    // which keeps it apart from a report that declares none. The lang_files member of an OCR
    // assertion works the other way and is dropped when empty.
    if (declared_labels) out.add_member("declared_labels", list_value(*declared_labels));
    if (session) out.add_member("session", session->serialize());
    if (declared_ocr_layer) out.add_member("declared_ocr_layer", declared_ocr_layer->serialize());
    if (matter_profile) out.add_member("matter_profile", matter_profile->serialize());
    return out;
}

} // namespace kivora_seal::audit_v2
