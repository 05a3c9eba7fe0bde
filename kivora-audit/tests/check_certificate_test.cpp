// The one-page certificate writer and the Check Certificate: wrapping by UTF-8 bytes, the step of each
// line, the overflow that leaves the cursor where it was, the character filter, and the finished file as
// qpdf, pdftotext and pdffonts read it.
#include "kivora_audit/check/certificate_page.hpp"

#include "kivora_audit/report_view/check_result.hpp"
#include "saprel/content.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace check_certificate_test {

namespace {

namespace sc = kivora_seal::check;
namespace rv = kivora_seal::report_view;

// The baselines and texts of the page's lines, in order.
struct Drawn {
    float y;
    std::string font;
    std::string text;
};
// Replays the page's operators: Tf and Td set the current font and baseline, and each Tj records
// its text with the values then in force. The y of Td is taken as absolute, although PDF defines
// it relative to the current line start, so this holds only while every line begins its own text
// object.
std::vector<Drawn> drawn(const sc::CertificatePage& page) {
    std::vector<Drawn> out;
    std::string font;
    float y = 0;
    for (const auto& op : page.operations) {
        if (op.operator_ == "Tf") font = std::string(op.operands[0].as_name().value_or(""));
        if (op.operator_ == "Td") y = op.operands[1].as_real().value_or(-1);
        if (op.operator_ == "Tj") out.push_back({y, font, op.operands[0].as_string()->bytes});
    }
    return out;
}

// Standard output of a tool over a file this test wrote.
std::string tool(const std::string& command) {
    // A pipe that cannot be opened gives an empty string. The exit status from pclose is dropped,
    // so a caller that needs it must have the command print it.
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, got);
        ::pclose(pipe);
    }
    return out;
}

// The baseline that the certificate tests alter. It states safe_to_send and leaves blocking
// untouched, so a test can break the agreement by changing one thing.
rv::CheckResult result() {
    rv::CheckResult r;
    r.state = rv::CheckState::safe_to_send;
    r.summary = "No leftover content was found.";
    r.pagesTotal = 2;
    r.pagesRead = 2;
    r.sizeBytes = 1234;
    r.sha256 = std::string(64, 'b');
    r.checkedAt = "2026-01-02T03:04:05Z";
    r.kivoraVersion = "5.5.0";
    r.notChecked = rv::check_limitation_notes();
    return r;
}

// Width counts bytes: three é take six, so adding a space and abc makes 10, over the limit of 7,
// although it is only 7 characters. Empty or blank text still gives one empty line, the no-break
// space counts as white space, and a word longer than the width is kept whole on its own line.
TEST(CheckCertificate, WrapsWordsByBytesOfUtf8) {
    const struct {
        const char* name;
        std::string text;
        std::size_t width;
        std::vector<std::string> lines;
    } cases[] = {
        {"empty", "", 10, {""}},
        {"white space only", " \t\u00a0 ", 10, {""}},
        {"runs of white space", "  one \n two  ", 20, {"one two"}},
        {"exactly the width", "abcd efgh", 9, {"abcd efgh"}},
        {"one over", "abcd efghi", 9, {"abcd", "efghi"}},
        {"a longer word stands alone",
         "a " + std::string(12, 'x') + " b",
         5,
         {"a", std::string(12, 'x'), "b"}},
        {"bytes, not characters", "\u00e9\u00e9\u00e9 abc", 7, {"\u00e9\u00e9\u00e9", "abc"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sc::wrap_words(c.text, c.width), c.lines) << c.name;
}

// Each character outside printable ASCII becomes one question mark, however many bytes it has: é
// has two, a dash three, the tab one. A page suffix appears only for a list with entries; an empty
// list and an absent one both give nothing.
TEST(CheckCertificate, PrintsOnlyPrintableAscii) {
    EXPECT_EQ(sc::to_printable_ascii("caf\u00e9 \u2013 \u2014 \"x\" (a) \\ ~\t"), "caf? ? ? \"x\" (a) \\ ~?");
    EXPECT_EQ(sc::page_suffix(rv::new_result_line("x", std::vector<std::uint64_t>{3, 7})), " (page 3, 7)");
    EXPECT_EQ(sc::page_suffix(rv::new_result_line("x", std::vector<std::uint64_t>{})), "");
    EXPECT_EQ(sc::page_suffix(rv::new_result_line("x")), "");
}

TEST(CheckCertificate, LinesStepByLeadingThenSizePlusThreeAndStopAtTheBottom) {
    sc::CertificatePage page;
    std::string summary;
    for (int i = 0; i < 40; ++i)
        summary += i == 0 ? "abcd" : " abcd"; // 199 characters: 16, 16 and 8 words
    // The first line steps down by the leading, 16, from 720 to 704. The wrapped lines step by the
    // size plus three, 10 + 3 = 13, giving 691 and 678.
    page.write_line(false, 10, 16, summary);
    auto lines = drawn(page);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].y, 704);
    EXPECT_EQ(lines[1].y, 691);
    EXPECT_EQ(lines[2].y, 678);
    EXPECT_EQ(lines[0].font, "F1");
    // A 120-character word at 9 points is one line.
    page.write_line(true, 9, 10, std::string(120, 'w'));
    lines = drawn(page);
    EXPECT_EQ(lines.back().text, std::string(120, 'w'));
    EXPECT_EQ(lines.back().font, "F2");
    // An overflow draws nothing of the text and leaves y; a smaller step still fits afterwards.
    page.y = 120;
    // The bottom itself is still usable: from 120 a step of 13 would reach 107 and is refused,
    // while a step of 12 lands exactly on 108 and is drawn.
    page.bottom = 108;
    page.write_line(false, 9, 13, "first");
    EXPECT_EQ(page.y, 120);
    EXPECT_TRUE(page.overflow);
    page.write_line(false, 9, 12, "second");
    EXPECT_EQ(page.y, 108);
    EXPECT_EQ(drawn(page).back().text, "second");
}

