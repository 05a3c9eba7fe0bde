// The text walk against an independent reader: documents made at test time by LibreOffice, read back by
// poppler's pdftotext. Each page's walked text must equal what pdftotext extracts (white space aside), and
// each glyph's box must lie within the box pdftotext reports for the word holding that glyph.

#include "redaction_core/content/glyph_layout.hpp"
#include "redaction_core/detect/page_fonts.hpp"
#include "redaction_core/detect/text_walk.hpp"

#include "pdftotext_oracle.hpp"

#include "platform/child_process.hpp"
#include "saprel/bounded_load.hpp"
#include "saprel/content.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/walks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace text_walk_oracle_test {

namespace {

namespace content = redaction_core::content;
namespace detect = redaction_core::detect;
namespace fs = std::filesystem;

using namespace kivora_oracle;

detect::TextWalk walk_page(const saprel::PdfDocument& doc, saprel::ObjectId page) {
    const detect::LoadedFonts fonts = detect::load_page_fonts(doc, page);
    EXPECT_FALSE(fonts.unresolved);
    const auto ids = saprel::page_content_ids(doc, page);
    const saprel::DecodedStream decoded = saprel::decode_contents_bounded(doc, ids);
    EXPECT_EQ(decoded.status, saprel::DecodeStatus::Complete);
    auto parsed = saprel::decode_content(saprel::ByteView(decoded.bytes));
    EXPECT_TRUE(parsed.has_value());
    if (!parsed) {
        return {};
    }
    EXPECT_TRUE(parsed->complete);
    return detect::walk_text_operations(parsed->content.operations, fonts.fonts, content::Matrix::identity(),
                                        detect::default_text_state());
}

class TextWalkOracle : public LibreOfficeOracle {};

// Checks every page of the file against pdftotext.
void check_against_pdftotext(const fs::path& pdf, std::size_t expected_pages) {
    const OracleDocument d = read_oracle_document(pdf);
    ASSERT_TRUE(d.doc.has_value());
    const saprel::PdfDocument* doc = &*d.doc;
    const saprel::PageList& pages = d.pages;
    const auto& words = d.words;
    ASSERT_FALSE(pages.incomplete);
    ASSERT_EQ(pages.ids.size(), expected_pages);
    ASSERT_EQ(words.size(), pages.ids.size());
    std::size_t glyphs_checked = 0;
    for (std::size_t p = 0; p < pages.ids.size(); ++p) {
        SCOPED_TRACE("page " + std::to_string(p + 1));
        const detect::TextWalk walk = walk_page(*doc, pages.ids[p]);
        const std::string number = std::to_string(p + 1);
        const std::string expected_text =
            without_space(run("pdftotext", {"-f", number, "-l", number, "-enc", "UTF-8", pdf.string(), "-"}));

        // Page text: every glyph's text in stream order.
        std::string walked;
        for (const content::TextShow& show : walk.shows) {
            for (const content::Glyph& glyph : show.glyphs) {
                if (const auto text = content::glyph_text(glyph)) {
                    walked += *text;
                }
            }
        }
        EXPECT_EQ(without_space(walked), expected_text);

        // Glyph boxes against word boxes: walk the word characters in step with the glyphs.
        std::vector<std::pair<std::string, std::size_t>> word_chars; // (code point, word index)
        for (std::size_t w = 0; w < words[p].size(); ++w) {
            for (std::string& cp : code_points(words[p][w].text)) {
                word_chars.emplace_back(std::move(cp), w);
            }
        }
        std::size_t next = 0;
        for (const content::TextShow& show : walk.shows) {
            for (const content::Glyph& glyph : show.glyphs) {
                const content::ShownGlyph* shown = glyph.shown();
                const auto text = shown != nullptr ? content::glyph_text(*shown) : std::nullopt;
                if (!text || without_space(*text).empty()) {
                    continue;
                }
                for (const std::string& cp : code_points(without_space(*text))) {
                    ASSERT_LT(next, word_chars.size()) << "more glyph text than pdftotext words";
                    ASSERT_EQ(cp, word_chars[next].first) << "glyph text out of step with the words";
                    const Word& word = words[p][word_chars[next].second];
                    // pdftotext's word height comes from the font's ascent and descent, ours from a fixed
                    // -0.3 .. 0.9 em; allow a fiftieth of an em for fonts whose metrics are tighter.
                    const double tolerance = 0.02 * std::abs(show.font_size) + 0.01;
                    EXPECT_TRUE(content::rect_within(shown->bbox, word.box, tolerance))
                        << "glyph \"" << *text << "\" box (" << shown->bbox.x0 << ", " << shown->bbox.y0
                        << ", " << shown->bbox.x1 << ", " << shown->bbox.y1 << ") outside word \""
                        << word.text << "\" (" << word.box.x0 << ", " << word.box.y0 << ", " << word.box.x1
                        << ", " << word.box.y1 << ")";
                    ++next;
                }
                ++glyphs_checked;
            }
        }
        EXPECT_EQ(next, word_chars.size()) << "pdftotext found text the walk did not";
    }
    EXPECT_GT(glyphs_checked, 100u);
}

TEST_F(TextWalkOracle, LibreOfficeDocumentMatchesPdftotext) {
    const std::string html = kLibreOfficeHtml;
    const fs::path pdf = make_pdf(html);
    ASSERT_TRUE(fs::exists(pdf));
    {
        SCOPED_TRACE("as LibreOffice wrote it");
        check_against_pdftotext(pdf, 2);
    }
    // The same document with every stream stored uncompressed (qpdf): compression must not matter.
    const fs::path plain = dir_ / "plain.pdf";
    run("qpdf", {"--stream-data=uncompress", "--object-streams=disable", pdf.string(), plain.string()});
    SCOPED_TRACE("uncompressed by qpdf");
    check_against_pdftotext(plain, 2);
}

} // namespace

} // namespace text_walk_oracle_test
