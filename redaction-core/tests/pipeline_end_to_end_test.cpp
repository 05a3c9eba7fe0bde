// run_redaction end to end on documents made at test time, judged by poppler and qpdf: no word that
// pdftotext finds in the output lies inside a region, every word outside the regions is still there at its
// box, and the output passes qpdf --check.

#include "pipeline_test_support.hpp"

#include <algorithm>
#include <cmath>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace pipeline_end_to_end_test {

namespace {

using namespace pipeline_test;
using redaction_core::content::Rect;
using kivora_oracle::Word;

// The page counts from zero. The word must equal a whole pdftotext word, attached punctuation
// included, and if it occurs twice on the page the first one is taken.
struct Target {
    std::size_t page;
    std::string word;
};

// A region over each target word as pdftotext places it, drawn a little inside the word's box so that the
// neighbouring words stay clear of it.
std::vector<engine::RegionInput> regions_over(const std::vector<std::vector<Word>>& words,
                                              const std::vector<Target>& targets) {
    // Regions come out in the order of the targets, which lets callers pair region n with target n
    // as long as none is missing.
    std::vector<engine::RegionInput> regions;
    for (const Target& target : targets) {
        const auto& page = words.at(target.page);
        const auto found = std::find_if(page.begin(), page.end(), [&](const Word& w) { return w.text == target.word; });
        // ASSERT cannot be used in a function that returns a value, so a missing word is recorded
        // as a failure and skipped. The result is then shorter than the targets, which is why
        // callers compare the sizes.
        EXPECT_NE(found, page.end()) << target.word;
        if (found == page.end()) continue;
        const Rect& b = found->box;
        // The inset is 0.3 at each side and 1 at top and bottom. A word box from 100 to 140 across
        // and 700 to 712 up gives x 100.3, y 701, width 39.4 and height 10.
        regions.push_back(region(target.page, b.x0 + 0.3, b.y0 + 1, b.x1 - b.x0 - 0.6, b.y1 - b.y0 - 2));
    }
    return regions;
}

// A region may have a negative width or height, so the corners are sorted: x 50 with width -20
// becomes 30 to 50.
Rect rect_of(const engine::RegionInput& r) {
    return Rect{std::min(r.x, r.x + r.width), std::min(r.y, r.y + r.height), std::max(r.x, r.x + r.width),
                std::max(r.y, r.y + r.height)};
}

// The oracle's verdict on one redaction.
void expect_redacted(const std::vector<std::vector<Word>>& before, const std::vector<std::vector<Word>>& after,
                     const std::vector<engine::RegionInput>& regions) {
    // Both lists are indexed by the same page number below, so a differing page count has to stop
    // the check here.
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t page = 0; page < before.size(); ++page) {
        std::vector<Rect> boxes;
        // Regions of other pages are left out, so that a box on one page excuses no lost word on
        // another.
        for (const auto& r : regions)
            if (r.page == page) boxes.push_back(rect_of(r));
        const auto inside = [&](const Rect& box) {
            return std::any_of(boxes.begin(), boxes.end(), [&](const Rect& r) { return overlaps(box, r); });
        };
        // First half of the verdict: the output is read afresh, so a word counts as surviving if
        // it overlaps a region at all, whichever step of the run left it there.
        for (const Word& word : after[page])
            EXPECT_FALSE(inside(word.box)) << "page " << page << ": \"" << word.text << "\" survives inside a region";
        // Second half: words that touched a region are exempt, and the rest must be found again.
        // Only words from before are looked up, so new text outside the regions, such as a
        // recognised layer, causes no failure.
        for (const Word& word : before[page]) {
            if (inside(word.box)) continue;
            // Text alone would let a moved word, or another copy of it, pass as kept. The left,
            // bottom-or-top and right edges must agree within half a unit, which leaves room for
            // rounding when the numbers are rewritten.
            const auto kept = std::find_if(after[page].begin(), after[page].end(), [&](const Word& w) {
                return w.text == word.text && std::abs(w.box.x0 - word.box.x0) < 0.5 &&
                       std::abs(w.box.y0 - word.box.y0) < 0.5 && std::abs(w.box.x1 - word.box.x1) < 0.5;
            });
            EXPECT_NE(kept, after[page].end()) << "page " << page << ": \"" << word.text << "\" was lost";
        }
    }
}