TEST(CheckCertificate, RefusesAResultThatDoesNotStateTheVerifiedVerdict) {
    auto r = result();
    // The state still matches the verified one, so the blocking flag alone has to cause the
    // refusal.
    r.blocking = true;
    EXPECT_EQ(sc::build_check_certificate(r, false, rv::CheckState::safe_to_send, "a.pdf", "c", "k").error(),
              "refusing to issue: the result to print does not state the verified verdict");
    // Here the result is untouched and the verified state differs, the other way for the two to
    // disagree.
    EXPECT_FALSE(
        sc::build_check_certificate(result(), false, rv::CheckState::needs_review, "a.pdf", "c", "k"));
}

TEST(CheckCertificate, TheFileIsSevenObjectsThatQpdfAndPopplerRead) {
    auto r = result();
    // The en dash of this line is expected as a hyphen in the finished file, although
    // to_printable_ascii alone would turn it into a question mark, as it does with the é of the
    // problem line.
    r.ocrLayer = {rv::new_result_line("Recognised text \u2013 English (built in)")};
    r.problems = {rv::new_result_line("Text caf\u00e9 remains", std::vector<std::uint64_t>{3, 7})};
    // Sixty lines are more than the page holds, which forces the overflow notice; the last of them
    // must then be absent from the text.
    for (int i = 0; i < 60; ++i)
        r.checked.push_back(rv::new_result_line("Checked area " + std::to_string(i)));
    // Parentheses and backslash delimit and escape PDF literal strings, so this name comes back
    // intact only if the writer escapes them.
    auto pdf = sc::build_check_certificate(r, false, rv::CheckState::safe_to_send, "brief (final) \\ v2.pdf",
                                           std::string(64, 'c'), "aa:bb");
    ASSERT_TRUE(pdf) << pdf.error();
    // mkdtemp replaces the X characters in place, so it needs a writable array and not a string
    // literal.
    char dir_template[] = "/tmp/kivora-certificate-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(dir_template);
    const std::string path = (dir / "c.pdf").string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the tools open it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(pdf->data()), pdf->size());
    // Echoing the exit status puts it on standard output, the only thing tool returns.
    EXPECT_EQ(tool("qpdf --check '" + path + "' >/dev/null 2>&1; echo $?"), "0\n");
    EXPECT_EQ(std::string(pdf->begin(), pdf->begin() + 8), "%PDF-1.5");
    EXPECT_EQ(tool("qpdf --show-xref '" + path + "' | grep -c '^[0-9]*/0: uncompressed'"), "7\n");
    // Skips the two heading lines of pdffonts and sorts the names, so the order of the fonts in
    // the file does not matter.
    EXPECT_EQ(tool("pdffonts '" + path + "' | tail -n +3 | awk '{print $1}' | sort"),
              "Helvetica\nHelvetica-Bold\n");
    const std::string text = tool("pdftotext -layout '" + path + "' -");
    for (const char* expected :
         {"Result: Safe to Send", "Name: brief (final) \\ v2.pdf", "Recognised text - English",
          "- Text caf? remains (page 3, 7)", "Pages: 2 (2 read) | Size: 1234 bytes",
          "More lines than fit here: the sealed check report lists them all.",
          "Produced by Kivora 5.5.0. Generated locally; nothing left this machine."})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    EXPECT_EQ(text.find("Checked area 59"), std::string::npos);
    // The overflow line and the footer sit at their fixed baselines, 104 and 72 points up (poppler measures
    // from the top, and a glyph reaches a little below its baseline).
    const std::string bbox = tool("pdftotext -bbox '" + path + "' - | grep -E '>(More|Produced)<'");
    // The baselines are 32 points apart, as are 689 and 721. The match stops at the decimal point,
    // leaving the fraction free to vary.
    EXPECT_NE(bbox.find("yMax=\"689."), std::string::npos) << bbox;
    EXPECT_NE(bbox.find("yMax=\"721."), std::string::npos) << bbox;
    std::filesystem::remove_all(dir);
}

} // namespace

} // namespace check_certificate_test
