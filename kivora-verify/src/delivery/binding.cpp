#include "kivora_verify/delivery/binding.hpp"

#include "kivora_audit/report_view/check_view.hpp"
#include "kivora_seal/attachments.hpp"
#include "kivora_verify/audit_v2/read.hpp"
#include "kivora_verify/carried/delivery_summary.hpp"
#include "kivora_verify/carried/seal_summary.hpp"
#include "kivora_verify/report_dispatch.hpp"
#include "kivora_verify/seal_verify.hpp"
#include "saprel/digest.hpp"

#include <algorithm>
#include <variant>

namespace kivora_verify {

namespace {

namespace a1 = kivora_seal::audit_v1;
namespace a2 = kivora_seal::audit_v2;
namespace rv = kivora_seal::report_view;
namespace sv2 = kivora_seal::seal_v2;
using Kind = WrittenOutputError::Kind;

std::unexpected<WrittenOutputError> refuse(Kind kind, std::string detail = {}) {
    return std::unexpected(WrittenOutputError{kind, std::move(detail)});
}

ValidatedDeliveryReport delivery_report(std::string_view report, std::span<const std::uint8_t> file,
                                        const ValidatedAuditV2& validated) {
    ValidatedDeliveryReport out;
    out.details = rv::render_sealed_report_details(report, file, sealed_report_facts(validated)).first;
    out.session = validated.report.session;
    out.overall = validated.overall;
    out.is_unsafe = validated.overall == a2::OverallStatus::unsafe;
    out.needs_review = validated.overall != a2::OverallStatus::pass;
    return out;
}

// The expected report, found unchanged in the file, checked against the expected key.
std::expected<std::optional<ValidatedDeliveryReport>, WrittenOutputError>
validate_sealed_report(std::string_view report, std::span<const std::uint8_t> file,
                       const std::optional<SealSummary>& summary, const AuditV2Validator& validate) {
    auto intake = dispatch_audit_report(report);
    if (!intake) return refuse(Kind::ReportInvalid, intake.error());
    if (std::holds_alternative<a1::AuditReport>(*intake)) {
        auto delivery = summarise_sealed_delivery(report, file, std::nullopt, summary, validate);
        if (!delivery) return refuse(Kind::ReportInvalid, delivery.error());
        if (!delivery->seal_valid)
            return refuse(Kind::ReportInvalid, "the report's recorded key does not match the seal");
        return std::optional<ValidatedDeliveryReport>();
    }
    const auto& schema = std::get<UnreadAuditReport>(*intake).schema;
    if (schema != a2::kAuditV2Schema)
        return refuse(Kind::ReportInvalid, "unsupported audit report schema " + schema);
    auto validated = validate(report, summary, file, nullptr);
    if (!validated) return refuse(Kind::ReportInvalid, validated.error());
    if (validated->overall == a2::OverallStatus::technical_fail) return refuse(Kind::CannotVerify);
    return std::optional(delivery_report(report, file, *validated));
}

} // namespace

std::string WrittenOutputError::text() const {
    switch (kind) {
    case Kind::ReadBackDiffers:
        return "the file read back from disk differs from the file written";
    case Kind::SealMissing:
        return "the tamper-evidence seal is missing from the written file";
    case Kind::SealInvalid:
        return "the tamper-evidence seal on the written file does not verify over the whole file";
    case Kind::OtherKey:
        return "the written file is sealed under a different key than the one used to seal it";
    case Kind::ReportMissing:
        return "the audit report is missing from the written file";
    case Kind::ReportAmbiguous:
        return "the audit report in the written file is ambiguous: " + detail;
    case Kind::ReportChanged:
        return "the audit report in the written file differs from the one that was embedded";
    case Kind::ReportInvalid:
        return "the audit report in the written file does not verify: " + detail;
    case Kind::CannotVerify:
        return "the audit report in the written file records that Kivora could not complete every check "
               "(Cannot Verify)";
    case Kind::NotFinished:
        return "the written file does not carry a sealed audit report with its session record that verifies, "
               "so "
               "it is not a finished output";
    }
    return {};
}

std::expected<ReadBackRecord, WrittenOutputError>
bind_delivery_report(std::span<const std::uint8_t> read_back, std::span<const std::uint8_t> written,
                     const DeliveryExpectation& expected, const AuditV2Validator& validate) {
    if (!std::equal(read_back.begin(), read_back.end(), written.begin(), written.end()))
        return refuse(Kind::ReadBackDiffers);
    const auto outcome = verify_sealed_file(read_back);

    std::optional<std::span<const std::uint8_t>> report_bytes;
    if (expected.report) report_bytes = std::span<const std::uint8_t>(*expected.report);
    if (expected.seal_key && !expected.report) {
        if (const auto* v2 = std::get_if<sv2::V2Seal>(&outcome); v2 && v2->report.report_binding_hex)
            return refuse(Kind::ReportInvalid,
                          "the seal binds an audit report this delivery was not expected to carry");
    }
    const auto summary = summarize_seal_outcome(outcome, report_bytes);
    if (expected.seal_key) {
        if (!summary) return refuse(Kind::SealMissing);
        if (!summary->whole_file_valid) return refuse(Kind::SealInvalid);
        if (summary->key_id != *expected.seal_key) return refuse(Kind::OtherKey);
    }

    ReadBackRecord record;
    record.sha256 = saprel::sha256_hex(saprel::ByteView(read_back.data(), read_back.size()));
    record.key_expected = expected.seal_key.has_value();
    record.report_expected = expected.report.has_value();
    if (!expected.report) return record;

    const auto found = kivora_seal::find_attachment(read_back, kivora_seal::kAuditAttachmentName);
    if (!found) return refuse(Kind::ReportAmbiguous, found.error());
    if (!*found) return refuse(Kind::ReportMissing);
    if (**found != *expected.report) return refuse(Kind::ReportChanged);
    const auto text = audit_v2::report_text(*expected.report);
    if (expected.seal_key) {
        auto validated = validate_sealed_report(text, read_back, summary, validate);
        if (!validated) return std::unexpected(validated.error());
        record.report = std::move(*validated);
    } else if (auto intake = dispatch_audit_report(text)) {
        if (const auto* other = std::get_if<UnreadAuditReport>(&*intake);
            other && other->schema == a2::kAuditV2Schema)
            return refuse(Kind::ReportInvalid, "an kivora.audit/v2 report must be sealed");
    }
    return record;
}

std::expected<ReadBackRecord, WrittenOutputError>
check_delivery_binding(std::span<const std::uint8_t> read_back, std::span<const std::uint8_t> written,
                       const DeliveryExpectation& expected, const AuditV2Validator& validate) {
    if (!expected.seal_key || !expected.report) return refuse(Kind::NotFinished);
    auto record = bind_delivery_report(read_back, written, expected, validate);
    if (!record) return record;
    if (!record->report || !record->report->session) return refuse(Kind::NotFinished);
    return record;
}

std::string_view overall_status_name(a2::OverallStatus status) {
    switch (status) {
    case a2::OverallStatus::pass:
        return "Pass";
    case a2::OverallStatus::pass_with_operator_decisions:
        return "PassWithOperatorDecisions";
    case a2::OverallStatus::review_required:
        return "ReviewRequired";
    case a2::OverallStatus::unsafe:
        return "Unsafe";
    case a2::OverallStatus::technical_fail:
        return "TechnicalFail";
    }
    return {};
}

std::expected<RevalidatedReport, RevalidationRefusal>
revalidate_built_report(std::span<const std::uint8_t> report, std::span<const std::uint8_t> sealed_pdf,
                        a2::OverallStatus built, const AuditV2Validator& validate,
                        const SealOutcomeOfBytes* known) {
    std::optional<kivora_seal::seal_v2::SealOutcome> verified;
    const kivora_seal::seal_v2::SealOutcome& outcome =
        known != nullptr && known->bytes_sha256 == saprel::sha256_hex(sealed_pdf)
            ? known->outcome
            : verified.emplace(verify_sealed_file(sealed_pdf));
    const auto summary = summarize_seal_outcome(outcome, report);
    const auto text = audit_v2::report_text(report);
    auto validated = validate(text, summary, sealed_pdf, nullptr);
    if (!validated) return std::unexpected(RevalidationRefusal{validated.error()});
    if (validated->overall != built)
        return std::unexpected(RevalidationRefusal{
            "the verified overall (" + std::string(overall_status_name(validated->overall)) +
            ") differs from the built one (" + std::string(overall_status_name(built)) + ")"});
    if (validated->overall == a2::OverallStatus::technical_fail)
        return std::unexpected(RevalidationRefusal{});
    RevalidatedReport out;
    out.details = rv::render_sealed_report_details(text, sealed_pdf, sealed_report_facts(*validated)).first;
    out.release_check = release_check_lines(*validated);
    out.overall = validated->overall;
    out.is_unsafe = validated->overall == a2::OverallStatus::unsafe;
    out.needs_review = validated->overall != a2::OverallStatus::pass;
    return out;
}

} // namespace kivora_verify