// Gives each test two scratch folders with separate jobs: base_ is the temporary folder handed to
// the run, files_ holds the PDFs written for qpdf and pdftotext. Keeping them apart lets a test
// demand that the run leaves base_ empty. Without the two tools there is no independent judge, so
// the tests are skipped.
class PipelineEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kivora_oracle::on_path("qpdf") || !kivora_oracle::on_path("pdftotext"))
            GTEST_SKIP() << "qpdf and pdftotext are needed";
    }

    // Runs one redaction and applies the full set of checks, from the outside by qpdf and
    // pdftotext and from the inside by the engine's own report. The removed text is expected in
    // the order the glyphs were taken out, page by page, not in the order of the targets. Any
    // finding counts as a failure, so inputs that rightly produce one need their own test body.
    void redact_and_judge(const std::string& pdf, const std::vector<Target>& targets, const std::string& removed,
                          bool draw_box) {
        const auto before = words_of(files_, "in.pdf", pdf);
        Call c;
        c.regions = regions_over(before, targets);
        // A target that was not found would otherwise leave a run with fewer regions, and the
        // later checks would judge the wrong request.
        ASSERT_EQ(c.regions.size(), targets.size());
        c.options.draw_box = draw_box;
        c.hooks.temp_base = base_.path();
        auto result = run(pdf, c);
        ASSERT_TRUE(result.has_value()) << redaction_core::engine_error_display(result.error());
        // Checked right after the run, before anything else could touch the folder: no working
        // file may stay behind.
        EXPECT_TRUE(base_.entries().empty());
        const std::string out = as_string(result->output);
        EXPECT_EQ(qpdf_check(files_, "check.pdf", out), 0);
        expect_redacted(before, words_of(files_, "out.pdf", out), c.regions);
        ASSERT_EQ(result->entries.size(), targets.size());
        std::string text;
        // A glyph may carry no text, in which case it adds nothing to the string.
        for (const auto& glyph : result->removed_glyphs)
            if (glyph.text) text += *glyph.text;
        EXPECT_EQ(text, removed);
        for (const auto& finding : result->findings) ADD_FAILURE() << finding.message;
        for (const auto& entry : result->entries) EXPECT_TRUE(entry.verification.passed) << entry.verification.detail;
        EXPECT_TRUE(result->all_passed);
    }

    ScratchFolder base_;
    ScratchFolder files_;
};

TEST_F(PipelineEndToEnd, ChosenWordsLeaveTheTextAndEverythingElseStays) {
    const std::string pdf = text_document({
        text_lines({"Alpha Bravo Secret Delta", "Echo Foxtrot Golf Hotel", "India Juliett Kilo Lima"}),
        text_lines({"Mike November Hidden Papa", "Quebec Romeo Sierra Confidential"}),
        text_lines({"Untouched page words"}),
    });
    // Juliett is named last but lies on the first page, so it comes second in the removed text.
    // The third page has no region and must come through whole.
    redact_and_judge(pdf, {{0, "Secret"}, {1, "Hidden"}, {1, "Confidential"}, {0, "Juliett"}},
                     "SecretJuliettHiddenConfidential", false);
}

TEST_F(PipelineEndToEnd, WithBoxesDrawnTheTextIsGoneAllTheSame) {
    const std::string pdf = text_document({text_lines({"Account 4111 1111 holder Jane Public", "Kept line"})});
    // The targets are named against reading order, yet the removed text starts with 4111. Its
    // neighbour 1111 is a separate word to pdftotext and has to stay.
    redact_and_judge(pdf, {{0, "Jane"}, {0, "4111"}}, "4111Jane", true);
}

