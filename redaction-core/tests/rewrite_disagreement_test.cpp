// Pages on which a renderer and a careless model of the content would disagree about where something is
// drawn. poppler is the judge: after the rewrite, either no ink is left inside the region (pdftoppm), or
// the rewriter lists the operation that may draw there. A silent keep fails.

#include "rewrite_pdf_support.hpp"

#include "testing/pdf_builder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace rewrite_disagreement_test {

using namespace rewrite_pdf;

namespace {

bool listed_for(const content::RewriteOutput& out, content::KeptReason reason) {
    return std::any_of(out.kept_under_region.begin(), out.kept_under_region.end(),
                       [&](const content::KeptOperation& k) { return k.reason == reason; });
}

// A real far beyond float range: it reads as infinity.
const std::string kHuge = "1000000000000000000000000000000000000000.0";

// Operands that are not exactly the numbers the operator asks for. poppler takes the last operands of an
// operator given too many, so every page below draws its ink inside the region while a reader that takes
// the first operands (or reads a non-number as 0) places it elsewhere. Each must be listed.
TEST(RewriteDisagreement, IllFormedOperandsListEveryLaterMark) {
    struct Case {
        std::string page;
        Rect region;
    };
    const std::vector<Case> cases = {
        {"BT /F1 24 Tf null 72 650 Td (SECRET) Tj ET", Rect{72, 645, 170, 670}},
        {"BT /F1 24 Tf 72 650 Td /X 25 Tc (SECRET) Tj ET", Rect{100, 645, 400, 670}},
        {"0 g null 72 650 100 20 re f", Rect{80, 652, 160, 668}},
        {"0 g 5 72 650 100 20 re f", Rect{80, 652, 160, 668}},
        {"BT /F1 24 Tf 1 72 650 Td (SECRET) Tj ET", Rect{72, 645, 170, 670}},
        {"BT /F1 24 Tf /N 300 Tz 72 650 Td (SECRET) Tj ET", Rect{200, 645, 400, 670}},
        {"BT /F1 24 Tf true 1 0 0 1 72 650 Tm (SECRET) Tj ET", Rect{72, 645, 170, 670}},
        {"BT /F1 /F1 24 Tf 72 650 Td (SECRET) Tj ET", Rect{80, 645, 170, 670}},
        {"BT /F1 24 Tf 72 650 Td 9 20 Ts (SECRET) Tj ET", Rect{72, 668, 170, 690}},
        {"q 5 1 0 0 1 72 650 cm 0 g 0 0 100 20 re f Q", Rect{80, 652, 160, 668}},
        {"0 G 0 30 w 72 650 m 200 650 l S", Rect{80, 655, 160, 664}},
        // Beyond float range: read as infinity. poppler reads it as a double and comes back.
        {"BT /F1 24 Tf 72 650 Td " + kHuge + " 0 Td -" + kHuge + " 0 Td (SECRET) Tj ET",
         Rect{0, 645, 100, 670}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        const std::string pdf = kivora_testing::one_page_pdf(c.page);
        check_ink_removed(pdf, c.region);
        const Rewritten rewritten = rewrite_first_page(pdf, {c.region});
        EXPECT_TRUE(listed_for(rewritten.output, content::KeptReason::AfterIllFormedOperands));
    }
}

// The same operators with exactly their operands list nothing.
TEST(RewriteDisagreement, WellFormedOperandsListNothing) {
    const std::string page = "BT /F1 24 Tf 72 650 Td 2 Tc 100 Tz 1 Ts (SECRET) Tj ET\n"
                             "q 1 0 0 1 72 600 cm 0 g 0 0 100 20 re f Q 0 G 3 w 72 550 m 200 550 l S";
    const Rewritten rewritten = rewrite_first_page(kivora_testing::one_page_pdf(page), {Rect{0, 0, 10, 10}});
    EXPECT_TRUE(rewritten.output.kept_under_region.empty());
}

// A number beyond float range is never written back as "inf" (poppler stops drawing the page there, so
// text outside the regions would vanish): the rewritten page still shows the text after it.
TEST(RewriteDisagreement, NonFiniteNumbersAreNeverWritten) {
    const std::string page = "BT /F1 24 Tf 72 650 Td (SECRET) Tj ET\n"
                             "BT /F1 24 Tf 72 400 Td " +
                             kHuge + " 0 Td ET\nBT /F1 24 Tf 72 300 Td (KEEP) Tj ET";
    const std::string pdf = kivora_testing::one_page_pdf(page);
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::vector<Word> before = words_of(dir.file("before.pdf", pdf));
    const Rewritten rewritten = rewrite_first_page(pdf, {region_over(before, "SECRET")});
    EXPECT_EQ(rewritten.pdf.find("inf"), std::string::npos);
    const std::vector<Word> after = words_of(dir.file("after.pdf", rewritten.pdf));
    EXPECT_TRUE(std::any_of(after.begin(), after.end(), [](const Word& w) { return w.text == "KEEP"; }));
    EXPECT_FALSE(std::any_of(after.begin(), after.end(), [](const Word& w) { return w.text == "SECRET"; }));
}

// A font size beyond float range gives glyph boxes with infinite corners: they meet every region.
TEST(RewriteDisagreement, NonFiniteGlyphBoxesMeetEveryRegion) {
    const std::string page = "BT /F1 " + kHuge + " Tf 0.00000001 0 0 0.00000001 72 650 Tm (SECRET) Tj ET";
    const Rewritten rewritten =
        rewrite_first_page(kivora_testing::one_page_pdf(page), {Rect{72, 645, 170, 670}});
    EXPECT_FALSE(rewritten.output.kept_under_region.empty() && rewritten.output.removed_glyphs.empty());
}

// White space and comments that every reader accepts: the page is read and rewritten like any other.
TEST(RewriteDisagreement, CommentsFormFeedsAndNulAreWhiteSpace) {
    const std::string nul(1, '\0');
    const std::vector<std::string> pages = {
        "BT /F1 24 Tf 72 650 % where\n Td (Alpha SECRET Bravo) Tj ET",
        "BT\f/F1 24 Tf\f72 650 Td (Alpha SECRET Bravo) Tj\fET",
        "BT" + nul + "/F1 24 Tf 72 650" + nul + "Td (Alpha SECRET Bravo) Tj ET",
        "% a comment line\n  BT /F1 24 Tf 72 650 Td (Alpha SECRET Bravo) Tj ET",
        "BT /F1 24 Tf 72 650 Td % one\n% two\n\t(Alpha SECRET Bravo) Tj ET",
    };
    for (const std::string& page : pages) {
        SCOPED_TRACE(page);
        check_text_removal(kivora_testing::one_page_pdf(page), {"SECRET"});
    }
}

} // namespace

namespace {

// Graphics-state dictionaries, resources only an ancestor holds, shadings, transformations inside a path
// and placed images: each page draws inside the region what a careless model misses. Each must be listed.
TEST(RewriteDisagreement, PaintStateRenderersApplyIsListed) {
    struct Case {
        std::string name;
        std::string pdf;
        Rect region;
        content::KeptReason reason;
    };
    const std::string shading = "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 612 0] /Function << "
                                "/FunctionType 2 /Domain [0 1] /C0 [0] /C1 [0.5] /N 1 >> >>";
    const std::vector<Case> cases = {
        // A font selected through a reference is applied (rewrite_renderer_state_test); a direct font
        // dictionary is not read alike by every renderer.
        {"gs selects a direct font dictionary",
         page_pdf("BT /F1 12 Tf /GF gs 72 650 Td (SECRET) Tj ET", "/ExtGState << /GF 6 0 R >>",
                  {"<< /Type /ExtGState /Font [<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> 48] >>"}),
         Rect{72, 645, 250, 690}, content::KeptReason::AfterUncertainResource},
        {"gs only in an ancestor",
         page_pdf("0 G 30 w /GA gs 72 650 m 200 650 l S", "", {},
                  "/Resources << /ExtGState << /GA << /LW 0.1 >> >> >>"),
         Rect{80, 658, 160, 664}, content::KeptReason::AfterUncertainResource},
        {"shading", page_pdf("/Sh sh", "/Shading << /Sh 6 0 R >>", {shading}),
         Rect{150, 620, 200, 680}, content::KeptReason::ShadingPaint},
        {"cm inside a path", page_pdf("0 g 72 650 m 1 0 0 1 100 0 cm 72 670 l 0 670 l h f", ""),
         Rect{100, 652, 140, 660}, content::KeptReason::TransformedInsidePath},
        {"image",
         page_pdf("q 100 0 0 100 72 600 cm /Im Do Q", "/XObject << /Im 6 0 R >>",
                  {"<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                   "/BitsPerComponent 8 >>stream:" +
                   std::string(1, '\0')}),
         Rect{100, 620, 150, 680}, content::KeptReason::XObjectUnderRegion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        check_ink_removed(c.pdf, c.region);
        const Rewritten rewritten = rewrite_first_page(c.pdf, {c.region});
        EXPECT_TRUE(listed_for(rewritten.output, c.reason));
    }
}

// A shading paints all that its clips let through. One whose clips keep it away from the region is kept as
// it is; one whose clips reach the region is drawn again in the pieces of its clip outside the region. In
// both, neither renderer draws anything inside the region afterwards and the shading still shows where it
// may. One whose reach is not known (no clip, a clip built under two transformations) or that is drawn
// under a rotation is listed.
TEST(RewriteDisagreement, ShadingsAreCutAroundTheRegionOrListed) {
    enum class Outcome { Away, Cut, Listed };
    struct Case {
        std::string name;
        std::string content;
        Outcome outcome;
    };
    const std::string shading = "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 612 0] /Function << "
                                "/FunctionType 2 /Domain [0 1] /C0 [0] /C1 [0.5] /N 1 >> >>";
    const Rect region{150, 620, 200, 680};
    const std::vector<Case> cases = {
        {"clipped away", "q 300 100 100 100 re W n /Sh sh Q", Outcome::Away},
        {"a second clip away", "q 100 100 400 600 re W n 300 100 100 100 re W n /Sh sh Q", Outcome::Away},
        {"a curved clip away", "q 300 100 m 300 300 400 300 400 100 c h W n /Sh sh Q", Outcome::Away},
        {"a clip that is also filled", "q 1 g 300 100 100 100 re W f /Sh sh Q", Outcome::Away},
        {"a clip over the region", "q 100 600 200 100 re W n /Sh sh Q", Outcome::Cut},
        {"a clip over the region, scaled", "q 2 0 0 2 0 0 cm 50 300 100 50 re W n /Sh sh Q", Outcome::Cut},
        {"a clip over the region, flipped", "q 1 0 0 -1 0 792 cm 100 92 200 100 re W n /Sh sh Q", Outcome::Cut},
        {"the clip given back by Q", "q 300 100 100 100 re W n Q /Sh sh", Outcome::Listed},
        {"no clip", "/Sh sh", Outcome::Listed},
        {"a clip built under two transformations",
         "q 300 100 m 2 0 0 2 0 0 cm 200 50 l 150 100 l h W n 0.5 0 0 0.5 0 0 cm /Sh sh Q", Outcome::Listed},
        {"a rotated shading", "q 100 600 200 100 re W n 0 1 -1 0 612 0 cm /Sh sh Q", Outcome::Listed},
    };
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pdf = page_pdf(c.content, "/Shading << /Sh 6 0 R >>", {shading});
        const Rewritten rewritten = rewrite_first_page(pdf, {region});
        EXPECT_EQ(listed_for(rewritten.output, content::KeptReason::ShadingPaint), c.outcome == Outcome::Listed);
        if (c.outcome == Outcome::Listed) {
            continue;
        }
        ASSERT_FALSE(rewritten.pdf.empty());
        EXPECT_EQ(rewritten.output.changed, c.outcome == Outcome::Cut);
        const Rect still_shown = c.outcome == Outcome::Cut ? Rect{110, 610, 140, 690} : Rect{320, 120, 380, 180};
        for (const Gray& drawn : {render(dir, "after", rewritten.pdf), render_mupdf(dir, "after", rewritten.pdf)}) {
            EXPECT_EQ(ink_in_region(drawn, region), 0);
            EXPECT_GT(ink_in_region(drawn, still_shown), 0);
        }
    }
}

// A glyph of size 0 still advances by the character spacing: removing it would move the text after it,
// so the show is kept and listed, and the text after it stays where it was.
TEST(RewriteDisagreement, SizeZeroGlyphAdvancesAreKept) {
    const std::string pdf =
        kivora_testing::one_page_pdf("BT /F1 0 Tf 30 Tc 72 650 Td (SECRET) Tj /F1 24 Tf 0 Tc (KEEP) Tj ET");
    const Rewritten rewritten = rewrite_first_page(pdf, {Rect{80, 640, 200, 660}});
    EXPECT_TRUE(listed_for(rewritten.output, content::KeptReason::UnrespaceableTextShow));
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::vector<Word> before = words_of(dir.file("before.pdf", pdf));
    const std::vector<Word> after = words_of(dir.file("after.pdf", rewritten.pdf));
    const Rect keep = region_over(before, "KEEP");
    EXPECT_EQ(region_over(after, "KEEP").x0, keep.x0);
}

// A text object that clips to its glyphs (Tr 7) and loses every glyph keeps an empty clip: without it
// renderers stop clipping and the fill it hid covers the page.
TEST(RewriteDisagreement, EmptiedClippingTextKeepsAnEmptyClip) {
    const std::string pdf =
        kivora_testing::one_page_pdf("q BT 7 Tr /F1 24 Tf 72 650 Td (SECRET) Tj ET 0 g 0 0 612 792 re f Q");
    const Rect region{60, 640, 200, 675};
    const Rewritten rewritten = rewrite_first_page(pdf, {region});
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    const Gray after = render(dir, "after", rewritten.pdf);
    int inked = 0;
    for (int y = 0; y < after.height; ++y) {
        for (int x = 0; x < after.width; ++x) {
            inked += after.at(x, y) != 255 ? 1 : 0;
        }
    }
    EXPECT_EQ(inked, 0);
}

} // namespace

} // namespace rewrite_disagreement_test
