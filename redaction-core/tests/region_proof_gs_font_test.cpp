// The region proof and the content rewriter read a graphics-state dictionary's /Font the same way: on pages
// whose text takes its font and size from `gs`, the glyphs the proof sees inside a region (placed on the
// word by pdftotext -bbox) are exactly the glyphs the rewrite removes, and the proof finds none there in
// the rewritten page. A /Font that renderers may read differently is refused by the proof and listed by
// the rewrite.

#include "rewrite_pdf_support.hpp"

#include "redaction_core/inspect/page_geometry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace region_proof_gs_font_test {

namespace {

using GsFontProofMarks = std::expected<std::vector<redaction_core::inspect::GeomMark>,
                                       redaction_core::inspect::GeomError>;

GsFontProofMarks gs_font_proof_marks(const std::string& pdf) {
    auto doc = saprel::load_pdf_bounded(pdf);
    EXPECT_TRUE(doc.has_value());
    if (!doc) return std::unexpected(redaction_core::inspect::GeomError::malformed("did not load"));
    const saprel::ObjectId page = saprel::page_ids_with_fallback(*doc).ids.front();
    return redaction_core::inspect::verify_page_content(*doc, page, saprel::page_content_ids(*doc, page));
}

// The glyph marks that meet the region.
std::size_t gs_font_glyphs_in(const std::vector<redaction_core::inspect::GeomMark>& marks,
                              const rewrite_pdf::Rect& region) {
    return static_cast<std::size_t>(std::count_if(marks.begin(), marks.end(), [&](const auto& m) {
        return m.mark_class == redaction_core::inspect::MarkClass::ShownGlyph &&
               redaction_core::content::rects_intersect(m.bbox, region);
    }));
}

TEST(RegionProofGsFont, ProofAndRewriteSeeTheFontAGraphicsStateSelects) {
    struct GsFontProofCase {
        std::string name;
        std::string content;
        bool readable = true;
    };
    const std::string line = " 72 700 Td (Alpha SECRET Bravo) Tj ET";
    const std::vector<GsFontProofCase> cases = {
        {"font and size from gs", "BT /GS1 gs" + line},
        {"gs after Tf replaces font and size", "BT /F1 6 Tf /GS2 gs" + line},
        {"Q restores the font gs set before q", "BT /GS1 gs q /GS2 gs Q" + line},
        {"a direct font dictionary", "BT /GSD gs" + line, false},
    };
    const std::string resources =
        "/ExtGState << /GS1 << /Font [4 0 R 12] >> /GS2 << /Font [6 0 R 30] >> "
        "/GSD << /Font [<< /Type /Font /Subtype /Type1 /BaseFont /Courier >> 12] >> >>";
    const std::vector<std::string> objects = {"<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"};
    for (const GsFontProofCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pdf = rewrite_pdf::page_pdf(c.content, resources, objects);
        rewrite_pdf::ScratchDir dir;
        ASSERT_FALSE(dir.path().empty());
        // poppler draws no text in a font given by a direct dictionary: the region is placed by hand.
        const rewrite_pdf::Rect region =
            c.readable ? rewrite_pdf::region_over(rewrite_pdf::words_of(dir.file("before.pdf", pdf)), "SECRET")
                       : rewrite_pdf::Rect{100, 690, 140, 720};
        const GsFontProofMarks before = gs_font_proof_marks(pdf);
        const rewrite_pdf::Rewritten rewritten = rewrite_pdf::rewrite_first_page(pdf, {region});
        ASSERT_FALSE(rewritten.pdf.empty());
        if (!c.readable) {
            EXPECT_FALSE(before.has_value());
            EXPECT_FALSE(rewritten.output.kept_under_region.empty());
            continue;
        }
        ASSERT_TRUE(before.has_value()) << before.error().text();
        EXPECT_TRUE(rewritten.output.kept_under_region.empty());
        EXPECT_GE(rewritten.output.removed_glyphs.size(), 6u);
        EXPECT_EQ(gs_font_glyphs_in(*before, region), rewritten.output.removed_glyphs.size());
        const GsFontProofMarks after = gs_font_proof_marks(rewritten.pdf);
        ASSERT_TRUE(after.has_value()) << after.error().text();
        EXPECT_EQ(gs_font_glyphs_in(*after, region), 0u);
        // pdftotext agrees: the word is gone, the others stay.
        std::string text;
        for (const rewrite_pdf::Word& w : rewrite_pdf::words_of(dir.file("after.pdf", rewritten.pdf)))
            text += w.text + " ";
        EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
        EXPECT_NE(text.find("Alpha"), std::string::npos) << text;
        EXPECT_NE(text.find("Bravo"), std::string::npos) << text;
    }
}

} // namespace

} // namespace region_proof_gs_font_test