// Pages 1 and 2 draw one content stream, pages 3 and 4 another. Each page redacted keeps its own copy, so
// that a region on one page never takes text from the page that shared its content: the first of a pair
// gets a new stream, the second (then the stream's only user) has it rewritten, and page 4 keeps it all.
// Every removed word is still shown by the page that shared it, which the byte search reports.
TEST_F(PipelineEndToEnd, PagesSharingAContentStreamAreRedactedEachOnItsOwn) {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [10 0 R 11 0 R 12 0 R 13 0 R] /Count 4 >>");
    b.add_object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    // Objects 10 and 11 point to stream 20, objects 12 and 13 to stream 21; this is what makes the
    // pairs share their content.
    for (int page = 10; page < 14; ++page)
        b.add_object(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R "
                           ">> >> /Contents " + std::string(page < 12 ? "20" : "21") + " 0 R >>");
    b.add_stream(20, "<< >>", text_lines({"Alpha Secret Bravo Hidden Charlie"}));
    b.add_stream(21, "<< >>", text_lines({"Delta Private Echo Foxtrot"}));
    b.end_xref_table("<< /Root 1 0 R >>");
    const std::string pdf = b.bytes();

    const auto before = words_of(files_, "in.pdf", pdf);
    Call c;
    // The first two regions hit different words of the same stream, one through each page. If the
    // pages were not separated, each page would lose both words and the check for kept words would
    // fail.
    c.regions = regions_over(before, {{0, "Secret"}, {1, "Hidden"}, {2, "Private"}});
    ASSERT_EQ(c.regions.size(), 3u);
    c.hooks.temp_base = base_.path();
    auto result = run(pdf, c);
    ASSERT_TRUE(result.has_value()) << redaction_core::engine_error_display(result.error());
    const std::string out = as_string(result->output);
    EXPECT_EQ(qpdf_check(files_, "check.pdf", out), 0);
    const auto after = words_of(files_, "out.pdf", out);
    expect_redacted(before, after, c.regions);
    // The lambda below indexes pages up to 3, so the count must hold first.
    ASSERT_EQ(after.size(), 4u);
    const auto shows = [&](std::size_t page, const std::string& word) {
        return std::any_of(after[page].begin(), after[page].end(), [&](const Word& w) { return w.text == word; });
    };
    // Pages count from zero here: the second page keeps Secret, the first keeps Hidden and the
    // fourth keeps Private.
    EXPECT_TRUE(shows(1, "Secret") && shows(0, "Hidden") && shows(3, "Private"));
    // Each word stays on the other page of its pair, away from every region: a warning says where, and the
    // regions are proven.
    ASSERT_EQ(result->entries.size(), 3u);
    for (const auto& entry : result->entries)
        EXPECT_TRUE(entry.verification.passed) << entry.verification.detail;
    // Regions and pages are numbered from one in the messages. Only the start of each is compared
    // and the order is free, so wording after the page number may change without breaking the
    // test.
    for (const char* warning : {"region 1 (page 1): the text it removed is also page text on page 2",
                                "region 2 (page 2): the text it removed is also page text on page 1",
                                "region 3 (page 3): the text it removed is also page text on page 4"})
        EXPECT_TRUE(std::any_of(result->disclosures.begin(), result->disclosures.end(),
                                [&](const std::string& d) { return d.starts_with(warning); }))
            << warning;
}

