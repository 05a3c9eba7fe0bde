#include "redaction_core/content/tiling.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace tiling_test {

namespace {

namespace content = redaction_core::content;
using content::Matrix;
using content::Rect;
using content::TilingCell;

// Whether some copy of `box` (shifted by whole steps, clipped to the cell) has a sampled point inside
// `region` once mapped by the cell's matrix: found by trying every copy near the region, point by point.
bool sampled_copy_meets(const TilingCell& cell, const Rect& box, const Rect& region) {
    const Rect drawn{std::max(box.x0, cell.bbox.x0), std::max(box.y0, cell.bbox.y0),
                     std::min(box.x1, cell.bbox.x1), std::min(box.y1, cell.bbox.y1)};
    if (drawn.is_empty()) return false;
    constexpr int kSamples = 12;
    for (int i = -25; i <= 25; ++i)
        for (int j = -25; j <= 25; ++j)
            for (int sx = 0; sx <= kSamples; ++sx)
                for (int sy = 0; sy <= kSamples; ++sy) {
                    const double x = drawn.x0 + (drawn.x1 - drawn.x0) * sx / kSamples + i * cell.x_step;
                    const double y = drawn.y0 + (drawn.y1 - drawn.y0) * sy / kSamples + j * cell.y_step;
                    const content::Point p = content::transform_point(cell.matrix, x, y);
                    if (p.x >= region.x0 && p.x <= region.x1 && p.y >= region.y0 && p.y <= region.y1) return true;
                }
    return false;
}

struct Row {
    std::string name;
    TilingCell cell;
    Rect region;
    bool axis_aligned; // the cell's matrix only scales and moves: the verdict is exact
};

std::vector<Row> rows() {
    const Rect cell_box{0, 0, 200, 40};
    return {
        {"identity", {Matrix::identity(), cell_box, 200, 40}, Rect{250, 604, 330, 628}, true},
        {"moved_and_scaled", {Matrix{0.5, 0, 0, 2, 13, -7}, cell_box, 200, 40}, Rect{100, 300, 140, 330}, true},
        {"region_wider_than_a_step", {Matrix::identity(), cell_box, 200, 40}, Rect{10, 10, 400, 30}, true},
        {"cell_larger_than_its_step", {Matrix::identity(), Rect{0, 0, 300, 60}, 100, 30}, Rect{40, 40, 60, 50}, true},
        {"skewed", {Matrix{1, 0, 0.5, 1, 0, 0}, cell_box, 200, 40}, Rect{250, 604, 330, 628}, false},
        {"turned", {Matrix{0, 1, -1, 0, 0, 0}, cell_box, 200, 40}, Rect{-30, 90, -10, 150}, false},
        {"far_from_the_origin", {Matrix::identity(), cell_box, 200, 40}, Rect{1e6 + 30, 2e5 + 5, 1e6 + 60, 2e5 + 9}, true},
    };
}

// Random boxes inside (and a little beyond) the cell.
std::vector<Rect> sample_boxes(const TilingCell& cell, std::mt19937& rng) {
    std::uniform_real_distribution<double> ux(cell.bbox.x0 - 10, cell.bbox.x1 + 10);
    std::uniform_real_distribution<double> uy(cell.bbox.y0 - 5, cell.bbox.y1 + 5);
    std::uniform_real_distribution<double> size(0.5, 30);
    std::vector<Rect> out;
    for (int k = 0; k < 150; ++k) {
        const double x = ux(rng);
        const double y = uy(rng);
        out.push_back(Rect{x, y, x + size(rng), y + size(rng) / 2});
    }
    return out;
}

// The verification's verdict never misses a copy that draws into the region (exact where the matrix is
// upright), and the copies the rewrite works with cover every box the verification flags.
TEST(Tiling, CopiesCoverEveryBoxSomeCopyDrawsIntoTheRegion) {
    std::mt19937 rng(20261215);
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        const std::vector<Rect> copies = content::tiling_region_copies(row.cell, row.region, 4096);
        int met = 0;
        for (const Rect& box : sample_boxes(row.cell, rng)) {
            const bool meets = content::tiling_meets(row.cell, box, row.region);
            const bool sampled = sampled_copy_meets(row.cell, box, row.region);
            if (sampled) {
                EXPECT_TRUE(meets) << box.x0 << " " << box.y0 << " " << box.x1 << " " << box.y1;
            }
            if (row.axis_aligned && row.name != "far_from_the_origin") {
                EXPECT_EQ(meets, sampled) << box.x0 << " " << box.y0 << " " << box.x1 << " " << box.y1;
            }
            if (meets) {
                ++met;
                EXPECT_TRUE(std::any_of(copies.begin(), copies.end(),
                                        [&](const Rect& c) { return content::rects_intersect(c, box); }))
                    << box.x0 << " " << box.y0 << " " << box.x1 << " " << box.y1;
            }
        }
        EXPECT_GT(met, 0); // each row's region does meet some of the cell
    }
}

// Where the copies would be too many, the whole cell stands for them; a region no copy reaches gives none.
TEST(Tiling, TooManyCopiesGiveTheWholeCellAndNoneGiveNothing) {
    const TilingCell tiny{Matrix::identity(), Rect{0, 0, 1000, 1000}, 0.5, 0.5};
    EXPECT_EQ(content::tiling_region_copies(tiny, Rect{10, 10, 10.2, 10.2}, 4096),
              (std::vector<Rect>{tiny.bbox}));
    // A cell whose /BBox is narrower than its steps leaves gaps that a small region can fall into.
    const TilingCell gapped{Matrix::identity(), Rect{0, 0, 10, 10}, 100, 100};
    const Rect in_gap{40, 40, 60, 60};
    for (const Rect& copy : content::tiling_region_copies(gapped, in_gap, 4096))
        EXPECT_FALSE(content::rects_intersect(copy, gapped.bbox));
    EXPECT_FALSE(content::tiling_meets(gapped, Rect{0, 0, 10, 10}, in_gap));
}

// The inverse maps points back, and a singular or overflowing matrix has none.
TEST(Tiling, MatrixInverseUndoesTheMatrixAndRefusesSingularOnes) {
    const Matrix m{1.5, -0.5, 0.25, 2, 3, -4};
    const auto inv = content::matrix_inverse(m);
    ASSERT_TRUE(inv);
    const content::Point p = content::transform_point(*inv, content::transform_point(m, 7, -3));
    EXPECT_NEAR(p.x, 7, 1e-9);
    EXPECT_NEAR(p.y, -3, 1e-9);
    EXPECT_FALSE(content::matrix_inverse(Matrix{1, 2, 2, 4, 0, 0}));
    EXPECT_FALSE(content::matrix_inverse(Matrix{0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(content::matrix_inverse(Matrix{1e-320, 0, 0, 1e-320, 0, 0}));
}

} // namespace

} // namespace tiling_test
