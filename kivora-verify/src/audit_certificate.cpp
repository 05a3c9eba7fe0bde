#include "kivora_verify/audit_certificate.hpp"

#include "kivora_audit/check/certificate_page.hpp"
#include "kivora_audit/report_view/check_view.hpp"
#include "kivora_verify/audit_v2/validate.hpp"
#include "kivora_verify/carried/seal_summary.hpp"
#include "kivora_verify/carried/verdict_gate.hpp"
#include "kivora_verify/report_dispatch.hpp"
#include "kivora_verify/seal_verify.hpp"
#include "kivora_verify/sign_path_gate.hpp"

#include <optional>
#include <variant>

namespace kivora_verify {

namespace {

namespace a1 = kivora_seal::audit_v1;
namespace a2 = kivora_seal::audit_v2;
namespace rv = kivora_seal::report_view;
namespace sc = kivora_seal::check;
namespace sv2 = kivora_seal::seal_v2;

constexpr float kOverflowBaseline = 92;
constexpr float kFooterBaseline = 72;

constexpr std::string_view kAttestation[] = {
    "This certificate attests that the listed redactions were applied and the data removed, and",
    "that this file is unaltered since sealing. It does not attest that the document contains no",
    "other sensitive information, or to the identity of the person who redacted it."};
constexpr std::string_view kUnboundNote =
    "The tamper-evidence seal does not verify, so this certificate's attestation does not hold: nothing "
    "here proves that the listed redactions were applied, that the data was removed, or that this file is "
    "as it was sealed. Do not rely on this document.";
constexpr std::string_view kNotSafeNote =
    "Where the result above is not Safe to Send, this certificate attests only that the file is unaltered "
    "since sealing and records what Kivora found and could not check.";
constexpr std::string_view kOpenInVerify =
    "To check it, open the sealed PDF itself, not this certificate, in the Verify screen of the Kivora "
    "desktop application.";
constexpr std::string_view kIntegrityOnly = "It proves integrity only, not who sealed the file.";
constexpr std::string_view kSealValidText =
    "valid - document unchanged since sealing (integrity, not proof of origin)";

// The attestation, and the not-safe note that qualifies it, hold only for a report that the file's seal
// verifies and binds; otherwise their place says that nothing here is proved. `write` takes a leading and
// a line of regular 9 point text.
template <class Write> void write_attestation(bool bound, bool not_safe, Write write) {
    if (!bound) {
        float leading = 18;
        for (const std::string& piece : sc::wrap_words(kUnboundNote, 92)) {
            write(leading, piece);
            leading = 12;
        }
        return;
    }
    write(18, kAttestation[0]);
    write(12, kAttestation[1]);
    write(12, kAttestation[2]);
    if (not_safe)
        for (const std::string& piece : sc::wrap_words(kNotSafeNote, 92))
            write(12, piece);
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::expected<std::vector<std::uint8_t>, std::string>
release_certificate(std::span<const std::uint8_t> pdf, std::string_view report,
                    const sv2::SealOutcome& outcome, const std::optional<SealSummary>& summary) {
    // A report whose file has no seal of a known family (none, an unknown version, an envelope without its
    // tail) cannot be verified against any seal; that is said first, as the more precise reason.
    if (seal_stripped(outcome) ||
        (!std::holds_alternative<sv2::V1Seal>(outcome) && !std::holds_alternative<sv2::V2Seal>(outcome)))
        return std::unexpected(std::string(kCertificateNoSealFamily));
    auto validated = validate_audit_v2(report, summary, pdf, a2::ReportMode::release);
    if (!validated) return std::unexpected(std::string(kCertificateUnverified));
    const rv::CheckResult result =
        rv::report_view_sealed_verdict(report, pdf, sealed_report_facts(*validated));
    // Validation holds region_count to the entries, so the validated view counts the regions.
    const std::uint64_t region_count = validated->view.entries.size();
    const auto [state, blocking] = rv::sealed_state(validated->overall);
    if (auto gate = require_verified_verdict(blocking, state, result.blocking, result.state); !gate)
        return std::unexpected(gate.error());

    sc::CertificatePage page;
    page.bottom = 144;
    page.write_line(true, 20, 24, "Kivora Release Check Certificate");
    page.write_line(false, 10, 18, "Report: " + std::string(a2::kAuditV2Schema));
    if (!result.checkedAt.empty()) page.write_line(false, 10, 14, "Generated " + result.checkedAt);
    page.write_line(true, 15, 30, "Result: " + std::string(sc::verdict_text(state, blocking)));
    page.write_line(false, 10, 16, result.summary);
    page.write_line(false, 11, 24, "Tamper-evidence seal: " + std::string(kSealValidText));
    page.write_line(false, 10, 16,
                    std::holds_alternative<sv2::V2Seal>(outcome)
                        ? "Seal: seal v2 - hybrid ML-DSA-87 + ECDSA P-384 signatures"
                        : "Seal: Ed25519 (classical-era seal v1)");
    // Only a report the validator has checked against this file's seal gets this far.
    write_attestation(
        true, validated->overall != a2::OverallStatus::pass,
        [&page](float leading, std::string_view line) { page.write_line(false, 9, leading, line); });
    const auto per_line = [&page](const rv::ResultLines& lines) {
        bool first = true;
        for (const rv::ResultLine& line : lines) {
            page.write_line(false, 9, first ? 16 : 12, line.text);
            first = false;
        }
    };
    per_line(result.decidedBy);
    page.write_line(true, 12, 26, "Document");
    page.write_line(false, 10, 16,
                    "Regions: " + std::to_string(region_count) + " across " +
                        std::to_string(result.pagesTotal) + " page(s)");
    page.write_line(false, 9, 16, "Delivered file SHA-256:");
    page.write_line(false, 9, 12, result.sha256);
    page.write_line(false, 9, 16, "Key fingerprint (compare out of band):");
    page.write_line(false, 9, 12, summary ? summary->key_fingerprint : std::string());
    if (validated->view.one_time_key)
        page.write_line(false, 9, 14,
                        "Sealed with a one-time key: there is no known fingerprint to compare it with.");
    per_line(result.detectionProfile);
    sc::write_wrapped_pieces(page, result.matterProfile, 16);
    sc::write_wrapped_pieces(page, result.ocrLayer, 16);
    sc::write_result_sections(page, result);
    page.bottom = 96;
    page.write_line(true, 12, 13, "Check this seal");
    page.write_line(false, 9, 14, kOpenInVerify);
    page.write_line(false, 9, 12, kIntegrityOnly);
    if (page.overflow)
        page.write_at(true, 9, kOverflowBaseline,
                      "More lines than fit here: the sealed report lists them all.");
    page.write_at(false, 8, kFooterBaseline,
                  "Produced by Kivora" +
                      (result.kivoraVersion.empty() ? std::string() : " " + result.kivoraVersion) +
                      ". Generated locally; nothing left this machine.");
    return sc::assemble_certificate_pdf(page.operations);
}

std::string_view decision_text(const std::optional<std::string>& channel) {
    if (!channel) return "Not recorded (report predates channel stamping)";
    if (*channel == "human-desktop") return "Human (interactive desktop review)";
    if (*channel == "mcp-agent") return "AI AGENT (MCP write tool - not human-reviewed)";
    if (*channel == "cli") return "Engine CLI (decision-maker not recorded)";
    return *channel;
}

std::expected<std::vector<std::uint8_t>, std::string>
legacy_certificate(const a1::AuditReport& report, const sv2::SealOutcome& outcome,
                   const std::optional<SealSummary>& summary) {
    const bool bound = summary && summary->whole_file_valid && report.signature &&
                       report.signature->public_key == summary->key_id;
    const bool before_gate = sealed_before_sign_path_gate(report.provenance.kivora_version);
    std::string verdict = "NOT VERIFIED";
    if (bound && report.all_passed) verdict = before_gate ? "VERIFIED (LEGACY SEAL - CAUTION)" : "VERIFIED";

    sc::CertificatePage page;
    page.write_plain_line(true, 20, 24, "Kivora Redaction Audit Certificate");
    page.write_plain_line(false, 10, 18, "Generated " + report.created_at);
    page.write_plain_line(false, 10, 14, "Report: " + std::string(a1::kAuditV1Schema) + " (legacy)");
    page.write_plain_line(true, 15, 34, "Verdict: " + verdict);
    if (std::holds_alternative<sv2::V1Seal>(outcome))
        page.write_plain_line(false, 11, 16, "Seal: classical-era seal (v1)");
    if (bound && before_gate) {
        page.write_plain_line(true, 9, 14,
                              "CAUTION: sealed by a build predating the sign-path gate -");
        page.write_plain_line(false, 9, 12,
                              "a valid seal here proves integrity since sealing, not that the verdict");
        page.write_plain_line(false, 9, 12, "describes this content.");
    }
    page.write_plain_line(
        false, 11, 20,
        "Tamper-evidence seal: " +
            std::string(bound ? kSealValidText : "INVALID / unsigned - do not rely on this document"));
    std::string metadata = "unknown (seal invalid \u2014 see above)";
    if (bound)
        metadata = report.metadata_preserved_by_request ? "preserved (by request)"
                   : report.metadata_scrubbed           ? "scrubbed"
                                                        : "NOT scrubbed";
    page.write_plain_line(false, 11, 16, "Metadata: " + metadata);
    page.write_plain_line(false, 11, 16,
                          "Regions: " + std::to_string(report.region_count) + " across " +
                              std::to_string(report.page_count) + " page(s)");
    page.write_plain_line(false, 11, 16,
                          "Decided by: " + std::string(decision_text(report.provenance.decision_channel)));
    write_attestation(bound, verdict != "VERIFIED", [&page](float leading, std::string_view line) {
        page.write_plain_line(false, 9, leading, line);
    });
    page.write_plain_line(true, 12, 30, "Document");
    if (report.document.source_filename)
        page.write_plain_line(false, 10, 16, "Source: " + *report.document.source_filename);
    page.write_plain_line(false, 10, 16, "Output: " + report.document.output_filename);
    page.write_plain_line(false, 9, 16, "Input SHA-256:");
    page.write_plain_line(false, 9, 12, report.document.input_sha256);
    page.write_plain_line(false, 9, 16,
                          bound ? "Output SHA-256 (verified content, pre-embed):"
                                : "Output SHA-256 (as the report states, not verified):");
    page.write_plain_line(false, 9, 12, report.document.output_sha256);
    page.write_plain_line(true, 12, 30, "Redactions by reason");
    if (report.summary_by_reason.empty()) page.write_plain_line(false, 10, 16, "  (none)");
    for (const auto& [reason, count] : report.summary_by_reason)
        page.write_plain_line(false, 10, 16, "  " + reason + ": " + std::to_string(count));
    if (!report.warnings.empty()) {
        if (bound) {
            page.write_plain_line(true, 12, 30, "Warnings");
            for (const std::string& warning : report.warnings)
                page.write_plain_line(false, 9, 14, "  - " + warning);
        } else {
            page.write_plain_line(true, 12, 30, "Quoted from the unverified report");
            page.write_plain_line(false, 9, 14,
                                  "The seal is invalid, so the lines below are copied verbatim from this");
            page.write_plain_line(false, 9, 12,
                                  "document's own embedded report. They were NOT produced or checked by");
            page.write_plain_line(false, 9, 12, "Kivora, and must not be read as findings.");
            for (const std::string& warning : report.warnings)
                page.write_plain_line(false, 9, 14, "  \"" + warning + "\"");
        }
    }
    if (report.signature) {
        page.write_plain_line(true, 12, 30, "Signature");
        page.write_plain_line(false, 9, 16, "Algorithm: " + report.signature->algorithm);
        page.write_plain_line(false, 9, 16, "Key fingerprint (compare out of band):");
        page.write_plain_line(false, 9, 12, report.signature->fingerprint);
        page.write_plain_line(false, 9, 16, "Signing key (public):");
        page.write_plain_line(false, 9, 12, report.signature->public_key);
        page.write_plain_line(true, 12, 30, "Check this seal");
        page.write_plain_line(false, 9, 14, kOpenInVerify);
        page.write_plain_line(false, 9, 12, kIntegrityOnly);
    }
    const auto& p = report.provenance;
    page.write_at(false, 8, kFooterBaseline,
                  "Produced by Kivora " + p.kivora_version +
                      (p.build_sha ? " (build " + *p.build_sha + ")" : "") + " | engine " + p.engine_version +
                      " | " + p.platform + ". Generated locally; nothing left this machine.");
    return sc::assemble_certificate_pdf(page.operations);
}

} // namespace

std::expected<std::vector<std::uint8_t>, std::string>
build_audit_certificate(std::span<const std::uint8_t> pdf, std::span<const std::uint8_t> report) {
    const sv2::SealOutcome outcome = verify_sealed_file(pdf);
    const std::optional<SealSummary> summary = summarize_seal_outcome(outcome, report);
    const std::string_view text(reinterpret_cast<const char*>(report.data()), report.size());
    auto intake = dispatch_audit_report(text);
    if (!intake) return std::unexpected(intake.error());
    if (const auto* v1 = std::get_if<a1::AuditReport>(&*intake))
        return legacy_certificate(*v1, outcome, summary);
    const std::string& schema = std::get<UnreadAuditReport>(*intake).schema;
    if (schema != a2::kAuditV2Schema)
        return std::unexpected("unsupported audit report schema " + quoted(schema) +
                               "; certificate not generated");
    return release_certificate(pdf, text, outcome, summary);
}

} // namespace kivora_verify
