#include "kivora_verify/carried/audit_v2_validation.hpp"

#include "kivora_audit/audit_v2/profile_records.hpp"
#include "kivora_verify/audit_v2/decode.hpp"
#include "kivora_verify/audit_v2/read.hpp"
#include "kivora_verify/audit_v2/validate.hpp"
#include "kivora_verify/carried/audit_trust.hpp"

#include <algorithm>

namespace kivora_verify {

namespace a2 = kivora_seal::audit_v2;

std::expected<ValidatedAuditV2, std::string> validate_audit_v2_core(std::string_view report,
                                                                    const std::optional<SealSummary>& summary,
                                                                    std::span<const std::uint8_t> delivered) {
    return validate_audit_v2(report, summary, delivered, a2::ReportMode::release);
}

kivora_seal::report_view::SealedReportFacts sealed_report_facts(const ValidatedAuditV2& validated) {
    namespace rv = kivora_seal::report_view;
    rv::SealedReportFacts facts;
    const auto& report = validated.report;
    facts.overall = validated.overall;
    facts.decision_channel = report.provenance.decision_channel;
    facts.one_time_key = report.signature.key_scope == a2::KeyScope::one_time;
    const auto& rc = report.release_check;
    if (!rc.entity_profile_id)
        facts.detection_profile = rv::DetectionProfileNotRequested{};
    else if (!rc.entity_profile_sha256)
        facts.detection_profile = rv::DetectionProfileWithoutHash{};
    else
        facts.detection_profile = rv::DetectionProfileHash{
            *rc.entity_profile_sha256,
            *rc.entity_profile_sha256 == a2::kBuiltinProfileV1Sha256
                ? std::optional(rv::ReleasedDetectionProfile{"Kivora built-in detector (all regions)", 1})
                : std::nullopt};
    facts.matter_profile = report.matter_profile;
    return facts;
}

const AuditV2Validator& default_audit_v2_validator() {
    static const AuditV2Validator validator = &validate_audit_v2_core;
    return validator;
}

} // namespace kivora_verify
