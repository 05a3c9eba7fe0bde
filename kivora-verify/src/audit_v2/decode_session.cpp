// Readers of the session record: every record refuses members it does not name, every member of a step's
// kind is required, and `op` must be one of the six step names.
#include "kivora_verify/audit_v2/decode.hpp"

#include "audit_v2/record_support.hpp"

using kivora_base::JsonError;
using kivora_base::JsonValue;
using kivora_base::RecordReader;
using kivora_verify::audit_v2::finish_record;
using kivora_verify::audit_v2::record_options;
using namespace kivora_seal::audit_v2;
using namespace kivora_seal::session_record;

// The kind in `op` decides which members may follow, so it is decoded before the others. It is
// then read again through the RecordReader, which must know of the member or it would refuse `op`
// itself as unknown.
std::expected<Operation, JsonError> kivora_base::JsonDecode<Operation>::decode(const JsonValue& v) {
    if (!v.is_object()) return std::unexpected(json_invalid_type(v, "internally tagged enum Operation"));
    const JsonValue* tag = v.find("op");
    // The missing tag is reported at the end of the object, as it has no position.
    if (tag == nullptr) return std::unexpected(json_missing_field("op", v.end()));
    auto kind = decode_word<OperationKind>(*tag);
    if (!kind) return std::unexpected(kind.error());
    RecordReader r(v, "Operation", record_options());
    Operation out;
    out.op = r.required<OperationKind>("op");
    // A seal step has no time. Since `at` is not named for it, a seal step that carries one is
    // refused as having an unknown member.
    if (out.op != OperationKind::seal) out.at = r.required<std::string>("at");
    // Reading just the members of the given kind also bars those of the others: a redact step with
    // `content_sha256` fails in finish_record.
    switch (out.op) {
    case OperationKind::redact:
        out.region_count = r.required<std::uint64_t>("region_count");
        out.label_count = r.required<std::uint64_t>("label_count");
        break;
    case OperationKind::verify_regions:
        out.result = r.required<VerificationResult>("result");
        break;
    case OperationKind::inspect:
        out.content_sha256 = r.required<std::string>("content_sha256");
        break;
    case OperationKind::seal:
        out.algorithm = r.required<std::string>("algorithm");
        break;
    // These two kinds carry nothing beyond `op` and `at`.
    case OperationKind::detector_rescan:
    case OperationKind::build_report:
        break;
    }
    return finish_record(r, std::move(out));
}

// The statuses repeat what the release checks say; check_session compares them and derives
// removed_content again.
std::expected<Finalisation, JsonError> kivora_base::JsonDecode<Finalisation>::decode(const JsonValue& v) {
    RecordReader r(v, "Finalisation", record_options());
    Finalisation out;
    out.region_emptiness = r.required<CheckStatus>("region_emptiness");
    out.removed_byte_survivor = r.required<CheckStatus>("removed_byte_survivor");
    out.removed_content = r.required<FinalisationOutcome>("removed_content");
    out.detection_profile_sha256 = r.optional<std::string>("detection_profile_sha256");
    return finish_record(r, std::move(out));
}

// Accepts steps in any number and order. The exact sequence depends on the rest of the report and
// is tested by check_session.
std::expected<SessionRecord, JsonError> kivora_base::JsonDecode<SessionRecord>::decode(const JsonValue& v) {
    RecordReader r(v, "SessionRecord", record_options());
    SessionRecord out;
    out.operations = r.required<std::vector<Operation>>("operations");
    out.finalisation = r.required<Finalisation>("finalisation");
    return finish_record(r, std::move(out));
}
