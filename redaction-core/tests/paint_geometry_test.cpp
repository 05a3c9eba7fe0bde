// Paths, clips, stroke outlines and the cover tests over them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "redaction_core/content/box_grid.hpp"
#include "redaction_core/content/paint_cover.hpp"
#include "redaction_core/content/paint_operand.hpp"
#include "redaction_core/content/paint_path.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace paint_geometry_test {

namespace {

using namespace redaction_core::content;
using saprel::PdfObject;

// Checks the geometry beneath paint decisions by hand-computed numbers. Operands go through a
// matrix into a path, which becomes a clip or a stroke outline, and these in turn supply the boxes
// and shapes of paint records that the cover tests measure against a glyph box. The last tests
// treat a plain scan over every record or box as the reference and require the spatial lookups to
// miss nothing that the scan finds. Random pages come from fixed seeds, and each lookup is built
// once its records are complete, since it answers with positions in that vector.
std::vector<PdfObject> nums(std::initializer_list<double> values) {
    std::vector<PdfObject> out;
    for (double v : values) {
        out.push_back(PdfObject::real(static_cast<float>(v)));
    }
    return out;
}

constexpr double kInf = std::numeric_limits<double>::infinity();
const Matrix kIdentity{};

// The set is filled while still mutable and returned as a shared pointer, so one outline can serve
// as a shape, a clip shape or a path shape. Nonzero is the fill rule unless even_odd is passed.
SharedPolygonSet polygons(std::vector<std::vector<Point>> subpaths, bool even_odd = false) {
    auto set = std::make_shared<PolygonSet>();
    set->subpaths = std::move(subpaths);
    set->even_odd = even_odd;
    return set;
}

// Corners run (x0,y0), (x1,y0), (x1,y1), (x0,y1). Squares given with x0 < x1 and y0 < y1 therefore
// all wind the same way, which the nested-square fill test depends on.
std::vector<Point> square(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// --- operands and path construction -----------------------------------------------------------------

TEST(PaintOperand, ReadsThroughSinglePrecisionAndDefaultsToZero) {
    // 16777217 is 2^24 + 1, the first whole number a float cannot hold, so it reads back as
    // 16777216. Index 2 is a name and index 3 lies past the end; both read as 0 instead of
    // failing.
    std::vector<PdfObject> ops{PdfObject::integer(16777217), PdfObject::real(0.1f), PdfObject::name("x")};
    EXPECT_EQ(operand_as_f64(ops, 0), 16777216.0);
    EXPECT_EQ(operand_as_f64(ops, 1), static_cast<double>(0.1f));
    EXPECT_EQ(operand_as_f64(ops, 2), 0.0);
    EXPECT_EQ(operand_as_f64(ops, 3), 0.0);
}

TEST(PolygonAsRect, RecognisesRectanglesWithinTolerance) {
    struct Case {
        std::vector<Point> points;
        std::optional<Rect> expected;
    };
    // In the 0.7 case the y values 0, 0.7 and 10 shrink to two and the result keeps 0 as its lower
    // edge. At 0.8 they stay three and the outline is refused.
    const std::vector<Case> cases{
        {{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0.5, 0.5}}, Rect{0, 0, 10, 10}}, // fifth merges with the first
        {{{0, 0}, {10, 0}, {5, 10}}, std::nullopt},                             // triangle
        {{{0, 0}, {10, 0.8}, {10, 10}, {0, 10}}, std::nullopt},                 // three distinct y values
        {{{0, 0}, {10, 0.7}, {10, 10}, {0, 10}}, Rect{0, 0, 10, 10}},           // 0.7 counts as the same y
        {{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {20, 20}}, std::nullopt},         // a fifth distinct point
        {{{0, 0}, {10, 0}}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(polygon_as_rect(c.points), c.expected);
    }
}

TEST(PaintPathBuild, PointLimitStopsTheLastPoint) {
    PaintPath path;
    path_move_to(path, kIdentity, nums({0, 0}));
    // Counting starts at 1 because the move has already placed a point: 1 + 49,999 lines make
    // exactly 50,000, the most a path accepts.
    for (int i = 1; i < 50000; ++i) {
        path_line_to(path, kIdentity, nums({static_cast<double>(i % 100), static_cast<double>(i / 100)}));
    }
    EXPECT_EQ(path.current.size(), 50000u);
    EXPECT_FALSE(path.problem);
    // The point over the limit is dropped and the earlier ones stay. Both problem and point_limit
    // are set, so a caller can tell this cause from other problems.
    path_line_to(path, kIdentity, nums({1, 1}));
    EXPECT_EQ(path.current.size(), 50000u);
    EXPECT_TRUE(path.problem);
    EXPECT_TRUE(path.point_limit);
}

TEST(PaintPathBuild, CurveBeyondItsBudgetIsAProblem) {
    PaintPath path;
    path_move_to(path, kIdentity, nums({0, 0}));
    // One move and 49,989 lines give 49,990 points, which leaves the curve room for 10 more before
    // the limit of 50,000.
    for (int i = 1; i < 49990; ++i) {
        path_line_to(path, kIdentity, nums({0, 0}));
    }
    path_curve_to(path, kIdentity, 'c', nums({0, 0, 1000, 1000, 0, 0})); // needs far more than 10 points
    EXPECT_TRUE(path.problem);
    // The path is marked as curved even though the curve did not fit.
    EXPECT_TRUE(path.curved);

    PaintPath small;
    path_move_to(small, kIdentity, nums({0, 0}));
    path_curve_to(small, kIdentity, 'c', nums({0, 10, 10, 10, 10, 0}));
    EXPECT_FALSE(small.problem);
    EXPECT_GT(small.current.size(), 2u);
    EXPECT_EQ(small.current.back(), (Point{10, 0}));
    ASSERT_TRUE(small.bounds);
    // The bounds take in the control points, not just the drawn curve. At its middle the curve
    // reaches only 0.375 * 10 + 0.375 * 10 = 7.5, yet the box goes up to 10.
    EXPECT_EQ(*small.bounds, (Rect{0, 0, 10, 10}));
}

TEST(PaintPathBuild, RectangleAndNonFinitePoints) {
    PaintPath path;
    // The operands are x, y, width and height. The matrix doubles and then shifts by 10, so (0,0)
    // lands on (10,10) and (5,5) on (20,20).
    EXPECT_TRUE(path_rectangle(path, Matrix{2, 0, 0, 2, 10, 10}, nums({0, 0, 5, 5})));
    ASSERT_EQ(path.rect_ops.size(), 1u);
    EXPECT_EQ(path.rect_ops[0], (Rect{10, 10, 20, 20}));
    EXPECT_EQ(path.subpaths.size(), 1u);
    EXPECT_EQ(path.current.size(), 1u); // the first corner starts a new subpath
    // Two operands instead of four make the call return false.
    EXPECT_FALSE(path_rectangle(path, kIdentity, nums({1, 2})));

    PaintPath broken;
    // An infinite width gives corners that are not finite. The path is flagged and no subpath is
    // stored, so the bad corners never reach later geometry.
    path_rectangle(broken, kIdentity, nums({0, 0, kInf, 10}));
    EXPECT_TRUE(broken.problem);
    EXPECT_TRUE(broken.subpaths.empty());
}

// --- clips --------------------------------------------------------------------------------------------

TEST(PaintClip, RectangleUnderRotationIsExactWithItsHull) {
    PaintPath path;
    const double s = std::sqrt(0.5);
    // A turn by 45 degrees sends the corners to (0,0), (10s,10s), (0,20s) and (-10s,10s). Their
    // bounding box is the one expected below, about -7.07 to 7.07 across and 0 to 14.14 up.
    path_rectangle(path, Matrix{s, s, -s, s, 0, 0}, nums({0, 0, 10, 10}));
    finish_subpath(path, false);
    ClipUpdate u = apply_pending_clip(std::nullopt, path, ClipRule::NonZero);
    ASSERT_TRUE(u.clip);
    EXPECT_FALSE(u.incomplete);
    EXPECT_TRUE(u.clip->exact);
    // Even when rotated, a rectangle clip is held as a box alone, flagged exact and without a
    // shape entry.
    EXPECT_TRUE(u.clip->shapes.empty());
    EXPECT_NEAR(u.clip->rect.x0, -10 * s, 1e-9);
    EXPECT_NEAR(u.clip->rect.x1, 10 * s, 1e-9);
    EXPECT_NEAR(u.clip->rect.y0, 0, 1e-9);
    EXPECT_NEAR(u.clip->rect.y1, 20 * s, 1e-9);
}

TEST(PaintClip, SeventeenthShapeNarrowsTheBoxOnly) {
    std::optional<ClipState> clip;
    for (int i = 0; i < 17; ++i) {
        PaintPath tri;
        path_move_to(tri, kIdentity, nums({0, 0}));
        path_line_to(tri, kIdentity, nums({100.0 - i, 0}));
        path_line_to(tri, kIdentity, nums({0, 100}));
        path_close(tri);
        finish_subpath(tri, false);
        // Each result is fed back in as the clip so far. The fill rules alternate, so shapes of
        // both rules count towards the same limit.
        clip = apply_pending_clip(clip, tri, i % 2 ? ClipRule::EvenOdd : ClipRule::NonZero).clip;
    }
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->shapes.size(), kMaxClipShapes);
    EXPECT_FALSE(clip->exact);
    // The last triangle, i = 16, has its right corner at 100 - 16 = 84. An x1 of 84 shows that its
    // box was still intersected although the shape list stops at kMaxClipShapes; exact is false
    // because the stored shapes no longer tell the whole clip.
    EXPECT_EQ(clip->rect, (Rect{0, 0, 84, 100}));
}

TEST(PaintClip, DisjointClipsLeaveAnEmptyBoxAndBrokenPathsAreIncomplete) {
    PaintPath a;
    path_rectangle(a, kIdentity, nums({0, 0, 10, 10}));
    auto first = apply_pending_clip(std::nullopt, a, ClipRule::NonZero).clip;
    PaintPath b;
    path_rectangle(b, kIdentity, nums({50, 50, 10, 10}));
    auto second = apply_pending_clip(first, b, ClipRule::NonZero);
    // Clips without common area leave a clip that is present but has a zero box. That differs from
    // no clip at all, which is passed as nullopt.
    EXPECT_EQ(second.clip->rect, (Rect{0, 0, 0, 0}));

    PaintPath empty;
    // A path without points cannot narrow anything: the earlier clip is returned as it was and the
    // update is marked incomplete.
    auto none = apply_pending_clip(first, empty, ClipRule::NonZero);
    EXPECT_TRUE(none.incomplete);
    EXPECT_EQ(none.clip->rect, first->rect);
}

// --- stroke outlines ----------------------------------------------------------------------------------

TEST(PaintStroke, WidthsAndFallbacks) {
    PaintPath dot;
    path_move_to(dot, kIdentity, nums({50, 50}));
    finish_subpath(dot, false);
    // A zero width yields no outline at all, whereas the same single point with a positive width
    // below yields a square.
    EXPECT_EQ(stroke_outline(dot, kIdentity, 0.0, 10.0).kind, StrokeOutline::Kind::None);

    // The half width is 3 * 2 / 2 = 3. The point was already transformed when the path was built,
    // so the matrix here scales only the width and the square stays centred on (50,50).
    StrokeOutline sq = stroke_outline(dot, Matrix{2, 0, 0, 2, 0, 0}, 3.0, 10.0); // C = 3
    ASSERT_EQ(sq.kind, StrokeOutline::Kind::Shape);
    EXPECT_EQ(sq.box, (Rect{47, 47, 53, 53}));

    // With a width that is not finite, the path's bounds are widened by 1,000,000 on each side and
    // no shape is given, so callers must look at kind before using the shape.
    StrokeOutline unknown = stroke_outline(dot, kIdentity, kInf, 10.0);
    ASSERT_EQ(unknown.kind, StrokeOutline::Kind::FallbackBox);
    EXPECT_EQ(unknown.box, (Rect{50 - 1e6, 50 - 1e6, 50 + 1e6, 50 + 1e6}));
    EXPECT_FALSE(unknown.shape);

    PaintPath zigzag;
    path_move_to(zigzag, kIdentity, nums({0, 0}));
    // The move and 4,097 lines make too many segments to outline, so the bounds serve instead.
    // They are 0 to 1 across and 0 to 4097 up; widening by 4 gives -4 to 5 and -4 to 4101.
    for (int i = 1; i <= 4097; ++i) {
        path_line_to(zigzag, kIdentity, nums({static_cast<double>(i % 2), static_cast<double>(i)}));
    }
    finish_subpath(zigzag, false);
    StrokeOutline widened = stroke_outline(zigzag, kIdentity, 2.0, 4.0); // C = 1, by max(4, 1) * 1
    ASSERT_EQ(widened.kind, StrokeOutline::Kind::FallbackBox);
    EXPECT_EQ(widened.box, (Rect{-4, -4, 5, 4101}));
}

TEST(PaintStroke, MiterReachesTheOuterTipOfASharpJoin) {
    // A narrow V opening upwards: 0,100 -> 10,0 -> 20,100. The miter tip lies below the vertex.
    PaintPath v;
    path_move_to(v, kIdentity, nums({0, 100}));
    path_line_to(v, kIdentity, nums({10, 0}));
    path_line_to(v, kIdentity, nums({20, 100}));
    finish_subpath(v, false);
    const double w = 4.0; // C = 2
    // The miter length ratio of this join is 1 / sin(half angle), about 10.05. A limit of 20 keeps
    // the tip, while the 1.5 used further down cuts it off.
    StrokeOutline mitered = stroke_outline(v, kIdentity, w, 20.0);
    ASSERT_EQ(mitered.kind, StrokeOutline::Kind::Shape);
    // The miter tip is C / sin(half angle) below the vertex: about 20 units for this V.
    const double half = std::atan2(10.0, 100.0); // half the angle between the arms
    EXPECT_NEAR(mitered.box.y0, 0.0 - 2.0 / std::sin(half), 1e-6);
    PaintRecord r;
    r.box = mitered.box;
    r.shape = mitered.shape;
    // A list that is set but empty differs from one left unset: the record is measured by its
    // shape, and no clip shape cuts it further.
    r.clip_shapes = std::vector<SharedPolygonSet>{};
    const double ty = -2.0 / std::sin(half);
    // The wedge widens by tan(half angle) = 0.1 per unit, so 2 above the tip it reaches 0.2 to
    // each side of x = 10 and holds this box. At 3 above it reaches only 10.3, well short of the x
    // = 13 tested next.
    EXPECT_TRUE(shape_covers_box(r, Rect{9.9, ty + 2.0, 10.1, ty + 3.0}));
    // Outside the wedge, beside the tip, nothing is painted.
    EXPECT_FALSE(shape_covers_box(r, Rect{13, ty + 2.0, 14, ty + 3.0}));

    // With a miter limit of 1.5 the join is beveled: the tip is not painted.
    StrokeOutline beveled = stroke_outline(v, kIdentity, w, 1.5);
    ASSERT_EQ(beveled.kind, StrokeOutline::Kind::Shape);
    EXPECT_GT(beveled.box.y0, ty + 5.0);
}

// --- cover tests ----------------------------------------------------------------------------------------

TEST(BoxOverlap, Fractions) {
    struct Case {
        Rect a;
        Rect b;
        double expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The result is the share of the first box's area that lies in the second, so a small box
    // within a huge one gives 1. A NaN side of the second box yields to the first box's side:
    // {nan, 0, 5, nan} acts as 0 to 5 by 0 to 10, hence 0.5. A NaN in the first box gives 0.
    const std::vector<Case> cases{
        {{0, 0, 10, 10}, {0, 0, 10, 10}, 1.0},
        {{0, 0, 10, 10}, {10, 0, 20, 10}, 0.0}, // touching along an edge
        {{0, 0, 10, 10}, {0, 0, 5, 10}, 0.5},
        {{0, 0, 10, 10}, {-100, -100, 100, 100}, 1.0},
        {{0, 0, 0, 10}, {-100, -100, 100, 100}, 0.0}, // no area
        {{0, 0, 10, 10}, {nan, 0, 5, nan}, 0.5},      // NaN gives way
        {{nan, 0, 10, 10}, {0, 0, 10, 10}, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(box_overlap_fraction(c.a, c.b), c.expected);
    }
}

// Shape and clip shapes stay unset, so the record is judged by its box alone until a test adds
// them. A luminance of 0 makes it opaque black.
PaintRecord black_box(Rect box, std::vector<std::uint64_t> key) {
    PaintRecord r;
    r.box = box;
    r.order_key = std::move(key);
    r.opaque_luminance = 0.0;
    return r;
}

TEST(PaintCover, OrderKeysDecideWhatIsLater) {
    const Rect glyph{0, 0, 10, 10};
    struct Case {
        std::vector<std::uint64_t> record_key;
        std::vector<std::uint64_t> glyph_key;
        bool covers;
    };
    // Keys compare element by element, and a key that merely extends another comes after it: {3,
    // 0} is later than {3}. Equal keys do not cover, so paint must be strictly later. The record's
    // box encloses the glyph, which leaves order as the only thing under test.
    const std::vector<Case> cases{
        {{3}, {3}, false},   {{3, 0}, {3}, true},  {{3}, {3, 0}, false},
        {{4}, {3, 7}, true}, {{2, 9}, {3}, false}, {{3, 1}, {3, 0, 5}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(paint_covers_box(black_box({-5, -5, 15, 15}, c.record_key), glyph, c.glyph_key), c.covers);
    }
    PaintRecord no_key = black_box({-5, -5, 15, 15}, {});
    // With an empty order key the operation index stands in as a key of one element: 5 is later
    // than {4} but not later than {5}.
    no_key.operation_index = 5;
    EXPECT_TRUE(paint_covers_box(no_key, glyph, std::vector<std::uint64_t>{4}));
    EXPECT_FALSE(paint_covers_box(no_key, glyph, std::vector<std::uint64_t>{5}));
}

TEST(PaintCover, ShareOfTheGlyphUnderTheBoxAndClips) {
    const Rect glyph{0, 0, 10, 10};
    const std::vector<std::uint64_t> key{1};
    // The glyph is 10 wide, so a box starting at x = 4 takes 6 of 10 and one starting at 6 takes 4
    // of 10. The bow tie test below shows that exactly half is enough.
    EXPECT_TRUE(paint_covers_box(black_box({4, -1, 20, 11}, {2}), glyph, key));  // 60 %
    EXPECT_FALSE(paint_covers_box(black_box({6, -1, 20, 11}, {2}), glyph, key)); // 40 %

    // The 60 % rectangle under a triangle clip leaving 30 % of the glyph inside both.
    PaintRecord clipped = black_box({4, 0, 10, 10}, {2});
    // Triangle (4,0) (10,0) (10,10): covers half of the 6 x 10 strip = 30 % of the glyph.
    clipped.clip_shapes = std::vector<SharedPolygonSet>{polygons({{{4, 0}, {10, 0}, {10, 10}}})};
    EXPECT_FALSE(paint_covers_box(clipped, glyph, key));
    // Without the clip it covers.
    clipped.clip_shapes.reset();
    EXPECT_TRUE(paint_covers_box(clipped, glyph, key));

    PaintRecord highlight = black_box({-5, -5, 15, 15}, {2});
    // The box encloses the glyph and is painted later, so the highlight mark alone turns the
    // answer to no.
    highlight.highlight = true;
    EXPECT_FALSE(paint_covers_box(highlight, glyph, key));

    // A glyph box of zero width has no area to take a share of, so it is not covered even by a box
    // that encloses it.
    EXPECT_FALSE(paint_covers_box(black_box({-5, -5, 15, 15}, {2}), Rect{3, 3, 3, 8}, key)); // no area
}

TEST(PaintCover, FillRulesAndSelfCrossingShapes) {
    const Rect hole{40, 40, 60, 60};
    // Two nested squares in the same direction: the inner one is inside under nonzero, a hole under even-odd.
    for (bool even_odd : {false, true}) {
        PaintRecord r = black_box({0, 0, 100, 100}, {2});
        r.shape = polygons({square(0, 0, 100, 100), square(30, 30, 70, 70)}, even_odd);
        r.clip_shapes = std::vector<SharedPolygonSet>{};
        // The box sits inside both squares, where the winding number is 2: not zero, so filled
        // under nonzero, but even, so a hole under even-odd. The box from 5 to 25 lies only in the
        // outer square, has winding 1 and is filled under both.
        EXPECT_EQ(shape_covers_box(r, hole), !even_odd);
        EXPECT_TRUE(shape_covers_box(r, Rect{5, 5, 25, 25}));
    }
    // A bow tie (self-crossing): its two triangles hold half of the square between them.
    PaintRecord tie = black_box({0, 0, 10, 10}, {2});
    // The two triangles hold 25 each, 50 of 100, but wind in opposite directions. A plain signed
    // area would cancel to 0, so the area has to be counted by winding. For the taller box the
    // share is 50 / 105, about 48 %.
    tie.shape = polygons({{{0, 0}, {10, 10}, {10, 0}, {0, 10}}});
    tie.clip_shapes = std::vector<SharedPolygonSet>{};
    EXPECT_TRUE(shape_covers_box(tie, Rect{0, 0, 10, 10}));    // exactly 50 %
    EXPECT_FALSE(shape_covers_box(tie, Rect{0, 0, 10, 10.5})); // a little less
}

TEST(PaintCover, MidGreyPathsAreJudgedWhole) {
    const Rect glyph{0, 0, 10, 10};
    const std::vector<std::uint64_t> key{1};
    // One path of two rectangles, each over 40 % of the glyph (left 0-4 and right 6-10).
    SharedPolygonSet whole = polygons({square(0, -1, 4, 11), square(6, -1, 10, 11)});
    // The box argument is the record's own part of the path, while path_bounds and path_shapes
    // describe both rectangles. That lets one record be judged by its part or by the whole.
    auto record_for = [&](Rect box, double luminance) {
        PaintRecord r = black_box(box, {2});
        r.opaque_luminance = luminance;
        r.device_fill_luminance = luminance;
        r.extent = PaintExtent::Bounds;
        r.path_bounds = Rect{0, -1, 10, 11};
        r.path_shapes = {whole};
        return r;
    };
    // The record's own box takes only 40 % of the glyph. At mid grey the whole path counts, 40 +
    // 40 = 80 %, and covers; at black the own box alone counts and falls short.
    EXPECT_TRUE(paint_covers_box(record_for({0, -1, 4, 11}, 0.5), glyph, key));
    EXPECT_FALSE(paint_covers_box(record_for({0, -1, 4, 11}, 0.0), glyph, key));
    // An exact clip rect cut down to nothing answers no.
    PaintRecord in_rect = record_for({0, -1, 4, 11}, 0.5);
    in_rect.extent = PaintExtent::BoundsInRect;
    // This clip rectangle shares no area with the path bounds, so nothing is left to measure
    // although the whole path would cover the glyph.
    in_rect.exact_clip_rect = Rect{50, 50, 60, 60};
    EXPECT_FALSE(paint_covers_box(in_rect, glyph, key));
}

TEST(PaintCover, GeometryTooLargeToMeasureCovers) {
    const Rect glyph{0, 0, 10, 10};
    // A clip whose region reaches x = 20,000,000, though it leaves the glyph almost bare.
    PaintRecord far = black_box({0, 0, 2e7, 10}, {2});
    far.clip_shapes = std::vector<SharedPolygonSet>{polygons({square(9, 0, 2e7, 10)})};
    EXPECT_TRUE(shape_covers_box(far, Rect{0, 0, 2e7, 10}));
    // A thin sliver clip measured normally does not cover.
    PaintRecord thin = black_box({0, 0, 10, 10}, {2});
    thin.clip_shapes = std::vector<SharedPolygonSet>{polygons({square(9, 0, 10, 10)})};
    // The clip leaves 1 of 10 units in width, a share of 10 %, well below half.
    EXPECT_FALSE(shape_covers_box(thin, glyph));

    // 513 relevant edges: a zigzag polygon inside the glyph box.
    auto zigzag = [](int teeth) {
        std::vector<Point> pts;
        // Running to i <= teeth places teeth + 1 vertices and so teeth edges between them. Heights
        // alternate between 8 and 9, so none of these edges is horizontal.
        for (int i = 0; i <= teeth; ++i) {
            pts.push_back({i * 10.0 / teeth, (i % 2) ? 9.0 : 8.0});
        }
        pts.push_back({10, 0.5});
        pts.push_back({0, 0.5});
        return pts;
    };
    PaintRecord many = black_box({0, 0, 10, 10}, {2});
    // 511 sloped teeth plus two vertical sides: 513 kept edges (the horizontal base is not counted).
    many.clip_shapes = std::vector<SharedPolygonSet>{polygons({zigzag(511)})};
    EXPECT_TRUE(shape_covers_box(many, glyph));
    PaintRecord fewer = black_box({0, 0, 10, 10}, {2});
    fewer.clip_shapes = std::vector<SharedPolygonSet>{polygons({square(0, 0, 10, 4)})};
    EXPECT_FALSE(shape_covers_box(fewer, glyph));

    PaintRecord nan_edge = black_box({0, 0, 10, 10}, {2});
    // A corner that is not a number leaves the region without a measurable area, and the test then
    // answers that the box is covered.
    nan_edge.clip_shapes = std::vector<SharedPolygonSet>{
        polygons({{{0, 0}, {std::numeric_limits<double>::quiet_NaN(), 0}, {0, 1}}})};
    EXPECT_TRUE(shape_covers_box(nan_edge, glyph));
}

// --- the cover index ------------------------------------------------------------------------------------

// The records that hide the glyph box, found by testing every record, and through the index.
std::vector<std::size_t> covering_all(std::span<const PaintRecord> records, const Rect& glyph,
                                      std::span<const std::uint64_t> key) {
    // Positions are collected in ascending order, so this reference list can be compared directly
    // with the one found through the index.
    std::vector<std::size_t> out;
    for (std::size_t k = 0; k < records.size(); ++k)
        if (paint_covers_box(records[k], glyph, key)) out.push_back(k);
    return out;
}
std::vector<std::size_t> covering_indexed(const PaintCoverIndex& index, std::span<const PaintRecord> records,
                                          const Rect& glyph, std::span<const std::uint64_t> key) {
    std::vector<std::size_t> near;
    index.candidates(glyph, near);
    // The candidates only narrow the search, and paint_covers_box still decides, so extra ones do
    // no harm but a missing one would. Ascending order matters because the result is compared as a
    // list with the full scan.
    EXPECT_TRUE(std::is_sorted(near.begin(), near.end()));
    std::vector<std::size_t> out;
    for (std::size_t k : near)
        if (paint_covers_box(records[k], glyph, key)) out.push_back(k);
    return out;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(PaintCoverIndex, FindsEveryRecordThatHidesAGlyphOnHandMadePages) {
    // Small glyph-sized records fill the grid; each other record is one kind the index must not lose.
    std::vector<PaintRecord> records;
    // These loops fill positions 0 to 1599, so the special records start at 1600. The positions
    // near the end of the test rely on this order; inserting a record earlier shifts them.
    for (int i = 0; i < 40; ++i)
        for (int j = 0; j < 40; ++j)
            records.push_back(
                black_box({i * 10.0, j * 10.0, i * 10.0 + 6, j * 10.0 + 9}, {5, std::uint64_t(i)}));
    records.push_back(black_box({-1000, -1000, 2000, 2000}, {7})); // page-wide
    records.push_back(black_box({kNaN, 100, 150, 130}, {7}));      // open on the left
    records.push_back(black_box({200, 200, kInf, 230}, {7}));      // infinite
    records.push_back(black_box({50, 50, 3e7, 60}, {7}));          // too large to measure
    records.push_back(black_box({300, 300, 290, 310}, {7}));       // inverted
    records.push_back(black_box({120, 120, 120, 120}, {7}));       // a point
    PaintRecord grey = black_box({0, 0, 1, 1}, {7});               // judged whole: its path lies far away
    grey.opaque_luminance = 0.5;
    grey.device_fill_luminance = 0.5;
    grey.extent = PaintExtent::Bounds;
    // The record's own box lies at the origin, but the glyph at (255,255) is hidden by the path
    // bounds. An index that filed the record by its own box alone would lose it.
    grey.path_bounds = Rect{250, 250, 270, 270};
    records.push_back(grey);
    PaintRecord grey_in_rect = grey; // ... inside a clip rect
    grey_in_rect.extent = PaintExtent::BoundsInRect;
    grey_in_rect.path_bounds = Rect{kNaN, 330, 345, 360};
    // The NaN side of the path bounds gives way to the clip rectangle, leaving x 335 to 345 and y
    // 330 to 350. The glyph box {336, 331, 344, 349} lies within that.
    grey_in_rect.exact_clip_rect = Rect{335, 320, 350, 350};
    records.push_back(grey_in_rect);
    PaintRecord clipped = black_box({10, 350, 40, 380}, {7});
    // For the glyph {25, 360, 39, 379} the slanted edge stands 5 to 19 above its bottom. The part
    // inside the clip is 12 * 14 = 168 of 266, about 63 %, so it is covered.
    clipped.clip_shapes = std::vector<SharedPolygonSet>{polygons({{{10, 350}, {40, 350}, {40, 380}}})};
    records.push_back(clipped);
    PaintRecord no_key = black_box({60, 60, 80, 80}, {});
    no_key.operation_index = 9;
    records.push_back(no_key);

    const PaintCoverIndex index(records);
    const std::vector<Rect> glyphs{
        {3, 3, 5, 8},
        {0, 0, 6, 9},
        {-5, 100, 2, 130},
        {140, 105, 149, 125},
        {500, 205, 510, 225},
        {40, 52, 60, 58},
        {291, 301, 299, 309},
        {119, 119, 121, 121},
        {255, 255, 265, 265},
        {336, 331, 344, 349},
        {25, 360, 39, 379},
        {62, 62, 78, 78},
        {-50, -50, -40, -40},
        {5000, 5000, 5010, 5010},
        {kNaN, 0, 10, 10},
        {0, 0, kInf, 10},
        {10, 10, 5, 20},
        {389, 389, 396, 398},
        {-1e300, -1e300, 1e300, 1e300},
    };
    // Grid records have keys {5, i}, the special ones {7}, and the last one acts as 9. So {1}
    // precedes them all, {5, 20} leaves out grid columns up to 20, {6} leaves out the whole grid,
    // {8} admits only the last record and {9} none.
    const std::vector<std::vector<std::uint64_t>> keys{{1}, {5, 20}, {6}, {8}, {9}};
    for (const Rect& glyph : glyphs) {
        for (const auto& key : keys) {
            SCOPED_TRACE(testing::Message() << glyph.x0 << "," << glyph.y0 << "," << glyph.x1 << ","
                                            << glyph.y1 << " key " << key.front());
            EXPECT_EQ(covering_indexed(index, records, glyph, key), covering_all(records, glyph, key));
        }
    }
    // The kinds placed above are found where they hide a glyph.
    const std::vector<std::uint64_t> early{1};
    for (const auto& [glyph, record] :
         std::vector<std::pair<Rect, std::size_t>>{{{140, 105, 149, 125}, 1601},
                                                   {{500, 205, 510, 225}, 1602},
                                                   {{40, 52, 60, 58}, 1603},
                                                   {{255, 255, 265, 265}, 1606},
                                                   {{336, 331, 344, 349}, 1607}}) {
        // Two lists that both lack a record would still be equal, so the comparison above cannot
        // show that a special record hides anything. Here each must actually turn up.
        const std::vector<std::size_t> found = covering_indexed(index, records, glyph, early);
        EXPECT_NE(std::find(found.begin(), found.end(), record), found.end()) << record;
    }
}

TEST(PaintCoverIndex, LeavesOutALargeRecordFarFromTheGlyph) {
    // Glyph-sized records over the page, and records that span many of their cells: a large one lies
    // beside the glyph, one under it, one wider than the page across it.
    std::vector<PaintRecord> records;
    for (int i = 0; i < 45; ++i)
        for (int j = 0; j < 45; ++j)
            records.push_back(black_box({i * 13.0, j * 13.0, i * 13.0 + 6, j * 13.0 + 9}, {9}));
    const std::size_t beside = records.size();
    records.push_back(black_box({0, 0, 420, 580}, {9}));
    const std::size_t under = records.size();
    records.push_back(black_box({300, 300, 650, 590}, {9}));
    const std::size_t across = records.size();
    records.push_back(black_box({-50, 560, 700, 580}, {9}));
    const PaintCoverIndex index(records);
    std::vector<std::size_t> near;
    // The first large box ends at x = 420, far left of the glyph's 640, and must not be listed.
    // The other two contain the glyph and must be listed once each.
    index.candidates({640, 565, 645, 574}, near);
    EXPECT_EQ(std::count(near.begin(), near.end(), beside), 0);
    EXPECT_EQ(std::count(near.begin(), near.end(), under), 1);
    EXPECT_EQ(std::count(near.begin(), near.end(), across), 1);
    // Only the records around the glyph are listed, not the page's.
    EXPECT_LT(near.size(), 20U);
}

// Random boxes about a page, now and then inverted or with a coordinate no grid can place.
struct RandomBoxes {
    // The generator is open to the tests, so their other choices come from the same stream as the
    // boxes. Adding or removing a draw changes everything drawn after it.
    std::mt19937_64 random;
    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); }
    bool chance(double p) { return uniform(0, 1) < p; }
    double coordinate(double v) {
        // About 3 % of coordinates are replaced by NaN, an infinity or a value of 20,000,000. With
        // four coordinates per box, roughly 11 % of boxes have at least one (1 - 0.99^12).
        if (chance(0.01)) return kNaN;
        if (chance(0.01)) return chance(0.5) ? kInf : -kInf;
        if (chance(0.01)) return chance(0.5) ? 2e7 : -2e7;
        return v;
    }
    // A box of sides up to `size`.
    Rect box_near(double size) {
        const double x = uniform(-20, 620);
        const double y = uniform(-20, 800);
        const double w = chance(0.05) ? uniform(-5, 0) : uniform(0, size);
        const double h = chance(0.05) ? uniform(-5, 0) : uniform(0, size);
        // Calls within braces run from left to right, so the four coordinates draw from the
        // generator in a fixed order.
        return Rect{coordinate(x), coordinate(y), coordinate(x + w), coordinate(y + h)};
    }
};

TEST(PaintCoverIndex, AgreesWithTestingEveryRecordOnRandomPages) {
    // The seed repeats the same pages within one build. Another compiler or standard library may
    // draw different ones, and the agreement has to hold on those too.
    RandomBoxes boxes{std::mt19937_64(115)};
    // This must be a reference: a copy would go its own way and repeat numbers that the boxes also
    // draw.
    std::mt19937_64& random = boxes.random;
    auto uniform = [&](double lo, double hi) { return boxes.uniform(lo, hi); };
    auto chance = [&](double p) { return boxes.chance(p); };
    auto box_near = [&](double size) { return boxes.box_near(size); };
    auto key = [&]() {
        // One to three elements from 0 to 5 keep the range small, so equal keys and keys that
        // extend one another come up often.
        std::vector<std::uint64_t> k(1 + random() % 3);
        for (auto& v : k)
            v = random() % 6;
        return k;
    };
    for (int page = 0; page < 12; ++page) {
        // Later pages hold enough records for records too large for the grid's cells.
        const std::size_t count = page < 8 ? 1 + random() % 300 : 1200 + random() % 800;
        std::vector<PaintRecord> records;
        for (std::size_t k = 0; k < count; ++k) {
            PaintRecord r = black_box(box_near(chance(0.05) ? 800 : chance(0.1) ? 200 : 30), key());
            // A key of one element can move into operation_index without changing the order, which
            // sends such records through the path for empty keys.
            if (r.order_key.size() == 1 && chance(0.2)) {
                r.operation_index = r.order_key.front();
                r.order_key.clear();
            }
            r.highlight = chance(0.05);
            if (chance(0.15)) {
                const Rect b = r.box;
                r.clip_shapes = std::vector<SharedPolygonSet>{
                    polygons({{{b.x0, b.y0}, {b.x1, b.y0}, {uniform(b.x0, b.x1 + 1), b.y1}}}, chance(0.5))};
            }
            if (chance(0.15)) {
                r.opaque_luminance = uniform(0.3, 0.9);
                // One time in five the device luminance is NaN, which equals nothing, so records
                // whose two luminances disagree are also put through the index.
                r.device_fill_luminance = chance(0.8) ? *r.opaque_luminance : kNaN;
                // The modulus covers the values 0 to 2. An enumerator added after them is not
                // drawn unless it grows.
                r.extent = static_cast<PaintExtent>(random() % 3);
                if (chance(0.8)) r.path_bounds = box_near(60);
                r.exact_clip_rect = box_near(60);
                if (chance(0.5)) r.path_shapes = {polygons({square(r.box.x0, r.box.y0, r.box.x1, r.box.y1)})};
            }
            records.push_back(std::move(r));
        }
        const PaintCoverIndex index(records);
        for (int g = 0; g < 300; ++g) {
            const Rect glyph = box_near(chance(0.05) ? 400 : 15);
            const std::vector<std::uint64_t> glyph_key = key();
            SCOPED_TRACE(testing::Message() << "page " << page << " glyph " << g);
            EXPECT_EQ(covering_indexed(index, records, glyph, glyph_key),
                      covering_all(records, glyph, glyph_key));
        }
    }
}

TEST(BoxGrid, ListsEveryBoxThatMeetsTheQueryOnRandomPages) {
    // Boxes of every scale from a point to wider than the page, some not finite, too large to place or
    // inverted; queries alike. What the grid lists must hold every box the plain scan finds meeting the
    // query, in order and once.
    RandomBoxes random{std::mt19937_64(1150)};
    const std::vector<double> sizes{0, 1, 8, 30, 120, 400, 900, 5000};
    auto box = [&]() { return random.box_near(sizes[random.random() % sizes.size()]); };
    for (int page = 0; page < 10; ++page) {
        // The first five pages may hold no box at all, so an empty grid is allowed for; the later
        // ones hold 2,000 to 4,999.
        const std::size_t count = page < 5 ? random.random() % 200 : 2000 + random.random() % 3000;
        std::vector<Rect> boxes(count);
        for (Rect& b : boxes)
            b = box();
        const BoxGrid grid(boxes);
        std::vector<std::size_t> near;
        for (int q = 0; q < 300; ++q) {
            const Rect query = box();
            // The same vector is passed for each query, so candidates must replace its contents.
            // Leftovers from an earlier query would break the order and uniqueness checks.
            grid.candidates(query, near);
            SCOPED_TRACE(testing::Message() << "page " << page << " query " << q);
            EXPECT_TRUE(std::is_sorted(near.begin(), near.end()));
            EXPECT_EQ(std::adjacent_find(near.begin(), near.end()), near.end());
            for (std::size_t k = 0; k < boxes.size(); ++k) {
                // Only one direction is checked: boxes that meet the query must be listed, while
                // extra ones are allowed. Writing !(... > 0.0) makes a NaN share count as no
                // overlap.
                if (!rects_intersect(boxes[k], query) && !(box_overlap_fraction(query, boxes[k]) > 0.0))
                    continue;
                // The binary search is meaningful only on a sorted list, which the check above has
                // already looked at.
                EXPECT_TRUE(std::binary_search(near.begin(), near.end(), k))
                    << k << ": " << boxes[k].x0 << "," << boxes[k].y0 << "," << boxes[k].x1 << ","
                    << boxes[k].y1;
            }
        }
    }
}

} // namespace

} // namespace paint_geometry_test
