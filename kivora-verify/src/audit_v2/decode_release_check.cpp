// Readers of the release check records.
#include "kivora_verify/audit_v2/decode.hpp"

#include "audit_v2/record_support.hpp"

using kivora_base::JsonError;
using kivora_base::JsonValue;
using kivora_base::RecordReader;
using kivora_verify::audit_v2::finish_record;
using kivora_verify::audit_v2::record_options;
using namespace kivora_seal::audit_v2;

// The state and evidence code are the report's own claim. Validation recomputes both from the
// delivered PDF and compares them.
std::expected<ReportApplicability, JsonError>
kivora_base::JsonDecode<ReportApplicability>::decode(const JsonValue& v) {
    RecordReader r(v, "ReportApplicability", record_options());
    ReportApplicability out;
    out.state = r.required<ApplicabilityState>("state");
    out.evidence_code = r.required<std::string>("evidence_code");
    out.detail = r.optional<std::string>("detail");
    return finish_record(r, std::move(out));
}

// Both positions are optional because a finding need not belong to a page or region. Where present
// they count from zero, and check_one_check holds them below page_count and the number of entries.
std::expected<Evidence, JsonError> kivora_base::JsonDecode<Evidence>::decode(const JsonValue& v) {
    RecordReader r(v, "Evidence", record_options());
    Evidence out;
    out.code = r.required<std::string>("code");
    out.page = r.optional<std::uint64_t>("page");
    out.region_index = r.optional<std::uint64_t>("region_index");
    return finish_record(r, std::move(out));
}

std::expected<Check, JsonError> kivora_base::JsonDecode<Check>::decode(const JsonValue& v) {
    RecordReader r(v, "Check", record_options());
    Check out;
    out.id = r.required<std::string>("id");
    // Together with `id` this forms the key by which duplicates are found and decisions are bound.
    out.version = r.required<std::uint32_t>("version");
    // The JSON member is named `class`, a reserved word in C++, so the field has another name.
    out.check_class = r.required<CheckClass>("class");
    out.status = r.required<CheckStatus>("status");
    out.applicability = r.required<ReportApplicability>("applicability");
    out.coverage = r.required<std::string>("coverage");
    out.evidence = r.required<std::vector<Evidence>>("evidence");
    out.reason_code = r.optional<std::string>("reason_code");
    out.detail = r.optional<std::string>("detail");
    return finish_record(r, std::move(out));
}

// The decision does not contain the check it concerns. check_decisions finds that check by
// check_id and check_version, then compares the status, the class and the evidence.
std::expected<OperatorDecision, JsonError>
kivora_base::JsonDecode<OperatorDecision>::decode(const JsonValue& v) {
    RecordReader r(v, "OperatorDecision", record_options());
    OperatorDecision out;
    out.check_id = r.required<std::string>("check_id");
    out.check_version = r.required<std::uint32_t>("check_version");
    out.reason_code = r.required<std::string>("reason_code");
    out.note = r.optional<std::string>("note");
    // Every DecisionChannel word is readable here; check_decisions refuses `none` and `mcp_agent`
    // afterwards.
    out.actor = r.required<DecisionChannel>("actor");
    out.decided_at = r.required<std::string>("decided_at");
    out.overridden_status = r.required<CheckStatus>("overridden_status");
    // The number of evidence items the decision was made on, later compared with the list on the
    // bound check.
    out.evidence_count = r.required<std::uint64_t>("evidence_count");
    return finish_record(r, std::move(out));
}

std::expected<ReleaseCheck, JsonError> kivora_base::JsonDecode<ReleaseCheck>::decode(const JsonValue& v) {
    RecordReader r(v, "ReleaseCheck", record_options());
    ReleaseCheck out;
    out.profile_id = r.required<std::string>("profile_id");
    out.profile_version = r.required<std::uint32_t>("profile_version");
    out.mode = r.required<ReportMode>("mode");
    // This is the claimed result. Validation derives the status again from the checks and refuses
    // a report where the two differ.
    out.overall = r.required<OverallStatus>("overall");
    out.checks = r.required<std::vector<Check>>("checks");
    out.operator_decisions = r.required<std::vector<OperatorDecision>>("operator_decisions");
    out.entity_profile_id = r.optional<std::string>("entity_profile_id");
    out.entity_profile_revision = r.optional<std::string>("entity_profile_revision");
    // Stays optional instead of getting a default, because validation relies on its presence: it
    // needs entity_profile_id beside it and must equal the digest in the session record.
    out.entity_profile_sha256 = r.optional_not_null<std::string>("entity_profile_sha256");
    // Absent means false, which in a report with regions forbids the removed-byte-survivor check
    // from claiming not_applicable.
    out.no_removed_text = r.optional_not_null<bool>("no_removed_text").value_or(false);
    return finish_record(r, std::move(out));
}
