// The content rewriter on operation lists written inline: glyph removal and re-spacing, path replacement,
// inline images, drops and retargets, black boxes, and the list of operations kept under a region.

#include "redaction_core/content/rewrite.hpp"

#include "redaction_core/detect/text_walk.hpp"
#include "redaction_core/font/font.hpp"
#include "saprel/content.hpp"
#include "saprel/document.hpp"

#include "content_ops_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace rewrite_test {

namespace {

namespace content = redaction_core::content;
namespace detect = redaction_core::detect;
using content::KeptOperation;
using content::KeptReason;
using content::Matrix;
using content::Rect;
using content::RegionRect;
using content::RewriteOutput;
using content_ops::describe;
using content_ops::parse_ops;

// /Thick sets a line width of 2 and a miter limit of 1; every other name is unknown.
class FakeResources final : public content::PaintResources {
public:
    std::span<const saprel::Dictionary> resource_levels() const override { return {}; }
    const saprel::PdfDocument& document() const override { return doc_; }
    bool resources_found() const override { return true; }
    std::optional<saprel::ObjectId> page_id() const override { return std::nullopt; }
    std::optional<content::ExtGStateSummary> apply_ext_gstate(std::string_view name) const override {
        if (name != "Thick") {
            return std::nullopt;
        }
        content::ExtGStateSummary summary;
        summary.line_width = 2.0;
        summary.miter_limit = 1.0;
        return summary;
    }
    bool page_group_not_knockout() const override { return true; }
    content::FormLookup lookup_form_xobject(std::string_view, bool) override { return {}; }
    void mark_paint_incomplete() override {}

private:
    saprel::PdfDocument doc_ = saprel::new_document();
};

// /F1: every code 600 units wide (trusted), with a text map for the printable ASCII codes.
detect::FontMap test_fonts() {
    redaction_core::font::Font font;
    font.default_width = 600;
    font.units_per_em = 1000;
    redaction_core::font::TextMap map;
    for (std::uint32_t c = 32; c < 127; ++c) {
        map[c] = std::string(1, static_cast<char>(c));
    }
    font.text_map = map;
    font.ink_bound = redaction_core::font::InkBox{0, -300, 600, 900}; // no ink beyond the glyph boxes
    detect::FontMap fonts;
    fonts.emplace("F1", content::SharedFont(std::move(font)));
    return fonts;
}

RewriteOutput rewrite(std::string_view text, std::vector<Rect> boxes,
                      const content::RewriteOptions& options = {}) {
    static const detect::FontMap fonts = test_fonts();
    std::vector<RegionRect> regions;
    for (std::size_t k = 0; k < boxes.size(); ++k) {
        regions.push_back(RegionRect{10 + k, boxes[k]});
    }
    return content::rewrite_content(parse_ops(text), fonts, regions, options);
}

TEST(RewriteContent, NothingToDoLeavesTheStreamAlone) {
    const std::string text = "q 1 0 0 1 5 5 cm BT /F1 12 Tf (Hi) Tj ET 0 0 10 10 re f /X Do Q";
    RewriteOutput out = rewrite(text, {});
    EXPECT_EQ(out.operations, parse_ops(text));
    EXPECT_FALSE(out.changed);
    EXPECT_TRUE(out.removed_glyphs.empty());
    EXPECT_TRUE(out.kept_under_region.empty());
    EXPECT_EQ(out.slack_flips, 0U);

    // Regions that meet nothing change nothing either.
    out = rewrite(text, {{300, 300, 400, 400}});
    EXPECT_EQ(out.operations, parse_ops(text));
    EXPECT_FALSE(out.changed);
}

// Glyphs of /F1 at size 10 from x = 100: a 100..106, b 106..112, c 112..118; boxes y 97..109.
TEST(RewriteContent, TextShows) {
    struct Case {
        const char* name;
        std::string show; // operations after "BT /F1 10 Tf 100 100 Td"
        Rect region;
        std::string expected; // the operations that replace the show
    };
    const std::vector<Case> cases = {
        {"middle glyph", "(abc) Tj", {107, 95, 111, 105}, "[(a) -600 (c)] TJ"},
        {"hex input is written literal", "<616263> Tj", {107, 95, 111, 105}, "[(a) -600 (c)] TJ"},
        {"every glyph", "(abc) Tj", {0, 0, 500, 500}, "[-1800] TJ"},
        {"touching the right edge", "(abc) Tj", {118, 95, 130, 105}, "[(ab) -600] TJ"},
        {"first glyph", "(abc) Tj", {90, 95, 101, 105}, "[-600 (bc)] TJ"},
        {"adjustments merge with removed advance",
         "[(a) -200 (b) 300 (c)] TJ",
         {109, 95, 110, 105},
         "[(a) -500 (c)] TJ"},
        {"kept adjustments re-written",
         "[(a) -200 (b) (c)] TJ",
         {117, 95, 119, 105},
         "[(a) -200 (b) -600] TJ"},
        {"zero total advance gives an empty array", "-6 Tc (abc) Tj", {99, 95, 101, 105}, "-6 Tc; [] TJ"},
        {"quote", "12 TL (abc) '", {107, 80, 111, 92}, "12 TL; T*; [(a) -600 (c)] TJ"},
        {"double quote keeps its spacing operands",
         "12 TL 1 2 (abc) \"",
         {109, 80, 111, 92},
         "12 TL; 1 Tw; 2 Tc; T*; [(a) -800 (c)] TJ"},
    };
    for (const Case& c : cases) {
        const std::string text = "BT /F1 10 Tf 100 100 Td " + c.show + " ET";
        RewriteOutput out = rewrite(text, {c.region});
        EXPECT_EQ(describe(out.operations), "BT; /F1 10 Tf; 100 100 Td; " + c.expected + "; ET") << c.name;
        EXPECT_TRUE(out.changed) << c.name;
        EXPECT_TRUE(out.kept_under_region.empty()) << c.name;
    }
}

// A removed glyph whose advance cannot be written as a TJ number (the size is too small to divide by)
// would move the glyphs after it: the show is kept as it was and listed.
TEST(RewriteContent, UnrespaceableShowsAreKeptAndListed) {
    const std::string text = "BT /F1 10 Tf 100 100 Td /F1 0.0000001 Tf 2 Tc (abc) Tj ET";
    RewriteOutput out = rewrite(text, {{102.5, 99, 103.5, 101}});
    EXPECT_EQ(describe(out.operations), describe(parse_ops(text)));
    EXPECT_TRUE(out.removed_glyphs.empty());
    EXPECT_EQ(out.kept_under_region, (std::vector<KeptOperation>{{5, KeptReason::UnrespaceableTextShow,
                                                                  std::optional<std::uint64_t>(10)}}));
    // Nothing to re-space: removed as usual.
    out = rewrite("BT /F1 10 Tf 100 100 Td /F1 0 Tf (abc) Tj ET", {{99, 99, 101, 101}});
    EXPECT_EQ(out.removed_glyphs.size(), 3U);
    EXPECT_TRUE(out.kept_under_region.empty());
}

TEST(RewriteContent, RemovedGlyphRecords) {
    RewriteOutput out =
        rewrite("BT /F1 10 Tf 100 100 Td (abc) Tj (xyz) Tj ET", {{107, 95, 111, 105}, {0, 0, 1, 1}});
    ASSERT_EQ(out.removed_glyphs.size(), 1U);
    const content::RemovedGlyph& g = out.removed_glyphs[0];
    EXPECT_EQ(g.code, "b");
    EXPECT_EQ(g.text, std::optional<std::string>("b"));
    EXPECT_FALSE(g.form_ordinal.has_value());
    EXPECT_EQ(g.operation_index, 3U);
    EXPECT_EQ(g.region_index, 10U);
    EXPECT_NEAR(g.rect.x0, 106, 1e-9);
    EXPECT_NEAR(g.rect.x1, 112, 1e-9);
    EXPECT_NEAR(g.rect.y0, 97, 1e-9);
    EXPECT_NEAR(g.rect.y1, 109, 1e-9);

    // A glyph under two regions is credited to the first in list order.
    out = rewrite("BT /F1 10 Tf 100 100 Td (abc) Tj ET",
                  {{0, 0, 1, 1}, {110, 95, 111, 105}, {100, 90, 120, 110}});
    ASSERT_EQ(out.removed_glyphs.size(), 3U);
    EXPECT_EQ(out.removed_glyphs[0].region_index, 12U);
    EXPECT_EQ(out.removed_glyphs[1].region_index, 11U);
}

TEST(RewriteContent, SlackFlipsCountGlyphsWhosePositionIsUncertain) {
    // /F9 is not loaded: the default font has approximate widths, so b may be off by 10 and c by 20.
    RewriteOutput out = rewrite("BT /F9 10 Tf 100 100 Td (abc) Tj ET", {{115, 95, 120, 105}});
    EXPECT_EQ(out.slack_flips, 2U);
    ASSERT_EQ(out.removed_glyphs.size(), 1U);
    EXPECT_EQ(out.removed_glyphs[0].code, "c");
}

TEST(RewriteContent, IllFormedShowsAreKeptAndListed) {
    const std::string text = "BT /F1 10 Tf 100 100 Td (ab) (cd) Tj /N Tj ET";
    RewriteOutput out = rewrite(text, {{107, 95, 111, 105}});
    EXPECT_EQ(out.operations, parse_ops(text));
    EXPECT_FALSE(out.changed);
    EXPECT_TRUE(out.removed_glyphs.empty());
    // The show under the region, and every show after it: renderers read ill-formed operands differently,
    // so where later glyphs land is unknown.
    EXPECT_EQ(out.kept_under_region, (std::vector<KeptOperation>{
                                         {3, KeptReason::IllFormedTextShow, std::optional<std::uint64_t>(10)},
                                         {4, KeptReason::AfterIllFormedOperands, std::nullopt}}));

    // Away from the regions both are still listed while there are regions, and nothing without any.
    out = rewrite(text, {{300, 300, 310, 310}});
    EXPECT_EQ(out.kept_under_region,
              (std::vector<KeptOperation>{{3, KeptReason::AfterIllFormedOperands, std::nullopt},
                                          {4, KeptReason::AfterIllFormedOperands, std::nullopt}}));
    out = rewrite(text, {});
    EXPECT_TRUE(out.kept_under_region.empty());

    // An inline image is removed and a dropped operation is gone: neither is listed.
    content::RewriteOptions options;
    options.dropped_operations = {5}; // the Do
    out = rewrite("BT /F1 10 Tf 100 100 Td 1 2 3 Td ET /X Do BI /W 1 /H 1 /BPC 8 /CS /G ID x EI 0 0 1 1 re f",
                  {{300, 300, 310, 310}}, options);
    EXPECT_EQ(out.kept_under_region,
              (std::vector<KeptOperation>{{8, KeptReason::AfterIllFormedOperands, std::nullopt}}));
}

TEST(RewriteContent, Paths) {
    FakeResources resources;
    struct Case {
        const char* name;
        std::string text;
        Rect region;
        std::string expected;
        const content::PaintResources* resources = nullptr;
    };
    const std::vector<Case> cases = {
        {"half-covered fill", "q 0 0 100 100 re f Q", {50, -10, 150, 110}, "q; 0 0 49.95 100 re; f; Q"},
        {"carried operations first",
         "0 0 100 100 re 0.5 g f",
         {50, -10, 150, 110},
         "0.5 g; 0 0 49.95 100 re; f"},
        {"clear fill stays", "0 0 100 100 re f", {200, 200, 300, 300}, "0 0 100 100 re; f"},
        {"touching rectangles lose the fill", "0 0 10 10 re 10 0 10 10 re f", {2, 2, 3, 3}, ""},
        {"line of width 0",
         "0 w 0 50 m 100 50 l S",
         {40, 40, 60, 60},
         "0 w; 0 50 m; 39.95 50 l; S; 60.05 50 m; 100 50 l; S"},
        // Outset sqrt(2) * 1 * 0.5 * 10 = 7.0711: pieces end 7.1211 from the region.
        {"default width and miter limit",
         "0 50 m 100 50 l S",
         {40, 40, 60, 60},
         "0 50 m; 32.8789 50 l; S; 67.1211 50 m; 100 50 l; S"},
        {"stroke near but not over a region is cut by its outset",
         "0 50 m 100 50 l S",
         {40, 56, 60, 60},
         "0 50 m; 32.8789 50 l; S; 67.1211 50 m; 100 50 l; S"},
        {"unresolved gs drops the stroke", "/GS1 gs 0 50 m 100 50 l S", {40, 40, 60, 60}, "/GS1 gs"},
        {"resolved gs",
         "/Thick gs 0 50 m 100 50 l S",
         {40, 40, 60, 60},
         "/Thick gs; 0 50 m; 38.5358 50 l; S; 61.4642 50 m; 100 50 l; S",
         &resources},
        {"q/Q restore the width",
         "q 0 w Q 0 50 m 100 50 l S",
         {40, 40, 60, 60},
         "q; 0 w; Q; 0 50 m; 32.8789 50 l; S; 67.1211 50 m; 100 50 l; S"},
        {"closed polyline then a curve, far from the region",
         "0 0 m 10 0 l 10 10 l h 5 5 8 8 9 9 c 100 50 m 200 50 l S",
         {140, 40, 160, 60},
         "0 0 m; 10 0 l; 10 10 l; h; 5 5 8 8 9 9 c; S; 100 50 m; 132.879 50 l; S; 167.121 50 m; 200 50 l; S"},
        {"path left open at the end", "0 0 100 100 re", {10, 10, 20, 20}, "0 0 100 100 re"},
        {"n discards the path", "0 0 100 100 re n", {10, 10, 20, 20}, "0 0 100 100 re; n"},
    };
    for (const Case& c : cases) {
        content::RewriteOptions options;
        options.paint_context = c.resources;
        RewriteOutput out = rewrite(c.text, {c.region}, options);
        EXPECT_EQ(describe(out.operations), c.expected) << c.name;
        EXPECT_TRUE(out.kept_under_region.empty()) << c.name;
    }
}

TEST(RewriteContent, RotatedFillIsDroppedAndItsStrokeCut) {
    RewriteOutput out = rewrite("0 1 -1 0 200 0 cm 1 w 1 M 0 0 100 10 re B", {{150, 40, 250, 60}});
    const std::string text = describe(out.operations);
    EXPECT_EQ(text.rfind("0 1 -1 0 200 0 cm; 1 w; 1 M; ", 0), 0U) << text;
    EXPECT_EQ(text.find("; f"), std::string::npos) << text;
    EXPECT_NE(text.find("S"), std::string::npos) << text;
    EXPECT_TRUE(out.changed);
}

TEST(RewriteContent, ClippedPathsAreKeptAndListed) {
    struct Case {
        std::string text;
        std::vector<KeptOperation> kept;
    };
    const std::vector<Case> cases = {
        {"0 0 100 100 re W n", {}},
        {"0 0 100 100 re W f", {{2, KeptReason::ClippedPath, 10}}},
        {"0 0 100 100 re W* S", {{2, KeptReason::ClippedPath, 10}}},
        // W before the path still clips the next paint.
        {"W 0 0 100 100 re f", {{2, KeptReason::ClippedPath, 10}}},
        // A clipped path away from the region is not listed.
        {"200 200 10 10 re W f", {}},
    };
    for (const Case& c : cases) {
        RewriteOutput out = rewrite(c.text, {{10, 10, 20, 20}});
        EXPECT_EQ(out.operations, parse_ops(c.text)) << c.text;
        EXPECT_EQ(out.kept_under_region, c.kept) << c.text;
    }
}

TEST(RewriteContent, OperationsInsideAReplacedPathAreListed) {
    const std::string text =
        "0 103 m BT /F1 10 Tf 100 100 Td (abc) Tj ET /Im1 Do BI /W 1 /H 1 /BPC 8 /CS /G ID "
        "x EI 300 103 l S";
    RewriteOutput out = rewrite(text, {{107, 95, 111, 105}});
    const std::string ops = describe(out.operations);
    // The carried copies come first, unchanged: the text show keeps its glyph, the image and Do stay.
    EXPECT_EQ(ops.rfind("BT; /F1 10 Tf; 100 100 Td; (abc) Tj; ET; /Im1 Do; ?Stream BI; ", 0), 0U) << ops;
    EXPECT_EQ(out.kept_under_region, (std::vector<KeptOperation>{{4, KeptReason::InsideReplacedPath, 10},
                                                                 {6, KeptReason::InsideReplacedPath, 10},
                                                                 {7, KeptReason::InsideReplacedPath, 10}}));
}

TEST(RewriteContent, InlineImagesDropsAndRetargets) {
    content::RewriteOptions options;
    options.dropped_operations = {0};
    options.xobject_retargets = {{1, "X9"}};
    RewriteOutput out = rewrite("/X1 Do /X2 Do q BI /W 1 /H 1 /BPC 8 /CS /CS0 ID x EI Q", {}, options);
    EXPECT_EQ(describe(out.operations), "/X9 Do; q; Q");
    EXPECT_TRUE(out.changed);

    out = rewrite("q BI /W 1 /H 1 /BPC 8 /CS /CS0 ID x EI Q", {});
    EXPECT_EQ(describe(out.operations), "q; Q");
    EXPECT_TRUE(out.changed);
}

// An inline image is kept where it provably meets no region and the encoder writes it back as it was read;
// everything else about it removes it.
TEST(RewriteContent, InlineImagesAwayFromEveryRegionAreKept) {
    const std::string image = "BI /W 2 /H 1 /BPC 8 /CS /DeviceGray ID ab EI";
    struct Case {
        const char* name;
        std::string text;
        std::vector<Rect> regions;
        content::DroppedOperations dropped;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"away from the region", "q 10 0 0 10 300 300 cm " + image + " Q", {{0, 0, 50, 50}}, {}, true},
        {"no regions", "q 10 0 0 10 300 300 cm " + image + " Q", {}, {}, true},
        {"under the region", "q 10 0 0 10 300 300 cm " + image + " Q", {{305, 305, 306, 306}}, {}, false},
        {"moved under the region by a rotation",
         "q 0 10 -10 0 300 300 cm " + image + " Q",
         {{292, 302, 298, 308}},
         {},
         false},
        {"under the region after Q",
         "q 1 0 0 1 500 500 cm Q q 10 0 0 10 0 0 cm " + image + " Q",
         {{2, 2, 4, 4}},
         {},
         false},
        {"dropped", "q 10 0 0 10 300 300 cm " + image + " Q", {{0, 0, 50, 50}}, {2}, false},
        {"after ill-formed operands",
         "q 10 0 0 10 300 300 cm null 1 Tz " + image + " Q",
         {{0, 0, 50, 50}},
         {},
         false},
        {"non-finite matrix", "q 1e39 0 0 1e39 300 300 cm " + image + " Q", {{0, 0, 50, 50}}, {}, false},
        {"data holding EI",
         "q 10 0 0 10 300 300 cm BI /W 2 /H 1 /BPC 8 /CS /DeviceGray ID EI EI Q",
         {{0, 0, 50, 50}},
         {},
         false},
        {"data not kept by the parser",
         "q 10 0 0 10 300 300 cm BI /W 2 /H 1 /BPC 8 /CS /CS0 ID ab EI Q",
         {{0, 0, 50, 50}},
         {},
         false},
        // Filtered data ends where its first filter ends: kept when that end lies inside the data.
        {"filtered, away from the region",
         "q 10 0 0 10 300 300 cm BI /W 2 /H 1 /BPC 8 /CS /DeviceGray /F /AHx ID 6162> EI Q",
         {{0, 0, 50, 50}},
         {},
         true},
        {"filtered, under the region",
         "q 10 0 0 10 300 300 cm BI /W 2 /H 1 /BPC 8 /CS /DeviceGray /F /AHx ID 6162> EI Q",
         {{305, 305, 306, 306}},
         {},
         false},
        {"filtered data without the filter's end",
         "q 10 0 0 10 300 300 cm BI /W 2 /H 1 /BPC 8 /CS /DeviceGray /F /AHx ID 6162 EI Q",
         {{0, 0, 50, 50}},
         {},
         false},
        {"a filter whose end is not found",
         "q 10 0 0 10 300 300 cm BI /W 2 /H 1 /BPC 8 /CS /DeviceGray /F /LZW ID \x80\x0b\x60\x50 EI Q",
         {{0, 0, 50, 50}},
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        content::RewriteOptions options;
        options.dropped_operations = c.dropped;
        RewriteOutput out = rewrite(c.text, c.regions, options);
        const std::string ops = describe(out.operations);
        EXPECT_EQ(ops.find("BI") != std::string::npos, c.kept) << ops;
        EXPECT_TRUE(out.kept_under_region.empty() || c.name == std::string("after ill-formed operands"));
        if (c.kept) {
            EXPECT_EQ(out.operations, parse_ops(c.text));
            EXPECT_FALSE(out.changed);
            auto written = saprel::encode_content(saprel::PdfContent{out.operations});
            ASSERT_TRUE(written.has_value()) << written.error();
            auto reread = saprel::decode_content_strict(saprel::ByteView(*written));
            ASSERT_TRUE(reread.has_value());
            EXPECT_EQ(reread->operations, out.operations);
        } else {
            EXPECT_TRUE(out.changed);
        }
    }
}

TEST(RewriteContent, BlackBoxesAfterTheContent) {
    content::RewriteOptions options;
    options.draw_boxes = true;
    RewriteOutput out = rewrite("0 g", {{10, 20, 30, 60}, {1.5, 2, 3, 4}}, options);
    EXPECT_EQ(describe(out.operations),
              "q; 0 g; Q; q; 0 g; 10 20 20 40 re; f; Q; q; 0 g; 1.5 2 1.5 2 re; f; Q");
    // No regions: no boxes and no wrapping.
    out = rewrite("0 g", {}, options);
    EXPECT_EQ(describe(out.operations), "0 g");
}

TEST(RewriteContent, ShowsPastTheWalksGlyphLimitAreListed) {
    const std::string text =
        "BT /F1 10 Tf 100 100 Td (ab) Tj (" + std::string(detect::kMaxWalkGlyphs, 'x') + ") Tj (c) Tj ET";
    RewriteOutput out = rewrite(text, {{107, 95, 111, 105}});
    ASSERT_EQ(out.removed_glyphs.size(), 1U);
    EXPECT_EQ(out.removed_glyphs[0].code, "b");
    EXPECT_EQ(out.kept_under_region,
              (std::vector<KeptOperation>{{4, KeptReason::UnexaminedTextShow, std::nullopt},
                                          {5, KeptReason::UnexaminedTextShow, std::nullopt}}));
}

// A stroked outline reaches past the glyph boxes by half the line width (scaled by the CTM and the miter
// limit): with regions, every show drawn in a mode that may stroke and whose outline may reach a region is
// listed (with the region its boxes meet) and still rewritten.
TEST(RewriteContent, ShowsInAStrokingRenderModeAreListed) {
    const std::optional<std::uint64_t> none;
    const std::optional<std::uint64_t> first(10);
    struct Case {
        const char* name;
        std::string show; // operations after "BT /F1 10 Tf 100 100 Td"
        std::vector<Rect> regions;
        std::vector<KeptOperation> kept;
        std::size_t removed = 0;
    };
    const Rect on_b{107, 95, 111, 105};
    const Rect near{100, 110, 118, 112}; // just above the boxes: only a thick outline reaches it
    const Rect far{100, 130, 118, 135};
    const std::vector<Case> cases = {
        {"stroke, box under a region", "1 Tr (abc) Tj", {on_b}, {{4, KeptReason::StrokedTextShow, first}}, 1},
        {"stroke, region past the boxes", "1 Tr (abc) Tj", {near}, {{4, KeptReason::StrokedTextShow, none}}},
        {"fill and stroke", "2 Tr (abc) Tj", {near}, {{4, KeptReason::StrokedTextShow, none}}},
        {"stroke and clip", "5 Tr (abc) Tj", {near}, {{4, KeptReason::StrokedTextShow, none}}},
        {"fill, stroke and clip", "6 Tr (abc) Tj", {near}, {{4, KeptReason::StrokedTextShow, none}}},
        {"real mode truncates to a stroking one",
         "1.7 Tr (abc) Tj",
         {near},
         {{4, KeptReason::StrokedTextShow, none}}},
        {"out-of-range mode", "9 Tr (abc) Tj", {near}, {{4, KeptReason::StrokedTextShow, none}}},
        {"restored by Q", "q 1 Tr Q (abc) Tj", {near}, {}},
        {"saved by q", "1 Tr q (abc) Tj Q", {near}, {{5, KeptReason::StrokedTextShow, none}}},
        {"ill-formed and under a region keeps its reason",
         "1 Tr (ab) (c) Tj",
         {on_b},
         {{4, KeptReason::IllFormedTextShow, first}}},
        {"ill-formed away from the boxes",
         "1 Tr (ab) (c) Tj",
         {near},
         {{4, KeptReason::StrokedTextShow, none}}},
        {"fill only", "0 Tr (abc) Tj", {near}, {}},
        {"invisible", "3 Tr (abc) Tj", {near}, {}},
        {"back to fill", "1 Tr 0 Tr (abc) Tj", {near}, {}},
        {"no regions", "1 Tr (abc) Tj", {}, {}},
        // Beyond half the line width times the miter limit (0.5 x 1 x 10) the outline cannot reach.
        {"stroke, region beyond the outset", "1 Tr (abc) Tj", {far}, {}},
        {"thick stroke reaches it", "20 w 1 Tr (abc) Tj", {far}, {{5, KeptReason::StrokedTextShow, none}}},
    };
    for (const Case& c : cases) {
        const std::string text = "BT /F1 10 Tf 100 100 Td " + c.show + " ET";
        RewriteOutput out = rewrite(text, c.regions);
        EXPECT_EQ(out.kept_under_region, c.kept) << c.name;
        EXPECT_EQ(out.removed_glyphs.size(), c.removed) << c.name;
    }
}

TEST(RewriteContent, KeptReasonNames) {
    EXPECT_EQ(content::kept_reason_name(KeptReason::IllFormedTextShow), "ill-formed text show");
    EXPECT_EQ(content::kept_reason_name(KeptReason::ClippedPath), "clipped path");
    EXPECT_EQ(content::kept_reason_name(KeptReason::InsideReplacedPath), "inside replaced path");
    EXPECT_EQ(content::kept_reason_name(KeptReason::UnexaminedTextShow), "unexamined text show");
    EXPECT_EQ(content::kept_reason_name(KeptReason::VerticalTextShow), "vertical text show");
    EXPECT_EQ(content::kept_reason_name(KeptReason::StrokedTextShow), "stroked text show");
    EXPECT_EQ(content::kept_reason_name(KeptReason::Type3TextShow), "type 3 text show");
    EXPECT_EQ(content::kept_reason_name(KeptReason::AfterIllFormedOperands), "after ill-formed operands");
    EXPECT_EQ(content::kept_reason_name(KeptReason::UncertainGlyphGeometry), "uncertain glyph geometry");
    EXPECT_EQ(content::kept_reason_name(KeptReason::UnrespaceableTextShow), "unrespaceable text show");
    EXPECT_EQ(content::kept_reason_name(KeptReason::AfterUncertainResource), "after uncertain resource");
    EXPECT_EQ(content::kept_reason_name(KeptReason::ShadingPaint), "shading");
    EXPECT_EQ(content::kept_reason_name(KeptReason::XObjectUnderRegion), "xobject under region");
    EXPECT_EQ(content::kept_reason_name(KeptReason::TransformedInsidePath), "transformed inside path");
}

} // namespace

} // namespace rewrite_test
