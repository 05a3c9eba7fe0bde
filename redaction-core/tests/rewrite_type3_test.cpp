// Type 3 shows under regions, judged by poppler and MuPDF: a glyph is what its procedure paints, wherever
// that is (beyond /FontBBox, below the baseline through /FontMatrix, an image's unit square), so its
// removal box must cover that paint; a show whose procedures' paint cannot be traced is listed; a show whose
// traced paint meets no region is neither listed nor changed.

#include "rewrite_pdf_support.hpp"

#include "testing/pdf_builder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace rewrite_type3_test {

namespace {

// A page whose /T3 is a Type 3 font with glyph procedures /a (code 97) and /b (code 98), each 1000 units
// wide. Text at size 20: 1 em is 20 points.
std::string type3_rewrite_page(const std::string& content, const std::string& proc_a, const std::string& proc_b,
                               const std::string& font_matrix = "[0.001 0 0 0.001 0 0]",
                               const std::string& font_bbox = "[0 0 1000 1000]") {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                    "/Resources << /Font << /T3 4 0 R /F1 8 0 R >> >> /Contents 5 0 R >>");
    b.add_object(4, "<< /Type /Font /Subtype /Type3 /FontBBox " + font_bbox + " /FontMatrix " + font_matrix +
                        " /CharProcs << /a 6 0 R /b 7 0 R >> /Encoding << /Type /Encoding /Differences [97 /a /b] "
                        ">> /FirstChar 97 /LastChar 98 /Widths [1000 1000] /Resources << /Font << /F1 8 0 R >> "
                        ">> >>");
    b.add_stream(5, "<< >>", content);
    b.add_stream(6, "<< >>", proc_a);
    b.add_stream(7, "<< >>", proc_b);
    b.add_object(8, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.end_xref_table("<< /Root 1 0 R >>");
    return b.bytes();
}

// Pixels that differ between two drawings away from the region (grown by a point).
int type3_rewrite_changes_outside(const rewrite_pdf::Gray& before, const rewrite_pdf::Gray& after,
                                  const rewrite_pdf::Rect& region) {
    int changed = 0;
    for (int y = 0; y < std::min(before.height, after.height); ++y) {
        for (int x = 0; x < std::min(before.width, after.width); ++x) {
            if (redaction_core::content::rects_intersect(rewrite_pdf::pixel_box(x, y),
                                                         rewrite_pdf::outset(region, 1.0)))
                continue;
            changed += before.at(x, y) != after.at(x, y) ? 1 : 0;
        }
    }
    return changed;
}

TEST(RewriteType3, GlyphsAreRemovedWhereTheirProceduresPaintAndListedWhenThatIsUnknown) {
    struct Type3RewriteCase {
        std::string name;
        std::string proc_a;
        rewrite_pdf::Rect region;
        bool listed = false;
        std::string font_matrix = "[0.001 0 0 0.001 0 0]";
        std::string content = "BT /T3 20 Tf 100 600 Td (bab) Tj ET\nBT /T3 20 Tf 100 300 Td (aaa) Tj ET";
    };
    const std::string square = "1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f";
    // The second `a` of the lower line spans x 120..140, y 300..320.
    const std::vector<Type3RewriteCase> cases = {
        {"filled square under the region", square, {122, 302, 138, 318}},
        {"region away from every glyph", square, {300, 450, 340, 480}},
        // /FontBBox says one em; the procedure also paints five em above (d0: no cache, no clip).
        {"paint far outside /FontBBox", "1000 0 d0 0 0 1000 1000 re f 0 5000 1000 1000 re f", {122, 402, 138, 418}},
        // A flipped /FontMatrix puts the glyph below the baseline.
        {"flipped font matrix", square, {122, 282, 138, 298}, false, "[0.001 0 0 -0.001 0 0]"},
        // A thick stroke with its own width reaches past the path.
        {"stroke with its own width", "1000 0 d0 300 w 0 J 500 0 m 500 1000 l S", {124, 302, 136, 318}},
        // A bitmap glyph: an inline image mask over the em.
        {"inline image", "1000 0 0 0 1000 1000 d1 q 1000 0 0 1000 0 0 cm BI /W 8 /H 8 /BPC 1 /IM true ID "
                         "\x01\x01\x01\x01\x01\x01\x01\x01\nEI Q",
         {122, 302, 138, 318}},
        // Not known: a stroke in the line width of the page, a procedure that shows text, a shading.
        {"stroke with the inherited line width", "1000 0 d0 0 0 m 1000 1000 l S", {300, 450, 340, 480}, true},
        {"text inside the procedure", "1000 0 d0 BT /F1 1000 Tf (x) Tj ET", {300, 450, 340, 480}, true},
        // Renderers advance along the matrix's first row; a sloped one moves the pen up.
        {"sloped font matrix", square, {300, 450, 340, 480}, true, "[0.001 0.001 0 0.001 0 0]"},
    };
    for (const Type3RewriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string proc_b = "1000 0 0 0 1000 1000 d1 100 100 800 800 re f";
        const std::string pdf = type3_rewrite_page(c.content, c.proc_a, proc_b, c.font_matrix);
        rewrite_pdf::ScratchDir dir;
        ASSERT_FALSE(dir.path().empty());
        const rewrite_pdf::Gray before = rewrite_pdf::render(dir, "before", pdf);
        const rewrite_pdf::Gray before_mupdf = rewrite_pdf::render_mupdf(dir, "before", pdf);
        const rewrite_pdf::Rewritten rewritten = rewrite_pdf::rewrite_first_page(pdf, {c.region});
        ASSERT_FALSE(rewritten.pdf.empty());
        const auto& kept = rewritten.output.kept_under_region;
        if (c.listed) {
            ASSERT_FALSE(kept.empty());
            EXPECT_TRUE(std::all_of(kept.begin(), kept.end(), [](const redaction_core::content::KeptOperation& k) {
                return k.reason == redaction_core::content::KeptReason::Type3TextShow;
            }));
            continue;
        }
        EXPECT_TRUE(kept.empty()) << redaction_core::content::kept_reason_name(kept.empty() ? redaction_core::content::KeptReason::Type3TextShow : kept.front().reason);
        const rewrite_pdf::Gray after = rewrite_pdf::render(dir, "after", rewritten.pdf);
        const rewrite_pdf::Gray after_mupdf = rewrite_pdf::render_mupdf(dir, "after", rewritten.pdf);
        const bool inked_before = rewrite_pdf::ink_in_region(before, c.region) > 0 ||
                                  rewrite_pdf::ink_in_region(before_mupdf, c.region) > 0;
        // Every region but the one away from the glyphs holds ink to begin with.
        EXPECT_EQ(inked_before, c.name != "region away from every glyph");
        EXPECT_EQ(inked_before, rewritten.output.changed);
        EXPECT_EQ(rewrite_pdf::ink_in_region(after, c.region), 0) << "poppler draws inside";
        EXPECT_EQ(rewrite_pdf::ink_in_region(after_mupdf, c.region), 0) << "MuPDF draws inside";
        // Removing a glyph takes all of its paint (on the lower line, up to the far paint); nothing else
        // moves or goes.
        const rewrite_pdf::Rect touched = rewritten.output.changed
                                              ? redaction_core::content::rect_hull(c.region, {100, 250, 160, 420})
                                              : c.region;
        EXPECT_EQ(type3_rewrite_changes_outside(before, after, touched), 0);
        EXPECT_EQ(type3_rewrite_changes_outside(before_mupdf, after_mupdf, touched), 0);
    }
}

} // namespace

} // namespace rewrite_type3_test
