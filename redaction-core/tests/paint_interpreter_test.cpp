// The paint interpreter over real one-page documents and the page's resource context.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "paint_test_pages.hpp"
#include "redaction_core/content/paint_cover.hpp"
#include "redaction_core/content/paint_interpreter.hpp"
#include "redaction_core/detect/paint_resource_context.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace paint_interpreter_test {

namespace {

using namespace redaction_core::content;
using redaction_core::detect::load_page_resources;
using redaction_core::detect::PaintResourceContext;

struct PageRun {
    paint_test::LoadedPage page;
    std::vector<PaintRecord> records;
    bool incomplete = false;
};

PageRun run_page(const std::string& pdf) {
    PageRun run;
    run.page = paint_test::load_page(pdf);
    PaintResourceContext context = load_page_resources(run.page.doc, run.page.page);
    run.records = collect_paint_operations(run.page.operations, context);
    run.incomplete = context.marked();
    return run;
}

PageRun run_content(const std::string& content, const std::string& resources = "<< >>",
                    const std::vector<paint_test::ExtraObject>& extra = {},
                    const std::string& page_entries = "") {
    return run_page(paint_test::page_pdf(content, resources, extra, page_entries));
}

const std::string kHighlightGs = "<< /ExtGState << /GS1 << /ca 0.3 >> >> >>";

TEST(PaintInterpreter, BlueRectangleRecord) {
    PageRun run = run_content("0 0 1 rg 10 10 100 50 re f");
    ASSERT_EQ(run.records.size(), 1u);
    const PaintRecord& r = run.records[0];
    EXPECT_EQ(r.box, (Rect{10, 10, 110, 60}));
    ASSERT_TRUE(r.opaque_luminance);
    EXPECT_NEAR(*r.opaque_luminance, 0.114, 1e-12);
    EXPECT_NEAR(r.device_fill_luminance, 0.114, 1e-12);
    EXPECT_EQ(r.extent, PaintExtent::Unknown);
    EXPECT_FALSE(r.shape);
    EXPECT_FALSE(r.clip_shapes);
    EXPECT_EQ(r.order_key, (std::vector<std::uint64_t>{2}));
    EXPECT_EQ(r.operation_index, 2u);
    EXPECT_FALSE(run.incomplete);
}

TEST(PaintInterpreter, HighlightMarks) {
    struct Case {
        std::string content;
        std::string page_entries;
        bool marked;
    };
    const std::vector<Case> cases{
        {"/GS1 gs 1 g 10 10 100 50 re f", "", true},
        {"/GS1 gs 0.8 0.8 0.8 rg 10 10 100 50 re f", "", true},
        // At alpha 0.3 any colour lets the text beneath show through: it shows lighter, not hidden.
        {"/GS1 gs 0.8 0.8 0.81 rg 10 10 100 50 re f", "", true},
        {"/GS1 gs 0.8 0.8 g 10 10 100 50 re f", "", false},       // wrong operand count
        {"/GS1 gs 0.5 g 10 10 100 50 re f", "", true},
        {"1 g 10 10 100 50 re f", "", false},                     // opaque
        {"/GS1 gs 1 g 10 10 100 50 re f", "/Group << /S /Transparency /K true >>", false},
        {"/GS1 gs 1 g 10 10 100 50 re f", "/Group << /S /Transparency /K false >>", true},
        // Two overlapping highlights both lose the mark; one apart from another keeps it.
        {"/GS1 gs 1 g 10 10 100 50 re f 50 50 100 50 re f", "", false},
        // Anything unknown on the page withdraws every mark.
        {"/GS1 gs 1 g 10 10 100 50 re f /Nope Do", "", false},
    };
    for (const Case& c : cases) {
        std::string resources = c.content.find("Nope") != std::string::npos
                                    ? "<< /ExtGState << /GS1 << /ca 0.3 >> >> /XObject << /Nope 9 0 R >> >>"
                                    : kHighlightGs;
        PageRun run = run_content(c.content, resources, {}, c.page_entries);
        ASSERT_FALSE(run.records.empty()) << c.content;
        EXPECT_EQ(run.records[0].highlight, c.marked) << c.content << " " << c.page_entries;
    }
}

TEST(PaintInterpreter, FormsWithdrawHighlightMarks) {
    const std::string resources = "<< /ExtGState << /GS1 << /ca 0.3 >> >> /XObject << /Fx 10 0 R >> >>";
    auto marks_after = [&](const std::string& form_dict, const std::string& form_content) {
        std::vector<paint_test::ExtraObject> extra{paint_test::stream(10, form_dict, form_content)};
        PageRun run = run_content("/GS1 gs 1 g 10 10 100 50 re f /Fx Do", resources, extra);
        EXPECT_FALSE(run.records.empty());
        return !run.records.empty() && run.records[0].highlight;
    };
    EXPECT_TRUE(marks_after("<< /Subtype /Form >>", "0 g 300 300 10 10 re f"));
    // A form whose content fails the strict lexer withdraws every mark of the page.
    EXPECT_FALSE(marks_after("<< /Subtype /Form >>", "0 g 300 300 10 10 re f 1 2 Tj"));
    // Inside a transparency group a fill is never a highlight.
    std::vector<paint_test::ExtraObject> grouped{paint_test::stream(
        10, "<< /Subtype /Form /Group << /S /Transparency >> >>", "/GS1 gs 1 g 300 300 10 10 re f")};
    PageRun run = run_content("/Fx Do", resources, grouped);
    ASSERT_EQ(run.records.size(), 1u);
    EXPECT_FALSE(run.records[0].highlight);
}

TEST(PaintInterpreter, TooManyHighlightsLoseEveryMark) {
    std::string content = "/GS1 gs 1 g ";
    for (int i = 0; i < 257; ++i) {
        content += std::to_string(i * 20) + " 0 10 10 re f ";
    }
    PageRun run = run_content(content, kHighlightGs);
    ASSERT_EQ(run.records.size(), 257u);
    for (const PaintRecord& r : run.records) {
        EXPECT_FALSE(r.highlight);
    }
    std::string fewer = "/GS1 gs 1 g ";
    for (int i = 0; i < 256; ++i) {
        fewer += std::to_string(i * 20) + " 0 10 10 re f ";
    }
    EXPECT_TRUE(run_content(fewer, kHighlightGs).records.back().highlight);
}

TEST(PaintInterpreter, StrokesAndUnknownStates) {
    // After a gs whose name is not found the width is +inf: the stroke is its bounds widened by 1,000,000.
    PageRun unknown = run_content("/Missing gs 10 10 m 20 30 l S");
    ASSERT_EQ(unknown.records.size(), 1u);
    EXPECT_EQ(unknown.records[0].box, (Rect{10 - 1e6, 10 - 1e6, 20 + 1e6, 30 + 1e6}));
    EXPECT_FALSE(unknown.records[0].shape);
    EXPECT_FALSE(unknown.records[0].opaque_luminance);

    EXPECT_TRUE(run_content("0 w 10 10 m 20 30 l S").records.empty());

    PageRun dot = run_content("4 w 50 50 m S");
    ASSERT_EQ(dot.records.size(), 1u);
    EXPECT_EQ(dot.records[0].box, (Rect{48, 48, 52, 52}));
    EXPECT_EQ(dot.records[0].device_fill_luminance, 0.5);
    EXPECT_TRUE(dot.records[0].clip_shapes); // measured by its outline
}

TEST(PaintInterpreter, OversizedPathsAreBoxesAndIncomplete) {
    std::string content = "0 0 m ";
    for (int i = 1; i <= 50000; ++i) {
        content += std::to_string(i % 300) + " " + std::to_string((i / 300) % 300) + " l ";
    }
    content += "f";
    PageRun run = run_content(content);
    ASSERT_EQ(run.records.size(), 1u);
    EXPECT_FALSE(run.records[0].shape);
    EXPECT_TRUE(run.incomplete);

    // A rectangle whose corners overflow to infinity is not silently dropped.
    std::string scale;
    for (int i = 0; i < 11; ++i) {
        scale += "1000000000000000000000000000000.0 0 0 1000000000000000000000000000000.0 0 0 cm ";
    }
    PageRun huge = run_content(scale + "0 g 1 1 2 2 re f");
    EXPECT_TRUE(huge.incomplete);
}

TEST(PaintInterpreter, ColourStackOverflowLeavesColourUnknown) {
    std::string content = "0 g ";
    for (int i = 0; i < 300; ++i) {
        content += "q ";
    }
    content += "Q 0 0 10 10 re f ";
    for (int i = 0; i < 299; ++i) {
        content += "Q ";
    }
    content += "0 0 10 10 re f Q Q 0 0 10 10 re f";
    PageRun run = run_content(content);
    ASSERT_EQ(run.records.size(), 3u);
    EXPECT_FALSE(run.records[0].opaque_luminance);
    ASSERT_TRUE(run.records[1].opaque_luminance);
    EXPECT_EQ(*run.records[1].opaque_luminance, 0.0);
    EXPECT_TRUE(run.records[2].opaque_luminance); // Q without q changes nothing
}

TEST(PaintInterpreter, ShadingsAndClips) {
    PageRun open = run_content("/Sh0 sh");
    ASSERT_EQ(open.records.size(), 1u);
    EXPECT_EQ(open.records[0].box, (Rect{-1e9, -1e9, 1e9, 1e9}));

    PageRun clipped = run_content("10 10 50 50 re W n /Sh0 sh");
    ASSERT_EQ(clipped.records.size(), 1u);
    EXPECT_EQ(clipped.records[0].box, (Rect{10, 10, 60, 60}));
    EXPECT_FALSE(clipped.records[0].clip_shapes);

    PageRun empty = run_content("10 10 50 50 re W n 100 100 5 5 re W n /Sh0 sh");
    EXPECT_TRUE(empty.records.empty());

    // q and Q save and restore the clip through nested changes.
    PageRun nested = run_content("q 10 10 50 50 re W n q 20 20 5 5 re W n q Q /Sh0 sh Q /Sh0 sh Q /Sh0 sh");
    ASSERT_EQ(nested.records.size(), 3u);
    EXPECT_EQ(nested.records[0].box, (Rect{20, 20, 25, 25}));
    EXPECT_EQ(nested.records[1].box, (Rect{10, 10, 60, 60}));
    EXPECT_EQ(nested.records[2].box, (Rect{-1e9, -1e9, 1e9, 1e9}));

    // A page-level rectangle keeps its box, marked as lying in the exact clip.
    PageRun rect = run_content("10 10 50 50 re W n 0 g 0 0 100 100 re f");
    ASSERT_EQ(rect.records.size(), 1u);
    EXPECT_EQ(rect.records[0].box, (Rect{0, 0, 100, 100}));
    EXPECT_EQ(rect.records[0].extent, PaintExtent::BoundsInRect);
    EXPECT_EQ(rect.records[0].exact_clip_rect, (Rect{10, 10, 60, 60}));

    // A curved fill is clipped, and keeps the clip's shapes.
    PageRun curved = run_content("0 0 m 100 0 l 0 100 l h W n 0 g 0 0 m 0 50 50 50 50 0 c h f");
    ASSERT_EQ(curved.records.size(), 1u);
    ASSERT_TRUE(curved.records[0].clip_shapes);
    EXPECT_EQ(curved.records[0].clip_shapes->size(), 1u);
    EXPECT_TRUE(curved.records[0].shape);
}

std::string form_chain(int levels, std::vector<paint_test::ExtraObject>& extra) {
    // Form k (object 10 + k) draws a black square and form k + 1.
    for (int k = 0; k < levels; ++k) {
        std::string res =
            k + 1 < levels ? "/Resources << /XObject << /Fx " + std::to_string(11 + k) + " 0 R >> >>" : "";
        std::string body = "0 g 0 0 10 10 re f" + std::string(k + 1 < levels ? " /Fx Do" : "");
        extra.push_back(paint_test::stream(
            10 + k, "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] " + res + " >>", body));
    }
    return "<< /XObject << /Fx 10 0 R >> >>";
}

TEST(PaintInterpreter, FormsNestFiveDeep) {
    std::vector<paint_test::ExtraObject> five;
    PageRun ok = run_content("5 6 m /Fx Do", form_chain(5, five), five);
    EXPECT_EQ(ok.records.size(), 5u);
    EXPECT_FALSE(ok.incomplete);
    ASSERT_FALSE(ok.records.empty());
    EXPECT_EQ(ok.records[0].order_key, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(ok.records[0].operation_index, 1u);
    EXPECT_EQ(ok.records[4].order_key, (std::vector<std::uint64_t>{1, 3, 3, 3, 3, 2}));
    EXPECT_EQ(ok.records[0].box, (Rect{0, 0, 10, 10}));

    std::vector<paint_test::ExtraObject> six;
    PageRun deep = run_content("/Fx Do", form_chain(6, six), six);
    EXPECT_EQ(deep.records.size(), 5u);
    EXPECT_TRUE(deep.incomplete);

    std::vector<paint_test::ExtraObject> self{paint_test::stream(
        10, "<< /Subtype /Form /Resources << /XObject << /Fx 10 0 R >> >> >>", "0 g 0 0 5 5 re f /Fx Do")};
    PageRun cyclic = run_content("/Fx Do", "<< /XObject << /Fx 10 0 R >> >>", self);
    EXPECT_EQ(cyclic.records.size(), 1u);
    EXPECT_TRUE(cyclic.incomplete);
}

TEST(PaintInterpreter, FormAnswersAndTheirEffects) {
    // Images and missing names paint nothing and leave the list complete.
    std::vector<paint_test::ExtraObject> image{paint_test::stream(
        10,
        "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 >>",
        std::string(1, '\0'))};
    PageRun img = run_content("/Im1 Do /Other Do", "<< /XObject << /Im1 10 0 R >> >>", image);
    EXPECT_TRUE(img.records.empty());
    EXPECT_FALSE(img.incomplete);

    // A form without /Subtype is unusable.
    std::vector<paint_test::ExtraObject> no_subtype{
        paint_test::stream(10, "<< /BBox [0 0 1 1] >>", "0 0 1 1 re f")};
    EXPECT_TRUE(run_content("/Fx Do", "<< /XObject << /Fx 10 0 R >> >>", no_subtype).incomplete);

    // A form placed under a scaled CTM: its rectangle lands in page space.
    std::vector<paint_test::ExtraObject> scaled{
        paint_test::stream(10, "<< /Subtype /Form /Matrix [2 0 0 2 0 0] >>", "0 g 1 1 4 4 re f")};
    PageRun placed = run_content("1 0 0 1 100 100 cm /Fx Do", "<< /XObject << /Fx 10 0 R >> >>", scaled);
    ASSERT_EQ(placed.records.size(), 1u);
    EXPECT_EQ(placed.records[0].box, (Rect{102, 102, 110, 110}));
}

// --- cover decisions on drawn pages
// -------------------------------------------------------------------------

bool hidden(const PageRun& run, const Rect& glyph, std::uint64_t show_index) {
    std::vector<std::uint64_t> key{show_index};
    for (const PaintRecord& r : run.records) {
        if (paint_covers_box(r, glyph, key)) {
            return true;
        }
    }
    return false;
}

TEST(PaintCoverOnPages, TextUnderPaint) {
    const Rect glyph{72, 696, 100, 711};
    // White text under a black box: hidden.
    PageRun boxed = run_content("BT /F1 12 Tf 1 g 72 700 Td (Hello) Tj ET 0 g 60 690 60 30 re f");
    EXPECT_TRUE(hidden(boxed, glyph, 4));
    // The box drawn before the text does not hide it.
    PageRun before = run_content("0 g 60 690 60 30 re f BT /F1 12 Tf 1 g 72 700 Td (Hello) Tj ET");
    EXPECT_FALSE(hidden(before, glyph, 7));
    // A translucent light highlight does not hide it.
    PageRun highlighted =
        run_content("BT /F1 12 Tf 72 700 Td (Hello) Tj ET /GS1 gs 1 g 60 690 60 30 re f",
                    "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> "
                    "/ExtGState << /GS1 << /ca 0.3 >> >> >>");
    EXPECT_FALSE(hidden(highlighted, glyph, 3));
    // A black shape painted over the text but clipped away elsewhere does not hide it.
    PageRun clipped = run_content("BT /F1 12 Tf 72 700 Td (Hello) Tj ET q 300 300 50 50 re W n 0 g "
                                  "60 690 m 120 690 l 120 720 l 90 730 l 60 720 l h f Q");
    EXPECT_FALSE(hidden(clipped, glyph, 3));
    // The same shape without the clip hides it.
    PageRun unclipped = run_content("BT /F1 12 Tf 72 700 Td (Hello) Tj ET 0 g "
                                    "60 690 m 120 690 l 120 720 l 90 730 l 60 720 l h f");
    EXPECT_TRUE(hidden(unclipped, glyph, 3));
}

// The graphics state at each text show of a page.
std::vector<TextPaintState> text_states_of(const std::string& content, const std::string& resources,
                                           const std::vector<paint_test::ExtraObject>& extra) {
    paint_test::LoadedPage page = paint_test::load_page(paint_test::page_pdf(content, resources, extra));
    PaintResourceContext context = load_page_resources(page.doc, page.page);
    return collect_page_paint(page.operations, context).text_states;
}

// A white colour of an Indexed, Separation or DeviceN space is known as drawn for the test of text no
// reader shows, while the luminance the cover tests read stays unknown, so no cover verdict moves.
TEST(PaintInterpreter, DrawnWhiteOfNonDeviceSpacesStaysOutOfTheCoverTests) {
    const std::string font = "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> ";
    const std::vector<paint_test::ExtraObject> tint = {
        paint_test::object(5, "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 0 1] /N 1 >>")};
    struct Case {
        const char* name;
        std::string space;
        std::string colour;
    };
    for (const Case& c : {Case{"Indexed", "[/Indexed /DeviceRGB 1 <FFFFFF000000>]", "0 scn"},
                          Case{"Separation", "[/Separation /Spot /DeviceCMYK 5 0 R]", "0 scn"},
                          Case{"DeviceN", "[/DeviceN [/A /B] /DeviceCMYK 6 0 R]", "0 0 scn"}}) {
        std::vector<paint_test::ExtraObject> extra = tint;
        extra.push_back(paint_test::stream(6, "<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1] >>",
                                           "{ add 0 0 0 4 -1 roll }"));
        const std::string resources = "<< " + font + "/ColorSpace << /CS0 " + c.space + " >> >>";
        const std::string content = "/CS0 cs " + c.colour + " 10 10 100 50 re f BT /F1 12 Tf (x) Tj ET";
        const std::vector<TextPaintState> states = text_states_of(content, resources, extra);
        ASSERT_EQ(states.size(), 1u) << c.name;
        const PaintColourState& colour = states[0].state.colour;
        ASSERT_TRUE(colour.fill_profile_luminance) << c.name;
        EXPECT_NEAR(*colour.fill_profile_luminance, 1.0, 1e-9) << c.name;
        EXPECT_FALSE(colour.fill_luminance) << c.name;
        const PageRun run = run_content(content, resources, extra);
        ASSERT_EQ(run.records.size(), 1u) << c.name;
        EXPECT_FALSE(run.records[0].opaque_luminance) << c.name;
    }
}

// Tint transforms are evaluated within a budget of steps per page: a page that sets a costly colour over
// and over has the colours past the budget taken as unknown, and the earlier ones known.
TEST(PaintInterpreter, DrawnColoursStopAtThePageBudget) {
    std::string program = "{ 1 exch sub ";
    for (int i = 0; i < 8190; ++i) program += "0 pop ";
    program += "}";
    const std::vector<paint_test::ExtraObject> extra = {
        paint_test::stream(5, "<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>", program)};
    const std::string resources = "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> "
                                  "/ColorSpace << /CS0 [/Separation /Spot /DeviceGray 5 0 R] >> >>";
    std::string content;
    // Each show costs two evaluations of about 16384 steps: the budget runs out after some 500 of them.
    for (int i = 0; i < 600; ++i) content += "/CS0 cs 0 scn BT /F1 12 Tf (x) Tj ET\n";
    const std::vector<TextPaintState> states = text_states_of(content, resources, extra);
    ASSERT_EQ(states.size(), 600u);
    ASSERT_TRUE(states.front().state.colour.fill_profile_luminance);
    EXPECT_NEAR(*states.front().state.colour.fill_profile_luminance, 1.0, 1e-9);
    EXPECT_FALSE(states.back().state.colour.fill_profile_luminance);
}

// At most kMaxDrawnSpaces distinct colour spaces are read on a page: a colour of one more is unknown.
TEST(PaintInterpreter, DrawnColourSpacesReadPerPageAreBounded) {
    std::string spaces;
    std::string content;
    for (std::size_t i = 0; i <= kMaxDrawnSpaces; ++i) {
        spaces += "/C" + std::to_string(i) + " [/Indexed /DeviceGray 0 <FF>] ";
        content += "/C" + std::to_string(i) + " cs BT /F1 12 Tf (x) Tj ET ";
    }
    content += "/C0 cs BT /F1 12 Tf (x) Tj ET";
    const std::vector<TextPaintState> states = text_states_of(
        content,
        "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> /ColorSpace << " + spaces + ">> >>",
        {});
    ASSERT_EQ(states.size(), kMaxDrawnSpaces + 2);
    EXPECT_EQ(states[kMaxDrawnSpaces - 1].state.colour.fill_profile_luminance, std::optional<double>(1.0));
    EXPECT_FALSE(states[kMaxDrawnSpaces].state.colour.fill_profile_luminance);
    // A space read before stays known.
    EXPECT_EQ(states.back().state.colour.fill_profile_luminance, std::optional<double>(1.0));
}

} // namespace

} // namespace paint_interpreter_test
