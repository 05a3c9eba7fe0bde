// Glyph ink beyond the advance box: ink above 0.9 em, italic overhangs, outlines larger than the em,
// glyphs with zero widths. Regions are placed on ink that pdftoppm draws outside the advance box; after
// the rewrite the region holds no ink, or the show is listed.

#include "font_fixtures.hpp"
#include "rewrite_pdf_support.hpp"

#include "testing/pdf_builder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace rewrite_ink_test {

using namespace rewrite_pdf;

namespace {

// A page whose /F5 is the given simple font dictionary (object 4), with an optional font program as
// object 6.
std::string page_with_font(const std::string& font, const std::string& content,
                           const std::string& program = {}) {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                    "/Resources << /Font << /F5 4 0 R >> >> /Contents 5 0 R >>");
    b.add_object(4, font);
    b.add_stream(5, "<< >>", content);
    if (!program.empty()) {
        b.add_stream(6, "<< /Length1 " + std::to_string(program.size()) + " >>", program);
        b.add_object(7,
                     "<< /Type /FontDescriptor /FontName /Tall /Flags 32 /FontBBox [0 0 500 500] "
                     "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 6 0 R >>");
    }
    b.end_xref_table("<< /Root 1 0 R >>");
    return b.bytes();
}

std::string tall_program() {
    const std::vector<std::uint8_t> bytes = font_test::fixture_bytes("tall.ttf");
    return std::string(bytes.begin(), bytes.end());
}

TEST(RewriteInk, InkBeyondTheAdvanceBoxIsRemovedOrListed) {
    struct Case {
        std::string name;
        std::string pdf;
        Rect region;
    };
    const std::string symbol = "<< /Type /Font /Subtype /Type1 /BaseFont /Symbol >>";
    const std::string italic =
        "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Italic /Encoding /WinAnsiEncoding >>";
    const std::string tall = "<< /Type /Font /Subtype /TrueType /BaseFont /Tall /FirstChar 65 /LastChar 65 "
                             "/Widths [500] /FontDescriptor 7 0 R >>";
    const std::string zero = "<< /Type /Font /Subtype /TrueType /BaseFont /Tall /FirstChar 65 /LastChar 65 "
                             "/Widths [0] /FontDescriptor 7 0 R >>";
    const std::vector<Case> cases = {
        // The top of a Symbol bracket piece reaches above the 0.9 em band.
        {"above the band", page_with_font(symbol, "BT /F5 200 Tf 100 300 Td (\347) Tj ET"),
         Rect{116, 481.5, 127, 485.5}},
        // An italic f hangs over its advance to the right.
        {"overhang", page_with_font(italic, "BT /F5 100 Tf 100 300 Td (f) Tj ET"), Rect{130, 350, 140, 365}},
        // Outlines of an embedded program larger than the em.
        {"tall above", page_with_font(tall, "BT /F5 20 Tf 100 600 Td (AAA) Tj ET", tall_program()),
         Rect{105, 620, 115, 628}},
        {"tall right", page_with_font(tall, "BT /F5 20 Tf 100 600 Td (A) Tj ET", tall_program()),
         Rect{115, 605, 127, 615}},
        // Zero widths: the glyphs stack at the pen but each is drawn its full width.
        {"zero widths", page_with_font(zero, "BT /F5 20 Tf 100 600 Td (AA) Tj ET", tall_program()),
         Rect{105, 605, 115, 615}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        check_ink_removed(c.pdf, c.region);
    }
}

// A composite font over the same program (Identity-H, CID = glyph id): each code's own outline counts.
TEST(RewriteInk, CompositeOutlinesBeyondTheEmAreRemovedOrListed) {
    const std::string program = tall_program();
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                    "/Resources << /Font << /F2 4 0 R >> >> /Contents 5 0 R >>");
    b.add_object(4, "<< /Type /Font /Subtype /Type0 /BaseFont /Tall /Encoding /Identity-H "
                    "/DescendantFonts [6 0 R] >>");
    b.add_stream(5, "<< >>", "BT /F2 20 Tf 100 600 Td <0001> Tj ET");
    b.add_object(6, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Tall /CIDSystemInfo << /Registry "
                    "(Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 7 0 R /W [1 [500]] >>");
    b.add_object(7,
                 "<< /Type /FontDescriptor /FontName /Tall /Flags 32 /FontBBox [0 0 500 500] /ItalicAngle 0 "
                 "/Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 8 0 R >>");
    b.add_stream(8, "<< /Length1 " + std::to_string(program.size()) + " >>", program);
    b.end_xref_table("<< /Root 1 0 R >>");
    check_ink_removed(b.bytes(), Rect{115, 605, 127, 615});
}

} // namespace

