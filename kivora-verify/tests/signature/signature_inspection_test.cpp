// The signature inspection against files signed by `openssl cms -sign` (made once per run by
// make_signature_fixtures.py), with pdfsig as an independent judge of the signatures themselves, and the
// revision analysis and inventory cross-check that decide when a file is unverified.
#include "kivora_seal/seal_v1.hpp"
#include "kivora_verify/signature/inspection.hpp"
#include "kivora_verify/signature/inventories.hpp"
#include "kivora_verify/signature/revisions.hpp"
#include "kivora_verify/v1.hpp"
#include "platform/data_folders.hpp"
#include "redaction_core/engine/pipeline.hpp"
#include "saprel/bounded_load.hpp"
#include "testing/pdf_builder.hpp"
#include "testing/tool_run.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kivora_verify::signature::inspect_pades_signature;
using kivora_verify::signature::InspectionOptions;
using kivora_verify::signature::SignatureInspection;

const std::string kRevocation =
    "revocation (OCSP/CRL) is not checked — this build only validates the signature, "
    "message digest, and certificate expiry";
const std::string kSelfAsserted =
    "the signer name is read directly from the certificate and has not been verified against any certificate "
    "authority or trust store — it is a self-asserted claim, not a confirmed identity";
const std::string kNoTimestamp =
    "no RFC 3161 timestamp is present — this signature's long-term validity depends on "
    "the certificate still being valid at verification time";
const std::string kRsaAdvisory =
    "RSA-2048 is below the 3072-bit ASD ISM forward-guidance target — still accepted "
    "(common for current CA-issued certificates), but consider a stronger key at your "
    "next renewal";
const std::string kAmbiguous =
    "this document carries more than one signature dictionary — that is ambiguous (a decoy could mask the "
    "genuine "
    "signature), so it is treated as unverified rather than guessing which signature to report";
const std::string kUnreadable =
    "part of this file (an earlier revision, or an object in it) could not be read, so other signatures "
    "cannot be "
    "ruled out — it is treated as unverified rather than guessing which signature to report";
const std::string kExpired = "the signing certificate is expired or not yet valid as of now";

std::vector<std::uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> bytes_of(std::string_view s) {
    return {s.begin(), s.end()};
}

class SignatureInspectionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = fs::temp_directory_path() / ("kivora-sigfixtures-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        const fs::path script =
            fs::path(KIVORA_SOURCE_DIR) / "kivora-verify/tests/signature/make_signature_fixtures.py";
        const auto run = kivora_testing::run_tool_with("python3", {script.string(), folder_.string()});
        ASSERT_EQ(run.exit_code, 0) << run.err;
    }
    static void TearDownTestSuite() { fs::remove_all(folder_); }
    static std::vector<std::uint8_t> fixture(const std::string& name) { return read_file(folder_ / name); }
    static fs::path path(const std::string& name) { return folder_ / name; }
    static inline fs::path folder_;
};

// The fields an expectation names; warnings compared whole.
struct Expected {
    bool found = false;
    bool signature_valid = false;
    bool digest_valid = false;
    bool weak = false;
    bool expired = false;
    bool trusted = false;
    std::optional<std::string> common_name;
    std::vector<std::string> warnings;
};

void expect_inspection(const SignatureInspection& got, const Expected& want) {
    EXPECT_EQ(got.found_signature, want.found);
    EXPECT_EQ(got.signature_valid, want.signature_valid);
    EXPECT_EQ(got.message_digest_valid, want.digest_valid);
    EXPECT_EQ(got.content_verified, want.signature_valid && want.digest_valid);
    EXPECT_EQ(got.algorithm_weak, want.weak);
    EXPECT_EQ(got.certificate_expired, want.expired);
    EXPECT_EQ(got.trusted, want.trusted);
    EXPECT_FALSE(got.has_timestamp);
    EXPECT_EQ(got.signer_common_name, want.common_name);
    EXPECT_EQ(got.warnings, want.warnings);
}