// Files every reader opens alike, written in ways PDF allows that are less common: font names in GBK bytes
// (raw and #xx-escaped), reals written "612." or "+.5", cross-reference rows of 19 bytes or ending in two
// line ends, bytes before the header (offsets count from the header, as qpdf and poppler count them), a
// trailer whose /Encrypt names no object (no encryption to qpdf and the renderers). Each is clean to qpdf
// --check and shows its words to pdftotext, and redacts like its plain twin.
TEST_F(PipelineEndToEnd, OddButValidFilesRedactLikeAnyOther) {
    // The defaults describe the plain file, and a case names just the members in which it differs,
    // so a failure points at one oddity.
    struct Odd {
        std::string name;
        std::string font_name = "F1"; // the font's resource name (raw bytes after the slash)
        std::string extra_entries{};  // more entries of the font dictionary
        std::string media_box = "[0 0 612 792]";
        std::string row_end = "\r\n"; // after "n" or "f" of each cross-reference row
        std::string junk{};           // before "%PDF-"
        std::string trailer_extra{};
    };
    // The same four bytes serve as the font's resource name and, written as #BA#DA#CC#E5, as
    // another name in the font dictionary.
    const std::string gbk = "\xba\xda\xcc\xe5";
    // A cross-reference row is 18 characters before its line end: 10 digits, a space, 5 digits, a
    // space and the letter. One line-end byte makes 19, two make 20. Object 9 in the /Encrypt case
    // is not among the five objects written.
    const Odd cases[] = {
        {.name = "plain"},
        {.name = "gbk_names",
         .font_name = gbk,
         .extra_entries = "/Family /" + gbk + ",Bold /Other /#BA#DA#CC#E5 /Spaced /A#20B"},
        {.name = "pdf_reals",
         .extra_entries = "/Reals [612. -3. +.5 007.50 -0. .5 -.5]",
         .media_box = "[0. 0 612. 792.]"},
        {.name = "rows_19_lf", .row_end = "\n"},
        {.name = "rows_19_cr", .row_end = "\r"},
        {.name = "rows_20_lf_lf", .row_end = "\n\n"},
        {.name = "leading_junk", .junk = "Mail-Header: x\r\n\x01\x02junk before the header\r\n"},
        {.name = "encrypt_names_nothing", .trailer_extra = "/Encrypt 9 0 R"},
    };
    for (const Odd& odd : cases) {
        SCOPED_TRACE(odd.name);
        // The content must select the font by the same bytes the page's resources use, or the text
        // would have no font.
        const std::string content = "BT /" + odd.font_name + " 12 Tf 72 700 Td (Alpha Secret Delta) Tj ET";
        // The position fixes the object number: entry 0 becomes object 1, the catalog, and entry 4
        // becomes object 5, the font. The references inside the bodies rely on this order. /Length
        // counts the content alone, without the line breaks around it.
        const std::vector<std::string> bodies = {
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox " + odd.media_box + " /Resources << /Font << /" +
                odd.font_name + " 5 0 R >> >> /Contents 4 0 R >>",
            "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding " +
                odd.extra_entries + " >>",
        };
        // Assembled by hand rather than with PdfBuilder, because the cases vary bytes such as row
        // ends and leading junk.
        std::string pdf = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
        std::vector<std::size_t> offsets;
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            // The offset is taken before the object is appended, so it points at the object's
            // number. The header takes 9 bytes and the line after it 6, which puts object 1 at 15.
            offsets.push_back(pdf.size());
            pdf += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
        }
        const std::size_t xref = pdf.size();
        // Six rows: the free entry for object 0, then the five objects in order.
        pdf += "xref\n0 6\n0000000000 65535 f" + odd.row_end;
        for (const std::size_t offset : offsets) {
            const std::string digits = std::to_string(offset);
            // Offsets are padded to ten digits, so 15 is written 0000000015.
            pdf += std::string(10 - digits.size(), '0') + digits + " 00000 n" + odd.row_end;
        }
        pdf += "trailer\n<< /Size 6 /Root 1 0 R " + odd.trailer_extra + " >>\nstartxref\n" +
               std::to_string(xref) + "\n%%EOF\n";
        // The junk goes in front after the offsets were computed, so they still count from the
        // header and not from the start of the file.
        pdf = odd.junk + pdf;
        // The input itself must pass first; otherwise a bad result could come from a badly built
        // file rather than from the redaction.
        ASSERT_EQ(qpdf_check(files_, "odd.pdf", pdf), 0);
        redact_and_judge(pdf, {{0, "Secret"}}, "Secret", false);
    }
}

