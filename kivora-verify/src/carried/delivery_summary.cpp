#include "kivora_verify/carried/delivery_summary.hpp"

#include "kivora_audit/report_view/check_view.hpp"
#include "kivora_seal/attachments.hpp"
#include "kivora_verify/audit_v2/read.hpp"
#include "kivora_verify/carried/audit_trust.hpp"
#include "kivora_verify/report_dispatch.hpp"
#include "kivora_verify/seal_verify.hpp"
#include "kivora_verify/sign_path_gate.hpp"
#include "saprel/bounded_load.hpp"
#include "saprel/digest.hpp"

#include <algorithm>
#include <cctype>

#include <variant>

namespace kivora_verify {

namespace {

namespace a1 = kivora_seal::audit_v1;
namespace a2 = kivora_seal::audit_v2;
namespace rv = kivora_seal::report_view;
namespace sv2 = kivora_seal::seal_v2;

std::string source_digest(std::span<const std::uint8_t> source) {
    return saprel::sha256_hex(saprel::ByteView(source.data(), source.size()));
}

void summarise_v1(AuditVerification& out, const a1::AuditReport& report,
                  std::optional<std::span<const std::uint8_t>> source,
                  const std::optional<SealSummary>& summary) {
    const bool key_ok = summary && summary->whole_file_valid && report.signature &&
                        report.signature->public_key == summary->key_id;
    if (key_ok) {
        out.seal_valid = true;
        out.legacy_unbound_verdict = sealed_before_sign_path_gate(report.provenance.kivora_version);
        if (out.legacy_unbound_verdict) out.warnings.emplace_back(kWarnLegacyBuild);
        out.warnings.insert(out.warnings.end(), report.warnings.begin(), report.warnings.end());
        out.all_passed = report.all_passed;
        out.metadata_scrubbed = report.metadata_scrubbed;
        out.metadata_preserved_by_request = report.metadata_preserved_by_request;
        out.decision_channel = report.provenance.decision_channel;
        if (source) out.input_matches_source = source_digest(*source) == report.document.input_sha256;
    } else {
        out.warnings.emplace_back(kWarnSealInvalid);
        if (source) out.warnings.emplace_back(kWarnSourceSuppressed);
        out.report_warnings = report.warnings;
    }
    out.found_report = true;
    out.schema_supported = true;
    out.report_schema = report.schema;
    out.created_at = report.created_at;
    out.source_filename = report.document.source_filename;
    out.output_filename = report.document.output_filename;
    out.input_sha256 = report.document.input_sha256;
    out.output_sha256 = report.document.output_sha256;
    if (report.signature) out.signature_public_key = report.signature->public_key;
    out.kivora_version = report.provenance.kivora_version;
    out.engine_version = report.provenance.engine_version;
    out.region_count = report.region_count;
    out.page_count = report.page_count;
    out.summary_by_reason = report.summary_by_reason;
    if (summary) out.seal_fingerprint = summary->key_fingerprint;
    if (!(out.seal_valid && out.all_passed && !out.legacy_unbound_verdict))
        out.reliance_not_safe = std::string(kRelianceCaveat);
}

// What a validated report records of the file it describes; the digest of the output is that of the
// content it inspected, before the report and seal were added.
void copy_v2_record(AuditVerification& out, const a2::AuditV2& r) {
    out.created_at = r.created_at;
    out.source_filename = r.document.source_filename;
    out.output_filename = r.document.output_filename;
    out.input_sha256 = r.document.input_sha256;
    out.output_sha256 = r.document.inspected_content_sha256;
    out.signature_public_key = r.signature.public_key;
    out.kivora_version = r.provenance.kivora_version;
    out.engine_version = r.provenance.engine_version;
    out.region_count = r.region_count;
    out.page_count = r.page_count;
    out.summary_by_reason = r.summary_by_reason;
}

void summarise_v2(AuditVerification& out, std::string_view report, std::span<const std::uint8_t> delivered,
                  const saprel::PdfDocument* loaded, std::optional<std::span<const std::uint8_t>> source,
                  const std::optional<SealSummary>& summary, const AuditV2Validator& validate) {
    const auto trust = check_audit_v2_trust(report, summary);
    out.audit_v2_seal_valid = trust.has_value();
    auto validated = validate(report, summary, delivered, loaded);
    if (!validated) {
        out.audit_v2_validation_error = validated.error();
        out.user_verdict = CheckState::cannot_verify;
        out.blocking = false;
        const bool readable_seal = trust || trust.error().kind == ReportTrustError::Kind::Unreadable;
        out.audit_v2_view =
            rv::report_view_unverified(delivered, readable_seal ? rv::UnverifiedReason::report_unverifiable
                                                                : rv::UnverifiedReason::seal_does_not_verify);
    } else {
        out.audit_v2_overall = validated->overall;
        out.blocking = validated->overall == a2::OverallStatus::unsafe;
        out.user_verdict = verdict_of(validated->overall);
        if (source)
            out.input_matches_source = source_digest(*source) == validated->report.document.input_sha256;
        if (summary) out.seal_fingerprint = summary->key_fingerprint;
        copy_v2_record(out, validated->report);
        out.audit_v2_view =
            rv::report_view_sealed_verdict(report, delivered, sealed_report_facts(*validated));
        out.audit_v2_release_check = validated->view;
    }
    if (out.user_verdict != CheckState::safe_to_send) out.reliance_not_safe = std::string(kRelianceCaveat);
}

} // namespace

CheckState verdict_of(a2::OverallStatus overall) {
    switch (overall) {
    case a2::OverallStatus::pass:
        return CheckState::safe_to_send;
    case a2::OverallStatus::technical_fail:
        return CheckState::cannot_verify;
    default:
        return CheckState::needs_review;
    }
}

namespace {

// summarise_sealed_delivery, reading `loaded` (the document of `delivered`, or null) instead of loading
// the bytes again.
std::expected<AuditVerification, std::string>
summarise_loaded_delivery(std::string_view report, std::span<const std::uint8_t> delivered,
                          const saprel::PdfDocument* loaded,
                          std::optional<std::span<const std::uint8_t>> source,
                          const std::optional<SealSummary>& summary, const AuditV2Validator& validate) {
    auto intake = dispatch_audit_report(report);
    if (!intake) return std::unexpected(intake.error());
    AuditVerification out;
    if (const auto* v1 = std::get_if<a1::AuditReport>(&*intake)) {
        summarise_v1(out, *v1, source, summary);
        return out;
    }
    const auto& schema = std::get<UnreadAuditReport>(*intake).schema;
    out.found_report = true;
    out.report_schema = schema;
    out.audit_v2_recognized = schema == a2::kAuditV2Schema;
    if (!out.audit_v2_recognized) {
        out.warnings.push_back(std::string(kWarnUnsupportedSchema) + schema +
                               std::string(kWarnUnsupportedSchemaEnd));
        out.reliance_not_safe = std::string(kRelianceCaveat);
        return out;
    }
    summarise_v2(out, report, delivered, loaded, source, summary, validate);
    return out;
}

} // namespace

std::expected<AuditVerification, std::string>
summarise_sealed_delivery(std::string_view report, std::span<const std::uint8_t> delivered,
                          std::optional<std::span<const std::uint8_t>> source,
                          const std::optional<SealSummary>& summary, const AuditV2Validator& validate) {
    return summarise_loaded_delivery(report, delivered, nullptr, source, summary, validate);
}

namespace {

SealLegResult leg_result(sv2::LegStatus status) {
    switch (status) {
    case sv2::LegStatus::Verified:
        return SealLegResult::valid;
    case sv2::LegStatus::Failed:
        return SealLegResult::invalid;
    default:
        return SealLegResult::not_checked;
    }
}

std::optional<std::string> binding_line(const sv2::SealV2Report& report,
                                        const AuditAttachmentLookup& lookup) {
    const bool one_report = lookup.has_value() && lookup->has_value();
    if (!one_report) {
        if (report.report_binding_hex)
            return "Seal (v2): this seal names an audit report that cannot be read (missing or ambiguous) "
                   "\u2014 no report claim is trusted";
        return std::nullopt;
    }
    if (!report.report_binding_hex)
        return "Seal (v2): the embedded audit report is not bound to this seal \u2014 no report claim is "
               "trusted";
    if (sha384_hex(**lookup) != *report.report_binding_hex)
        return "Seal (v2): the embedded audit report is not the one this seal was made over \u2014 no report "
               "claim is trusted";
    return std::nullopt;
}

} // namespace

AuditVerification describe_seal_v2_result(AuditVerification verification, const sv2::SealOutcome& outcome,
                                          const AuditAttachmentLookup& report_lookup) {
    if (std::holds_alternative<sv2::V1Seal>(outcome))
        verification.seal_era_label = std::string("classical-era seal (v1)");
    const auto* v2 = std::get_if<sv2::V2Seal>(&outcome);
    if (v2 == nullptr) return verification;
    const auto& report = v2->report;
    verification.seal_version = std::string("v2");
    verification.seal_verdict = report.state;
    std::vector<SealLegLine> legs;
    std::size_t not_checked = 0;
    for (const auto& leg : report.legs) {
        legs.push_back({leg.algorithm, leg_result(leg.status)});
        if (leg.status == sv2::LegStatus::NotChecked) ++not_checked;
    }
    verification.seal_legs = std::move(legs);
    verification.policy_epoch = report.version;
    if (!verification.seal_fingerprint && report.fingerprint)
        verification.seal_fingerprint = report.fingerprint;

    std::vector<std::string> lines;
    switch (report.state) {
    case sv2::SealV2State::PolicyInsufficient:
        lines.emplace_back(
            "Seal (v2): the signatures check out, but this seal does not meet the current requirement");
        break;
    case sv2::SealV2State::Invalid:
        lines.push_back("Seal (v2) broken \u2014 this file was changed after sealing: " +
                        report.message.value_or("verification failed"));
        break;
    case sv2::SealV2State::Unsupported:
        lines.push_back("Seal (v2) uses features this version of Kivora cannot check: " +
                        report.message.value_or("unsupported"));
        break;
    case sv2::SealV2State::Valid:
        break;
    }
    if (not_checked > 0)
        lines.push_back(
            "Seal (v2): " + std::to_string(not_checked) +
            " signature(s) use an algorithm this version of Kivora cannot check; they were not verified");
    lines.insert(lines.end(), report.notes.begin(), report.notes.end());
    if (auto line = binding_line(report, report_lookup)) lines.push_back(std::move(*line));
    if (report.state == sv2::SealV2State::Valid && report.has_excluded_range)
        lines.emplace_back(
            "Seal (v2): the seal covers this document except its digital-signature value \u2014 "
            "check the digital signature separately");
    verification.warnings.insert(verification.warnings.begin(), lines.begin(), lines.end());
    return verification;
}

std::optional<std::string> seal_outcome_label(const sv2::SealOutcome& outcome) {
    if (const auto* v2 = std::get_if<sv2::V2Seal>(&outcome))
        if (v2->report.state == sv2::SealV2State::Unsupported) return std::string("v2+");
    if (const auto* unknown = std::get_if<sv2::UnknownVersion>(&outcome)) return unknown->version;
    return std::nullopt;
}

namespace {

bool blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// A report of ours whose file carries no seal, or only a seal envelope without its tail, was re-saved
// or changed after sealing.
void mark_stripped_seal(AuditVerification& v, std::span<const std::uint8_t> pdf) {
    if (v.audit_v2_recognized) {
        if (v.audit_v2_seal_valid != false) return;
        v.seal_removed = true;
        v.audit_v2_view = rv::report_view_unverified(pdf, rv::UnverifiedReason::seal_removed);
        return;
    }
    if (!v.signature_public_key || blank(*v.signature_public_key) || !v.schema_supported || v.seal_valid)
        return;
    v.seal_removed = true;
    const auto it = std::find(v.warnings.begin(), v.warnings.end(), kWarnSealInvalid);
    if (it != v.warnings.end()) *it = std::string(kWarnSealRemoved);
}

// Whether a failed load means the file's structure cannot be read whole, rather than that it is encrypted.
bool structure_unreadable(const saprel::PdfError& error) {
    using Kind = saprel::PdfError::Kind;
    switch (error.kind()) {
    case Kind::Decryption:
    case Kind::InvalidPassword:
    case Kind::NotEncrypted:
    case Kind::AlreadyEncrypted:
    case Kind::UnsupportedSecurityHandler:
        return false;
    default:
        return true;
    }
}

} // namespace

std::expected<AuditVerification, std::string>
verify_audit_file(std::span<const std::uint8_t> pdf, std::optional<std::span<const std::uint8_t>> source,
                  const AuditV2Validator& validate) {
    // The file's structure is read once; the seal's entry and the report are both looked up in it.
    // The document reads `pdf` in place: both live until the end of this call.
    const auto loaded = saprel::load_pdf_bounded_in_place(saprel::ByteView(pdf.data(), pdf.size()));
    const auto find = [&](std::string_view name) -> AuditAttachmentLookup {
        if (!loaded) return std::unexpected(std::string("the PDF structure could not be parsed"));
        return kivora_seal::find_attachment(*loaded, name);
    };
    const sv2::SealOutcome outcome = verify_sealed_file(pdf, [&](std::span<const std::uint8_t>) {
        return seal_attachment_lookup(find(kivora_seal::kSealAttachmentName));
    });
    const AuditAttachmentLookup lookup = find(kivora_seal::kAuditAttachmentName);
    AuditVerification verification;
    if (auto label = seal_outcome_label(outcome)) {
        verification.found_report = lookup && *lookup;
        verification.unsupported_seal_version = std::move(label);
        return describe_seal_v2_result(std::move(verification), outcome, lookup);
    }
    if (lookup && *lookup) {
        const auto& report = **lookup;
        const auto summary = summarize_seal_outcome(outcome, std::span<const std::uint8_t>(report));
        auto summarised = summarise_loaded_delivery(
            std::string_view(reinterpret_cast<const char*>(report.data()), report.size()), pdf,
            loaded ? &*loaded : nullptr, source, summary, validate);
        if (summarised) {
            verification = std::move(*summarised);
        } else if (seal_outcome_verifies(outcome)) {
            return std::unexpected(summarised.error());
        } else if (seal_stripped(outcome)) {
            // A report no reader can parse, and no seal: the file was changed after sealing and its seal
            // taken off. It says so, as for a readable report whose seal is gone.
            verification.found_report = true;
            verification.seal_removed = true;
            verification.warnings.emplace_back(kWarnSealRemoved);
        } else {
            // The seal covers the report: a report that no longer parses was changed after sealing. That
            // is a seal failure to show, not a reading error; nothing of the report is trusted or shown.
            verification.warnings.emplace_back(kWarnSealInvalid);
        }
    }
    verification = describe_seal_v2_result(std::move(verification), outcome, lookup);
    if (seal_stripped(outcome) && verification.found_report) mark_stripped_seal(verification, pdf);
    // A file that cannot be read whole proves nothing, and says so rather than reading as a file that
    // never had a report.
    if (!loaded && structure_unreadable(loaded.error())) {
        verification.user_verdict = CheckState::cannot_verify;
        verification.reliance_not_safe = std::string(kWarnDamagedFile);
        verification.warnings.emplace_back(kWarnDamagedFile);
    }
    return verification;
}

} // namespace kivora_verify
