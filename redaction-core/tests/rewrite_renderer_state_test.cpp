// Hostile pages on which what renderers draw depends on state a careless model skips: a font selected by
// a graphics-state dictionary, a form XObject placed near a region, and a glyph overhanging its advance
// in a font known only by its /FontBBox. poppler and MuPDF both judge: after the rewrite, either neither
// draws inside the region, or the operation that draws there is listed in `kept_under_region`.

#include "rewrite_pdf_support.hpp"

#include "redaction_core/inspect/page_geometry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace rewrite_renderer_state_test {

using namespace rewrite_pdf;

namespace {

bool listed_for(const content::RewriteOutput& out, content::KeptReason reason) {
    return std::any_of(out.kept_under_region.begin(), out.kept_under_region.end(),
                       [&](const content::KeptOperation& k) { return k.reason == reason; });
}

std::string removed_text(const content::RewriteOutput& out) {
    std::string text;
    for (const content::RemovedGlyph& g : out.removed_glyphs) {
        text += g.text.value_or("?");
    }
    return text;
}

// `gs` with /Font [font size] sets the font and size as Tf does, in poppler and MuPDF: the glyphs it
// places inside the region are removed, nothing is listed, and neither renderer draws there afterwards.
TEST(RewriteRendererState, GraphicsStateFontsAreApplied) {
    struct Case {
        std::string name;
        std::string content;
        Rect region;
        std::string removed;
    };
    const std::string gs48 = "<< /Type /ExtGState /Font [4 0 R 48] >>";
    const std::vector<Case> cases = {
        {"after a Tf", "BT /F1 12 Tf /GF gs 72 650 Td (SECRET) Tj ET", Rect{150, 645, 250, 690}, "CRET"},
        {"without any Tf", "/GF gs BT 72 650 Td (SECRET) Tj ET", Rect{150, 645, 250, 690}, "CRET"},
        {"inside q, then shown after Q", "BT /F1 12 Tf 72 650 Td q /GF gs Q (SECRET) Tj ET",
         Rect{72, 645, 120, 662}, "SECRET"},
        {"overridden by a later Tf", "BT /GF gs /F1 12 Tf 72 650 Td (SECRET) Tj ET", Rect{72, 645, 120, 662},
         "SECRET"},
        {"selected again after Tf", "BT /GF gs /F1 12 Tf /GF gs 72 650 Td (SECRET) Tj ET",
         Rect{150, 645, 250, 690}, "CRET"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pdf = page_pdf(c.content, "/ExtGState << /GF 6 0 R >>", {gs48});
        const Rewritten rewritten = check_ink_removed_by_both(pdf, c.region);
        EXPECT_TRUE(rewritten.output.kept_under_region.empty());
        EXPECT_EQ(removed_text(rewritten.output), c.removed);
    }
}

// The text outside the region stays where both renderers drew it.
TEST(RewriteRendererState, GraphicsStateFontRemovalKeepsOtherWords) {
    check_text_removal(page_pdf("/GF gs BT 72 650 Td (Alpha SECRET Bravo) Tj ET BT /F1 12 Tf 72 500 Td (KEEP) Tj ET",
                                "/ExtGState << /GF 6 0 R >>", {"<< /Type /ExtGState /Font [4 0 R 30] >>"}),
                       {"SECRET"});
}

// A /Font entry that renderers may read differently (a direct font dictionary, no size, a size that is
// no number, a name instead of a font): what follows is listed.
TEST(RewriteRendererState, UnreadableGraphicsStateFontsAreListed) {
    const std::vector<std::string> entries = {
        "[<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >> 48]",
        "[4 0 R]",
        "[4 0 R /Large]",
        "[/F1 48]",
        "[4 0 R 48 0]",
    };
    for (const std::string& entry : entries) {
        SCOPED_TRACE(entry);
        const std::string pdf = page_pdf("BT /F1 12 Tf /GB gs 72 650 Td (SECRET) Tj ET",
                                         "/ExtGState << /GB 6 0 R >>", {"<< /Type /ExtGState /Font " + entry + " >>"});
        const Rewritten rewritten = check_ink_removed_by_both(pdf, Rect{72, 645, 250, 690});
        EXPECT_TRUE(listed_for(rewritten.output, content::KeptReason::AfterUncertainResource));
    }
}

// The form of the cases below: /BBox [0 0 300 100], moved by /Matrix to (30, 300), drawn at twice its
// size, so its "SECRET" at (10, 20) lands at (80, 640) in 24-point type.
const std::string kFormPlacement = "q 2 0 0 2 0 0 cm /Fm Do Q";
const Rect kFormSecret{80, 635, 180, 665};

std::string form(const std::string& extra, const std::string& content) {
    return "<< /Type /XObject /Subtype /Form /BBox [0 0 300 100] /Matrix [1 0 0 1 30 300] " + extra +
           " >>stream:" + content;
}

// A form placed on the page draws inside the region. The page rewrite does not rewrite forms: it lists
// the Do (before, a form's placement was skipped as the caller's business, and kept silently).
TEST(RewriteRendererState, FormsDrawingInsideARegionAreListed) {
    struct Case {
        std::string name;
        std::string pdf;
    };
    const std::string secret = "BT /F1 12 Tf 10 20 Td (SECRET) Tj ET";
    const std::vector<Case> cases = {
        {"own resources", page_pdf(kFormPlacement, "/XObject << /Fm 6 0 R >>",
                                   {form("/Resources << /Font << /F1 4 0 R >> >>", secret)})},
        {"the page's resources", page_pdf(kFormPlacement, "/XObject << /Fm 6 0 R >>", {form("", secret)})},
        {"a path", page_pdf(kFormPlacement, "/XObject << /Fm 6 0 R >>", {form("", "0 g 20 20 40 10 re f")})},
        {"a nested form",
         page_pdf(kFormPlacement, "/XObject << /Fm 6 0 R >>",
                  {form("/Resources << /XObject << /In 7 0 R >> >>", "/In Do"),
                   "<< /Type /XObject /Subtype /Form /BBox [0 0 300 100] /Resources << /Font << /F1 4 0 R >> >> "
                   ">>stream:" +
                       secret})},
        {"a graphics-state font inside the form",
         page_pdf(kFormPlacement, "/XObject << /Fm 6 0 R >>",
                  {form("/Resources << /ExtGState << /GF 7 0 R >> >>", "BT /GF gs 10 20 Td (SECRET) Tj ET"),
                   "<< /Type /ExtGState /Font [4 0 R 12] >>"})},
        {"a form that draws itself",
         page_pdf(kFormPlacement, "/XObject << /Fm 6 0 R >>",
                  {form("/Resources << /Font << /F1 4 0 R >> /XObject << /Fm 6 0 R >> >>",
                        "0 g 20 20 40 10 re f q 0.5 0 0 0.5 0 0 cm /Fm Do Q")})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Rewritten rewritten = check_ink_removed_by_both(c.pdf, kFormSecret);
        EXPECT_TRUE(listed_for(rewritten.output, content::KeptReason::XObjectUnderRegion));
    }
}

// A form whose extent meets the region but whose content is proven to draw nothing there is not listed:
// its ink lies elsewhere in its box, or its /BBox clips away what would reach the region.
TEST(RewriteRendererState, FormsProvenClearOfTheRegionAreNotListed) {
    struct Case {
        std::string name;
        std::string pdf;
        Rect region;
    };
    const std::vector<Case> cases = {
        {"ink elsewhere in the box",
         page_pdf(kFormPlacement, "/XObject << /Fm 6 0 R >>",
                  {form("/Resources << /Font << /F1 4 0 R >> >>", "BT /F1 12 Tf 10 20 Td (SECRET) Tj ET")}),
         Rect{300, 610, 380, 640}},
        {"clipped by the box",
         page_pdf(kFormPlacement, "/XObject << /Fm 6 0 R >>",
                  {"<< /Type /XObject /Subtype /Form /BBox [0 0 300 15] /Matrix [1 0 0 1 30 300] /Resources << "
                   "/Font << /F1 4 0 R >> >> >>stream:BT /F1 12 Tf 10 20 Td (SECRET) Tj ET"}),
         kFormSecret},
        {"box away from the region",
         page_pdf(kFormPlacement, "/XObject << /Fm 6 0 R >>",
                  {form("/Resources << /Font << /F1 4 0 R >> >>", "BT /F1 12 Tf 10 20 Td (SECRET) Tj ET")}),
         Rect{80, 300, 180, 400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        ASSERT_FALSE(dir.path().empty());
        EXPECT_EQ(ink_in_region(render(dir, "page", c.pdf), c.region), 0);
        EXPECT_EQ(ink_in_region(render_mupdf(dir, "page", c.pdf), c.region), 0);
        const Rewritten rewritten = rewrite_first_page(c.pdf, {c.region});
        EXPECT_TRUE(rewritten.output.kept_under_region.empty());
    }
}

// A font known only by its /FontBBox (not embedded, not a standard font) whose widths are far narrower
// than the glyphs poppler substitutes: each glyph overhangs its advance to the right. The removal box
// covers the /FontBBox placed at the pen, sideways too.
TEST(RewriteRendererState, FontBoundingBoxesCountSideways) {
    std::string widths;
    for (int c = 65; c <= 90; ++c) {
        widths += "100 ";
    }
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                    "/Resources << /Font << /F9 4 0 R >> >> /Contents 5 0 R >>");
    b.add_object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /KvNarrowSans /FirstChar 65 /LastChar 90 /Widths [" +
                        widths + "] /FontDescriptor 6 0 R >>");
    b.add_stream(5, "<< >>", "BT /F9 48 Tf 72 650 Td (WWWW) Tj ET");
    b.add_object(6, "<< /Type /FontDescriptor /FontName /KvNarrowSans /Flags 32 /FontBBox [-200 -250 1200 1000] "
                    "/ItalicAngle 0 /Ascent 900 /Descent -250 /CapHeight 700 /StemV 80 >>");
    b.end_xref_table("<< /Root 1 0 R >>");
    // Past the last advance (72 + 4 x 4.8 = 91.2), where the drawn W reaches.
    const Rewritten rewritten = check_ink_removed_by_both(b.bytes(), Rect{100, 640, 125, 690});
    EXPECT_TRUE(rewritten.output.kept_under_region.empty());
    EXPECT_FALSE(rewritten.output.removed_glyphs.empty());
}

} // namespace

namespace {

// A form inherits the line width in force at its Do: a page that widens the line before placing a form
// widens the form's strokes. The text walk records the stroke state at each placement; the rewriter (the
// form's own rewrite, as the engine runs it, and the proof of a kept Do) and the region proof start the
// form from it. The form strokes a line at page y 620; with the page's 30 w (60 points through the 2x
// placement) the stroke reaches the region at y 640..648.
TEST(RewriteRendererState, FormsStrokeWithTheLineWidthOfTheirDo) {
    struct InheritedWidthCase {
        std::string name;
        std::string before_do;
        bool inked; // the region holds ink: the form strokes with the wide line
    };
    const std::vector<InheritedWidthCase> cases = {
        {"width set before the Do", "30 w ", true},
        {"width restored by Q before the Do", "q 30 w Q ", false},
        {"width from a graphics-state dictionary", "/GS1 gs ", true},
    };
    const Rect region{100, 640, 200, 648};
    for (const InheritedWidthCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pdf =
            page_pdf(c.before_do + "q 2 0 0 2 0 0 cm /Fm Do Q",
                     "/XObject << /Fm 6 0 R >> /ExtGState << /GS1 << /LW 30 >> >>",
                     {form("", "0 G 10 10 m 250 10 l S")});
        ScratchDir dir;
        ASSERT_FALSE(dir.path().empty());
        EXPECT_EQ(ink_in_region(render(dir, "before", pdf), region) > 0, c.inked);
        EXPECT_EQ(ink_in_region(render_mupdf(dir, "before", pdf), region) > 0, c.inked);

        // The page rewrite keeps the Do: it is listed exactly when the form's stroke may reach the region.
        const Rewritten rewritten = rewrite_first_page(pdf, {region});
        ASSERT_FALSE(rewritten.pdf.empty());
        EXPECT_EQ(listed_for(rewritten.output, content::KeptReason::XObjectUnderRegion), c.inked);

        // The region proof sees the stroke where it is drawn.
        auto doc = saprel::load_pdf_bounded(pdf);
        ASSERT_TRUE(doc.has_value());
        const saprel::ObjectId page = saprel::page_ids_with_fallback(*doc).ids.front();
        const auto marks = redaction_core::inspect::verify_page_content(*doc, page, saprel::page_content_ids(*doc, page));
        ASSERT_TRUE(marks.has_value()) << marks.error().text();
        const bool proof_meets = std::any_of(marks->begin(), marks->end(), [&](const auto& m) {
            return content::rects_intersect(m.bbox, region);
        });
        EXPECT_TRUE(proof_meets || !c.inked);

        // The form rewritten as the engine does it, from the state the walk recorded at its Do: nothing is
        // drawn in the region afterwards.
        auto page_ops = saprel::decode_content_strict(std::string_view(c.before_do + "q 2 0 0 2 0 0 cm /Fm Do Q"));
        ASSERT_TRUE(page_ops.has_value());
        const detect::TextWalk walk = detect::walk_text_operations(page_ops->operations, {}, content::Matrix::identity(),
                                                                   detect::default_text_state());
        ASSERT_EQ(walk.placement_states.size(), 1u);
        ASSERT_EQ(walk.placements.size(), 1u);
        const saprel::ObjectId form_id{6, 0};
        const auto* stream = (*saprel::lookup_object(*doc, form_id))->as_stream();
        auto form_ops = saprel::decode_content_strict(std::string_view(
            reinterpret_cast<const char*>(stream->content.data()), stream->content.size()));
        ASSERT_TRUE(form_ops.has_value());
        const detect::PaintResourceContext resources = detect::load_page_resources(*doc, page);
        const content::RegionRect regions[] = {{0, region}};
        const content::RewriteOutput form_out = content::rewrite_content(
            std::move(form_ops->operations), {}, regions,
            {.paint_context = &resources,
             .initial_ctm = content::matrix_concat(content::Matrix{1, 0, 0, 1, 30, 300}, walk.placements[0].ctm),
             .initial_state = walk.placement_states[0]});
        auto encoded = saprel::encode_content(saprel::PdfContent{form_out.operations});
        ASSERT_TRUE(encoded.has_value());
        saprel::replace_stream_content(*doc, form_id, *encoded);
        saprel::Bytes out;
        ASSERT_TRUE(saprel::save_document(*doc, out).has_value());
        const std::string after(out.begin(), out.end());
        EXPECT_EQ(ink_in_region(render(dir, "after", after), region), 0);
        EXPECT_EQ(ink_in_region(render_mupdf(dir, "after", after), region), 0);
    }
}

} // namespace

} // namespace rewrite_renderer_state_test
