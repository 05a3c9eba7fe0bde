#include "redaction_core/content/geometry.hpp"

#include <algorithm>
#include <cmath>

namespace redaction_core::content {

Rect hull_of_points(std::span<const Point> points) {
    Rect out = Rect::empty();
    for (const Point& p : points) {
        if (!std::isnan(p.x)) {
            out.x0 = std::min(out.x0, p.x);
            out.x1 = std::max(out.x1, p.x);
        }
        if (!std::isnan(p.y)) {
            out.y0 = std::min(out.y0, p.y);
            out.y1 = std::max(out.y1, p.y);
        }
    }
    return out;
}

Rect transform_rect(const Matrix& m, const Rect& r) {
    const std::array<Point, 4> corners{transform_point(m, r.x0, r.y0), transform_point(m, r.x1, r.y0),
                                       transform_point(m, r.x1, r.y1), transform_point(m, r.x0, r.y1)};
    return hull_of_points(corners);
}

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

bool rect_has_non_finite(const Rect& r) {
    return !(std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1));
}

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
    bound = Rect{std::max(bound->x0, clip_path_box.x0), std::max(bound->y0, clip_path_box.y0),
                 std::min(bound->x1, clip_path_box.x1), std::min(bound->y1, clip_path_box.y1)};
}

bool rects_intersect(const Rect& a, const Rect& b) {
    if (rect_has_non_finite(a) || rect_has_non_finite(b)) {
        return true;
    }
    return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
}

bool rect_within(const Rect& r, const Rect& outer, double tolerance) {
    return r.x0 >= outer.x0 - tolerance && r.y0 >= outer.y0 - tolerance && r.x1 <= outer.x1 + tolerance &&
           r.y1 <= outer.y1 + tolerance;
}

} // namespace redaction_core::content
