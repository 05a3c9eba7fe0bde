#include "kivora_verify/carried/audit_v2_validation.hpp"

#include "kivora_seal/audit_v2/profile_records.hpp"
#include "kivora_verify/audit_v2/decode.hpp"
#include "kivora_verify/audit_v2/read.hpp"
#include "kivora_verify/audit_v2/validate.hpp"
#include "kivora_verify/carried/audit_trust.hpp"

#include <algorithm>

namespace kivora_verify {

namespace {

namespace a2 = kivora_seal::audit_v2;

bool is_lower_hex(std::string_view text, std::size_t length) {
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The 47-character colon form of the first 16 bytes of a key written in hex.
std::string colon_form(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i < 32 && i + 1 < hex.size(); i += 2) {
        if (i > 0) out += ':';
        out.append(hex.substr(i, 2));
    }
    return out;
}

bool signature_declaration_holds(const a2::Signature& signature) {
    if (signature.algorithm == "kivora-seal-v2")
        return is_lower_hex(signature.public_key, 96) &&
               signature.fingerprint == colon_form(signature.public_key);
    if (signature.algorithm == "ed25519") return is_lower_hex(signature.public_key, 64);
    return false;
}

} // namespace

std::expected<ValidatedAuditV2, std::string> validate_audit_v2_core(std::string_view report,
                                                                    const std::optional<SealSummary>& summary,
                                                                    std::span<const std::uint8_t>) {
    if (auto trusted = check_audit_v2_trust(report, summary); !trusted)
        return std::unexpected(trusted.error().text);
    auto read = audit_v2::read_audit_v2(report);
    if (!read) return std::unexpected("parse v2 audit report: " + read.error().text);
    if (read->schema != a2::kAuditV2Schema) return std::unexpected(std::string("not an audit v2 report"));
    if (!signature_declaration_holds(read->signature))
        return std::unexpected(std::string("invalid v2 report signature declaration"));
    const auto overall = read->release_check.overall;
    if (read->all_passed != (overall == a2::OverallStatus::pass))
        return std::unexpected(std::string("all_passed disagrees with recomputation"));
    auto json = kivora_base::parse_json(report, audit_v2::kAuditJsonReadOptions);
    if (!json) return std::unexpected("parse v2 audit report: " + json.error().text);
    return ValidatedAuditV2{std::move(*read), std::move(*json), overall};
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
    static const AuditV2Validator validator = [](std::string_view report, const std::optional<SealSummary>& summary,
                                                 std::span<const std::uint8_t> delivered) {
        return validate_audit_v2(report, summary, delivered, kivora_seal::audit_v2::ReportMode::release);
    };
    return validator;
}

} // namespace kivora_verify
