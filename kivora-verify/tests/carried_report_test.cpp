// What a file carries, stripping broken evidence (checked by qpdf and pdfdetach), saved copies and the
// verdict gate of printed results.

#include "carried_fixture.hpp"
#include "kivora_seal/attachment_mentions.hpp"
#include "kivora_seal/attachments.hpp"
#include "kivora_seal/seal_v2/mint.hpp"
#include "kivora_verify/carried/audit_trust.hpp"
#include "kivora_verify/carried/carried_report.hpp"
#include "kivora_verify/carried/verdict_gate.hpp"
#include "kivora_verify/seal_verify.hpp"
#include "testing/pdf_builder.hpp"

#include <gtest/gtest.h>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace carried_report_test {

namespace {

using namespace kivora_verify;
using namespace carried_fixture;
namespace sv2 = kivora_seal::seal_v2;
using kivora_seal::report_view::CheckState;

// The page text of the fixture changed in one byte, inside the sealed bytes.
Bytes tampered(const Bytes& delivery) {
    return replace_once(delivery, "Quarterly", "Quarterlx");
}

TEST(CarriedReport, PlainFileCarriesNothingAndIsLeftAlone) {
    const Bytes plain = plain_pdf();
    EXPECT_EQ(carried_report_state(plain), CarriedReportState::Nothing);
    auto stripped = remove_carried_report(plain);
    ASSERT_TRUE(stripped.has_value()) << stripped.error();
    EXPECT_FALSE(stripped->removed);
    EXPECT_EQ(stripped->bytes, plain);
    EXPECT_TRUE(check_saved_copy(plain, plain).has_value());
}

TEST(CarriedReport, DeliveryAsMintedIsIntactAndConsistent) {
    const Bytes& delivery = standard_delivery();
    EXPECT_EQ(carried_report_state(delivery), CarriedReportState::Intact);
    EXPECT_TRUE(carries_trusted_report(verify_sealed_file(delivery), delivery));
    EXPECT_EQ(seal_attachment_consistent(delivery), (SealAttachmentConsistency{true, true}));
    auto kept = remove_carried_report(delivery);
    ASSERT_TRUE(kept.has_value()) << kept.error();
    EXPECT_FALSE(kept->removed);
    EXPECT_EQ(kept->bytes, delivery);
    EXPECT_TRUE(check_saved_copy(delivery, delivery).has_value());

    // A copy written anew as a whole loses intact evidence too; a plain file stays as it is.
    auto every = remove_every_carried_report(delivery);
    ASSERT_TRUE(every.has_value()) << every.error();
    EXPECT_TRUE(every->removed);
    EXPECT_EQ(carried_report_state(every->bytes), CarriedReportState::Nothing);
    const std::string text(every->bytes.begin(), every->bytes.end());
    EXPECT_EQ(text.find("%%KIVORA-SEAL"), std::string::npos);
    EXPECT_FALSE(kivora_seal::pdf_mentions_attachment(every->bytes, kivora_seal::kAuditAttachmentName));
    const Bytes plain = plain_pdf();
    auto untouched = remove_every_carried_report(plain);
    ASSERT_TRUE(untouched.has_value()) << untouched.error();
    EXPECT_FALSE(untouched->removed);
    EXPECT_EQ(untouched->bytes, plain);
}

using CarriedReportFiles = ToolFolderTest;

TEST_F(CarriedReportFiles, ChangedDeliveryIsBrokenAndStrippedCleanly) {
    const Bytes broken = tampered(standard_delivery());
    EXPECT_EQ(carried_report_state(broken), CarriedReportState::Broken);
    EXPECT_EQ(seal_attachment_consistent(broken), (SealAttachmentConsistency{false, false}));
    EXPECT_EQ(check_saved_copy(broken, broken).error(), kBrokenEvidenceRefusal);
    EXPECT_EQ(kBrokenEvidenceRefusal.size(), 170u);

    auto stripped = remove_carried_report(broken);
    ASSERT_TRUE(stripped.has_value()) << stripped.error();
    EXPECT_TRUE(stripped->removed);
    EXPECT_EQ(carried_report_state(stripped->bytes), CarriedReportState::Nothing);
    const std::string text(stripped->bytes.begin(), stripped->bytes.end());
    EXPECT_EQ(text.find("%%KIVORA-SEAL"), std::string::npos);
    EXPECT_TRUE(check_saved_copy(stripped->bytes, stripped->bytes).has_value());

    // Independent readers: the file is sound and lists no attachment of ours (nor any other).
    const std::string before = put_bytes("broken.pdf", broken),
                      after = put_bytes("stripped.pdf", stripped->bytes);
    const auto listed_before = run_tool({"pdfdetach", "-list", before});
    EXPECT_NE(listed_before.out.find("kivora-audit.json"), std::string::npos) << listed_before.out;
    const auto check = run_tool({"qpdf", "--check", after});
    EXPECT_EQ(check.status, 0) << check.out;
    const auto listed = run_tool({"pdfdetach", "-list", after});
    EXPECT_EQ(listed.status, 0) << listed.out;
    EXPECT_EQ(listed.out.find("kivora-"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("0 embedded files"), std::string::npos) << listed.out;
}

TEST(CarriedReport, OtherAttachmentsSurviveStripping) {
    // A document with a file of the user's own besides our broken evidence.
    const Bytes plain = plain_pdf();
    const std::string notes = "minutes of the meeting";
    auto with_user_file =
        kivora_seal::attach_file_to_pdf(plain, "minutes.txt", "text/plain", "", as_span(notes));
    ASSERT_TRUE(with_user_file.has_value());
    const std::string& report = standard_report();
    auto with_report =
        kivora_seal::attach_file_to_pdf(with_user_file->bytes, kivora_seal::kAuditAttachmentName,
                                        kivora_seal::kAuditAttachmentMime, "", as_span(report));
    ASSERT_TRUE(with_report.has_value());
    EXPECT_EQ(carried_report_state(with_report->bytes), CarriedReportState::Broken)
        << "a report without a seal";

    auto stripped = remove_carried_report(with_report->bytes);
    ASSERT_TRUE(stripped.has_value()) << stripped.error();
    EXPECT_TRUE(stripped->removed);
    auto kept = kivora_seal::find_attachment(stripped->bytes, "minutes.txt");
    ASSERT_TRUE(kept.has_value() && kept->has_value());
    EXPECT_EQ(std::string((*kept)->begin(), (*kept)->end()), notes);
    EXPECT_FALSE(
        kivora_seal::find_attachment(stripped->bytes, kivora_seal::kAuditAttachmentName)->has_value());
}

TEST(CarriedReport, SealAttachmentWithoutTailOrReportIsBroken) {
    const auto placeholder = sv2::make_seal_placeholder();
    auto attached = kivora_seal::attach_file_to_pdf(plain_pdf(), kivora_seal::kSealAttachmentName,
                                                    kivora_seal::kSealAttachmentMime, "", placeholder);
    ASSERT_TRUE(attached.has_value());
    EXPECT_EQ(carried_report_state(attached->bytes), CarriedReportState::Broken);
    auto stripped = remove_carried_report(attached->bytes);
    ASSERT_TRUE(stripped.has_value()) << stripped.error();
    EXPECT_TRUE(stripped->removed);
}

TEST(CarriedReport, ReportRecordingOtherKeysIsNotTrusted) {
    const std::string report = v2_report_json(other_keys());
    const Bytes delivery = sealed_delivery(report, keys());
    const auto outcome = verify_sealed_file(delivery);
    ASSERT_TRUE(seal_outcome_verifies(outcome));
    const auto trust = check_audit_v2_trust(report, summarize_seal_outcome(outcome, as_span(report)));
    ASSERT_FALSE(trust.has_value());
    EXPECT_EQ(trust.error().kind, ReportTrustError::Kind::KeyMismatch);
    EXPECT_FALSE(carries_trusted_report(outcome, delivery));
    EXPECT_EQ(carried_report_state(delivery), CarriedReportState::Broken);
}

TEST(CarriedReport, ReadBackThatDiffersIsRefused) {
    const Bytes& delivery = standard_delivery();
    Bytes shorter(delivery.begin(), delivery.end() - 1);
    EXPECT_EQ(check_saved_copy(delivery, shorter).error(), kReadBackDiffers);
    EXPECT_EQ(check_saved_copy(delivery, tampered(delivery)).error(), kReadBackDiffers);
}

TEST(VerifiedVerdict, OnlyFlagAndVerdictAreCompared) {
    struct Case {
        bool verified_blocking;
        CheckState verified;
        bool printed_blocking;
        CheckState printed;
        bool passes;
    };
    const Case cases[] = {
        {true, CheckState::needs_review, false, CheckState::needs_review, false},   // the flag alone
        {false, CheckState::cannot_verify, false, CheckState::cannot_verify, true}, // same
        {false, CheckState::safe_to_send, false, CheckState::cannot_verify, false}, // the verdict alone
        {true, CheckState::needs_review, false, CheckState::safe_to_send, false},   // both
        {true, CheckState::needs_review, true, CheckState::needs_review, true},
    };
    for (const auto& c : cases) {
        const auto result =
            require_verified_verdict(c.verified_blocking, c.verified, c.printed_blocking, c.printed);
        EXPECT_EQ(result.has_value(), c.passes);
        if (!c.passes) {
            EXPECT_EQ(result.error(), kUnverifiedVerdictRefusal);
        }
    }
    EXPECT_EQ(kUnverifiedVerdictRefusal.size(), 74u);
}

TEST(CarriedReport, UnloadableFileNamingOurReportIsRefusedWithTheEditError) {
    // Names the report but is no PDF the loader accepts: broken evidence that cannot be stripped.
    const std::string text = "%PDF-1.7\n(kivora-audit.json) garbage without objects\n";
    const Bytes bytes(text.begin(), text.end());
    EXPECT_EQ(carried_report_state(bytes), CarriedReportState::Broken);
    const auto refused = remove_carried_report(bytes);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with(std::string(kBrokenEvidenceRefusal) +
                                            " (pdf parse/edit failed: remove "
                                            "attachments: "))
        << refused.error();
    EXPECT_EQ(refused.error().back(), ')');
    // Without the name it carries nothing and is passed through.
    const std::string plain_text = "%PDF-1.7\nnot a document\n";
    const Bytes plain(plain_text.begin(), plain_text.end());
    EXPECT_EQ(carried_report_state(plain), CarriedReportState::Nothing);
    EXPECT_FALSE(remove_carried_report(plain)->removed);
}

// A one-page file whose page dictionary gets `page_extra` and whose content stream is `content`.
std::string page_file(std::string_view page_extra, std::string_view content) {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R " +
                        std::string(page_extra) + " >>");
    b.add_stream(4, "<< >>", content);
    b.end_xref_table("<< /Root 1 0 R >>");
    return b.bytes();
}

