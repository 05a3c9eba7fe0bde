// The content rewriter against independent readers. Pages are made at test time, their content is
// rewritten with regions and written back into the file, and poppler judges the result:
// - pdftotext -bbox: no word remains inside a region, every word away from the regions is still there
//   with the same box, and the words under the regions are gone from the extracted text;
// - pdftoppm (72 dpi, grey, no anti-aliasing): pixels inside the regions are white, and on the page of
//   paths, pixels away from the regions are as they were;
// - qpdf --check accepts the rewritten file.

#include "rewrite_pdf_support.hpp"

#include "testing/pdf_builder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace rewrite_pdf_test {

using namespace rewrite_pdf;

namespace {

TEST(RewritePdf, TextShowsOfEveryKindLoseTheWordsUnderRegions) {
    const std::string page =
        "BT /F1 12 Tf 72 700 Td (Alpha SECRET Bravo) Tj ET\n"
        "BT /F1 12 Tf 72 660 Td [(Charlie ) -250 (HIDDEN) 120 ( Delta)] TJ ET\n"
        "BT /F1 12 Tf 14 TL 72 630 Td (Echo) Tj (Foxtrot PRIVATE Golf) ' ET\n"
        "BT /F1 12 Tf 16 TL 72 570 Td 2 1 (Hotel CLASSIFIED India) \" ET\n"
        "BT /F1 12 Tf 0 1 -1 0 500 300 Tm (Juliet REDACT Kilo) Tj ET\n"
        "q 1 0 0 1 0 -100 cm BT /F1 12 Tf 72 400 Td <4C696D61204D41534B4544204D696B65> Tj ET Q\n"
        "BT /F1 12 Tf 72 200 Td (Nothing here) Tj ET";
    check_text_removal(kivora_testing::one_page_pdf(page),
                       {"SECRET", "HIDDEN", "PRIVATE", "CLASSIFIED", "REDACT", "MASKED"});
}

TEST(RewritePdf, CompositeFontGlyphsAreRemovedByCode) {
    // The font is not embedded: a substitute's glyphs may reach well past their advances, so the words
    // stand far apart.
    const std::string page =
        "BT /F2 20 Tf 72 600 Td [<000100020003> -1500 <0004000300020001> -1500 <0004000100010001>] TJ ET\n"
        "BT /F2 20 Tf 72 500 Td [<000200020002> -1500 <0004000300030003>] TJ ET";
    check_text_removal(type0_pdf(page), {"CBA", "CCC"});
}

TEST(RewritePdf, PaintInsideRegionsIsGoneAndOutsideUnchanged) {
    // Region edges sit 0.05 inside whole points, so the grown fill regions fall on pixel edges.
    const std::string page = "0 0 1 rg 100 100 200 100 re f\n"                  // cut into left and right
                             "0 g 100 300 50 50 re 200 300 50 50 re f\n"        // two rectangles, one path
                             "q 2 0 0 2 0 0 cm 0.5 g 200 100 40 40 re f Q\n"    // scaled user space
                             "1 J 1 j 1 M 1 0 0 RG 4 w 100 500 m 500 500 l S\n" // thick horizontal line
                             "3 w 100 550 m 300 700 l S\n"                      // diagonal line
                             "0 0 1 RG 2 w 400 550 100 100 re S\n"              // stroked rectangle
                             "0 g 2 w 50 700 m 150 750 l 250 700 l h S\n"       // closed triangle
                             "0 1 0 rg 0 0 1 RG 350 250 100 60 re B\n";         // fill and stroke
    const std::vector<Rect> regions = {{150.05, 80.05, 199.95, 229.95},  {120.05, 320.05, 219.95, 339.95},
                                       {430.05, 230.05, 499.95, 299.95}, {250.05, 480.05, 299.95, 519.95},
                                       {180.05, 600.05, 219.95, 639.95}, {450.05, 500.05, 549.95, 599.95},
                                       {90.05, 720.05, 109.95, 739.95},  {380.05, 200.05, 419.95, 279.95}};
    const std::string original = kivora_testing::one_page_pdf(page);
    const Rewritten rewritten = rewrite_first_page(original, regions);
    ASSERT_FALSE(rewritten.pdf.empty());
    EXPECT_TRUE(rewritten.output.kept_under_region.empty());
    EXPECT_FALSE(rewritten.output.cut_limit_reached);

    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    const ToolRun check = run_tool("qpdf", {"--check", dir.file("after.pdf", rewritten.pdf).string()});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    const Gray before = render(dir, "before", original);
    const Gray after = render(dir, "after", rewritten.pdf);
    ASSERT_EQ(before.width, after.width);
    ASSERT_EQ(before.height, after.height);

    // Largest stroke outset on the page (width 4, miter limit 1): sqrt(2) * 4 * 0.5.
    const double band = 2.0 * std::sqrt(2.0) + 2.0;
    int painted_before = 0;
    int outside_checked = 0;
    std::vector<std::string> problems;
    for (int y = 0; y < after.height; ++y) {
        for (int x = 0; x < after.width; ++x) {
            const Rect px = pixel_box(x, y);
            const bool inside = std::any_of(regions.begin(), regions.end(), [&](const Rect& r) {
                return content::rects_intersect(px, inset(r, 0.5));
            });
            const bool near = std::any_of(regions.begin(), regions.end(), [&](const Rect& r) {
                return content::rects_intersect(px, outset(r, band));
            });
            if (inside) {
                painted_before += before.at(x, y) != 255 ? 1 : 0;
                if (after.at(x, y) != 255 && problems.size() < 20) {
                    problems.push_back("paint left inside a region at pixel " + std::to_string(x) + "," +
                                       std::to_string(y));
                }
            } else if (!near) {
                ++outside_checked;
                const bool changed =
                    !near_value(after, x, y, before.at(x, y)) || !near_value(before, x, y, after.at(x, y));
                if (changed && problems.size() < 20) {
                    problems.push_back("pixel " + std::to_string(x) + "," + std::to_string(y) +
                                       " changed from " + std::to_string(before.at(x, y)) + " to " +
                                       std::to_string(after.at(x, y)));
                }
            }
        }
    }
    EXPECT_GT(painted_before, 1000); // the regions did hold paint
    EXPECT_GT(outside_checked, 100000);
    for (const std::string& p : problems) {
        ADD_FAILURE() << p;
    }
}

} // namespace
namespace {

// Text state that changes spacing, scale, rise and orientation: the glyph boxes must follow all of it.
TEST(RewritePdf, TextStateOperatorsAreFollowed) {
    struct Case {
        std::string page;
        std::string target;
        std::vector<content::KeptReason> kept_reasons{};
    };
    const std::vector<Case> cases = {
        {"BT /F1 12 Tf 60 Tz 3 Tc 72 700 Td (Alpha SECRET Bravo) Tj ET", "SECRET"},
        {"BT /F1 12 Tf 9 Tw 72 660 Td (Charlie HIDDEN Delta) Tj ET", "HIDDEN"},
        {"BT /F1 12 Tf 7 Ts 72 620 Td (Echo PRIVATE Golf) Tj ET", "PRIVATE"},
        {"BT /F1 12 Tf 1 0 0.6 1 72 580 Tm (Hotel          SKEWED          India) Tj ET", "SKEWED"},
        {"BT /F1 -12 Tf -1 0 0 -1 300 540 Tm (Juliet NEGATIVE Kilo) Tj ET", "NEGATIVE"},
        {"BT /F1 12 Tf 72 500 Td [(Lima) -3000 (FARAWAY) 2000 ( Mike)] TJ ET", "FARAWAY"},
        {"BT /F1 12 Tf 72 460 Td q 2 0 0 2 0 0 cm Q (November SAVED Oscar) Tj ET", "SAVED"},
        // Rewritten as any other show, and listed: the outline may reach past the glyph boxes.
        {"BT /F1 12 Tf 2 Tr 72 420 Td (Papa OUTLINED Quebec) Tj ET",
         "OUTLINED",
         {content::KeptReason::StrokedTextShow}},
        {"BT /F1 12 Tf 130 Tz 72 380 Td (Romeo WIDE Sierra) Tj", "WIDE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        check_text_removal(kivora_testing::one_page_pdf(c.page), {c.target}, c.kept_reasons);
    }
}

} // namespace

namespace {
TEST(RewritePdf, InkUnderRegionIsRemovedOrListed) {
    struct Case {
        std::string page;
        Rect region;
        bool standard_font = false; // /F1 with the built-in metrics (ink extents known) instead of /F3
    };
    // W is 944/1000 em wide (22.656 at size 24). Regions cover only the part of a W away from its pen.
    const std::vector<Case> cases = {
        // Negative character spacing: each W is drawn wider than the pen moves.
        {"BT /F3 24 Tf -10 Tc 100 600 Td (WWWWWW) Tj ET", Rect{180.0, 598.0, 185.0, 612.0}},
        // Negative font size with positive spacing: drawn turned half round, to the left of the pen.
        {"BT /F3 -24 Tf 10 Tc 300 600 Td (WWWWWW) Tj ET", Rect{215.0, 585.0, 220.0, 598.0}},
        // Mirrored by a negative horizontal scale.
        {"BT /F3 24 Tf -100 Tz -10 Tc 300 600 Td (WWWWWW) Tj ET", Rect{215.0, 602.0, 220.0, 612.0}},
        // The same two with ink extents from the standard font metrics.
        {"BT /F1 -24 Tf 10 Tc 300 600 Td (WWWWWW) Tj ET", Rect{215.0, 585.0, 220.0, 598.0}, true},
        {"BT /F1 24 Tf -100 Tz -10 Tc 300 600 Td (WWWWWW) Tj ET", Rect{215.0, 602.0, 220.0, 612.0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        check_ink_removed(c.standard_font ? kivora_testing::one_page_pdf(c.page) : widths_font_pdf(c.page),
                          c.region);
    }
}

// Vertical writing (Identity-V): the glyphs run down the page from the pen, each drawn from its position
// vector. The column's ink under a region goes as poppler and MuPDF draw it; where renderers place the
// glyphs differently (a horizontal scale, which one of them applies to the position vector, a negative
// size, a /W2 range that poppler reads only at its end) the show is listed instead.
TEST(RewritePdf, VerticalWritingUnderRegionIsRemovedOrListed) {
    struct Case {
        std::string name;
        std::string content;
        std::string metrics; // more entries of the CIDFont
        Rect region;
        bool listed = false;
    };
    const std::string column = "<00240025002600240025002600240025>";
    const std::vector<Case> cases = {
        {"default metrics", "BT /F2 20 Tf 300 600 Td " + column + " Tj ET", "", Rect{285, 460, 315, 540}},
        {"spacing, rise and kerning",
         "BT /F2 20 Tf 3 Tc 4 Ts 300 600 Td [<002400250026> 700 <0024002500260024>] TJ ET",
         "/DW2 [700 -1200]", Rect{285, 430, 315, 520}},
        {"own metrics", "BT /F2 20 Tf 300 600 Td " + column + " Tj ET",
         "/W2 [37 [-1500 900 300] 38 [-600 100 950]]", Rect{275, 470, 315, 530}},
        {"horizontal scale", "BT /F2 20 Tf 150 Tz 300 600 Td " + column + " Tj ET", "",
         Rect{285, 460, 315, 540}, true},
        {"negative size", "BT /F2 -20 Tf 300 600 Td " + column + " Tj ET", "", Rect{285, 660, 315, 740},
         true},
        {"range of metrics", "BT /F2 20 Tf 300 600 Td " + column + " Tj ET", "/W2 [36 38 -900 250 800]",
         Rect{285, 460, 315, 540}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Rewritten rewritten =
            check_ink_removed_by_both(type0_pdf(c.content, "/Identity-V", c.metrics), c.region);
        const auto& kept = rewritten.output.kept_under_region;
        EXPECT_EQ(!kept.empty(), c.listed);
        for (const content::KeptOperation& k : kept)
            EXPECT_EQ(k.reason, content::KeptReason::VerticalTextShow);
        if (!c.listed) {
            EXPECT_FALSE(rewritten.output.removed_glyphs.empty());
        }
    }
}

} // namespace

namespace {

// A thick outline (stroking render mode) reaches past the glyph box by half the line width, which the
// layout does not know: the show must be listed.
TEST(RewritePdf, InkBeyondTheGlyphBoxIsRemovedOrListed) {
    check_ink_removed(widths_font_pdf("BT /F3 24 Tf 1 Tr 16 w 100 600 Td (WWW) Tj ET"),
                      Rect{93.0, 603.0, 98.5, 612.0});
}

// A Type 3 glyph may draw well above 0.9 em, which the glyph box does not cover: the show must be listed.
TEST(RewritePdf, Type3InkAboveTheGlyphBoxIsRemovedOrListed) {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                    "/Resources << /Font << /T3 4 0 R >> >> /Contents 5 0 R >>");
    b.add_object(4,
                 "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 2000] /FontMatrix [0.001 0 0 0.001 0 0] "
                 "/CharProcs << /tall 6 0 R >> /Encoding << /Differences [97 /tall] >> "
                 "/FirstChar 97 /LastChar 97 /Widths [1000] /Resources << >> >>");
    b.add_stream(5, "<< >>", "BT /T3 20 Tf 100 600 Td (aaa) Tj ET");
    b.add_stream(6, "<< >>", "1000 0 0 0 1000 2000 d1 0 0 1000 2000 re f");
    b.end_xref_table("<< /Root 1 0 R >>");
    check_ink_removed(b.bytes(), Rect{102.0, 625.0, 118.0, 637.0});
}

} // namespace

namespace {

// Filtered inline images: the one under the region goes whole; those away from it are kept byte for byte,
// so poppler and MuPDF draw everything outside the removed image as before.
TEST(RewritePdf, FilteredInlineImagesAwayFromTheRegionsStay) {
    const std::string grey = "/W 4 /H 2 /BPC 8 /CS /G ";
    const std::string page =
        "BT /F1 12 Tf 72 700 Td (Images below) Tj ET\n"
        "q 40 0 0 20 100 500 cm BI " + grey + "/F /AHx ID 1050 90d0\n3070b0f0> EI Q\n"
        "q 40 0 0 20 200 500 cm BI " + grey + "/F /RL ID \x07\x10\x50\x90\xd0\x30\x70\xb0\xf0\x80 EI Q\n"
        "q 40 0 0 20 300 500 cm BI " + grey + "/Filter /FlateDecode ID x\x9c\x13\x08\x98p\xc1\xa0`\xc3\x07" +
        std::string(1, '\0') + "\x0e\x88\x04\x01 EI Q\n"
        "q 40 0 0 20 400 500 cm BI " + grey + "/F [/A85] ID &5\\J80Q=8c~> EI Q\n";
    const std::string original = kivora_testing::one_page_pdf(page);
    const Rect region{205, 505, 235, 515};
    const Rect removed_image{200, 500, 240, 520};
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    const Gray before = render(dir, "before", original);
    const Gray before_mupdf = render_mupdf(dir, "before", original);
    ASSERT_GT(ink_in_region(before, region), 0);
    const Rewritten rewritten = rewrite_first_page(original, {region});
    ASSERT_FALSE(rewritten.pdf.empty());
    EXPECT_TRUE(rewritten.output.kept_under_region.empty());
    const ToolRun check = run_tool("qpdf", {"--check", dir.file("after.pdf", rewritten.pdf).string()});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    const Gray after = render(dir, "after", rewritten.pdf);
    const Gray after_mupdf = render_mupdf(dir, "after", rewritten.pdf);
    EXPECT_EQ(ink_in_region(after, region), 0);
    EXPECT_EQ(ink_in_region(after_mupdf, region), 0);
    for (const auto& [old_image, new_image] : {std::pair{&before, &after}, std::pair{&before_mupdf, &after_mupdf}}) {
        ASSERT_EQ(old_image->width, new_image->width);
        ASSERT_EQ(old_image->height, new_image->height);
        int changed = 0;
        int inked = 0;
        for (int y = 0; y < old_image->height; ++y) {
            for (int x = 0; x < old_image->width; ++x) {
                if (content::rects_intersect(pixel_box(x, y), outset(removed_image, 1.0))) {
                    continue;
                }
                inked += old_image->at(x, y) != 255 ? 1 : 0;
                changed += old_image->at(x, y) != new_image->at(x, y) ? 1 : 0;
            }
        }
        EXPECT_GT(inked, 2000); // the three other images and the text
        EXPECT_EQ(changed, 0) << "pixels outside the removed image changed";
    }
}

} // namespace

} // namespace rewrite_pdf_test
