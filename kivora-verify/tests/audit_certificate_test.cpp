// The audit certificate of a sealed file: which certificate a report gets, what it prints (read back by
// pdftotext), and each refusal.
#include "base/hex.hpp"
#include "base/json_writer.hpp"
#include "carried_fixture.hpp"
#include "kivora_audit/audit_v1/report.hpp"
#include "kivora_seal/attachments.hpp"
#include "kivora_seal/seal_v1.hpp"
#include "kivora_verify/audit_certificate.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace audit_certificate_test {

namespace {

using namespace carried_fixture;
namespace a2 = kivora_seal::audit_v2;

const Bytes kSecret(32, 0x05);

// A version 1 report recording `recorded_secret`'s key.
std::string v1_report(const Bytes& recorded_secret, std::optional<std::string> channel,
                      std::string kivora_version = "2.4.0") {
    const auto key = *kivora_seal::ed25519_public_key(recorded_secret);
    kivora_seal::audit_v1::AuditReport r;
    r.created_at = "2025-02-03T04:05:06Z";
    r.all_passed = true;
    r.metadata_scrubbed = true;
    r.provenance = {std::move(kivora_version), "engine-7", std::nullopt, "linux", std::nullopt,
                    std::move(channel)};
    r.document = {std::nullopt, "out.pdf", std::string(64, 'c'), std::string(64, 'd'), "whole file"};
    r.region_count = 2;
    r.page_count = 1;
    r.summary_by_reason = {{"PII", 2}};
    r.warnings = {"a warning (as written)"};
    r.signature = kivora_seal::audit_v1::SignatureBlock{"ed25519", kivora_base::hex_lower(key),
                                                        kivora_seal::key_fingerprint(key), "whole file"};
    return kivora_base::write_json_compact(r.serialize());
}

Bytes attached(const std::string& report) {
    auto out = kivora_seal::attach_file_to_pdf(plain_pdf(), kivora_seal::kAuditAttachmentName,
                                               kivora_seal::kAuditAttachmentMime,
                                               kivora_seal::kAuditAttachmentDescription, as_span(report));
    if (!out) throw std::runtime_error("fixture attach");
    return out->bytes;
}

Bytes v1_sealed(const std::string& report) {
    const auto key = *kivora_seal::ed25519_public_key(kSecret);
    return *kivora_seal::append_seal_v1(attached(report), kSecret, key);
}

class AuditCertificate : public ToolFolderTest {
protected:
    // The certificate's text as pdftotext reads it, each line trimmed of trailing spaces.
    std::string text_of(const Bytes& certificate) {
        const std::string path = put_bytes("certificate.pdf", certificate);
        EXPECT_EQ(run_tool({"qpdf", "--check", path}).status, 0);
        return run_tool({"pdftotext", "-layout", path, "-"}).out;
    }
    std::string build_text(const Bytes& pdf, const std::string& report) {
        auto certificate = kivora_verify::build_audit_certificate(pdf, as_span(report));
        EXPECT_TRUE(certificate.has_value()) << certificate.error();
        return certificate ? text_of(*certificate) : std::string();
    }
};

bool has(const std::string& text, std::string_view line) {
    return text.find(line) != std::string::npos;
}

// The text with every run of spaces and line breaks made one space, so a wrapped sentence reads whole, and
// the typographic apostrophe pdftotext reads for the standard encoding's quote made a plain one.
std::string joined(const std::string& text) {
    std::string out;
    std::string plain = text;
    for (std::size_t at = 0; (at = plain.find("\u2019", at)) != std::string::npos;)
        plain.replace(at, 3, "'");
    for (char c : plain) {
        const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\f';
        if (space && (out.empty() || out.back() == ' ')) continue;
        out += space ? ' ' : c;
    }
    return out;
}

constexpr const char* kAttestationStart =
    "This certificate attests that the listed redactions were applied and the data removed";
constexpr const char* kNotBoundSentence =
    "The tamper-evidence seal does not verify, so this certificate's attestation does not hold: nothing "
    "here proves that the listed redactions were applied, that the data was removed, or that this file is "
    "as it was sealed. Do not rely on this document.";

TEST_F(AuditCertificate, ReleaseCertificatePrintsTheVerifiedVerdict) {
    struct Case {
        OverallStatus overall;
        const char* result;
        bool note;
    };
    const Case cases[] = {
        {OverallStatus::pass, "Result: Safe to Send", false},
        {OverallStatus::review_required, "Result: Needs Review", true},
        {OverallStatus::unsafe, "Result: Needs Review - problems found", true},
        {OverallStatus::technical_fail, "Result: Cannot Verify", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        const std::string report = v2_report_json(keys(), c.overall);
        const std::string text = build_text(sealed_delivery(report, keys()), report);
        EXPECT_TRUE(has(text, "Kivora Release Check Certificate"));
        EXPECT_TRUE(has(text, "Report: kivora.audit/v2"));
        EXPECT_TRUE(has(text, std::string(c.result) + "\n")) << text;
        EXPECT_TRUE(has(text, "Tamper-evidence seal: valid - document unchanged since sealing"));
        EXPECT_TRUE(has(text, "Seal: seal v2 - hybrid ML-DSA-87 + ECDSA P-384 signatures"));
        EXPECT_TRUE(has(text, kivora_seal::seal_v2::format_seal_key_fingerprint(keys())));
        EXPECT_EQ(has(text, "Where the result above is not Safe to Send"), c.note);
        EXPECT_TRUE(has(joined(text), kAttestationStart));
        EXPECT_FALSE(has(joined(text), kNotBoundSentence));
        EXPECT_TRUE(has(text, "Check this seal"));
        EXPECT_TRUE(has(text, "It proves integrity only, not who sealed the file."));
        EXPECT_TRUE(has(text, "Generated locally; nothing left this machine."));
    }
}

TEST_F(AuditCertificate, RefusalsSayWhyNoCertificateWasIssued) {
    const std::string report = v2_report_json(keys());
    Bytes tampered = sealed_delivery(report, keys());
    tampered.push_back('\n');
    struct Case {
        const char* name;
        Bytes pdf;
        std::string report;
        std::string error;
    };
    const Case cases[] = {
        {"no seal at all", attached(report), report, std::string(kivora_verify::kCertificateNoSealFamily)},
        {"changed after sealing", tampered, report, std::string(kivora_verify::kCertificateUnverified)},
        {"sealed by another key", sealed_delivery(v2_report_json(other_keys()), keys()),
         v2_report_json(other_keys()), std::string(kivora_verify::kCertificateUnverified)},
        {"another schema", attached("{\"schema\":\"x\\\"y\"}"), "{\"schema\":\"x\\\"y\"}",
         "unsupported audit report schema \"x\\\"y\"; certificate not generated"},
        {"unreadable report", attached("{}"), "{}", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto certificate = kivora_verify::build_audit_certificate(c.pdf, as_span(c.report));
        ASSERT_FALSE(certificate.has_value());
        if (!c.error.empty()) {
            EXPECT_EQ(certificate.error(), c.error);
        }
    }
}

TEST_F(AuditCertificate, LegacyCertificateIsBoundOnlyUnderTheRecordedKey) {
    const Bytes other_secret(32, 0x06);
    const std::string report = v1_report(kSecret, "human-desktop");
    Bytes changed = v1_sealed(report);
    changed.push_back('\n');
    // What a certificate for a report its seal does not bind prints, and what it must not.
    const std::vector<std::string> unbound_lines = {"Verdict: NOT VERIFIED", kNotBoundSentence,
                                                    "Output SHA-256 (as the report states, not verified):"};
    const std::vector<std::string> unbound_absent = {kAttestationStart, "Where the result above",
                                                     "verified content", "seal: valid"};
    struct Case {
        const char* name;
        std::string report;
        std::vector<std::string> lines;
        std::vector<std::string> absent;
        std::optional<Bytes> pdf; // the report sealed with its own key unless given
    };
    const Case cases[] = {
        {"bound",
         report,
         {"Kivora Redaction Audit Certificate", "Report: kivora.audit/v1 (legacy)", "Verdict: VERIFIED\n",
          "Seal: classical-era seal (v1)", "Tamper-evidence seal: valid - document unchanged since sealing",
          "Metadata: scrubbed", "Regions: 2 across 1 page(s)",
          "Decided by: Human (interactive desktop review)", "Warnings", "- a warning (as written)", "PII: 2",
          "Signature", "Algorithm: ed25519", "Produced by Kivora 2.4.0 | engine engine-7 | linux.",
          kAttestationStart, "that this file is unaltered since sealing",
          "Output SHA-256 (verified content, pre-embed):"},
         {"Where the result above", "Source:", "CAUTION", kNotBoundSentence, "not verified"},
         std::nullopt},
        {"seal removed", report, unbound_lines, unbound_absent, attached(report)},
        {"changed after sealing", report, unbound_lines, unbound_absent, changed},
        {"another key",
         v1_report(other_secret, std::nullopt),
         {"Verdict: NOT VERIFIED", "Tamper-evidence seal: INVALID / unsigned - do not rely on this document",
          "Metadata: unknown (seal invalid ? see above)",
          "Decided by: Not recorded (report predates channel stamping)", "Quoted from the unverified report",
          "\"a warning (as written)\"", kNotBoundSentence,
          "Output SHA-256 (as the report states, not verified):"},
         {"Warnings\n", kAttestationStart, "Where the result above", "verified content"},
         std::nullopt},
        {"before the sign-path gate",
         v1_report(kSecret, "cli", "2.0.0"),
         {"Verdict: VERIFIED (LEGACY SEAL - CAUTION)",
          "CAUTION: sealed by a build predating the sign-path gate -",
          "Decided by: Engine CLI (decision-maker not recorded)", kAttestationStart,
          "Where the result above is not Safe to Send"},
         {kNotBoundSentence},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = joined(build_text(c.pdf ? *c.pdf : v1_sealed(c.report), c.report));
        for (const std::string& line : c.lines)
            EXPECT_TRUE(has(text, joined(line))) << line << "\n" << text;
        for (const std::string& line : c.absent)
            EXPECT_FALSE(has(text, joined(line))) << line;
    }
    // Without a seal the same report is printed as unverified, without the seal format line.
    const std::string agent_report = v1_report(kSecret, "mcp-agent");
    const std::string text = build_text(attached(agent_report), agent_report);
    EXPECT_TRUE(has(text, "Verdict: NOT VERIFIED"));
    EXPECT_FALSE(has(text, "classical-era"));
    EXPECT_TRUE(has(text, "Decided by: AI AGENT (MCP write tool - not human-reviewed)"));
}

} // namespace

} // namespace audit_certificate_test