// A page without /Contents is a blank page: a region over it (a full-page one too) removes nothing and is
// proven empty, with or without boxes drawn, and the other pages are redacted as usual.
TEST_F(PipelineEndToEnd, APageWithoutContentsIsABlankPageRedactedLikeAnyOther) {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [10 0 R 11 0 R] /Count 2 >>");
    b.add_object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    b.add_object(
        10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
            "/Contents 20 0 R >>");
    // Neither /Contents nor /Resources is present, so there is no stream for a redaction to
    // rewrite.
    b.add_object(11, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    b.add_stream(20, "<< >>", text_lines({"Alpha Secret Bravo"}));
    b.end_xref_table("<< /Root 1 0 R >>");
    const std::string pdf = b.bytes();
    const auto before = words_of(files_, "in.pdf", pdf);
    // Four runs in all, each with a fresh Call so that nothing carries over from the previous one.
    for (const bool draw_box : {false, true}) {
        for (const char* reason : {"PII", "FULL_PAGE"}) {
            SCOPED_TRACE(std::string(reason) + (draw_box ? " with boxes" : ""));
            Call c;
            c.regions = regions_over(before, {{0, "Secret"}});
            // The rectangle is the same for both reasons, so any difference in outcome comes from
            // the reason alone.
            c.regions.push_back(region(1, 100, 100, 300, 200, reason));
            c.options.draw_box = draw_box;
            c.hooks.temp_base = base_.path();
            auto result = run(pdf, c);
            ASSERT_TRUE(result.has_value()) << redaction_core::engine_error_display(result.error());
            const std::string out = as_string(result->output);
            EXPECT_EQ(qpdf_check(files_, "check.pdf", out), 0);
            expect_redacted(before, words_of(files_, "out.pdf", out), c.regions);
            // The region on the blank page gets an entry of its own, although it removed nothing.
            ASSERT_EQ(result->entries.size(), 2u);
            for (const auto& entry : result->entries)
                EXPECT_TRUE(entry.verification.passed) << entry.verification.detail;
            for (const auto& finding : result->findings)
                ADD_FAILURE() << finding.message;
            EXPECT_TRUE(result->all_passed);
        }
    }
}

TEST_F(PipelineEndToEnd, AnImageAFormAndAFieldUnderRegionsAreRedactedEachTheirWay) {
    // One byte per pixel, 64 x 64 = 4096 bytes, matching the 8-bit gray image below. The values
    // run from 200 to 249.
    std::string pixels;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) pixels.push_back(static_cast<char>(200 + (x + y) % 50));
    kivora_testing::PdfBuilder b;
    // The field is listed both in the form here and in the page's /Annots, so its removal has to
    // reach both places.
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [8 0 R] >> >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> "
                    "/XObject << /Im1 6 0 R /Fm1 7 0 R >> >> /Contents 4 0 R /Annots [8 0 R] >>");
    // The matrices place the image at 72 to 172 across and 500 to 600 up, and move the form's
    // origin to 72, 400. The regions below are chosen from these numbers.
    b.add_stream(4, "<< >>",
                 "BT /F1 12 Tf 72 700 Td (Alpha Secret Omega) Tj ET q 100 0 0 100 72 500 cm /Im1 Do Q "
                 "q 1 0 0 1 72 400 cm /Fm1 Do Q");
    b.add_object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    b.add_stream(6, "<< /Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceGray "
                    "/BitsPerComponent 8 >>",
                 pixels, {.deflate = true});
    b.add_stream(7, "<< /Type /XObject /Subtype /Form /BBox [0 0 200 20] /Resources << /Font << /F1 5 0 R >> >> >>",
                 "BT /F1 12 Tf 0 4 Td (FormWords) Tj ET");
    // FieldWords is stored twice: as the field's value in /V and as drawn text in the appearance
    // stream, object 9.
    b.add_object(8, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (FieldWords) /Rect [72 300 272 320] "
                    "/P 3 0 R /AP << /N 9 0 R >> >>");
    b.add_stream(9, "<< /Type /XObject /Subtype /Form /BBox [0 0 200 20] /Resources << /Font << /F1 5 0 R >> >> >>",
                 "/Tx BMC BT /F1 12 Tf 2 5 Td (FieldWords) Tj ET EMC");
    b.end_xref_table("<< /Root 1 0 R >>");

    Call c;
    // In order: the word Secret, a 30 x 30 patch inside the image, the form's text, and part of
    // the field. The last covers 80 to 130 of a widget reaching from 72 to 272, and touching it is
    // enough to remove the whole annotation.
    c.regions = {region(0, 108, 697, 31, 10), region(0, 100, 520, 30, 30), region(0, 70, 398, 90, 16),
                 region(0, 80, 302, 50, 16)};
    c.hooks.temp_base = base_.path();
    auto result = run(b.bytes(), c);
    ASSERT_TRUE(result.has_value()) << redaction_core::engine_error_display(result.error());
    for (const auto& finding : result->findings) ADD_FAILURE() << finding.message;
    for (const auto& entry : result->entries) EXPECT_TRUE(entry.verification.passed) << entry.verification.detail;
    EXPECT_TRUE(result->all_passed);
    const std::string out = as_string(result->output);
    EXPECT_EQ(qpdf_check(files_, "check.pdf", out), 0);
    const auto words = words_of(files_, "out.pdf", out);
    ASSERT_EQ(words.size(), 1U);
    std::vector<std::string> texts;
    for (const auto& w : words[0]) texts.push_back(w.text);
    // The form's words and the field's words must be gone along with Secret, which leaves the two
    // outer words of the line.
    EXPECT_EQ(texts, (std::vector<std::string>{"Alpha", "Omega"}));
    // The whole list is compared, so the image and the form must add no disclosure of their own.
    EXPECT_EQ(result->disclosures,
              (std::vector<std::string>{
                  "removed 1 annotation(s) that met a redaction region (their content is drawn from the annotation, "
                  "not the page), including 1 form field(s): a removed field is removed everywhere it appears, with "
                  "its value, and so are fields grouped under a parent that holds the value"}));
    std::string removed;
    for (const auto& glyph : result->removed_glyphs)
        if (glyph.text) removed += *glyph.text;
    // The removed field's value counts as removed text, ahead of the page's glyphs.
    EXPECT_EQ(removed, "FieldWordsSecretFormWords");
    // The raw bytes are searched as well, because a value left behind in /V need not appear among
    // the words pdftotext reports.
    EXPECT_EQ(out.find("FieldWords"), std::string::npos);
}

