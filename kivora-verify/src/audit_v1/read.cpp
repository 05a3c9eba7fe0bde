/*
 * Turns parsed JSON of a version 1 audit report into typed records. Each reader takes its members
 * through a RecordReader without testing them one by one, and finish_record at the end returns the
 * filled record or the first fault met. read_audit_report is the root and hands the smaller
 * readers down as callbacks for its nested records. Members that are not named are ignored at each
 * level, where the version 2 readers refuse them by default.
 */
#include "kivora_verify/audit_v1/read.hpp"

#include "audit_v2/record_support.hpp"
#include "base/json_record.hpp"
#include "kivora_verify/audit_v2/decode.hpp"

namespace kivora_verify::audit_v1 {

using kivora_base::JsonError;
using kivora_base::JsonValue;
using kivora_base::RecordReader;
using kivora_base::UnknownMembers;
using kivora_verify::audit_v2::finish_record;
using namespace kivora_seal::audit_v1;

namespace {

// record_options refuses unknown members unless told otherwise, so the readers here must pass this
// value explicitly.
kivora_base::RecordOptions lenient() {
    return audit_v2::record_options(UnknownMembers::ignore);
}

} // namespace

// Names a single member and ignores the rest, so a whole report can be passed in to learn its
// schema.
std::expected<SchemaEnvelope, JsonError> read_schema_envelope(const JsonValue& v) {
    RecordReader r(v, "SchemaEnvelope", lenient());
    SchemaEnvelope out;
    out.schema = r.required<std::string>("schema");
    return finish_record(r, std::move(out));
}

std::expected<Provenance, JsonError> read_provenance(const JsonValue& v) {
    RecordReader r(v, "Provenance", lenient());
    Provenance out;
    out.kivora_version = r.required<std::string>("kivora_version");
    out.engine_version = r.required<std::string>("engine_version");
    out.qpdf_version = r.optional<std::string>("qpdf_version");
    out.platform = r.required<std::string>("platform");
    out.build_sha = r.optional<std::string>("build_sha");
    // Kept as free text here; version 2 reads the same member as a DecisionChannel word.
    out.decision_channel = r.optional<std::string>("decision_channel");
    return finish_record(r, std::move(out));
}

std::expected<DocumentIdentity, JsonError> read_document_identity(const JsonValue& v) {
    RecordReader r(v, "DocumentIdentity", lenient());
    DocumentIdentity out;
    out.source_filename = r.optional<std::string>("source_filename");
    out.output_filename = r.required<std::string>("output_filename");
    out.input_sha256 = r.required<std::string>("input_sha256");
    out.output_sha256 = r.required<std::string>("output_sha256");
    out.output_sha256_note = r.required<std::string>("output_sha256_note");
    return finish_record(r, std::move(out));
}

std::expected<SignatureBlock, JsonError> read_signature_block(const JsonValue& v) {
    RecordReader r(v, "SignatureBlock", lenient());
    SignatureBlock out;
    out.algorithm = r.required<std::string>("algorithm");
    out.public_key = r.required<std::string>("public_key");
    out.fingerprint = r.required<std::string>("fingerprint");
    out.covers = r.required<std::string>("covers");
    return finish_record(r, std::move(out));
}

// Entries share the version 2 reader, which also passes the ignore policy on to the nested bbox
// and verification.
std::expected<AuditEntry, JsonError> read_audit_entry(const JsonValue& v) {
    return audit_v2::decode_entry(v, UnknownMembers::ignore);
}

std::expected<AuditReport, JsonError> read_audit_report(const JsonValue& v) {
    RecordReader r(v, "AuditReport", lenient());
    AuditReport out;
    out.schema = r.required<std::string>("schema");
    out.created_at = r.required<std::string>("created_at");
    out.all_passed = r.required<bool>("all_passed");
    out.metadata_scrubbed = r.required<bool>("metadata_scrubbed");
    // A report without this member reads as false and is not refused.
    out.metadata_preserved_by_request =
        r.optional_not_null<bool>("metadata_preserved_by_request").value_or(false);
    out.provenance = r.required<Provenance>("provenance", read_provenance);
    out.document = r.required<DocumentIdentity>("document", read_document_identity);
    out.region_count = r.required<std::uint64_t>("region_count");
    out.page_count = r.required<std::uint64_t>("page_count");
    out.summary_by_reason = r.required<std::map<std::string, std::uint64_t>>("summary_by_reason");
    out.warnings = r.required<std::vector<std::string>>("warnings");
    // Absent and an empty list give the same result, so a caller cannot tell them apart.
    out.disclosures =
        r.optional_not_null<std::vector<std::string>>("disclosures").value_or(std::vector<std::string>{});
    // The entry reader is named explicitly to keep the lenient policy, because the JsonDecode
    // reader of a version 2 entry refuses unknown members.
    out.entries = r.required<std::vector<AuditEntry>>("entries", [](const JsonValue& list) {
        return kivora_base::decode_json_array<AuditEntry>(list, read_audit_entry);
    });
    // An unsigned report still reads; the caller has to test for the signature.
    out.signature = r.optional<SignatureBlock>("signature", read_signature_block);
    return finish_record(r, std::move(out));
}

} // namespace kivora_verify::audit_v1