TEST(CarriedReport, MentionsAreReadFromTheDocument) {
    const std::string af = page_file("/AF [<< /Type /Filespec /F (kivora-audit.json) >>]", "");
    EXPECT_TRUE(kivora_seal::pdf_mentions_attachment(as_span(af), kivora_seal::kAuditAttachmentName));
    EXPECT_FALSE(kivora_seal::pdf_mentions_attachment(as_span(af), kivora_seal::kSealAttachmentName));
    const std::string names = page_file("/Extra << /Names [(a) 1 (kivora-seal.env) 2] >>", "");
    EXPECT_TRUE(kivora_seal::pdf_mentions_attachment(as_span(names), kivora_seal::kSealAttachmentName));
    // In page text the name is no attachment: a loaded document is not searched byte by byte.
    const std::string text = page_file("", "BT (kivora-audit.json) Tj ET");
    EXPECT_FALSE(kivora_seal::pdf_mentions_attachment(as_span(text), kivora_seal::kAuditAttachmentName));
    EXPECT_EQ(carried_report_state(kivora_testing::bytes_of(text)), CarriedReportState::Nothing);
    EXPECT_EQ(carried_report_state(kivora_testing::bytes_of(af)), CarriedReportState::Broken);
}

} // namespace

} // namespace carried_report_test