TEST_F(SignatureInspectionTest, JudgementsOfSignedFiles) {
    const std::string sha1_sentence =
        "this signature's CMS digest/signature algorithm (Sha1/RsaSha1) is SHA-1 or "
        "unrecognised — refusing to treat it as trustworthy (NIST SP 800-131A)";
    const std::string floor_sentence = "RSA-1024 is below the 2048-bit floor (NIST SP 800-131A) — refusing "
                                       "to treat this signature as trustworthy";
    const std::string multi =
        "this document has 2 signatures — multi-signer PDFs are not supported by this verifier "
        "and are treated as unverified, to avoid guessing which signer's identity to report";
    struct Case {
        const char* file;
        std::optional<std::int64_t> now;
        Expected want;
    };
    const std::vector<Case> cases = {
        {"unsigned.pdf", std::nullopt, {}},
        {"signed_rsa.pdf",
         std::nullopt,
         {true,
          true,
          true,
          false,
          false,
          true,
          "Test Signer rsa2048",
          {kRevocation, kRsaAdvisory, kSelfAsserted, kNoTimestamp}}},
        // The byte range leaves out the /Contents string with its angle brackets, as most signers write it.
        {"signed_rsa_brackets.pdf",
         std::nullopt,
         {true,
          true,
          true,
          false,
          false,
          true,
          "Test Signer rsa2048",
          {kRevocation, kRsaAdvisory, kSelfAsserted, kNoTimestamp}}},
        {"signed_p256.pdf",
         std::nullopt,
         {true,
          true,
          true,
          false,
          false,
          true,
          "Test Signer p256",
          {kRevocation, kSelfAsserted, kNoTimestamp}}},
        {"signed_in_update.pdf",
         std::nullopt,
         {true,
          true,
          true,
          false,
          false,
          true,
          "Test Signer rsa2048",
          {kRevocation, kRsaAdvisory, kSelfAsserted, kNoTimestamp}}},
        {"signed_sha1.pdf",
         std::nullopt,
         {true,
          true,
          true,
          true,
          false,
          false,
          "Test Signer rsa2048",
          {kRevocation, sha1_sentence, kRsaAdvisory, kSelfAsserted, kNoTimestamp}}},
        {"signed_rsa1024.pdf",
         std::nullopt,
         {true,
          true,
          true,
          true,
          false,
          false,
          "Test Signer rsa1024",
          {kRevocation, floor_sentence, kSelfAsserted, kNoTimestamp}}},
        {"signed_rsa.pdf",
         4102444800, // 2100-01-01, long after the certificate's window
         {true,
          true,
          true,
          false,
          true,
          false,
          "Test Signer rsa2048",
          {kRevocation, kRsaAdvisory, kSelfAsserted, kExpired, kNoTimestamp}}},
        {"signed_two_signers.pdf",
         std::nullopt,
         {true, false, false, false, false, false, std::nullopt, {multi}}},
        {"two_dictionaries.pdf",
         std::nullopt,
         {true, false, false, false, false, false, std::nullopt, {kAmbiguous}}},
        {"signature_replaced_in_update.pdf",
         std::nullopt,
         {true, false, false, false, false, false, std::nullopt, {kAmbiguous}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.now ? " (later)" : ""));
        InspectionOptions options;
        options.now = c.now;
        auto got = inspect_pades_signature(fixture(c.file), options);
        ASSERT_TRUE(got.has_value()) << got.error();
        expect_inspection(*got, c.want);
    }
}