TEST_F(PipelineEndToEnd, ALabelAndARecognisedTextLayerAreDrawnAndVerified) {
    const std::string pdf = text_document({text_lines({"Alpha Secret Omega"}), text_lines({"Second page"})});
    const auto before = words_of(files_, "in.pdf", pdf);
    Call c;
    c.regions = regions_over(before, {{0, "Secret"}});
    ASSERT_EQ(c.regions.size(), 1U);
    // The label is drawn over the redacted place, so XX is the one word allowed to overlap the
    // region further down.
    c.labels = {{"XX", 0, true}};
    engine::OcrLayerInput layer;
    layer.asserted = {"tesseract", "5.3.0", "eng", 60, 2.0, std::string(64, 'a'), {}};
    // The first page brings one recognised word, placed away from the region; the second brings no
    // word list but is still declared, which is why two declared pages are expected below.
    layer.pages = {{0, true, std::vector<engine::OcrLayerWordInput>{{"Scanned", 300, 400, 60, 12}}, std::nullopt, false},
                   {1, false, std::nullopt, 0, false}};
    c.ocr = layer;
    c.hooks.temp_base = base_.path();
    auto result = run(pdf, c);
    ASSERT_TRUE(result.has_value()) << redaction_core::engine_error_display(result.error());
    for (const auto& finding : result->findings) ADD_FAILURE() << finding.message;
    for (const auto& entry : result->entries) EXPECT_TRUE(entry.verification.passed) << entry.verification.detail;
    EXPECT_TRUE(result->all_passed);
    EXPECT_EQ(result->labels_applied, 1U);
    ASSERT_EQ(result->placed_labels.size(), 1U);
    EXPECT_EQ(result->placed_labels[0].text, "XX");
    EXPECT_EQ(result->ocr_words_drawn, 1U);
    ASSERT_TRUE(result->ocr_layer.has_value());
    EXPECT_EQ(result->ocr_layer->engine, "tesseract");
    ASSERT_EQ(result->ocr_layer->declared.size(), 2U);
    EXPECT_EQ(result->ocr_layer->declared[0].words, 1U);

    const std::string out = as_string(result->output);
    EXPECT_EQ(qpdf_check(files_, "check.pdf", out), 0);
    const auto after = words_of(files_, "out.pdf", out);
    ASSERT_EQ(after.size(), 2U);
    // From here on this name hides the region() helper, so the rest of the test cannot call it.
    const Rect region = rect_of(c.regions[0]);
    std::vector<std::string> texts;
    for (const Word& word : after[0]) {
        texts.push_back(word.text);
        if (word.text != "XX") {
            EXPECT_FALSE(overlaps(word.box, region)) << word.text;
        }
    }
    // Sorted because the order in which pdftotext reports the page's words, the label and the
    // recognised layer is not what is tested.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"Alpha", "Omega", "Scanned", "XX"}));

    // A word recognised on the redaction bar is no word of the page: the output is written and verified
    // without it, and readers find nothing inside the region.
    layer.pages[0].words = std::vector<engine::OcrLayerWordInput>{
        {"Leak", c.regions[0].x + 1, c.regions[0].y + 1, 10, 5}, {"Scanned", 300, 400, 60, 12}};
    c.ocr = layer;
    auto bar = run(pdf, c);
    ASSERT_TRUE(bar.has_value()) << redaction_core::engine_error_display(bar.error());
    EXPECT_TRUE(bar->all_passed);
    // Two words were supplied and one is drawn: Leak is dropped without failing the run.
    EXPECT_EQ(bar->ocr_words_drawn, 1U);
    const std::string bar_out = as_string(bar->output);
    EXPECT_EQ(qpdf_check(files_, "bar.pdf", bar_out), 0);
    const auto bar_words = words_of(files_, "bar.pdf", bar_out);
    ASSERT_EQ(bar_words.size(), 2U);
    // The output is read back as well, since the count alone would not show which of the two words
    // was left out.
    for (const Word& word : bar_words[0]) {
        EXPECT_NE(word.text, "Leak");
        if (word.text != "XX") {
            EXPECT_FALSE(overlaps(word.box, region)) << word.text;
        }
    }
}

