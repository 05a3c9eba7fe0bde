// The check of any PDF, built and proved through the shipping verifier: its verdicts and reasons, its
// progress steps and where a stop takes effect, the sealed report it keeps (a version 1 line with the check
// key, a version 2 seal when a sealer is given), and the line on sensitive-looking visible text.
#include "base/json.hpp"
#include "kivora_seal/check/check_report.hpp"
#include "kivora_seal/seal_v2/keys.hpp"
#include "kivora_verify/check_report_seal.hpp"
#include "kivora_verify/check_verifier.hpp"
#include "kivora_verify/seal_verify.hpp"
#include "testing/bytes.hpp"
#include "testing/pdf_builder.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace check_builder_test {

namespace {

namespace sc = kivora_seal::check;
namespace sv2 = kivora_seal::seal_v2;
using Bytes = std::vector<std::uint8_t>;
using kivora_seal::report_view::CheckState;

using kivora_testing::bytes_of;

// The baseline file of the tests. The fixture keeps a copy, and the safe_to_send verdicts below
// are expected for exactly these contents.
Bytes plain_pdf() {
    return bytes_of(kivora_testing::one_page_pdf("BT /F1 12 Tf 72 720 Td (Quarterly figures) Tj ET"));
}

// Pages with the given content streams, Helvetica as /F1.
Bytes pages_pdf(const std::vector<std::string>& contents) {
    kivora_testing::PdfBuilder b;
    // Objects 1 to 3 are the catalog, the page tree and the font. Page i then takes number 4 + 2i
    // and its content 5 + 2i, so three pages use 4, 6, 8 and 5, 7, 9. Kids and the page loop must
    // follow the same formula. An empty list gives an empty Kids and a Count of 0, which the case
    // without pages relies on.
    const int n = static_cast<int>(contents.size());
    std::string kids;
    for (int i = 0; i < n; ++i)
        kids += std::to_string(4 + 2 * i) + " 0 R ";
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
    b.add_object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 0; i < n; ++i) {
        b.add_object(4 + 2 * i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << "
                                "/F1 3 0 R >> >> /Contents " +
                                    std::to_string(5 + 2 * i) + " 0 R >>");
        b.add_stream(5 + 2 * i, "<<>>", contents[static_cast<std::size_t>(i)]);
    }
    b.end_xref_table("<< /Root 1 0 R >>");
    return bytes_of(b.bytes());
}

