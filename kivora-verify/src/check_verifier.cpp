#include "kivora_verify/check_verifier.hpp"

#include "kivora_seal/attachments.hpp"
#include "kivora_verify/carried/carried_report.hpp"
#include "kivora_verify/carried/delivery_summary.hpp"
#include "kivora_verify/carried/seal_summary.hpp"
#include "kivora_verify/check_report_seal.hpp"
#include "kivora_verify/seal_verify.hpp"

namespace kivora_verify {
namespace {

namespace check = kivora_seal::check;

std::optional<std::string> recorded_verdict(const AuditVerification& summary) {
    if (summary.audit_v2_recognized) {
        if (!summary.user_verdict) return std::nullopt;
        switch (*summary.user_verdict) {
        case CheckState::safe_to_send:
            return "Safe to Send";
        case CheckState::needs_review:
            return "Needs Review";
        case CheckState::cannot_verify:
            return "Cannot Verify";
        }
        return std::nullopt;
    }
    if (summary.report_schema == "kivora.audit/v1")
        return summary.all_passed ? "all redactions verified" : "not every redaction verified";
    return std::nullopt;
}

std::optional<check::CarriedReportFacts> carried_report_facts(std::span<const std::uint8_t> file) {
    const auto outcome = verify_sealed_file(file);
    auto attachment = kivora_seal::find_attachment(file, kivora_seal::kAuditAttachmentName);
    if (!attachment || !*attachment) return std::nullopt;
    const std::span<const std::uint8_t> report((*attachment)->data(), (*attachment)->size());
    const auto seal = summarize_seal_outcome(outcome, report);
    if (!seal) return std::nullopt;
    auto summary = summarise_sealed_delivery(
        std::string_view(reinterpret_cast<const char*>(report.data()), report.size()), file, std::nullopt,
        seal);
    if (!summary) return std::nullopt;
    auto verdict = recorded_verdict(*summary);
    if (!verdict) return std::nullopt;
    return check::CarriedReportFacts{seal->key_fingerprint, std::move(*verdict)};
}

} // namespace

check::CheckVerifier check_report_verifier() {
    check::CheckVerifier verifier;
    verifier.verify_report =
        [](std::span<const std::uint8_t> sealed,
           std::span<const std::uint8_t> file) -> std::expected<check::VerifiedCheckReport, std::string> {
        auto validated = verify_check_report_seal(sealed, file);
        if (!validated) return std::unexpected(validated.error());
        const auto facts = sealed_report_facts(*validated);
        return check::VerifiedCheckReport{facts.overall, facts.decision_channel, facts.one_time_key};
    };
    verifier.carried_flags = [](std::span<const std::uint8_t> file) {
        const auto flags = seal_attachment_consistent(file);
        return check::CarriedFlags{flags.region_consistent, flags.trusted_report};
    };
    verifier.carried_report = carried_report_facts;
    return verifier;
}

} // namespace kivora_verify
