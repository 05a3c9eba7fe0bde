#pragma once
// Page geometry shared by the content-stream code: transformation matrices in PDF row-vector order and
// axis-aligned boxes in default user space.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <span>

namespace redaction_core::content {

// A PDF transformation matrix [a b c d e f] in row-vector convention: a point (x, y) maps to
// (a*x + c*y + e, b*x + d*y + f).
struct Matrix {
    double a = 1.0;
    double b = 0.0;
    double c = 0.0;
    double d = 1.0;
    double e = 0.0;
    double f = 0.0;

    static constexpr Matrix identity() { return Matrix{}; }
    static constexpr Matrix translation(double tx, double ty) { return Matrix{1.0, 0.0, 0.0, 1.0, tx, ty}; }

    friend constexpr bool operator==(const Matrix&, const Matrix&) = default;
};

struct Point {
    double x = 0.0;
    double y = 0.0;

    friend constexpr bool operator==(const Point&, const Point&) = default;
};

// An axis-aligned box (x0, y0) - (x1, y1) in the default user space of a page, before /Rotate.
// Boxes built from transformed corners are ordered (x0 <= x1, y0 <= y1) whenever any corner is a number;
// `Rect::empty()` (+inf, +inf, -inf, -inf) is what a box of only NaN corners becomes, and meets nothing.
struct Rect {
    double x0 = 0.0;
    double y0 = 0.0;
    double x1 = 0.0;
    double y1 = 0.0;

    static constexpr Rect empty() {
        constexpr double inf = std::numeric_limits<double>::infinity();
        return Rect{inf, inf, -inf, -inf};
    }
    // True when the box holds no point at all (x0 > x1 or y0 > y1, or a NaN coordinate).
    constexpr bool is_empty() const { return !(x0 <= x1 && y0 <= y1); }

    friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

// M1 x M2: the transformation that applies m1 first and m2 second. Never fails.
constexpr Matrix matrix_concat(const Matrix& m1, const Matrix& m2) {
    return Matrix{m1.a * m2.a + m1.b * m2.c,        m1.a * m2.b + m1.b * m2.d,
                  m1.c * m2.a + m1.d * m2.c,        m1.c * m2.b + m1.d * m2.d,
                  m1.e * m2.a + m1.f * m2.c + m2.e, m1.e * m2.b + m1.f * m2.d + m2.f};
}

// The image of (x, y) under m.
constexpr Point transform_point(const Matrix& m, double x, double y) {
    return Point{m.a * x + m.c * y + m.e, m.b * x + m.d * y + m.f};
}
constexpr Point transform_point(const Matrix& m, Point p) {
    return transform_point(m, p.x, p.y);
}

// The axis-aligned hull of the points; a NaN coordinate is skipped (per axis). No point, or only NaN
// coordinates on an axis, gives the empty bounds on that axis. Defined here: every glyph's boxes are four
// corners' hulls, and the call costs as much as the loop.
inline Rect hull_of_points(std::span<const Point> points) {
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

// The hull of the four corners of r mapped through m (NaN coordinates skipped).
Rect transform_rect(const Matrix& m, const Rect& r);

// The smallest box holding both boxes; an empty box adds nothing.
Rect rect_hull(const Rect& a, const Rect& b);

// The box with its corners ordered (x0 <= x1, y0 <= y1); NaN coordinates are kept as they are.
Rect normalized_rect(const Rect& r);

// True when any coordinate is NaN or infinite (the empty box included): where such a box lies is unknown.
inline bool rect_has_non_finite(const Rect& r) {
    return !(std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1));
}

// The one box-overlap test of the program (redaction regions, clips, cut pieces): closed, so boxes that
// only touch count as meeting. A box with any non-finite coordinate meets every box, because what it
// stands for may be drawn anywhere; callers never treat such a box as "meets nothing".
inline bool rects_intersect(const Rect& a, const Rect& b) {
    if (rect_has_non_finite(a) || rect_has_non_finite(b)) {
        return true;
    }
    return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
}

// `r` grown by `by` on every side.
inline Rect grown_by(const Rect& r, double by) {
    return Rect{r.x0 - by, r.y0 - by, r.x1 + by, r.y1 + by};
}

// The parallelogram that `frame` maps the unit square onto (a text-space box through a rotated or skewed
// text matrix): whether it meets `box`, closed as rects_intersect. Its hull meeting the box is not enough
// when the parallelogram is turned: a corner of the hull can lie in the box while the parallelogram
// passes beside it. Conservative: a matrix or box with a non-finite number, or a parallelogram flattened
// to a line or a point, meets whatever its hull meets.
bool parallelogram_meets(const Matrix& frame, const Rect& box);

// The hull of the parallelogram `frame` maps the unit square onto.
Rect frame_hull(const Matrix& frame);

// The frame of the text-space box (x0, y0) - (x1, y1) through `to_page`: the matrix mapping the unit
// square onto the box's image (see parallelogram_meets).
constexpr Matrix box_frame(const Matrix& to_page, double x0, double y0, double x1, double y1) {
    return matrix_concat(Matrix{x1 - x0, 0.0, 0.0, y1 - y0, x0, y0}, to_page);
}

// Narrows `bound`, a box holding everything clipping still lets paint (none: nothing clips), by one more
// clip path given by its points in page space (curve control points included: a curve stays inside their
// hull). Clipping only ever shrinks what may be painted, so a path with no points or with a non-finite
// coordinate, which readers may take differently, leaves the bound as it was. The bound may become empty
// (Rect::is_empty): clips that do not overlap let nothing paint.
void narrow_clip_bound(std::optional<Rect>& bound, std::span<const Point> clip_path);

// True when every coordinate of r lies within outer (closed), each side allowed `tolerance` of slack.
bool rect_within(const Rect& r, const Rect& outer, double tolerance = 0.0);

} // namespace redaction_core::content
