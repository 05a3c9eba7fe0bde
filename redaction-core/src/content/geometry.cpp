/*
 * Rectangle and parallelogram helpers for page geometry. A matrix used as a frame stands for the
 * image of the unit square, and its hull serves as a cheap first test before the exact overlap
 * check. Other functions unite, order, intersect and compare axis-aligned boxes.
 */
#include "redaction_core/content/geometry.hpp"

#include <algorithm>
#include <cmath>

namespace redaction_core::content {

Rect transform_rect(const Matrix& m, const Rect& r) {
    const std::array<Point, 4> corners{transform_point(m, r.x0, r.y0), transform_point(m, r.x1, r.y0),
                                       transform_point(m, r.x1, r.y1), transform_point(m, r.x0, r.y1)};
    return hull_of_points(corners);
}

Rect frame_hull(const Matrix& frame) {
    return transform_rect(frame, Rect{0.0, 0.0, 1.0, 1.0});
}

// Separating-axis test: the shapes are apart if their projections on some axis do not overlap.
// Take a frame with edges (1, 1) and (-1, 1) at the origin, and a box from (0.8, 0.1) to (0.9,
// 0.2). The hulls overlap, but along the normal (-1, 1) the frame spans 0 to 2 and the box -0.8 to
// -0.6, so the result is false.
bool parallelogram_meets(const Matrix& frame, const Rect& box) {
    if (!rects_intersect(frame_hull(frame), box)) {
        return false;
    }
    const std::array<double, 6> numbers{frame.a, frame.b, frame.c, frame.d, frame.e, frame.f};
    // Projections of non-finite numbers prove no separation, so once the hull test has passed the
    // answer is that they meet.
    if (rect_has_non_finite(box) ||
        !std::all_of(numbers.begin(), numbers.end(), [](double v) { return std::isfinite(v); })) {
        return true;
    }
    // The hull settles the box's own axes; what is left are the axes across the parallelogram's two
    // edges. Along each, the parallelogram spans the origin's projection plus the other edge's.
    const std::array<Point, 4> corners{Point{box.x0, box.y0}, Point{box.x1, box.y0}, Point{box.x1, box.y1},
                                       Point{box.x0, box.y1}};
    const std::array<std::array<Point, 2>, 2> edges{std::array<Point, 2>{Point{frame.a, frame.b}, Point{frame.c, frame.d}},
                                                    std::array<Point, 2>{Point{frame.c, frame.d}, Point{frame.a, frame.b}}};
    for (const auto& [edge, other] : edges) {
        const Point normal{-edge.y, edge.x};
        // A zero-length edge has no direction and so gives no axis.
        if (normal.x == 0.0 && normal.y == 0.0) {
            continue;
        }
        const double origin = normal.x * frame.e + normal.y * frame.f;
        const double across = normal.x * other.x + normal.y * other.y;
        if (across == 0.0) {
            continue; // flattened onto a line: the hull answers
        }
        const double low = std::min(origin, origin + across);
        const double high = std::max(origin, origin + across);
        double box_low = std::numeric_limits<double>::infinity();
        double box_high = -box_low;
        for (const Point& p : corners) {
            const double at = normal.x * p.x + normal.y * p.y;
            box_low = std::min(box_low, at);
            box_high = std::max(box_high, at);
        }
        // The comparisons are strict, so shapes that merely touch along this axis are not
        // separated by it.
        if (high < box_low || box_high < low) {
            return false;
        }
    }
    return true;
}

// An empty operand is ignored, so its coordinates cannot stretch the result.
Rect rect_hull(const Rect& a, const Rect& b) {
    if (a.is_empty()) {
        return b;
    }
    if (b.is_empty()) {
        return a;
    }
    return Rect{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

Rect normalized_rect(const Rect& r) {
    Rect out = r;
    if (out.x0 > out.x1) {
        std::swap(out.x0, out.x1);
    }
    if (out.y0 > out.y1) {
        std::swap(out.y0, out.y1);
    }
    return out;
}

// An unset bound means no limit yet. The path's hull can only be larger than the path, so the
// bound may overstate the clip. An empty or non-finite path leaves it unchanged.
void narrow_clip_bound(std::optional<Rect>& bound, std::span<const Point> clip_path) {
    if (clip_path.empty() || std::any_of(clip_path.begin(), clip_path.end(), [](const Point& p) {
            return !std::isfinite(p.x) || !std::isfinite(p.y);
        })) {
        return;
    }
    const Rect clip_path_box = hull_of_points(clip_path);
    if (!bound) {
        bound = clip_path_box;
        return;
    }
    // Disjoint boxes leave an inverted rect, not an unset bound: x ranges 0 to 10 and 20 to 30
    // give x0 20 and x1 10.
    bound = Rect{std::max(bound->x0, clip_path_box.x0), std::max(bound->y0, clip_path_box.y0),
                 std::min(bound->x1, clip_path_box.x1), std::min(bound->y1, clip_path_box.y1)};
}

// Each side may overshoot by the tolerance: with 0.01, an x1 of 10.005 is still within 10. A NaN
// coordinate makes the result false.
bool rect_within(const Rect& r, const Rect& outer, double tolerance) {
    return r.x0 >= outer.x0 - tolerance && r.y0 >= outer.y0 - tolerance && r.x1 <= outer.x1 + tolerance &&
           r.y1 <= outer.y1 + tolerance;
}

} // namespace redaction_core::content