TEST_F(SignatureInspectionTest, FilesThatCannotBeJudged) {
    struct Case {
        const char* file;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"gap_with_brackets.pdf", "read CMS signature: pdf parse/edit failed: not a DER SEQUENCE (missing 0x30 tag)"},
        {"gap_beyond_brackets.pdf",
         "/ByteRange gap contains bytes that are not hex digits — the excluded region is not a bare "
         "/Contents value, "
         "which means content besides the signature itself is hidden from what was actually signed"},
        {"indefinite_length.pdf", "read CMS signature: pdf parse/edit failed: invalid DER long-form length"},
        {"signed_rsa_appended.pdf",
         "this signature covers only 17351 of 17352 bytes — 1 bytes were added after signing and are NOT "
         "covered by "
         "it (and are not a valid Kivora seal); the document may have been modified after it was signed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto got = inspect_pades_signature(fixture(c.file));
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), c.error);
    }
    EXPECT_TRUE(inspect_pades_signature(bytes_of("not a pdf")).error().starts_with("parse PDF: "));
}

TEST_F(SignatureInspectionTest, AgreesWithPdfsigOnWhetherTheSignatureVerifies) {
    std::vector<std::uint8_t> tampered = fixture("signed_rsa.pdf");
    const std::string text(tampered.begin(), tampered.end());
    tampered[text.find("Signed page") + 10] = 'f'; // inside the signed range
    const fs::path tampered_path = path("tampered.pdf");
    std::ofstream(tampered_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(tampered.data()), static_cast<std::streamsize>(tampered.size()));
    for (const char* name :
         {"signed_rsa.pdf", "signed_rsa_brackets.pdf", "signed_p256.pdf", "signed_sha1.pdf", "tampered.pdf"}) {
        SCOPED_TRACE(name);
        const auto pdfsig = kivora_testing::run_tool_with("pdfsig", {path(name).string()});
        if (pdfsig.exit_code == -1) GTEST_SKIP() << "pdfsig not available";
        const bool pdfsig_valid = pdfsig.out.find("Signature is Valid.") != std::string::npos;
        // pdfsig calls the whole document signed only when the gap is the string with its brackets.
        if (std::string_view(name) == "signed_rsa_brackets.pdf")
            EXPECT_NE(pdfsig.out.find("Total document signed"), std::string::npos) << pdfsig.out;
        auto ours = inspect_pades_signature(read_file(path(name)));
        ASSERT_TRUE(ours.has_value()) << ours.error();
        EXPECT_EQ(ours->content_verified, pdfsig_valid) << pdfsig.out;
    }
}

// The file with a version 1 seal line appended by a fixed key.
std::expected<std::vector<std::uint8_t>, std::string> seal_v1_of(std::span<const std::uint8_t> file) {
    const std::vector<std::uint8_t> secret(32, 0x42);
    auto key = kivora_seal::ed25519_public_key(secret);
    if (!key) return std::unexpected(std::string("no public key"));
    return kivora_seal::append_seal_v1(file, secret, *key);
}

TEST_F(SignatureInspectionTest, ASealLineRightAfterTheSignedRangeIsAccepted) {
    const std::vector<std::uint8_t> signed_pdf = fixture("signed_rsa.pdf");
    auto sealed = seal_v1_of(signed_pdf);
    ASSERT_TRUE(sealed.has_value()) << sealed.error();
    auto got = inspect_pades_signature(*sealed);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_TRUE(got->trusted);

    // The same line with its signature broken is not a valid seal: the added bytes are refused.
    std::vector<std::uint8_t> broken = *sealed;
    const std::size_t last_hex = broken.size() - 2;
    broken[last_hex] = broken[last_hex] == '0' ? '1' : '0';
    auto refused = inspect_pades_signature(broken);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("this signature covers only 17351 of ")) << refused.error();
}

