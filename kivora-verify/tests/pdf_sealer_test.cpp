// Sealing a PDF that carries its report: the report check before anything is embedded, and the finished
// file read back by an independent PDF reader.

#include "carried_fixture.hpp"
#include "kivora_seal/attachments.hpp"
#include "kivora_seal/seal_v2/pdf_sealer.hpp"
#include "kivora_verify/seal_verify.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace pdf_sealer_test {

namespace {

using namespace carried_fixture;
namespace sv2 = kivora_seal::seal_v2;

// Throws when attaching fails, so a broken fixture ends the test at once and is not mistaken for a
// refusal by the code under test.
Bytes attach(const Bytes& pdf, std::string_view name, const std::string& data) {
    auto attached = kivora_seal::attach_file_to_pdf(pdf, name, "application/json", "", as_span(data));
    if (!attached) throw std::runtime_error("attach");
    return attached->bytes;
}

// Runs the binding check alone over every pairing of embedded and given report, then sends one
// mismatch through embed_report_and_seal to show that the full road refuses it too.
TEST(PdfSealer, ReportToBindMustBeTheEmbeddedOne) {
    const std::string report = "{\"schema\":\"kivora.audit/v2\"}";
    const std::string other = "{\"schema\":\"kivora.audit/v1\"}";
    const Bytes plain = plain_pdf();
    const Bytes one = attach(plain, kivora_seal::kAuditAttachmentName, report);
    std::string doubled_text;
    {
        // The second attachment goes in under a name of the same length, which is then patched in
        // the raw bytes. Equal length keeps every offset in the PDF right.
        const Bytes two = attach(one, "kivora-audit.jsoX", report);
        doubled_text.assign(two.begin(), two.end());
        // Each pass turns the character at index 16, the X, into n and so removes the match it
        // found. The search can therefore restart from the beginning and ends when no such name is
        // left.
        for (std::size_t at; (at = doubled_text.find("kivora-audit.jsoX")) != std::string::npos;)
            doubled_text[at + 16] = 'n';
    }
    const Bytes doubled(doubled_text.begin(), doubled_text.end());
    using Given = std::optional<std::span<const std::uint8_t>>;
    // The cases hold a reference to the PDF and a span over the report text, not copies, so the
    // buffers above have to outlive the table. An empty refusal means the pair is accepted.
    struct Case {
        const char* name;
        const Bytes& pdf;
        Given given;
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {"neither", plain, std::nullopt, std::nullopt},
        {"given, none embedded", plain, as_span(report), "report_json given but no report is embedded"},
        {"embedded, none given", one, std::nullopt, "a report is embedded but none was given to bind"},
        {"same", one, as_span(report), std::nullopt},
        {"different", one, as_span(other), "report_json differs from the embedded report"},
        {"two embedded", doubled, as_span(report), "the embedded report is ambiguous"},
    };
    for (const auto& c : cases) {
        const auto result = sv2::check_report_binding_input(c.pdf, c.given);
        EXPECT_EQ(result.has_value(), !c.refusal) << c.name;
        // Both sides are tested before error() and the expected text are read. When they disagree,
        // the line above has already recorded the failure.
        if (c.refusal && !result) {
            EXPECT_EQ(result.error().kind, sv2::MintError::Kind::Report) << c.name;
            EXPECT_EQ(result.error().detail, *c.refusal) << c.name;
        }
    }
    const sv2::SealFileVerifier verify = [](std::span<const std::uint8_t> f) {
        return kivora_verify::verify_sealed_file(f);
    };
    // The PDF already carries a report that differs from the one given. Just the error kind is
    // compared, as the table above covers the wording.
    auto refused = sv2::embed_report_and_seal({one, keys(), as_span(other)}, verify);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, sv2::MintError::Kind::Report);
}

using PdfSealerFiles = ToolFolderTest;

// Takes the shared delivery through Kivora's own verifier first, then writes it to disk for qpdf
// and pdfdetach, which know nothing of the seal.
TEST_F(PdfSealerFiles, SealedDeliveryReadsBackEverywhere) {
    const Bytes& delivery = standard_delivery();
    const auto outcome = kivora_verify::verify_sealed_file(delivery);
    const auto* v2 = std::get_if<sv2::V2Seal>(&outcome);
    ASSERT_NE(v2, nullptr);
    EXPECT_EQ(v2->report.state, sv2::SealV2State::Valid);
    EXPECT_TRUE(v2->report.notes.empty());
    EXPECT_EQ(v2->report.fingerprint_hex, sv2::seal_key_fingerprint_hex(keys()));
    ASSERT_TRUE(v2->report.report_binding_hex.has_value());

    const std::string path = put_bytes("sealed.pdf", delivery);
    const auto check = run_tool({"qpdf", "--check", path});
    const auto listed = run_tool({"pdfdetach", "-list", path});
    // Status 3 is how qpdf reports warnings without errors, so both values mean that the structure
    // could be read.
    EXPECT_TRUE(check.status == 0 || check.status == 3) << check.out; // the tail line follows %%EOF
    EXPECT_NE(listed.out.find("kivora-audit.json"), std::string::npos) << listed.out;
    // The seal travels as an attachment of its own beside the report, so an ordinary PDF tool has
    // to list both names.
    EXPECT_NE(listed.out.find("kivora-seal.env"), std::string::npos) << listed.out;
}

} // namespace

} // namespace pdf_sealer_test