// A separate fixture because the LibreOffice oracle supplies make_pdf; the scratch folders are
// therefore local to the test.
class PipelineLibreOffice : public kivora_oracle::LibreOfficeOracle {};

TEST_F(PipelineLibreOffice, EmbeddedFontsAcrossTwoPages) {
    // The PDF is produced by LibreOffice, so its fonts and content streams are not shaped by the
    // builders used in the tests above.
    const fs::path source = make_pdf(kivora_oracle::kLibreOfficeHtml);
    std::ifstream in(source, std::ios::binary);
    const std::string pdf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(pdf.empty());
    ScratchFolder base;
    ScratchFolder files;
    const auto before = words_of(files, "in.pdf", pdf);
    // The targets name pages 0 and 1, so both must exist before the regions are built.
    ASSERT_EQ(before.size(), 2U);
    Call c;
    // Commas and full stops belong to the words as pdftotext splits them, so they are part of the
    // targets. Zürich adds a letter outside ASCII, and fjord. returns to the first page after a
    // target on the second.
    c.regions = regions_over(before, {{0, "4111-1111-1111-1111,"}, {0, "Zürich"}, {1, "large"}, {0, "fjord."}});
    c.hooks.temp_base = base.path();
    auto result = run(pdf, c);
    ASSERT_TRUE(result.has_value()) << redaction_core::engine_error_display(result.error());
    const std::string out = as_string(result->output);
    EXPECT_EQ(qpdf_check(files, "check.pdf", out), 0);
    // Judged by position like the built files: the words around the four targets must keep their
    // places, even with embedded fonts.
    expect_redacted(before, words_of(files, "out.pdf", out), c.regions);
    EXPECT_TRUE(base.entries().empty());
    for (const auto& finding : result->findings) ADD_FAILURE() << finding.message;
    for (const auto& entry : result->entries) EXPECT_TRUE(entry.verification.passed) << entry.verification.detail;
    EXPECT_TRUE(result->all_passed);
}

} // namespace

} // namespace pipeline_end_to_end_test