// An incremental update smuggled into a valid seal line, after a lone CR (where a reader ends the comment)
// or as further words (where a reader looking for the last "startxref" finds it): the update hides the
// page. pdftotext judges what a reader shows; neither the seal nor the signature may answer valid.
TEST_F(SignatureInspectionTest, AnUpdateSmuggledIntoTheSealLineIsRefused) {
    const std::vector<std::uint8_t> signed_pdf = fixture("signed_rsa.pdf");
    auto sealed = seal_v1_of(signed_pdf);
    ASSERT_TRUE(sealed.has_value()) << sealed.error();
    const std::string original(signed_pdf.begin(), signed_pdf.end());
    const std::string prev = std::to_string(std::stoull(original.substr(original.rfind("startxref") + 9)));
    const auto before = kivora_testing::run_tool_with("pdftotext", {path("signed_rsa.pdf").string(), "-"});
    if (before.exit_code == -1) GTEST_SKIP() << "pdftotext not available";
    EXPECT_NE(before.out.find("Signed page"), std::string::npos);
    for (const std::string sep : {"\r", " "}) {
        SCOPED_TRACE(sep == " " ? "further words" : "a lone CR");
        std::string file(sealed->begin(), sealed->end() - 1); // the line without its LF
        file += sep;
        const std::size_t page_at = file.size();
        file += "3 0 obj" + sep + "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [] " +
                "/Annots [5 0 R] >>" + sep + "endobj" + sep;
        const std::size_t xref_at = file.size();
        std::string row = std::to_string(page_at);
        row = std::string(10 - row.size(), '0') + row + " 00000 n " + sep;
        file += "xref" + sep + "0 1" + sep + "0000000000 65535 f " + sep + "3 1" + sep + row + "trailer" +
                sep + "<< /Size 7 /Root 1 0 R /Prev " + prev + " >>" + sep + "startxref" + sep +
                std::to_string(xref_at) + sep + "%%EOF\n";
        const fs::path hidden = path("smuggled.pdf");
        std::ofstream(hidden, std::ios::binary).write(file.data(), static_cast<std::streamsize>(file.size()));
        const auto after = kivora_testing::run_tool_with("pdftotext", {hidden.string(), "-"});
        EXPECT_EQ(after.out.find("Signed page"), std::string::npos) << after.out;

        const auto seal = kivora_verify::v1::verify_seal_v1(bytes_of(file));
        EXPECT_FALSE(seal && seal->valid);
        EXPECT_FALSE(inspect_pades_signature(bytes_of(file)).has_value());
    }
}

TEST_F(SignatureInspectionTest, WithoutQpdfASignatureIsUnverifiedAndNoSignatureStaysNone) {
    InspectionOptions options;
    options.qpdf.program = "/nonexistent/qpdf";
    auto signed_answer = inspect_pades_signature(fixture("signed_rsa.pdf"), options);
    ASSERT_TRUE(signed_answer.has_value());
    EXPECT_EQ(*signed_answer, kivora_verify::signature::unverified_inspection(kUnreadable));
    auto unsigned_answer = inspect_pades_signature(fixture("unsigned.pdf"), options);
    ASSERT_TRUE(unsigned_answer.has_value());
    EXPECT_EQ(*unsigned_answer, SignatureInspection{});

    // No working folder of the description runs is left behind, with or without qpdf.
    auto base = kivora_platform::private_temp_base_dir(redaction_core::engine::kEngineTempFolderId);
    ASSERT_TRUE(base.has_value());
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(*base, ec))
        EXPECT_FALSE(entry.path().filename().string().starts_with(
            std::string(kivora_verify::signature::kSigDiscoverFolderPrefix) + std::to_string(::getpid())))
            << entry.path();
}

