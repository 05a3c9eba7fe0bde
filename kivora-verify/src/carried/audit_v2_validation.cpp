#include "kivora_verify/carried/audit_v2_validation.hpp"

#include "kivora_audit/audit_v2/engine_routes.hpp"
#include "kivora_audit/audit_v2/profile_records.hpp"
#include "kivora_audit/report_view/check_result.hpp"
#include "kivora_audit/report_view/release_check_lines.hpp"
#include "kivora_verify/audit_v2/decode.hpp"
#include "kivora_verify/audit_v2/read.hpp"
#include "kivora_verify/audit_v2/validate.hpp"
#include "kivora_verify/carried/audit_trust.hpp"

#include <algorithm>
#include <cstdint>

namespace kivora_verify {

namespace a2 = kivora_seal::audit_v2;
namespace rv = kivora_seal::report_view;

std::expected<ValidatedAuditV2, std::string> validate_audit_v2_core(std::string_view report,
                                                                    const std::optional<SealSummary>& summary,
                                                                    std::span<const std::uint8_t> delivered,
                                                                    const saprel::PdfDocument* loaded) {
    return validate_audit_v2(report, summary, delivered, a2::ReportMode::release, loaded);
}

std::expected<ValidatedReportV2, std::string> validated_report_v2(const a2::AuditV2& report,
                                                                  a2::OverallStatus overall) {
    ValidatedReportV2 view;
    view.overall = overall;
    view.one_time_key = report.signature.key_scope == a2::KeyScope::one_time;
    view.decision_channel = report.provenance.decision_channel;
    const auto& rc = report.release_check;
    view.profile_version = rc.profile_version;
    view.mode = rc.mode;
    for (const a2::Check& c : rc.checks) {
        ValidatedCheck check{
            c.id, c.version, c.check_class, c.status, c.applicability.state, c.applicability.evidence_code,
            {}};
        for (const a2::Evidence& e : c.evidence)
            check.evidence.push_back(
                {std::string(a2::read_back_evidence_code(e.code)), e.page, e.region_index});
        view.checks.push_back(std::move(check));
    }
    for (const a2::OperatorDecision& d : rc.operator_decisions)
        view.operator_decisions.push_back(
            {d.check_id, d.decided_at, d.evidence_count, d.check_version, d.actor, d.overridden_status});
    if (!rc.entity_profile_id)
        view.detection_profile = rv::DetectionProfileNotRequested{};
    else if (!rc.entity_profile_sha256)
        view.detection_profile = rv::DetectionProfileWithoutHash{};
    else
        view.detection_profile = rv::DetectionProfileHash{
            *rc.entity_profile_sha256,
            *rc.entity_profile_sha256 == a2::kBuiltinProfileV1Sha256
                ? std::optional(rv::ReleasedDetectionProfile{"Kivora built-in detector (all regions)", 1,
                                                             std::string(a2::kBuiltinDetectionProfileId)})
                : std::nullopt};
    if (report.session) {
        ValidatedSession session;
        for (const auto& op : report.session->operations)
            session.operations.push_back({op.op, op.at});
        const auto& fin = report.session->finalisation;
        session.region_emptiness = fin.region_emptiness;
        session.removed_byte_survivor = fin.removed_byte_survivor;
        session.removed_content = fin.removed_content;
        session.detection_profile_sha256 = fin.detection_profile_sha256;
        view.session = std::move(session);
    }
    view.matter_profile = report.matter_profile;
    auto entries = rv::convert_entry_pages(report.entries);
    if (!entries) return std::unexpected(entries.error());
    for (rv::EntryPage& e : *entries)
        view.entries.push_back({std::move(e.reason_code), e.page});
    return view;
}

kivora_seal::report_view::SealedReportFacts sealed_report_facts(const ValidatedAuditV2& validated) {
    const ValidatedReportV2& view = validated.view;
    kivora_seal::report_view::SealedReportFacts facts;
    facts.overall = view.overall;
    facts.decision_channel = view.decision_channel;
    facts.one_time_key = view.one_time_key;
    facts.detection_profile = view.detection_profile;
    facts.matter_profile = view.matter_profile;
    facts.validated_checks = {release_check_lines(validated), validated.report.page_count};
    return facts;
}

kivora_seal::report_view::ReleaseCheckLines release_check_lines(const ValidatedAuditV2& validated) {
    std::vector<rv::ReleaseCheckRow> rows;
    rows.reserve(validated.view.checks.size());
    for (const ValidatedCheck& check : validated.view.checks) {
        rv::ReleaseCheckRow row{check.id, std::string(a2::word(check.status)), {}};
        row.evidence.reserve(check.evidence.size());
        for (const ValidatedEvidence& e : check.evidence)
            row.evidence.push_back({e.code, e.page, e.region_index});
        rows.push_back(std::move(row));
    }
    return rv::render_release_checks(rows, validated.report.page_count);
}

const AuditV2Validator& default_audit_v2_validator() {
    static const AuditV2Validator validator = &validate_audit_v2_core;
    return validator;
}

} // namespace kivora_verify