namespace {

// A font neither embedded nor standard, with a tiny /FontBBox: renderers draw a substitute that ignores
// it (MuPDF stretches the substitute to /Widths), so the removal box comes from what a substitute draws.
std::string substitute_ink_page(const std::string& content, int wide_width) {
    std::string widths;
    for (int c = 32; c <= 255; ++c) {
        widths += (c == 'j' || c == 'f' ? std::to_string(wide_width) : std::string("600")) + " ";
    }
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                    "/Resources << /Font << /F5 4 0 R >> >> /Contents 5 0 R >>");
    b.add_object(4, "<< /Type /Font /Subtype /TrueType /BaseFont /FooItalic /FirstChar 32 /LastChar 255 /Widths [" +
                        widths + "] /Encoding /WinAnsiEncoding /FontDescriptor 6 0 R >>");
    b.add_stream(5, "<< >>", content);
    b.add_object(6, "<< /Type /FontDescriptor /FontName /FooItalic /Flags 96 /FontBBox [0 0 10 10] /ItalicAngle -12 "
                    "/Ascent 10 /Descent 0 /CapHeight 10 /StemV 80 >>");
    b.end_xref_table("<< /Root 1 0 R >>");
    return b.bytes();
}

TEST(RewriteInk, SubstitutedFontsAreNotBoundedByTheirFontBBox) {
    struct SubstituteInkCase {
        std::string name;
        std::string pdf;
        Rect region;
    };
    const std::vector<SubstituteInkCase> cases = {
        // A ring above the 0.9 em band.
        {"ring above the band", substitute_ink_page("BT /F5 200 Tf 100 300 Td (\305) Tj ET", 600),
         Rect{110, 481, 200, 492}},
        // A j stretched to a width of five em reaches far left of its pen.
        {"stretched descender", substitute_ink_page("BT /F5 24 Tf 100 500 Td (jx) Tj ET", 5000),
         Rect{70, 490, 97, 515}},
        // The stretched italic f overhangs its advance to the right.
        {"stretched overhang", substitute_ink_page("BT /F5 24 Tf 100 400 Td (f) Tj ET", 5000),
         Rect{222, 400, 240, 418}},
    };
    for (const SubstituteInkCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Rewritten rewritten = check_ink_removed_by_both(c.pdf, c.region);
        EXPECT_TRUE(rewritten.output.kept_under_region.empty());
        EXPECT_TRUE(rewritten.output.changed);
    }
}

} // namespace

namespace {

// A stroked glyph outline is closed, so only a miter join reaches past half the line width: with round or
// bevel joins a region a few points off the glyphs meets no ink and the show is neither listed nor changed;
// with miter joins (also after Q restores them, or after a graphics-state dictionary that may set them) the
// show is listed. W tops out at 718/1000 em: 617.2 at size 24 on a 600 baseline.
TEST(RewriteInk, StrokedOutlinesReachAsFarAsTheirJoins) {
    struct StrokedJoinCase {
        std::string name;
        std::string state;
        bool listed;
    };
    const std::vector<StrokedJoinCase> cases = {
        {"round joins", "1 j", false},
        {"bevel joins", "2 j", false},
        {"miter joins", "0 j", true},
        {"miter joins restored by Q", "0 j q 1 j Q", true},
        {"joins a graphics-state dictionary may set", "1 j /GS1 gs", true},
    };
    const Rect region{100, 626, 170, 632};
    for (const StrokedJoinCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pdf = page_pdf("4 w " + c.state + " BT /F1 24 Tf 1 Tr 100 600 Td (WWW) Tj ET",
                                         "/ExtGState << /GS1 << /CA 1 >> >>");
        ScratchDir dir;
        ASSERT_FALSE(dir.path().empty());
        // Without miter joins the region holds no ink: the outline reaches 2 points past the glyphs.
        if (!c.listed) {
            EXPECT_EQ(ink_in_region(render(dir, "before", pdf), region), 0);
            EXPECT_EQ(ink_in_region(render_mupdf(dir, "before", pdf), region), 0);
        }
        const Rewritten rewritten = rewrite_first_page(pdf, {region});
        ASSERT_FALSE(rewritten.pdf.empty());
        EXPECT_EQ(!rewritten.output.kept_under_region.empty(), c.listed);
        EXPECT_FALSE(rewritten.output.changed);
    }
}

} // namespace

} // namespace rewrite_ink_test
