#include "redaction_core/content/geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace geometry_test {

namespace {

using redaction_core::content::Matrix;
using redaction_core::content::Point;
using redaction_core::content::Rect;
namespace content = redaction_core::content;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(Geometry, ConcatAppliesFirstMatrixFirst) {
    const Matrix scale{2, 0, 0, 3, 0, 0};
    const Matrix move = Matrix::translation(10, 20);
    // Scale then move: (1, 1) -> (2, 3) -> (12, 23).
    const Point p = content::transform_point(content::matrix_concat(scale, move), 1, 1);
    EXPECT_EQ(p, (Point{12, 23}));
    // Move then scale: (1, 1) -> (11, 21) -> (22, 63).
    const Point q = content::transform_point(content::matrix_concat(move, scale), 1, 1);
    EXPECT_EQ(q, (Point{22, 63}));

    // The product of two general matrices agrees with applying them one after the other.
    const Matrix m1{1.5, -0.5, 0.25, 2, 3, -4};
    const Matrix m2{0.5, 1, -2, 0.75, -6, 8};
    const Point direct = content::transform_point(m2, content::transform_point(m1, 7, -3));
    const Point via = content::transform_point(content::matrix_concat(m1, m2), 7, -3);
    EXPECT_DOUBLE_EQ(direct.x, via.x);
    EXPECT_DOUBLE_EQ(direct.y, via.y);
    EXPECT_EQ(content::matrix_concat(Matrix::identity(), m1), m1);
    EXPECT_EQ(content::matrix_concat(m1, Matrix::identity()), m1);
}

TEST(Geometry, TransformedBoxIsTheHullOfItsCorners) {
    // A quarter turn: the unit square lands on [-1, 0] x [0, 1].
    const Matrix turn{0, 1, -1, 0, 0, 0};
    EXPECT_EQ(content::transform_rect(turn, Rect{0, 0, 1, 1}), (Rect{-1, 0, 0, 1}));
    // The unit square under [100 0 0 50 10 20].
    EXPECT_EQ(content::transform_rect(Matrix{100, 0, 0, 50, 10, 20}, Rect{0, 0, 1, 1}),
              (Rect{10, 20, 110, 70}));
    // A flip keeps the box ordered.
    EXPECT_EQ(content::transform_rect(Matrix{-1, 0, 0, -1, 0, 0}, Rect{1, 2, 3, 4}), (Rect{-3, -4, -1, -2}));
}

TEST(Geometry, NanCoordinatesAreSkipped) {
    const std::vector<Point> some{{nan, 1}, {2, nan}, {5, 3}};
    EXPECT_EQ(content::hull_of_points(some), (Rect{2, 1, 5, 3}));

    const Rect all_nan = content::transform_rect(Matrix{nan, 0, 0, nan, 0, 0}, Rect{0, 0, 1, 1});
    EXPECT_EQ(all_nan, (Rect{inf, inf, -inf, -inf}));
    EXPECT_TRUE(all_nan.is_empty());
    // Where such a box lies is unknown: it meets every box.
    EXPECT_TRUE(content::rects_intersect(all_nan, Rect{-1e300, -1e300, 1e300, 1e300}));
    EXPECT_TRUE(content::rects_intersect(all_nan, Rect{5, 5, 6, 6}));
}

// A box with any non-finite coordinate (a glyph of size 1e39, a NaN corner) meets every region, in
// either argument position.
TEST(Geometry, NonFiniteBoxesMeetEveryBox) {
    const Rect region{100, 100, 110, 110};
    const std::vector<Rect> boxes = {Rect{inf, -inf, -inf, inf}, Rect{0, nan, 1, 1}, Rect{0, 0, inf, 1},
                                     Rect{-inf, -inf, -1e9, -1e9}, Rect::empty()};
    for (const Rect& box : boxes) {
        EXPECT_TRUE(content::rect_has_non_finite(box));
        EXPECT_TRUE(content::rects_intersect(box, region));
        EXPECT_TRUE(content::rects_intersect(region, box));
    }
    EXPECT_FALSE(content::rect_has_non_finite(region));
}

TEST(Geometry, ClosedIntersectionAndContainment) {
    const Rect a{0, 0, 10, 10};
    EXPECT_TRUE(content::rects_intersect(a, Rect{10, 10, 20, 20})); // touching corners count
    EXPECT_FALSE(content::rects_intersect(a, Rect{10.001, 0, 20, 10}));
    EXPECT_TRUE(content::rect_within(Rect{1, 1, 2, 2}, a));
    EXPECT_FALSE(content::rect_within(Rect{-0.5, 1, 2, 2}, a));
    EXPECT_TRUE(content::rect_within(Rect{-0.5, 1, 2, 2}, a, 0.5));
    EXPECT_EQ(content::normalized_rect(Rect{5, 6, 1, 2}), (Rect{1, 2, 5, 6}));
}

// A turned or skewed box meets a region only where the parallelogram itself does, not where its hull does;
// what cannot be decided meets.
TEST(Geometry, ParallelogramMeetsOnlyWhereItLies) {
    // The unit square turned by 45 degrees about the origin: a diamond from x -0.707 to 0.707, y 0 to 1.414.
    const double h = std::sqrt(0.5);
    const Matrix diamond{h, h, -h, h, 0.0, 0.0};
    struct Row {
        const char* what;
        Matrix frame;
        Rect box;
        bool meets;
    };
    const std::vector<Row> rows{
        {"inside the diamond", diamond, {-0.1, 0.6, 0.1, 0.8}, true},
        {"in the hull's corner only", diamond, {0.5, 0.0, 0.7, 0.15}, false},
        {"in the hull's top corner only", diamond, {-0.7, 1.3, -0.55, 1.4}, false},
        {"across an edge", diamond, {0.3, 0.3, 0.5, 0.5}, true},
        {"beyond the hull", diamond, {2.0, 2.0, 3.0, 3.0}, false},
        {"holding the whole diamond", diamond, {-1.0, -1.0, 1.0, 2.0}, true},
        {"a skewed box, beside its slanted edge", Matrix{1.0, 0.0, 1.0, 1.0, 0.0, 0.0}, {0.0, 0.8, 0.5, 1.0}, false},
        {"a skewed box, at its slanted edge", Matrix{1.0, 0.0, 1.0, 1.0, 0.0, 0.0}, {0.0, 0.8, 0.9, 1.0}, true},
        {"an upright box answers as its hull", Matrix{2.0, 0.0, 0.0, 3.0, 1.0, 1.0}, {3.0, 4.0, 5.0, 5.0}, true},
        {"flattened to a segment", Matrix{1.0, 1.0, 0.0, 0.0, 0.0, 0.0}, {0.6, 0.0, 1.0, 0.3}, true},
        {"a non-finite frame", Matrix{h, h, -h, h, nan, 0.0}, {0.5, 0.0, 0.7, 0.15}, true},
        {"a non-finite box", diamond, {0.5, 0.0, 0.7, nan}, true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(content::parallelogram_meets(row.frame, row.box), row.meets) << row.what;
}

} // namespace

} // namespace geometry_test
