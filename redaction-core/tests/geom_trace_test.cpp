// Geometric tracing of page content: operators, paths, text, XObjects, graphics states, budgets and the
// refusals that make a page unverifiable.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geom_trace_support.hpp"
#include "redaction_core/content/form_dict.hpp"
#include "redaction_core/detect/page_fonts.hpp"
#include "redaction_core/inspect/geom_verify.hpp"
#include "redaction_core/inspect/page_geometry.hpp"
#include "saprel/resolve.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace geom_trace_test {

namespace {

using namespace redaction_core::inspect;
using geom_test::error_text;
using geom_test::trace;
using paint_test::object;
using paint_test::stream;

// Absolute tolerance in page units, for boxes whose expected values involve square roots or matrix
// products.
constexpr double kTol = 1e-5;

// The mark's message is attached to each comparison so that a failure tells which mark was
// misplaced.
void expect_box(const GeomMark& m, double x0, double y0, double x1, double y1) {
    EXPECT_NEAR(m.bbox.x0, x0, kTol) << m.message;
    EXPECT_NEAR(m.bbox.y0, y0, kTol) << m.message;
    EXPECT_NEAR(m.bbox.x1, x1, kTol) << m.message;
    EXPECT_NEAR(m.bbox.y1, y1, kTol) << m.message;
}

// Traces one diagonal line under each painting operator. A stroke's box grows on every side by
// miter limit x sqrt(2) x width / 2: width 2 under the default limit 10 gives 10 x sqrt(2), and
// limit 1 gives sqrt(2). Width 0 adds nothing. B is expected as a single mark with the path's own
// box.
TEST(GeomTrace, PathBoxesStrokeOutsetsAndFillAndStroke) {
    struct Case {
        const char* content;
        double outset;
        const char* message;
    } cases[] = {
        {"2 w 0 0 m 10 10 l S", 10 * std::sqrt(2.0), "page content: S (stroke) @op 3"},
        {"2 w 1 M 0 0 m 10 10 l S", std::sqrt(2.0), "page content: S (stroke) @op 4"},
        {"0 w 0 0 m 10 10 l S", 0.0, "page content: S (stroke) @op 3"},
        {"2 w 0 0 m 10 10 l B", 0.0, "page content: B @op 3"},
        {"2 w 0 0 m 10 10 l f", 0.0, "page content: f @op 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        const auto t = trace(c.content);
        ASSERT_TRUE(t) << error_text(t);
        ASSERT_EQ(t->size(), 1u);
        EXPECT_EQ((*t)[0].mark_class, MarkClass::PaintedPath);
        // Operators are numbered from 0 and operands do not count: in the first row w is 0, m is
        // 1, l is 2 and S is 3.
        EXPECT_EQ((*t)[0].message, c.message);
        expect_box((*t)[0], -c.outset, -c.outset, 10 + c.outset, 10 + c.outset);
    }
    // An empty path paints nothing; n clears the path.
    const auto empty = trace("0 0 m 10 10 l n f S");
    // The f and S come after n has dropped the path, so they find nothing to paint and must not
    // fail either.
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    // Points go through the CTM; curves use their control points.
    const auto moved = trace("2 0 0 2 100 100 cm 0 0 m 5 20 10 -4 10 0 c f");
    ASSERT_TRUE(moved);
    ASSERT_EQ(moved->size(), 1u);
    // The matrix doubles and then adds 100. The control points 5, 20 and 10, -4 become 110, 140
    // and 120, 92 and set the top, right and bottom edges. The curve itself stays within its
    // control points, so the box can be larger than the ink but not smaller.
    expect_box((*moved)[0], 100, 92, 120, 140);
}

// A pattern colour is no refusal: what it paints is a mark over the area filled or stroked with it,
// saying that its cell is not interpreted; a device colour, a colour space without patterns or Q ends it.
TEST(GeomTrace, PatternColoursMarkTheAreaTheyPaint) {
    // The message names the operator that first brought the pattern in: after `/Pattern cs`, a
    // following `scn` with a pattern name does not change it.
    const std::string by_cs = "tiling/shading pattern via 'cs /Pattern colour space' is not interpreted";
    const std::string by_scn =
        "tiling/shading pattern via 'scn with a pattern-name operand' is not interpreted";
    const std::string by_stroke =
        "tiling/shading pattern via 'SCN with a pattern-name operand' is not interpreted";
    const double reach = 10 * std::sqrt(2.0); // 2 w under the miter limit 10
    // An empty `marks` means that setting the colour alone leaves no mark; something has to be
    // painted with it.
    struct Case {
        const char* content;
        std::vector<std::pair<MarkClass, std::string>> marks; // class and message of each mark
        double outset;                                        // of the last mark's box around 0 0 10 10
    } cases[] = {
        {"/P0 scn /Pattern cs", {}, 0},
        {"/Pattern cs /P0 scn 0 0 10 10 re f", {{MarkClass::Unplaced, by_cs}}, 0},
        {"/CS0 cs /P0 scn 0 0 10 10 re f", {{MarkClass::Unplaced, by_scn}}, 0},
        {"0.5 /P0 SCN 2 w 0 0 m 10 10 l S", {{MarkClass::Unplaced, by_stroke}}, reach},
        // The stroke's pattern beside the plain fill.
        {"0.5 /P0 SCN 2 w 0 0 m 10 10 l B",
         {{MarkClass::Unplaced, by_stroke}, {MarkClass::PaintedPath, "page content: B @op 4"}},
         0},
        {"/Pattern cs /P0 scn 0 g 0 0 10 10 re f", {{MarkClass::PaintedPath, "page content: f @op 4"}}, 0},
        {"/Pattern cs /P0 scn /DeviceGray cs 0 0 10 10 re f",
         {{MarkClass::PaintedPath, "page content: f @op 4"}},
         0},
        {"q /Pattern cs /P0 scn Q 0 0 10 10 re f", {{MarkClass::PaintedPath, "page content: f @op 5"}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        const auto t = trace(c.content);
        ASSERT_TRUE(t) << error_text(t);
        // B with a patterned stroke gives two marks, the unplaced stroke first and the plain fill
        // last. The size is checked before the loop indexes both lists.
        ASSERT_EQ(t->size(), c.marks.size());
        for (std::size_t k = 0; k < c.marks.size(); ++k) {
            EXPECT_EQ((*t)[k].mark_class, c.marks[k].first);
            EXPECT_EQ((*t)[k].message, c.marks[k].second);
        }
        // Only the last mark's box is compared, which in the row with B is the fill, hence its
        // outset of 0. The row that paints nothing has no last mark to read.
        if (!t->empty()) expect_box(t->back(), -c.outset, -c.outset, 10 + c.outset, 10 + c.outset);
    }
}

// Each row must refuse the whole page. Wrong operand counts are refused rather than repaired,
// operand positions in the messages count from 0, and an operator that is not modelled stops the
// page even when a plain rectangle follows it.
TEST(GeomTrace, MalformedOperandsAndOperatorsRefuse) {
    struct Case {
        const char* content;
        // Null where only the kind of error is fixed and its wording is left open.
        const char* text;
    } cases[] = {
        {"10 10 l", "malformed geometry (l before any moveto)"},
        {"1 2 3 c",
         "malformed geometry (c: 3 operand(s) where exactly 6 are required — readers disagree about "
         "which one they use, so where its effect lands cannot be proven)"},
        {"1 0 0 1 0 cm",
         "malformed geometry (cm: 5 operand(s) where exactly 6 are required — readers disagree "
         "about which one they use, so where its effect lands cannot be proven)"},
        {"0 0 (x) 5 re", "malformed geometry (re: missing/non-numeric operand 2)"},
        {"(x) w", "malformed geometry (w: missing/non-numeric operand 0)"},
        {"0 0 m 5 h", nullptr}, // an extra operand on h: the program's ill-formed-operand rule
        {"(x) Tr", nullptr},
        {"sh", "tiling/shading pattern via 'sh' is not interpreted"},
        {"/Sh0 sh", "tiling/shading pattern via 'sh' is not interpreted"},
        {"0 0 d0", "unmodeled operator 'd0' — cannot prove the region is empty past it"},
        {"0 0 0 0 0 0 d1", "unmodeled operator 'd1' — cannot prove the region is empty past it"},
        {"foo", "unmodeled operator 'foo' — cannot prove the region is empty past it"},
        {"0 0 d0 0 0 10 10 re f", "unmodeled operator 'd0' — cannot prove the region is empty past it"},
        {"BT /F9 12 Tf (a) Tj ET", "malformed geometry (Tj shown with an unresolved/undefined font (op 2))"},
        {"BT (a) Tj ET", "malformed geometry (Tj shown with an unresolved/undefined font (op 1))"},
        {"BT /F1 12 Tf 1 (a) Tj ET", "malformed geometry (Tj: 2 operand(s) where exactly 1 are required — "
                                     "readers disagree about which one they use, so where its effect lands "
                                     "cannot be proven)"},
        {"BT /F1 12 Tf 5 Tj ET",
         "malformed geometry (Tj: operands are not the standard shape (1 given) — "
         "readers disagree about which one they paint, so the text it shows cannot be "
         "proven)"},
        {"/GS0 gs", "malformed geometry (gs /GS0: not found in /ExtGState)"},
        {"/Im9 Do", "XObject /Im9 could not be resolved or classified"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        const auto t = trace(c.content);
        // The test stops here if the page was accepted, since reading an error from a successful
        // result is not allowed.
        ASSERT_FALSE(t);
        if (c.text != nullptr) {
            EXPECT_EQ(t.error().text(), c.text);
        } else {
            EXPECT_EQ(t.error().kind, GeomError::Kind::MalformedGeometry) << t.error().text();
        }
    }
    // Numbers only on scn, a device colour space and every ignored operator do nothing.
    const auto fine = trace("0.2 0.3 0.4 scn /DeviceRGB cs 1 0 0 RG 0.5 g 1 J 0 j [3] 0 d 1 i /Span BMC EMC "
                            "/X /Y BDC EMC BX EX /Perceptual ri 0 0 10 10 re W n");
    ASSERT_TRUE(fine) << error_text(fine);
    // The rectangle is used only as a clip and is then dropped by n, so the whole list of
    // operators leaves no mark.
    EXPECT_TRUE(fine->empty());
    // Inside BX ... EX an operator no reader knows is passed over; after the section it is not.
    const auto compatible = trace("BX 1 2 futureop BX laterop EX 0 0 5 5 re f EX");
    ASSERT_TRUE(compatible) << error_text(compatible);
    // The inner EX closes the inner section alone. The rectangle is still traced inside the outer
    // one: a compatibility section excuses unknown operators but does not hide known ones.
    EXPECT_EQ(compatible->size(), 1u);
    // The section is already closed when the unknown operator comes, so it is refused as it would
    // be anywhere else on the page.
    const auto outside = trace("BX EX futureop");
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().kind, GeomError::Kind::UnmodeledOperator);
}

// Showing text needs a known glyph box and a known way to split the string into codes. Each block
// below takes one of these away and expects a refusal when text is shown.
TEST(GeomTrace, FontRefusalsType3UnknownCMapAndUncertainGeometry) {
    const std::string type3 = "<< /Font << /T3 6 0 R >> >>";
    // The glyph is a 1000 unit square under a font matrix of 0.001, so it is one unit wide and
    // high at size 1.
    const std::vector<paint_test::ExtraObject> t3_objects = {
        object(6,
               "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
               "/CharProcs << /a 7 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 "
               "/Widths [1000] >>"),
        stream(7, "<< >>", "1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f"),
    };
    // A Type3 glyph is measured by the ink its procedure paints; one whose ink is not known (its procedure
    // shows text) is not verified.
    const auto measured = trace("BT /T3 12 Tf (a) Tj ET", type3, t3_objects);
    ASSERT_TRUE(measured) << error_text(measured);
    ASSERT_EQ(measured->size(), 1u);
    // At size 12 the square covers 1000 x 0.001 x 12 = 12 units from the origin.
    EXPECT_NEAR((*measured)[0].bbox.x1, 12.0, 1e-6);
    EXPECT_NEAR((*measured)[0].bbox.y1, 12.0, 1e-6);
    // The mark carries the font's resource name, without the slash.
    EXPECT_EQ((*measured)[0].type3_font, "T3");
    std::vector<paint_test::ExtraObject> unknown_ink = t3_objects;
    // Only the glyph procedure is replaced; font, widths and encoding stay as they were, so the
    // refusal can come from nothing but the unknown ink.
    unknown_ink[1] = stream(7, "<< >>", "1000 0 d0 BT /F1 12 Tf (x) Tj ET");
    EXPECT_EQ(error_text(trace("BT /T3 12 Tf (a) Tj ET", type3, unknown_ink)),
              "Type3 font /T3 glyphs are not measured, not verified");
    const std::string type0 = "<< /Font << /F0 6 0 R >> >>";
    // The descendant font has a descriptor, a bounding box and a default width. What is left
    // unproven is the named encoding, which is the point of the case.
    const std::vector<paint_test::ExtraObject> cid = {
        object(6,
               "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Bogus-H /DescendantFonts [7 0 R] >>"),
        object(7, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /CIDSystemInfo << /Registry (Adobe) "
                  "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 8 0 R /DW 1000 >>"),
        object(8, "<< /Type /FontDescriptor /FontName /X /Flags 4 /FontBBox [0 -200 1000 900] /ItalicAngle 0 "
                  "/Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 >>"),
    };
    // Without a known CMap, <0041> could be one code of two bytes or two codes of one byte, so
    // neither the number of glyphs nor their positions can be trusted.
    EXPECT_EQ(
        error_text(trace("BT /F0 12 Tf <0041> Tj ET", type0, cid)),
        "malformed geometry (font /F0: Type0 encoding could not be verified (unrecognised named CMap) — "
        "glyph chunking is unproven, cannot certify this page clean)");
    // A non-standard font without a program, widths or /FontBBox: nothing is known of where it draws.
    const std::string bare = "<< /Font << /F2 << /Type /Font /Subtype /Type1 /BaseFont /NoSuchFont >> >> >>";
    const auto uncertain = trace("BT /F2 12 Tf (a) Tj ET", bare);
    // The result must be an error before its kind is read. Only the kind is compared here.
    ASSERT_FALSE(uncertain);
    EXPECT_EQ(uncertain.error().kind, GeomError::Kind::MalformedGeometry);
    // Selecting such a font is not itself a refusal; showing text with it is.
    EXPECT_TRUE(trace("BT /F2 12 Tf ET", bare));
}

// Render mode 3 draws nothing visible, yet the text can still be extracted, so it must leave marks
// like any other text. There is one mark for each glyph, and both glyphs of a string carry the
// same operator number.
TEST(GeomTrace, TextMarksIgnoreRenderModeAndFollowTheTextMatrix) {
    const auto t = trace("BT /F1 10 Tf 3 Tr 100 200 Td (ab) Tj ET");
    ASSERT_TRUE(t) << error_text(t);
    ASSERT_EQ(t->size(), 2u);
    for (const GeomMark& m : *t) {
        EXPECT_EQ(m.mark_class, MarkClass::ShownGlyph);
        EXPECT_EQ(m.message, "page content: Tj @op 4");
    }
    // Helvetica a = 556 units: the second glyph starts 5.56 to the right of the first (its box reaches left
    // of its pen by what a substitute may draw there, under a point).
    EXPECT_NEAR((*t)[0].bbox.x0, 100, 1.0);
    // The second pen position is 105.56; the limit of 104.5 allows for a box that starts up to
    // about one unit to its left.
    EXPECT_GE((*t)[1].bbox.x0, 104.5);
    // The boxes hold the glyph's ink (a: -15 to 538 units) with the substitute margin, not the line band.
    EXPECT_LT((*t)[0].bbox.y0, 200 - 0.15);
    // At size 10 the ink runs from 0.15 below the baseline to 5.38 above it. The box has to go
    // beyond both, but by no more than 1.5 below and 7 above, which catches a box that is too
    // tight as well as one that is far too tall.
    EXPECT_GT((*t)[0].bbox.y0, 200 - 1.5);
    EXPECT_GT((*t)[0].bbox.y1, 200 + 5.38);
    EXPECT_LT((*t)[0].bbox.y1, 200 + 7.0);
    // TJ, ' and " name themselves; a stroked render mode grows the boxes by the stroke outset.
    const auto ops = trace("BT /F1 10 Tf 12 TL 0 0 Td [(a) -500 (b)] TJ (c) ' 1 2 (d) \" ET");
    ASSERT_TRUE(ops) << error_text(ops);
    // The TJ array shows two glyphs and the number between them leaves no mark. Marks 0 and 1
    // therefore belong to TJ, mark 2 to the single quote and mark 3 to the double quote.
    ASSERT_EQ(ops->size(), 4u);
    EXPECT_EQ((*ops)[0].message, "page content: TJ @op 4");
    EXPECT_EQ((*ops)[2].message, "page content: ' @op 5");
    EXPECT_EQ((*ops)[3].message, "page content: \" @op 6");
    const auto fill = trace("BT /F1 10 Tf 0 0 Td (a) Tj ET");
    const auto stroked = trace("4 w BT /F1 10 Tf 1 Tr 0 0 Td (a) Tj ET");
    // Both pages show the same glyph at the same place, so the difference of their boxes is the
    // stroke outset alone and does not depend on the glyph's own box.
    ASSERT_TRUE(fill && stroked);
    // 10 (miter limit) x sqrt(2) (the identity's linear part) x 4 (width) / 2.
    EXPECT_NEAR((*stroked)[0].bbox.x0, (*fill)[0].bbox.x0 - 20 * std::sqrt(2.0), kTol);
    EXPECT_NEAR((*stroked)[0].bbox.y1, (*fill)[0].bbox.y1 + 20 * std::sqrt(2.0), kTol);
}

TEST(GeomTrace, StateStackAndBoxFillRecogniser) {
    // A Q without q is ignored; Q restores the CTM.
    const auto q = trace("Q q 2 0 0 2 0 0 cm Q 0 0 10 10 re f");
    ASSERT_TRUE(q);
    // If Q did not bring back the matrix, the box would reach 20, 20. The first Q has nothing to
    // restore and must leave the state usable for the q after it.
    expect_box((*q)[0], 0, 0, 10, 10);
    // The flag asks for an exact sequence: q, a grey at or very near 0, one rectangle, f, Q. Every
    // false row breaks one part of it: a lighter grey, f* or F instead of f, an operator between f
    // and Q, another path segment, or a missing q or Q.
    struct Case {
        const char* content;
        bool box_fill;
    } cases[] = {
        {"q 0 g 10 10 50 20 re f Q", true},        {"q 0.0005 g 10 10 50 20 re f Q", true},
        {"q 0.5 g 10 10 50 20 re f Q", false},     {"q 0 g 10 10 50 20 re f* Q", false},
        {"q 0 g 10 10 50 20 re F Q", false},       {"q 0 g 10 10 50 20 re f n Q", false},
        {"q 0 g 0 0 m 10 10 50 20 re f Q", false}, {"q 0 g 10 10 50 20 re f", false},
        {"0 g 10 10 50 20 re f Q", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        const auto t = trace(c.content);
        ASSERT_TRUE(t) << error_text(t);
        // Every row paints exactly one mark, whatever the flag says: the recogniser labels a fill
        // and does not decide whether it is reported.
        ASSERT_EQ(t->size(), 1u);
        // What comes after the f counts too: a fill without its Q, or with n in between, is not
        // recognised, so the flag cannot be settled at the moment of painting.
        EXPECT_EQ((*t)[0].box_fill, c.box_fill);
    }
}

// Two separate limits apply: a cap on the length of one stream, checked before anything runs, and
// a budget that each operation draws from and that lasts for the whole walk.
TEST(GeomTrace, OperatorCapAndDocumentBudget) {
    auto doc = saprel::load_pdf_bounded(paint_test::page_pdf("n"));
    ASSERT_TRUE(doc);
    const saprel::Dictionary resources;
    const redaction_core::detect::FontMap fonts;
    // Exactly the cap, which must still pass. The operator n needs neither resources nor fonts, so
    // both can be empty.
    std::vector<saprel::ContentOperation> ops(PER_STREAM_OPERATOR_CAP, saprel::ContentOperation{"n", {}});
    std::vector<GeomMark> marks;
    GeomWalk walk;
    // The walk keeps a pointer to the document, so `doc` has to outlive it, and the pointer must
    // be set before tracing.
    walk.document = &*doc;
    ASSERT_TRUE(trace_content_marks(walk, ops, resources, fonts, {}, 0, "page content", marks));
    // Each operation costs one unit of the budget.
    EXPECT_EQ(walk.operator_budget, DOCUMENT_OPERATOR_BUDGET - PER_STREAM_OPERATOR_CAP);

    // One operation more than the cap turns the same input into a refusal.
    ops.push_back(saprel::ContentOperation{"n", {}});
    // A new walk starts with the full budget, which lets the check below show that the refusal
    // took nothing from it.
    GeomWalk fresh;
    fresh.document = &*doc;
    const auto over = trace_content_marks(fresh, ops, resources, fonts, {}, 0, "page content", marks);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text(),
              "content exceeded a safety bound (page content: 1048577 operators exceeds the per-stream cap "
              "(1048576))");
    EXPECT_EQ(fresh.operator_budget, DOCUMENT_OPERATOR_BUDGET); // nothing ran

    // The budget is shared by every stream of a walk: the operation past it fails, the one before runs.
    GeomWalk nearly;
    nearly.document = &*doc;
    // Leaves room for two of the three operations. The third fails although the stream itself is
    // far below its cap.
    nearly.operator_budget = 2;
    const std::vector<saprel::ContentOperation> three(3, saprel::ContentOperation{"n", {}});
    const auto spent = trace_content_marks(nearly, three, resources, fonts, {}, 0, "form /Fm0", marks);
    ASSERT_FALSE(spent);
    // The message starts with the label passed by the caller, and it quotes the constant budget,
    // not the 2 that this walk was given.
    EXPECT_EQ(
        spent.error().text(),
        "content exceeded a safety bound (form /Fm0: exceeded the document-wide operator budget (4194304))");
}

// Follows the content that a page draws indirectly. Marks from such a stream carry the stream's
// own label and operator numbers, and anything that cannot be resolved refuses the page.
TEST(GeomTrace, FormsImagesAndSoftMasks) {
    const std::string form_res = "<< /XObject << /Fm0 5 0 R /Im0 6 0 R >> /Font << /F1 << /Type /Font "
                                 "/Subtype /Type1 /BaseFont /Helvetica >> >> >>";
    // One black 8-bit grey sample. The string is built with an explicit length because a literal
    // holding a null byte would be read as empty.
    const auto image = stream(6,
                              "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                              "/ColorSpace /DeviceGray >>",
                              std::string(1, '\0'));
    // A form drawn twice side by side is traced twice, under its /Matrix and the placement CTM.
    const auto twice =
        trace("/Fm0 Do 1 0 0 1 100 0 cm /Fm0 Do", form_res,
              {stream(5, "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Matrix [2 0 0 2 0 0] >>",
                      "0 0 10 10 re f"),
               image});
    ASSERT_TRUE(twice) << error_text(twice);
    // The form's matrix doubles its 10 unit square to 20. The second drawing happens after a shift
    // of 100, so it covers 100 to 120 across and 0 to 20 up.
    ASSERT_EQ(twice->size(), 2u);
    expect_box((*twice)[0], 0, 0, 20, 20);
    expect_box((*twice)[1], 100, 0, 120, 20);
    // The number counts operators inside the form, where re is 0 and f is 1, and not those of the
    // page.
    EXPECT_EQ((*twice)[0].message, "form /Fm0: f @op 1");

    const auto self =
        trace("/Fm0 Do", form_res,
              {stream(5,
                      "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject "
                      "<< /Fm0 5 0 R >> >> >>",
                      "/Fm0 Do"),
               image});
    // The same form drawn twice in a row was accepted above, so recursion means a form reached
    // again while it is still being traced. The error names the object, since resource names
    // differ from one dictionary to the next.
    EXPECT_EQ(error_text(self), "Form XObject (5, 0) recurses into itself");

    // Forms 10..14 each place the next: the fifth is placed from depth 4 and refused.
    std::vector<paint_test::ExtraObject> chain;
    // Each form finds its successor under the same name /N in its own resources. Only the last one
    // paints instead of placing another form.
    for (int i = 10; i < 15; ++i) {
        chain.push_back(
            stream(i,
                   "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /N " +
                       std::to_string(i + 1) + " 0 R >> >> >>",
                   i < 14 ? "/N Do" : "0 0 1 1 re f"));
    }
    // Form 14 does not draw this one; it is there so that the /N entry in that form's resources
    // has a target.
    chain.push_back(stream(15, "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] >>", "0 0 1 1 re f"));
    EXPECT_EQ(error_text(trace("/N Do", "<< /XObject << /N 10 0 R >> >>", chain)),
              "Form XObject nesting exceeded the depth bound (4)");
    // Keeps forms 10 to 13 and turns 13 into the one that paints. Four nested forms are the most
    // the bound allows, and this must pass.
    chain.resize(4);
    chain.back() = stream(13, "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] >>", "0 0 1 1 re f");
    EXPECT_TRUE(trace("/N Do", "<< /XObject << /N 10 0 R >> >>", chain));

    const auto placed = trace("q 50 0 0 20 10 30 cm /Im0 Do Q", form_res,
                              {stream(5, "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] >>", ""), image});
    ASSERT_TRUE(placed);
    ASSERT_EQ(placed->size(), 1u);
    const GeomMark& im = (*placed)[0];
    EXPECT_EQ(im.kind, MarkKind::ImageMark);
    // An image is reported by its placement, without looking at its samples.
    EXPECT_EQ(im.mark_class, MarkClass::PlacedImage);
    EXPECT_EQ(im.message, "page content: Do /Im0 @op 2");
    ASSERT_TRUE(im.image);
    // The image is identified by its object number, so the same image drawn under different names
    // can be recognised.
    EXPECT_EQ(im.image->number, 6u);
    // The matrix in force at Do is kept with the mark. It maps the unit square, in which images
    // are drawn, so 0, 0 lands on 10, 30 and 1, 1 on 60, 50.
    EXPECT_EQ(im.placement, (redaction_core::content::Matrix{50, 0, 0, 20, 10, 30}));
    expect_box(im, 10, 30, 60, 50);

    // Soft-mask groups paint marks of their own; a direct /G cannot be proven.
    const auto masked =
        trace("/GS0 gs", "<< /ExtGState << /GS0 << /SMask << /S /Luminosity /G 5 0 R >> >> >> >>",
              {stream(5,
                      "<< /Type /XObject /Subtype /Form /BBox [0 0 9 9] /Group << /S "
                      "/Transparency >> >>",
                      "BT /F1 10 Tf (x) Tj ET 0 0 9 9 re f"),
               object(6, "null")});
    ASSERT_FALSE(masked); // the group names a font its own resources do not hold
    const auto mask_ok =
        trace("/GS0 gs", "<< /ExtGState << /GS0 << /LW 3 /SMask << /S /Luminosity /G 5 0 R >> >> >> >>",
              {stream(5, "<< /Type /XObject /Subtype /Form /BBox [0 0 9 9] >>", "0 0 9 9 re f")});
    // The page runs gs and paints nothing itself, so the single mark has to come from tracing the
    // mask group. The /LW in the same dictionary must not get in the way.
    ASSERT_TRUE(mask_ok) << error_text(mask_ok);
    ASSERT_EQ(mask_ok->size(), 1u);
    EXPECT_EQ((*mask_ok)[0].message, "gs /GS0 SMask/G: f @op 1");
    EXPECT_EQ(error_text(trace("/GS0 gs", "<< /ExtGState << /GS0 << /SMask << /G << >> >> >> >> >>")),
              "malformed geometry (gs /GS0: /SMask /G is not an indirect reference)");
    // /None names no group, so there is nothing to trace and the page passes.
    EXPECT_EQ(error_text(trace("/GS0 gs", "<< /ExtGState << /GS0 << /SMask /None >> >> >>")), "ok");
    // Here the /ExtGState dictionary exists and lacks the name. The form below has no such
    // dictionary at all, which gives a different message.
    EXPECT_EQ(error_text(trace("/GS1 gs", "<< /ExtGState << /GS0 << >> >> >>")),
              "malformed geometry (gs /GS1: not found in /ExtGState)");
    // A form with resources of its own that hold no graphics states.
    EXPECT_EQ(
        error_text(trace("/X Do", "<< /XObject << /X 5 0 R >> >>",
                         {stream(5, "<< /Type /XObject /Subtype /Form /Resources << >> >>", "/G0 gs")})),
        "malformed geometry (gs /G0: /ExtGState resources missing or unresolvable — cannot prove it doesn't "
        "hide an /SMask/G form)");
    // /LW from a graphics-state dictionary widens later strokes.
    const auto lw = trace("/GS0 gs 0 0 m 10 0 l S", "<< /ExtGState << /GS0 << /LW 2 /ML 1 >> >> >>");
    ASSERT_TRUE(lw);
    const double r2 = std::sqrt(2.0);
    // The dictionary also sets the miter limit to 1, so the outset is 1 x sqrt(2) x 2 / 2 =
    // sqrt(2) on every side, also beyond both ends of the line.
    expect_box((*lw)[0], -r2, -r2, 10 + r2, r2);
    // An image XObject of another subtype, or a form with a bad /Matrix.
    EXPECT_EQ(error_text(trace("/X Do", "<< /XObject << /X 5 0 R >> >>",
                               {stream(5, "<< /Type /XObject /Subtype /PS >>", "")})),
              "XObject /X could not be resolved or classified");
    // Five numbers do not make a matrix. The form is refused rather than drawn with the identity,
    // which would put its marks in the wrong place.
    EXPECT_EQ(error_text(trace("/X Do", "<< /XObject << /X 5 0 R >> >>",
                               {stream(5, "<< /Type /XObject /Subtype /Form /Matrix [1 0 0 1 0] >>", "")})),
              "malformed geometry (form /X: malformed /Matrix)");
}

// The page and its parent both have /Resources. They are merged by category and then by name, and
// the page's entry wins when both define the same name.
TEST(GeomTrace, PageResourceDictsMergeNearestFirst) {
    const std::string pdf = paint_test::page_pdf(
        "n", "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> /XObject 6 0 R >>",
        {object(5, "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Courier >> /F2 << /Type /Font "
                   "/Subtype /Type1 /BaseFont /Times-Roman >> >> /ExtGState << /G0 << >> >> >>"),
         object(6, "<< /Im0 7 0 R >>")},
        "", "/Resources 5 0 R");
    auto doc = saprel::load_pdf_bounded(pdf);
    ASSERT_TRUE(doc);
    const saprel::Dictionary merged = page_resource_dicts(*doc, {3, 0});
    // The page's categories come first, in their own order, followed by what only the parent has.
    // Code that reads the result by position depends on this.
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged.entry_at(0).first, "Font");
    EXPECT_EQ(merged.entry_at(1).first, "XObject");
    EXPECT_EQ(merged.entry_at(2).first, "ExtGState");
    const saprel::Dictionary* fonts = merged.find("Font")->as_dictionary();
    ASSERT_NE(fonts, nullptr);
    // /F1 is in both dictionaries and appears once; /F2 is inherited from the parent although the
    // page has a /Font dictionary of its own.
    ASSERT_EQ(fonts->size(), 2u);
    // The parent's /F1 is Courier, so this name shows which of the two was kept.
    EXPECT_EQ(*fonts->find("F1")->as_dictionary()->find("BaseFont")->as_name(), "Helvetica");
    // The page gives /XObject as a reference to object 6. In the merged result the category is a
    // direct dictionary, while the entries inside it stay references, and object 7 does not even
    // have to exist.
    EXPECT_TRUE(merged.find("XObject")->as_dictionary()->find("Im0")->as_reference());
    EXPECT_TRUE(merged.find("ExtGState")->as_dictionary()->contains("G0"));
}

// Checks the small readers on which the tracing rests, with values both direct and behind
// references.
TEST(GeomTrace, HelpersReadNumbersAndMatrices) {
    auto doc =
        saprel::load_pdf_bounded(paint_test::page_pdf("n", "", {object(5, "[1 0 0 1 5 6]"), object(6, "7")}));
    ASSERT_TRUE(doc);
    saprel::Dictionary d;
    // A missing /Matrix means the identity; the form with a malformed one is refused in the forms
    // test above.
    EXPECT_EQ(redaction_core::content::form_matrix(*doc, d), redaction_core::content::Matrix::identity());
    d.set("Matrix", saprel::PdfObject(saprel::ObjectId{5, 0}));
    // The whole array sits behind a reference, which has to be followed before the six numbers are
    // read.
    EXPECT_EQ(redaction_core::content::form_matrix(*doc, d), (redaction_core::content::Matrix{1, 0, 0, 1, 5, 6}));
    // Here a single element is a reference instead, to object 6, which holds the number 7.
    d.set("BBox", saprel::PdfObject(saprel::Array{saprel::PdfObject::integer(0),
                                                  saprel::PdfObject(saprel::ObjectId{6, 0}),
                                                  saprel::PdfObject::integer(1)}));
    // The length has to match exactly: three numbers are not accepted where four are asked for,
    // and nothing is returned in part.
    EXPECT_FALSE(saprel::dict_get_finite_numbers(*doc, d, "BBox", 4));
    const auto three = saprel::dict_get_finite_numbers(*doc, d, "BBox", 3);
    ASSERT_TRUE(three);
    EXPECT_EQ((*three)[1], 7.0);
    d.set("Subtype", saprel::PdfObject::name("Form"));
    // The subtype is enough to be taken as a form; the dictionary has no /Type entry.
    EXPECT_TRUE(redaction_core::content::is_form_xobject(*doc, d));
    // Object 99 is not in the file, so the reference resolves to nothing instead of to some
    // default value.
    EXPECT_FALSE(resolve_object(*doc, saprel::PdfObject(saprel::ObjectId{99, 0})));
}

} // namespace

} // namespace geom_trace_test