// The file encrypted by qpdf (AES-256, empty user password).
Bytes encrypted_pdf() {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal. The fresh directory keeps runs at the same time from sharing
    // files.
    char dir_template[] = "/tmp/kivora-check-builder-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(dir_template);
    const Bytes plain = plain_pdf();
    // The stream is a temporary and closes at the end of this statement, so the whole file is on
    // disk before qpdf opens it.
    std::ofstream(dir / "in.pdf", std::ios::binary)
        .write(reinterpret_cast<const char*>(plain.data()), static_cast<std::streamsize>(plain.size()));
    // The first password, the user one, is empty and the second is the owner's; 256 is the key
    // length and the double dash ends the encryption options. Needs qpdf on the path: without it
    // the expectation on the next line fails.
    const std::string command = "qpdf --encrypt '' owner 256 -- '" + (dir / "in.pdf").string() + "' '" +
                                (dir / "out.pdf").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(dir / "out.pdf", std::ios::binary);
    // The empty second iterator stands for the end of the stream. The bytes are taken into memory
    // here, before the directory is removed.
    Bytes out((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove_all(dir);
    return out;
}

// What a check returned, together with the progress steps it announced on the way. done() throws
// when the check was cancelled, so tests assert that a BuiltCheck is held before they call it.
struct CheckRun {
    sc::BuiltCheckReport built;
    std::vector<int> steps;
    const sc::BuiltCheck& done() const { return std::get<sc::BuiltCheck>(built); }
};

// Gives each test its own signing key and the plain PDF. run() makes the provenance, starts the
// check with the shipping verifier and records the steps; document_member() then reads a sealed
// report back through its seal.
class CheckBuilder : public ::testing::Test {
protected:
    // value() throws if no key could be made, so no test body runs without one.
    CheckBuilder() : key(sc::new_check_signing_key().value()) {}

    sc::CheckProvenance provenance(std::optional<std::string> name = std::nullopt,
                                   const sv2::JsonSealer* sealer = nullptr) const {
        sc::CheckProvenance p;
        p.kivora_version = "5.5.0";
        p.platform = "linux";
        p.checked_at = "2026-01-02T03:04:05Z";
        p.file_name = std::move(name);
        // Both this and the sealer are borrowed pointers. The key lives in the fixture and the
        // sealer in the test, and each must stay alive until the check has been built. With a null
        // sealer the report gets the version 1 line.
        p.check_key = &key;
        p.sealer = sealer;
        p.build_sha = std::string(40, 'a');
        return p;
    }
    CheckRun run(const Bytes& bytes, int stop_at = -1, std::optional<std::string> name = std::nullopt,
                 const sv2::JsonSealer* sealer = nullptr) const {
        CheckRun r;
        r.built =
            sc::build_check_report(bytes, provenance(std::move(name), sealer),
                                   kivora_verify::check_report_verifier(), [&r, stop_at](std::uint8_t step) {
                                       // The step is recorded before the answer is given, so the
                                       // step at which a run is stopped still appears in the list.
                                       // A stop_at of -1 equals no unsigned step, and the check
                                       // runs to its end.
                                       r.steps.push_back(step);
                                       return step != stop_at;
                                   });
        return r;
    }
    std::string document_member(const Bytes& sealed, const char* member) const {
        // The seal is always checked against the fixture's plain file, so this helper only suits
        // reports made from it. A report that fails comes back as an "unverified" text, which
        // makes the comparison in the test fail and shows the reason.
        auto verified = kivora_verify::verify_check_report_seal(sealed, plain);
        if (!verified) return "unverified: " + verified.error();
        return verified->json.find("document")->find(member)->as_string();
    }

    sc::CheckKey key;
    Bytes plain = plain_pdf();
};

TEST_F(CheckBuilder, APlainFileIsSafeToSendWithAReportThatProvesItself) {
    const CheckRun r = run(plain);
    ASSERT_TRUE(std::holds_alternative<sc::BuiltCheck>(r.built));
    EXPECT_EQ(r.steps, (std::vector<int>{0, 1, 2, 3, 4}));
    const sc::BuiltCheck& done = r.done();
    EXPECT_EQ(done.result.state, CheckState::safe_to_send) << done.result.summary;
    EXPECT_FALSE(done.blocking);
    EXPECT_EQ(done.result.pagesTotal, 1u);
    EXPECT_EQ(done.result.pagesRead, 1u);
    EXPECT_EQ(done.result.checkedAt, "2026-01-02T03:04:05Z");
    EXPECT_EQ(done.result.sizeBytes, plain.size());
    ASSERT_TRUE(done.sealed_report);
    // A version 1 seal line with the one-time check key, the file recorded as presented.pdf.
    const std::string text(done.sealed_report->begin(), done.sealed_report->end());
    // The leading newline in the pattern demands that the seal starts a line of its own.
    EXPECT_NE(text.find("\n%%KIVORA-SEAL v1 "), std::string::npos);
    EXPECT_EQ(document_member(*done.sealed_report, "output_filename"), "presented.pdf");
    EXPECT_EQ(document_member(*done.sealed_report, "source_filename"), "presented.pdf");
    // The same bytes checked again give the same verdict.
    auto again = sc::rebuild_check_report(plain, provenance(), kivora_verify::check_report_verifier());
    // The rebuild takes no progress callback and returns only the result, so its state is compared
    // with the result of the first run.
    ASSERT_TRUE(again);
    EXPECT_EQ(again->state, done.state);
}

TEST_F(CheckBuilder, WithASealerTheReportCarriesAVersion2SealAndTheFileName) {
    // The sealer is given the shipping JSON seal check as its verifier. It must be declared before
    // the run, which only holds a pointer to it.
    const sv2::JsonSealer sealer(sv2::one_time_seal_keys().value(), true,
                                 [](std::span<const std::uint8_t> b, sv2::SealSubject s) {
                                     return kivora_verify::verify_json_seal(b, s);
                                 });
    const CheckRun r = run(plain, -1, "brief.pdf", &sealer);
    ASSERT_TRUE(std::holds_alternative<sc::BuiltCheck>(r.built));
    const sc::BuiltCheck& done = r.done();
    ASSERT_TRUE(done.sealed_report);
    // The subject is part of the question: the seal has to verify as that of a check report.
    EXPECT_TRUE(kivora_verify::verify_json_seal(*done.sealed_report, sv2::SealSubject::CheckReport));
    EXPECT_EQ(document_member(*done.sealed_report, "output_filename"), "brief.pdf");
    EXPECT_EQ(done.state, CheckState::safe_to_send);
}

TEST_F(CheckBuilder, FilesThatCannotBeReadAreCannotVerifyWithTheirReason) {
    const struct {
        const char* name;
        Bytes bytes;
        std::string_view reason;
    } cases[] = {
        {"encrypted", encrypted_pdf(), sc::kReasonEncrypted},
        {"not a PDF", bytes_of("hello, this is no PDF"), sc::kReasonUnreadable},
        {"empty", {}, sc::kReasonUnreadable},
        {"no pages", pages_pdf({}), sc::kReasonNoPages},
    };
    for (const auto& c : cases) {
        const CheckRun r = run(c.bytes);
        ASSERT_TRUE(std::holds_alternative<sc::BuiltCheck>(r.built)) << c.name;
        const sc::BuiltCheck& done = r.done();
        // Only step 0 is announced, so these files are turned away before the later steps. That is
        // also why there is no sealed report and the page count stays 0.
        EXPECT_EQ(r.steps, std::vector<int>{0}) << c.name;
        EXPECT_EQ(done.state, CheckState::cannot_verify) << c.name;
        EXPECT_FALSE(done.sealed_report) << c.name;
        EXPECT_EQ(done.result.summary, sc::kIncompleteSummary) << c.name;
        EXPECT_EQ(done.result.pagesTotal, 0u) << c.name;
        ASSERT_EQ(done.result.reasons.size(), 1u) << c.name;
        EXPECT_EQ(done.result.reasons[0].text, c.reason) << c.name;
        EXPECT_EQ(done.result.notChecked, kivora_seal::report_view::check_limitation_notes()) << c.name;
    }
}

TEST_F(CheckBuilder, AStopAtAnyStepCancelsTheCheck) {
    for (int stop = 0; stop <= 4; ++stop) {
        // Stopping at step n must leave exactly n + 1 steps: a stop at 0 gives one, a stop at 4
        // gives all five. Even a stop at the last step yields CheckCancelled and not a finished
        // report.
        const CheckRun r = run(plain, stop);
        EXPECT_TRUE(std::holds_alternative<sc::CheckCancelled>(r.built)) << stop;
        EXPECT_EQ(r.steps.back(), stop);
        EXPECT_EQ(r.steps.size(), static_cast<std::size_t>(stop + 1));
    }
}

TEST_F(CheckBuilder, SensitiveLookingTextIsCountedPerValueAndListedPerPage) {
    // This address stands on page 1 and again on page 3, next to a second one. It counts once for
    // each place, so the total is 1 + 2 = 3, while the page list names page 3 once and skips page
    // 2.
    const std::string mail = "BT /F1 12 Tf 72 700 Td (Write to jane.doe@example.com) Tj ET";
    const std::string two = "BT /F1 12 Tf 72 700 Td (Write to jane.doe@example.com) Tj ET "
                            "BT /F1 12 Tf 72 600 Td (or to john.roe@example.org) Tj ET";
    const struct {
        const char* name;
        std::vector<std::string> pages;
        std::string text;
        std::vector<std::uint64_t> listed;
    } cases[] = {
        {"three values on pages 3, 3 and 1",
         {mail, "BT /F1 12 Tf 72 700 Td (Nothing) Tj ET", two},
         "Sensitive-looking text is visible on pages 1 and 3 (3 values).",
         {1, 3}},
        {"one value", {mail}, "Sensitive-looking text is visible on page 1 (1 value).", {1}},
    };
    for (const auto& c : cases) {
        const CheckRun r = run(pages_pdf(c.pages));
        ASSERT_TRUE(std::holds_alternative<sc::BuiltCheck>(r.built)) << c.name;
        const auto& info = r.done().result.information;
        // The line is found by its opening words, so the test does not depend on its place among
        // the other information lines.
        const auto line =
            std::ranges::find_if(info, [](const auto& l) { return l.text.starts_with("Sensitive-looking"); });
        ASSERT_NE(line, info.end()) << c.name;
        EXPECT_EQ(line->text, c.text) << c.name;
        EXPECT_EQ(line->pages, c.listed) << c.name;
        EXPECT_FALSE(line->regions) << c.name;
    }
}

TEST_F(CheckBuilder, AReportThatDoesNotProveItselfGivesCannotVerifyAndNoReport) {
    sc::CheckVerifier refusing = kivora_verify::check_report_verifier();
    // Only the report check is replaced, and the rest is still the shipping verifier. The plain
    // file would otherwise be safe_to_send, so the changed verdict comes from this refusal alone.
    // The return type is written out because a bare std::unexpected would not be the type the
    // member expects.
    refusing.verify_report = [](auto, auto) -> std::expected<sc::VerifiedCheckReport, std::string> {
        return std::unexpected(std::string("no"));
    };
    auto built = sc::build_check_report(plain, provenance(), refusing, [](std::uint8_t) { return true; });
    const auto& done = std::get<sc::BuiltCheck>(built);
    EXPECT_EQ(done.state, CheckState::cannot_verify);
    EXPECT_FALSE(done.sealed_report);
    // A report that failed its own proof must leave nothing behind for a caller to use: neither
    // the sealed bytes nor an overall status.
    EXPECT_FALSE(done.overall);
    ASSERT_FALSE(done.result.reasons.empty());
    EXPECT_EQ(done.result.reasons[0].text, sc::kReasonSelfCheck);
    EXPECT_EQ(done.result.notChecked, kivora_seal::report_view::check_limitation_notes());
    EXPECT_EQ(done.result.summary, sc::kIncompleteSummary);
}

} // namespace

} // namespace check_builder_test
