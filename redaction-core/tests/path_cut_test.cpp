// Cutting fills and strokes around regions: the pieces, their order, their user-space coordinates, and
// what is left out whole.

#include "redaction_core/content/path_cut.hpp"

#include "content_ops_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace path_cut_test {

namespace {

namespace content = redaction_core::content;
using content::Matrix;
using content::Point;
using content::Rect;
using content::Subpath;
using content_ops::describe;

// The rectangle is kept as an origin and a size in user space, while regions and expected pieces
// in `Rect` are two corners, so `{30, 30, 70, 70}` as a region is 40 wide.
Subpath rect_path(double x, double y, double w, double h) {
    return Subpath{Subpath::Rectangle{x, y, w, h}};
}
// A polyline is open unless `closed` is passed, which decides whether a stroke gets an edge from
// the last point back to the first.
Subpath polyline(std::vector<Point> points, bool closed = false) {
    return Subpath{Subpath::Polyline{std::move(points), closed}};
}

// Regions are given ungrown and widened here by the fill margin, so the expected strings show cuts
// 0.05 outside the region: an edge at 30 cuts at 29.95. The helper also checks on each call that
// the written numbers are reals, which the text form alone would not show.
std::string fill(std::vector<Subpath> subpaths, std::vector<Rect> regions, Matrix ctm = Matrix::identity()) {
    std::vector<saprel::ContentOperation> out;
    content::CutBudget budget;
    content::cut_fill(subpaths, ctm, content::grow_regions(regions, content::kFillRegionMargin), out, budget);
    EXPECT_TRUE(content_ops::numbers_are_reals(out));
    return describe(out);
}

// The cut gets the regions twice: as given, and grown by the outset plus the stroke margin. With
// outset 0.5, a region 40..60 grows to 39.45..60.55, which is where the expected lines end.
// Operations are returned unformatted so that a test can read their operands.
std::vector<saprel::ContentOperation> stroke_ops(std::vector<Subpath> subpaths, std::vector<Rect> regions,
                                                 double outset, bool closes = false,
                                                 Matrix ctm = Matrix::identity()) {
    std::vector<saprel::ContentOperation> out;
    content::CutBudget budget;
    content::cut_stroke(subpaths, ctm, outset, regions,
                        content::grow_regions(regions, outset + content::kStrokeRegionMargin), closes, out,
                        budget);
    return out;
}

std::string stroke(std::vector<Subpath> subpaths, std::vector<Rect> regions, double outset,
                   bool closes = false, Matrix ctm = Matrix::identity()) {
    return describe(stroke_ops(std::move(subpaths), std::move(regions), outset, closes, ctm));
}

TEST(SubtractRegion, PiecesInOrderAndThinOnesDropped) {
    struct Case {
        Rect piece;
        Rect region;
        std::vector<Rect> expected;
    };
    // Left and right pieces take the full height, while bottom and top are limited to the region's
    // width, so the pieces never overlap. For the centre hole the bottom piece therefore runs from
    // x 30 to 70, not 0 to 100. The vectors are compared element by element, so the order is part
    // of what is checked.
    const std::vector<Case> cases = {
        // Centre hole: left, right, bottom, top.
        {{0, 0, 100, 100},
         {30, 30, 70, 70},
         {{0, 0, 30, 100}, {70, 0, 100, 100}, {30, 0, 70, 30}, {30, 70, 70, 100}}},
        // Apart: the piece stays whole.
        {{0, 0, 10, 10}, {20, 20, 30, 30}, {{0, 0, 10, 10}}},
        // Covering region: nothing stays.
        {{10, 10, 20, 20}, {0, 0, 30, 30}, {}},
        // Touching edge (closed test): the region meets, the piece left of it is the whole piece.
        {{0, 0, 10, 10}, {10, 0, 20, 10}, {{0, 0, 10, 10}}},
        // A sliver thinner than 1e-6 is dropped.
        {{0, 0, 10, 10}, {0, 0, 10 - 1e-7, 10}, {}},
        // Region across the bottom edge: only the top strip stays.
        {{0, 0, 10, 10}, {-5, -5, 15, 4}, {{0, 4, 10, 10}}},
    };
    // These cases have no names, so a failure prints the region to tell them apart.
    for (const Case& c : cases) {
        EXPECT_EQ(content::subtract_region(c.piece, c.region), c.expected)
            << c.region.x0 << " " << c.region.y0 << " " << c.region.x1 << " " << c.region.y1;
    }
}

TEST(CutFill, RectangleAroundCentreRegion) {
    // The region grows to 29.95..70.05 on both axes. Each `re` is x, y, width, height: the right
    // piece starts at 70.05 and is 100 - 70.05 = 29.95 wide, and the bottom and top pieces are
    // 70.05 - 29.95 = 40.1 wide. Each piece is painted by its own `f`.
    EXPECT_EQ(fill({rect_path(0, 0, 100, 100)}, {{30, 30, 70, 70}}),
              "0 0 29.95 100 re; f; 70.05 0 29.95 100 re; f; 29.95 0 40.1 29.95 re; f; "
              "29.95 70.05 40.1 29.95 re; f");
}

TEST(CutFill, WhatIsWrittenAndWhatIsLeftOut) {
    struct Case {
        const char* name;
        std::vector<Subpath> subpaths;
        std::vector<Rect> regions;
        Matrix ctm;
        std::string expected;
    };
    // Regions are in page space, subpaths and results in user space. In the scaled case the cut at
    // page x 29.95 becomes (29.95 - 10) / 2 = 9.975. The quarter turn moves the square to page x
    // -100..0, clear of the region, so its empty result comes from the matrix and not from
    // coverage. The touching pair is likewise dropped although the region lies inside the first
    // rectangle only. Results are compared as text, so even the sign in `-0` counts.
    const std::vector<Case> cases = {
        {"inside a region", {rect_path(40, 40, 10, 10)}, {{30, 30, 70, 70}}, Matrix::identity(), ""},
        {"touching edge cut along the grown edge",
         {rect_path(0, 0, 30, 10)},
         {{30, 0, 40, 10}},
         Matrix::identity(),
         "0 0 29.95 10 re; f"},
        {"scaled and moved CTM",
         {rect_path(0, 0, 50, 50)},
         {{30, 30, 70, 70}},
         Matrix{2, 0, 0, 2, 10, 10},
         // page box 10..110; pieces mapped back with ((x - 10) / 2, (y - 10) / 2)
         "0 0 9.975 50 re; f; 30.025 0 19.975 50 re; f; 9.975 0 20.05 9.975 re; f; "
         "9.975 30.025 20.05 19.975 re; f"},
        {"flipped CTM keeps user space ordered",
         {rect_path(0, 0, 100, 10)},
         {{40, -100, 60, 0}},
         Matrix{1, 0, 0, -1, 0, 0},
         "0 -0 39.95 10 re; f; 60.05 -0 39.95 10 re; f"},
        {"quarter turn writes nothing",
         {rect_path(0, 0, 100, 100)},
         {{30, 30, 70, 70}},
         Matrix{0, 1, -1, 0, 0, 0},
         ""},
        {"closed polyline rectangle",
         {polyline({{0, 0}, {100, 0}, {100, 10}, {0, 10}}, true)},
         {{50, 0, 60, 20}},
         Matrix::identity(),
         "0 0 49.95 10 re; f; 60.05 0 39.95 10 re; f"},
        {"triangle is not cut",
         {polyline({{0, 0}, {100, 0}, {50, 50}}, true)},
         {{40, 0, 60, 10}},
         Matrix::identity(),
         ""},
        {"curved subpath loses its fill, the rectangle is cut",
         {rect_path(0, 0, 10, 10), Subpath{Subpath::General{{{200, 200}, {210, 210}}, {}}}},
         {{5, -10, 20, 20}},
         Matrix::identity(),
         "0 0 4.95 10 re; f"},
        {"two touching rectangles write nothing",
         {rect_path(0, 0, 10, 10), rect_path(10, 0, 10, 10)},
         {{5, 5, 6, 6}},
         Matrix::identity(),
         ""},
        {"two apart rectangles are both cut",
         {rect_path(0, 0, 10, 10), rect_path(20, 0, 10, 10)},
         {{5, -5, 25, 15}},
         Matrix::identity(),
         "0 0 4.95 10 re; f; 25.05 0 4.95 10 re; f"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fill(c.subpaths, c.regions, c.ctm), c.expected) << c.name;
    }
}

// Whether any two rectangles of a fill meet decides whether the fill is written at all; compare with the
// pairwise test on random arrangements with many touching and overlapping boxes.
TEST(CutFill, MeetingRectanglesAgreeWithPairwiseTest) {
    // The fixed seed makes a failing trial repeatable. Small whole coordinates make boxes share
    // edges often, and they are exact as doubles, so touching is not blurred by rounding.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> coord(0, 40);
    std::uniform_int_distribution<int> size(1, 6);
    std::uniform_int_distribution<int> count(2, 40);
    for (int trial = 0; trial < 400; ++trial) {
        std::vector<Subpath> subpaths;
        std::vector<Rect> boxes;
        const int n = count(rng);
        for (int k = 0; k < n; ++k) {
            const double x = coord(rng);
            const double y = coord(rng);
            const double w = size(rng);
            const double h = size(rng);
            subpaths.push_back(rect_path(x, y, w, h));
            boxes.push_back(Rect{x, y, x + w, y + h});
        }
        // This is the slow reference answer: it compares each pair once and stops at the first
        // pair that meets.
        bool meet = false;
        for (std::size_t i = 0; i < boxes.size() && !meet; ++i) {
            for (std::size_t j = i + 1; j < boxes.size() && !meet; ++j) {
                meet = content::rects_intersect(boxes[i], boxes[j]);
            }
        }
        std::vector<saprel::ContentOperation> out;
        content::CutBudget budget;
        // With no regions nothing is cut away, so only the meeting test can empty the output.
        // Otherwise each rectangle comes back whole as one `re` and one `f`: 12 separate boxes
        // give 24 operations.
        content::cut_fill(subpaths, Matrix::identity(), {}, out, budget);
        EXPECT_EQ(out.size(), meet ? 0U : 2U * boxes.size()) << "trial " << trial;
    }
}

TEST(CutFill, BudgetLeavesOutWhatDoesNotFit) {
    std::vector<saprel::ContentOperation> out;
    content::CutBudget budget;
    // The centre hole needs four pieces of two operations each, 8 in all, and 5 would hold only
    // two of them.
    budget.remaining = 5; // room for two pieces, not four
    content::cut_fill(std::vector<Subpath>{rect_path(0, 0, 100, 100)}, Matrix::identity(),
                      content::grow_regions(std::vector<Rect>{{30, 30, 70, 70}}, content::kFillRegionMargin),
                      out, budget);
    // The fill is left out as a whole: no piece that would still have fitted stays behind in the
    // output.
    EXPECT_TRUE(out.empty());
    // The flag is what tells this empty result from a fill that lay entirely inside a region.
    EXPECT_TRUE(budget.exhausted);
}

TEST(CutStroke, StraightEdges) {
    struct Case {
        const char* name;
        std::vector<Subpath> subpaths;
        std::vector<Rect> regions;
        double outset;
        bool closes;
        std::string expected;
    };
    // Each straight edge is written as its own `m`, `l`, `S`. In the remainder case the line
    // starts at 39.3 and the grown region at 39.45, so only 0.15 would be left and it is dropped.
    // For the rectangle, the top edge at y 20 lies in the region and vanishes, and the left edge
    // runs downwards from 14.95. A curve is kept or dropped whole: with outset 1 the region edge
    // at 21 grows to 19.95, past the curve's point at x 20.
    const std::vector<Case> cases = {
        {"line across a region",
         {polyline({{0, 50}, {100, 50}})},
         {{40, 40, 60, 60}},
         0.5,
         false,
         "0 50 m; 39.45 50 l; S; 60.55 50 m; 100 50 l; S"},
        {"line under a region", {polyline({{45, 50}, {55, 50}})}, {{40, 40, 60, 60}}, 0.5, false, ""},
        {"remainder shorter than 0.25",
         {polyline({{39.3, 50}, {50, 50}})},
         {{40, 40, 60, 60}},
         0.5,
         false,
         ""},
        {"zero outset still ends 0.05 away",
         {polyline({{0, 50}, {100, 50}})},
         {{40, 40, 60, 60}},
         0.0,
         false,
         "0 50 m; 39.95 50 l; S; 60.05 50 m; 100 50 l; S"},
        {"closed triangle gets its closing edge",
         {polyline({{0, 0}, {10, 0}, {10, 10}}, true)},
         {{100, 100, 110, 110}},
         0.5,
         false,
         "0 0 m; 10 0 l; S; 10 0 m; 10 10 l; S; 10 10 m; 0 0 l; S"},
        {"closing operator closes a triangle",
         {polyline({{0, 0}, {10, 0}, {10, 10}})},
         {{100, 100, 110, 110}},
         0.5,
         true,
         "0 0 m; 10 0 l; S; 10 0 m; 10 10 l; S; 10 10 m; 0 0 l; S"},
        {"two points never close",
         {polyline({{0, 0}, {10, 0}}, true)},
         {{100, 100, 110, 110}},
         0.5,
         true,
         "0 0 m; 10 0 l; S"},
        {"rectangle edges in order",
         {rect_path(0, 0, 10, 20)},
         {{-10, 15, 20, 30}},
         0.0,
         false,
         "0 0 m; 10 0 l; S; 10 0 m; 10 14.95 l; S; 0 14.95 m; 0 0 l; S"},
        {"curve clear of regions is written back",
         {Subpath{Subpath::General{{{0, 0}, {10, 10}, {20, 0}},
                                   content_ops::parse_ops("0 0 m 5 10 15 10 20 0 c")}}},
         {{30, 0, 40, 10}},
         1.0,
         true,
         "0 0 m; 5 10 15 10 20 0 c; s"},
        {"curve close to a region is dropped",
         {Subpath{Subpath::General{{{0, 0}, {10, 10}, {20, 0}},
                                   content_ops::parse_ops("0 0 m 5 10 15 10 20 0 c")}}},
         {{21, 0, 40, 10}},
         1.0,
         false,
         ""},
    };
    // The matrix keeps its default, the identity, so page and user coordinates are the same
    // throughout this table.
    for (const Case& c : cases) {
        EXPECT_EQ(stroke(c.subpaths, c.regions, c.outset, c.closes), c.expected) << c.name;
    }
}

// The outset is in page units and is not scaled by the matrix. The region 40..60 grows by 1.05 to
// 38.95..61.05, and halving these gives the ends 19.475 and 30.525.
TEST(CutStroke, PiecesUnderScaledCtmAreInUserSpace) {
    // User-space line 0..50 at y 25 under [2 0 0 2 0 0]: the page line runs 0..100 at y 50.
    EXPECT_EQ(
        stroke({polyline({{0, 25}, {50, 25}})}, {{40, 40, 60, 60}}, 1.0, false, Matrix{2, 0, 0, 2, 0, 0}),
        "0 25 m; 19.475 25 l; S; 30.525 25 m; 50 25 l; S");
}

// A diagonal edge passing close to a region's corner (outside the stroke region, so not cut there): the
// bisection writes pieces along the edge, in order, each clear of the region by more than the outset, and
// leaves out only a short stretch next to the corner.
TEST(CutStroke, BisectionNearACorner) {
    // The corner is (41.33, 40.13), and the line y = x passes it at a distance of about 0.85.
    // Grown by 0.55 the corner moves to (40.78, 40.68), which the line still misses narrowly, so
    // the plain cut leaves this edge alone and the bisection is what gets tested.
    const std::vector<Rect> regions = {{41.33, 0, 100, 40.13}};
    const double outset = 0.5;
    const auto ops = stroke_ops({polyline({{0, 0}, {100, 100}})}, regions, outset);
    // Pieces come as `m`, `l`, `S` triples, so the loop can step by three. More than three
    // operations means that the edge really was split.
    ASSERT_EQ(ops.size() % 3, 0U);
    ASSERT_GT(ops.size(), 3U);
    double covered = 0.0;
    double last_end = 0.0;
    for (std::size_t k = 0; k < ops.size(); k += 3) {
        ASSERT_EQ(ops[k].operator_, "m");
        ASSERT_EQ(ops[k + 1].operator_, "l");
        ASSERT_EQ(ops[k + 2].operator_, "S");
        // The edge lies on y = x, so the x operand alone gives both coordinates of an end point.
        const double ax = *ops[k].operands[0].as_real();
        const double bx = *ops[k + 1].operands[0].as_real();
        EXPECT_GE(ax, last_end - 1e-4); // in order along the edge
        last_end = bx;
        // The piece's bounding box is widened by the outset and tested against the region as
        // given, not the grown one, because that is the area the painted line must stay clear of.
        const Rect box{std::min(ax, bx) - outset, std::min(ax, bx) - outset, std::max(ax, bx) + outset,
                       std::max(ax, bx) + outset};
        EXPECT_FALSE(content::rects_intersect(box, regions[0])) << ax << ".." << bx;
        covered += (bx - ax) * std::sqrt(2.0);
    }
    // The whole edge is about 141.42 long. The lower bound allows less than 3 units to be lost
    // near the corner, and the upper bound demands that more than 0.1 is left out.
    EXPECT_GT(covered, 100 * std::sqrt(2.0) - 3.0);
    EXPECT_LT(covered, 100 * std::sqrt(2.0) - 0.1);
}

// The corners start at the rectangle's origin and go round by way of its width: (1, 1) maps to (2
// * 1 + 1, 3 * 1 + 1) = (3, 4), then (3, 1) to (7, 4).
TEST(CutStroke, SubpathPagePoints) {
    const Matrix ctm{2, 0, 0, 3, 1, 1};
    EXPECT_EQ(content::subpath_page_points(rect_path(1, 1, 2, 1), ctm),
              (std::vector<Point>{{3, 4}, {7, 4}, {7, 7}, {3, 7}}));
    EXPECT_EQ(content::subpath_page_points(polyline({{0, 0}, {1, 1}}), ctm),
              (std::vector<Point>{{1, 1}, {3, 4}}));
    // Points of a general subpath are already in page space and come back unchanged. Applying the
    // matrix would have turned (5, 5) into (11, 16).
    EXPECT_EQ(content::subpath_page_points(Subpath{Subpath::General{{{5, 5}}, {}}}, ctm),
              (std::vector<Point>{{5, 5}}));
}

// The comparison with `0.1f` fails if the double 0.1 is kept. 1e40 is beyond the single-precision
// maximum of about 3.4e38 and must come out as infinity, neither clamped nor dropped, so the
// result still has three operands.
TEST(RealOperands, RoundToSinglePrecision) {
    const saprel::Array ops = content::real_operands({0.1, -2.5, 1e40});
    ASSERT_EQ(ops.size(), 3U);
    EXPECT_EQ(*ops[0].as_real(), 0.1f);
    EXPECT_EQ(*ops[1].as_real(), -2.5f);
    EXPECT_TRUE(std::isinf(*ops[2].as_real()));
}

} // namespace

} // namespace path_cut_test
