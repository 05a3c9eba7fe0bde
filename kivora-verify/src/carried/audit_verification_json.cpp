#include "kivora_verify/carried/audit_verification_json.hpp"

#include "base/json_texts.hpp"
#include "kivora_audit/report_view/check_result_json.hpp"

#include <variant>

namespace kivora_verify {

namespace {

namespace a2 = kivora_seal::audit_v2;
namespace rv = kivora_seal::report_view;
namespace sv2 = kivora_seal::seal_v2;
using kivora_base::JsonValue;

template <class T> JsonValue or_null(const std::optional<T>& value) {
    return value ? JsonValue(*value) : JsonValue(nullptr);
}

JsonValue evidence_json(const ValidatedEvidence& e) {
    JsonValue out = JsonValue::object();
    out.add_member("code", JsonValue(e.code));
    if (e.page) out.add_member("page", JsonValue(*e.page));
    if (e.region_index) out.add_member("region_index", JsonValue(*e.region_index));
    return out;
}

JsonValue check_json(const ValidatedCheck& c) {
    JsonValue out = JsonValue::object();
    out.add_member("id", JsonValue(c.id));
    out.add_member("version", JsonValue(c.version));
    out.add_member("class", a2::serialize(c.check_class));
    out.add_member("status", a2::serialize(c.status));
    JsonValue applicability = JsonValue::object();
    applicability.add_member("state", a2::serialize(c.applicability));
    applicability.add_member("evidence_code", JsonValue(c.applicability_evidence_code));
    out.add_member("applicability", std::move(applicability));
    JsonValue evidence = JsonValue::array();
    for (const ValidatedEvidence& e : c.evidence)
        evidence.push_back(evidence_json(e));
    out.add_member("evidence", std::move(evidence));
    return out;
}

JsonValue decision_json(const ValidatedDecision& d) {
    JsonValue out = JsonValue::object();
    out.add_member("check_id", JsonValue(d.check_id));
    out.add_member("check_version", JsonValue(d.check_version));
    out.add_member("actor", a2::serialize(d.actor));
    out.add_member("decided_at", JsonValue(d.decided_at));
    out.add_member("overridden_status", a2::serialize(d.overridden_status));
    out.add_member("evidence_count", JsonValue(d.evidence_count));
    return out;
}

std::optional<JsonValue> detection_profile_json(const rv::DetectionProfileFact& fact) {
    if (std::holds_alternative<rv::DetectionProfileNotRequested>(fact)) return std::nullopt;
    JsonValue out = JsonValue::object();
    const auto* hash = std::get_if<rv::DetectionProfileHash>(&fact);
    out.add_member("content_sha256", hash ? JsonValue(hash->sha256) : JsonValue(nullptr));
    if (hash && hash->released) {
        JsonValue recognised = JsonValue::object();
        recognised.add_member("id", JsonValue(hash->released->id));
        recognised.add_member("revision", JsonValue(hash->released->revision));
        recognised.add_member("name", JsonValue(hash->released->label));
        out.add_member("recognised", std::move(recognised));
    } else {
        out.add_member("recognised", JsonValue(nullptr));
    }
    return out;
}

JsonValue session_json(const ValidatedSession& session) {
    JsonValue operations = JsonValue::array();
    for (const ValidatedSessionStep& step : session.operations) {
        JsonValue op = JsonValue::object();
        op.add_member("op", a2::serialize(step.op));
        if (step.at) op.add_member("at", JsonValue(*step.at));
        operations.push_back(std::move(op));
    }
    JsonValue finalisation = JsonValue::object();
    finalisation.add_member("region_emptiness", a2::serialize(session.region_emptiness));
    finalisation.add_member("removed_byte_survivor", a2::serialize(session.removed_byte_survivor));
    finalisation.add_member("removed_content", a2::serialize(session.removed_content));
    if (session.detection_profile_sha256)
        finalisation.add_member("detection_profile_sha256", JsonValue(*session.detection_profile_sha256));
    JsonValue out = JsonValue::object();
    out.add_member("operations", std::move(operations));
    out.add_member("finalisation", std::move(finalisation));
    return out;
}

JsonValue matter_profile_json(const a2::MatterProfileV2& profile) {
    JsonValue out = JsonValue::object();
    out.add_member("fingerprint", JsonValue(profile.fingerprint));
    out.add_member("effective_fingerprint", JsonValue(profile.effective_fingerprint));
    out.add_member("edited", JsonValue(profile.edited));
    out.add_member("exclusions_applied", JsonValue(profile.exclusions_applied));
    return out;
}

std::string_view seal_verdict_word(sv2::SealV2State state) {
    switch (state) {
    case sv2::SealV2State::Valid:
        return "valid";
    case sv2::SealV2State::PolicyInsufficient:
        return "policy_insufficient";
    case sv2::SealV2State::Invalid:
        return "invalid";
    case sv2::SealV2State::Unsupported:
        return "unsupported";
    }
    return "invalid";
}

std::string_view leg_word(SealLegResult result) {
    switch (result) {
    case SealLegResult::valid:
        return "valid";
    case SealLegResult::invalid:
        return "invalid";
    case SealLegResult::not_checked:
        return "not_checked";
    }
    return "not_checked";
}

} // namespace

JsonValue release_check_summary_json(const ValidatedReportV2& report) {
    JsonValue out = JsonValue::object();
    out.add_member("profile_version", JsonValue(report.profile_version));
    out.add_member("mode", a2::serialize(report.mode));
    out.add_member("overall", a2::serialize(report.overall));
    JsonValue checks = JsonValue::array();
    for (const ValidatedCheck& c : report.checks)
        checks.push_back(check_json(c));
    out.add_member("checks", std::move(checks));
    JsonValue decisions = JsonValue::array();
    for (const ValidatedDecision& d : report.operator_decisions)
        decisions.push_back(decision_json(d));
    out.add_member("operator_decisions", std::move(decisions));
    if (report.decision_channel) out.add_member("decision_channel", a2::serialize(*report.decision_channel));
    if (auto profile = detection_profile_json(report.detection_profile))
        out.add_member("detection_profile", std::move(*profile));
    if (report.session) out.add_member("session_record", session_json(*report.session));
    if (report.matter_profile) out.add_member("matter_profile", matter_profile_json(*report.matter_profile));
    return out;
}

JsonValue audit_verification_json(const AuditVerification& v) {
    JsonValue out = JsonValue::object();
    out.add_member("found_report", JsonValue(v.found_report));
    out.add_member("report_schema", or_null(v.report_schema));
    out.add_member("schema_supported", JsonValue(v.schema_supported));
    out.add_member("seal_valid", JsonValue(v.seal_valid));
    out.add_member("seal_fingerprint", or_null(v.seal_fingerprint));
    out.add_member("all_passed", JsonValue(v.all_passed));
    out.add_member("metadata_scrubbed", JsonValue(v.metadata_scrubbed));
    out.add_member("metadata_preserved_by_request", JsonValue(v.metadata_preserved_by_request));
    out.add_member("decision_channel", or_null(v.decision_channel));
    out.add_member("region_count", JsonValue(v.region_count));
    out.add_member("page_count", JsonValue(v.page_count));
    out.add_member("warnings", kivora_base::json_text_array(v.warnings));
    out.add_member("report_warnings", kivora_base::json_text_array(v.report_warnings));
    JsonValue reasons = JsonValue::object();
    for (const auto& [reason, count] : v.summary_by_reason) // std::map: ascending byte order
        reasons.add_member(reason, JsonValue(count));
    out.add_member("summary_by_reason", std::move(reasons));
    out.add_member("created_at", JsonValue(v.created_at));
    out.add_member("source_filename", or_null(v.source_filename));
    out.add_member("output_filename", JsonValue(v.output_filename));
    out.add_member("input_sha256", JsonValue(v.input_sha256));
    out.add_member("output_sha256", JsonValue(v.output_sha256));
    out.add_member("signature_public_key", or_null(v.signature_public_key));
    out.add_member("kivora_version", JsonValue(v.kivora_version));
    out.add_member("engine_version", JsonValue(v.engine_version));
    out.add_member("input_matches_source", or_null(v.input_matches_source));
    out.add_member("unsupported_seal_version", or_null(v.unsupported_seal_version));
    out.add_member("legacy_unbound_verdict", JsonValue(v.legacy_unbound_verdict));
    out.add_member("audit_v2_recognized", JsonValue(v.audit_v2_recognized));
    out.add_member("audit_v2_validation_error", or_null(v.audit_v2_validation_error));
    if (v.audit_v2_overall) out.add_member("audit_v2_overall", a2::serialize(*v.audit_v2_overall));
    if (v.audit_v2_seal_valid) out.add_member("audit_v2_seal_valid", JsonValue(*v.audit_v2_seal_valid));
    if (v.user_verdict) out.add_member("user_verdict", JsonValue(rv::check_state_word(*v.user_verdict)));
    if (v.blocking) out.add_member("blocking", JsonValue(*v.blocking));
    if (v.audit_v2_release_check)
        out.add_member("audit_v2_release_check", release_check_summary_json(*v.audit_v2_release_check));
    if (v.audit_v2_view) out.add_member("audit_v2_view", rv::check_result_json(*v.audit_v2_view));
    if (v.reliance_not_safe) out.add_member("reliance_not_safe", JsonValue(*v.reliance_not_safe));
    if (v.seal_version) out.add_member("seal_version", JsonValue(*v.seal_version));
    if (v.seal_verdict) out.add_member("seal_verdict", JsonValue(seal_verdict_word(*v.seal_verdict)));
    if (v.seal_legs) {
        JsonValue legs = JsonValue::array();
        for (const SealLegLine& leg : *v.seal_legs) {
            JsonValue item = JsonValue::object();
            item.add_member("alg_id", JsonValue(leg.alg_id));
            item.add_member("result", JsonValue(leg_word(leg.result)));
            legs.push_back(std::move(item));
        }
        out.add_member("seal_legs", std::move(legs));
    }
    if (v.policy_epoch) out.add_member("policy_epoch", JsonValue(*v.policy_epoch));
    out.add_member("seal_removed", JsonValue(v.seal_removed));
    if (v.seal_era_label) out.add_member("seal_era_label", JsonValue(*v.seal_era_label));
    return out;
}

} // namespace kivora_verify