TEST_F(SignatureInspectionTest, EarlierRevisions) {
    const fs::path linearized = path("rev_linearized.pdf");
    const auto qpdf = kivora_testing::run_tool_with(
        "qpdf", {"--linearize", path("rev_single.pdf").string(), linearized.string()});
    ASSERT_EQ(qpdf.exit_code, 0) << qpdf.err;
    struct Case {
        const char* file;
        std::vector<bool> loaded; // one per result: loaded (true) or unreadable (false)
    };
    std::vector<bool> forty(32, true);
    forty.push_back(false);
    const std::vector<Case> cases = {
        {"rev_single.pdf", {}},
        {"rev_once.pdf", {true}},
        {"rev_linearized.pdf", {}},
        {"rev_eof_in_stream.pdf", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto results = kivora_verify::signature::load_signed_revisions(fixture(c.file));
        std::vector<bool> loaded;
        for (const auto& r : results)
            loaded.push_back(r.has_value());
        EXPECT_EQ(loaded, c.loaded);
    }
    // Forty updates: the first 32 earlier revisions from their prefixes, then one unreadable (the
    // revisions the chain rebuilds after it do not change that).
    const auto results = kivora_verify::signature::load_signed_revisions(fixture("rev_forty_updates.pdf"));
    ASSERT_GE(results.size(), 33u);
    for (std::size_t i = 0; i < 32; ++i)
        EXPECT_TRUE(results[i].has_value()) << i;
    EXPECT_FALSE(results[32].has_value());
}

TEST_F(SignatureInspectionTest, HybridSectionsAreCheckedAgainstTheirStreamView) {
    // Revision 1 in a classic table; revision 2 a hybrid update (a classic table naming /XRefStm) whose
    // stream lists object 4 where the table does, somewhere else, or with a three-integer /Index;
    // revision 3 a plain update on top.
    enum class Stream { agrees, differs, odd_index };
    for (const Stream kind : {Stream::agrees, Stream::differs, Stream::odd_index}) {
        SCOPED_TRACE(static_cast<int>(kind));
        kivora_testing::PdfBuilder b;
        b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
        b.add_stream(4, "<< >>", "BT ET");
        b.end_xref_table("<< /Root 1 0 R >>");
        const std::uint64_t first_xref = *b.last_xref_offset();
        b.add_stream(4, "<< >>", "q Q");
        const std::uint64_t new_four = *b.offset_of(4);
        // The cross-reference stream: one type 1 entry of 1+4+2 bytes for object 4.
        const std::uint64_t listed = kind == Stream::differs ? new_four - 1 : new_four;
        std::string row(7, '\0');
        row[0] = 1;
        for (int i = 0; i < 4; ++i)
            row[1 + i] = static_cast<char>((listed >> (8 * (3 - i))) & 0xFF);
        const std::string stm_dict = std::string("<< /Type /XRef /Size 6 /Root 1 0 R /Prev ") +
                                     std::to_string(first_xref) + " /W [1 4 2] /Index [" +
                                     (kind == Stream::odd_index ? "4 1 9" : "4 1") + "] /Length 7 >>";
        const std::uint64_t stm_offset = b.bytes().size();
        b.raw("5 0 obj\n" + stm_dict + "\nstream\n" + row + "\nendstream\nendobj\n");
        const std::uint64_t table_offset = b.bytes().size();
        const std::string four = std::to_string(new_four);
        b.raw("xref\n0 1\n0000000000 65535 f \n4 1\n" + std::string(10 - four.size(), '0') + four +
              " 00000 n \ntrailer\n<< /Size 6 /Root 1 0 R /Prev " + std::to_string(first_xref) +
              " /XRefStm " + std::to_string(stm_offset) + " >>\nstartxref\n" + std::to_string(table_offset) +
              "\n%%EOF\n");
        b.add_object(6, "<< /Third true >>");
        b.end_xref_table("<< /Root 1 0 R >>", {.prev_text = std::to_string(table_offset)});
        ASSERT_TRUE(saprel::load_pdf_bounded(b.bytes()).has_value());
        const auto results = kivora_verify::signature::load_signed_revisions(bytes_of(b.bytes()));
        ASSERT_FALSE(results.empty());
        bool any_unreadable = false;
        for (const auto& r : results)
            any_unreadable |= !r.has_value();
        EXPECT_EQ(any_unreadable, kind != Stream::agrees);
    }
}

} // namespace
