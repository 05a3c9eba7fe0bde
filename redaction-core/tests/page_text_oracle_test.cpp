// The flattened page text, forms included, against an independent reader: poppler's pdftotext. For
// documents made at test time (LibreOffice, and a page that draws most of its text through nested Form
// XObjects), each page's haystack must equal `pdftotext -raw` of the page (white space aside), and the box
// of every byte must lie within the box pdftotext gives the word holding it.

#include "redaction_core/detect/page_text.hpp"

#include "pdftotext_oracle.hpp"

#include "saprel/bounded_load.hpp"
#include "saprel/walks.hpp"
#include "testing/pdf_builder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace page_text_oracle_test {

namespace {

namespace detect = redaction_core::detect;
using namespace kivora_oracle;

bool is_space_byte(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f';
}

// Checks every page of the file; `runs` receives the number of form runs seen.
void check_page_text(const fs::path& pdf, std::size_t expected_pages, std::size_t& runs) {
    const OracleDocument d = read_oracle_document(pdf);
    ASSERT_TRUE(d.doc.has_value());
    const saprel::PageList& pages = d.pages;
    const auto& words = d.words;
    EXPECT_FALSE(pages.incomplete);
    EXPECT_EQ(pages.ids.size(), expected_pages);
    EXPECT_EQ(words.size(), pages.ids.size());
    runs = 0;
    std::size_t checked = 0;
    for (std::size_t p = 0; p < pages.ids.size() && p < words.size(); ++p) {
        SCOPED_TRACE("page " + std::to_string(p + 1));
        const detect::PageText text = detect::read_page_text(*d.doc, pages.ids[p]);
        EXPECT_TRUE(text.content_complete);
        EXPECT_FALSE(text.text_incomplete);
        EXPECT_FALSE(text.structure_incomplete);
        runs += text.form_runs;
        const detect::Haystack& h = text.haystack;
        ASSERT_EQ(h.boxes.size(), h.text.size());
        const std::string number = std::to_string(p + 1);
        EXPECT_EQ(without_space(h.text),
                  without_space(run("pdftotext", {"-raw", "-f", number, "-l", number, "-enc", "UTF-8",
                                                  pdf.string(), "-"})));

        // Every byte that is not white space, character by character, in step with the words' characters.
        std::vector<std::pair<std::string, std::size_t>> word_chars; // (code point, word index)
        for (std::size_t w = 0; w < words[p].size(); ++w) {
            for (std::string& cp : code_points(words[p][w].text)) {
                word_chars.emplace_back(std::move(cp), w);
            }
        }
        std::size_t next = 0;
        for (std::size_t i = 0; i < h.text.size();) {
            const std::string cp = code_points(std::string_view(h.text).substr(i)).front();
            const std::size_t at = i;
            i += cp.size();
            if (cp.size() == 1 && is_space_byte(cp[0])) {
                continue;
            }
            ASSERT_LT(next, word_chars.size()) << "more page text than pdftotext words";
            ASSERT_EQ(cp, word_chars[next].first) << "page text out of step with the words at byte " << at;
            const Word& word = words[p][word_chars[next].second];
            // Our glyph boxes span 1.2 em (from -0.3 to 0.9); pdftotext's word height comes from the font's
            // ascent and descent: allow a fiftieth of an em.
            const double em = std::abs(h.boxes[at].y1 - h.boxes[at].y0) / 1.2;
            for (std::size_t b = at; b < i; ++b) {
                const content::Rect& box = h.boxes[b];
                EXPECT_TRUE(content::rect_within(box, word.box, 0.02 * em + 0.01))
                    << "\"" << cp << "\" box (" << box.x0 << ", " << box.y0 << ", " << box.x1 << ", "
                    << box.y1 << ") outside word \"" << word.text << "\" (" << word.box.x0 << ", "
                    << word.box.y0 << ", " << word.box.x1 << ", " << word.box.y1 << ")";
            }
            ++next;
            ++checked;
        }
        EXPECT_EQ(next, word_chars.size()) << "pdftotext found text the page text lacks";
    }
    EXPECT_GT(checked, 30u);
}

class PageTextOracle : public LibreOfficeOracle {};

TEST_F(PageTextOracle, LibreOfficeDocumentMatchesPdftotext) {
    const fs::path pdf = make_pdf(kLibreOfficeHtml);
    ASSERT_TRUE(fs::exists(pdf));
    std::size_t runs = 0;
    check_page_text(pdf, 2, runs);
    EXPECT_EQ(runs, 0u);
}

// A page whose header is its own text and whose body is drawn through forms: one placed twice, each
// placing a scaled form that places a shifted one (three deep), with text at every level.
std::string nested_forms_pdf() {
    const std::string font = "/Font << /F1 5 0 R >>";
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << " +
                        font + " /XObject << /Fm1 6 0 R >> >> >>");
    b.add_stream(4, "<< >>",
                 "BT /F1 12 Tf 72 740 Td (Running header of the filing) Tj ET\n"
                 "q 1 0 0 1 72 520 cm /Fm1 Do Q\n"
                 "q 1 0 0 1 72 220 cm /Fm1 Do Q\n"
                 "BT /F1 12 Tf 72 60 Td (Page 1 of 1) Tj ET\n",
                 {.deflate = true});
    // A font outside the standard 14, so that poppler takes its widths and its descriptor's ascent and
    // descent, which match the -0.3 .. 0.9 em of our glyph boxes.
    std::string widths;
    for (int c = 32; c <= 126; ++c) {
        widths += std::to_string(400 + (c * 37) % 300) + " ";
    }
    b.add_object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /KivoraTestSans /Encoding /WinAnsiEncoding "
                    "/FirstChar 32 /LastChar 126 /Widths [" +
                        widths + "] /FontDescriptor 9 0 R >>");
    b.add_object(
        9, "<< /Type /FontDescriptor /FontName /KivoraTestSans /Flags 32 /FontBBox [-166 -300 1000 900] "
           "/ItalicAngle 0 /Ascent 900 /Descent -300 /CapHeight 718 /StemV 88 >>");
    b.add_stream(
        6,
        "<< /Type /XObject /Subtype /Form /BBox [0 0 500 200] /Resources << " + font +
            " /XObject << /Fm2 7 0 R >> >> >>",
        "BT /F1 11 Tf 0 160 Td (Plaintiff Jane Roe, account 4111-1111) Tj 0 -14 Td (second line of the "
        "outer form) Tj ET\nq 1 0 0 1 0 60 cm /Fm2 Do Q\n",
        {.deflate = true});
    b.add_stream(
        7,
        "<< /Type /XObject /Subtype /Form /BBox [0 0 300 100] /Matrix [1.5 0 0 1.5 0 0] /Resources << " +
            font + " /XObject << /Fm3 8 0 R >> >> >>",
        "BT /F1 10 Tf 0 20 Td [(Nested) -250 (form text)] TJ ET /Fm3 Do\n");
    b.add_stream(8, "<< /Type /XObject /Subtype /Form /BBox [0 0 300 100] /Matrix [1 0 0 1 0 -10] >>",
                 "BT /F1 9 Tf 0 0 Td (Innermost words) Tj ET\n");
    b.end_xref_table("<< /Root 1 0 R >>");
    return b.bytes();
}

TEST_F(PageTextOracle, NestedFormsMatchPdftotext) {
    const fs::path pdf = dir_ / "forms.pdf";
    std::ofstream(pdf, std::ios::binary) << nested_forms_pdf();
    run("qpdf", {"--check", pdf.string()});
    std::size_t runs = 0;
    check_page_text(pdf, 1, runs);
    EXPECT_EQ(runs, 8u); // two shows in Fm1, one in Fm2, one in Fm3, placed twice
}

} // namespace

} // namespace page_text_oracle_test
