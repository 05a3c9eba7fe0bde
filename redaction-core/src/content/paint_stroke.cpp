// The outline of a stroked path as quadrilaterals: one per segment (extended by the half width beyond
// both ends, which also covers every join up to a right angle), a square per dot, and a miter wedge at
// every sharper join whose miter stays within the limit.

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "redaction_core/content/paint_path.hpp"

namespace redaction_core::content {

namespace {

struct Vec {
    double x = 0.0;
    double y = 0.0;
};

Vec sub(Point a, Point b) {
    return Vec{a.x - b.x, a.y - b.y};
}

// Unit direction from p to q; a zero-length (or unmeasurable) segment points along +x.
Vec unit_direction(Point p, Point q) {
    Vec d = sub(q, p);
    double len = std::hypot(d.x, d.y);
    if (!(len > 0.0) || !std::isfinite(len)) {
        return Vec{1.0, 0.0};
    }
    return Vec{d.x / len, d.y / len};
}

// The direction turned a quarter turn (to the left of travel). Which side is "outer" at a join is
// decided from the turn, so the segment quads do not depend on this choice.
Vec normal_of(Vec u) {
    return Vec{-u.y, u.x};
}

Point moved_along(Point p, Vec v, double k) {
    return Point{p.x + v.x * k, p.y + v.y * k};
}

bool finite_quad(const std::vector<Point>& q) {
    return std::all_of(q.begin(), q.end(), [](Point p) { return std::isfinite(p.x) && std::isfinite(p.y); });
}

double signed_area(const std::vector<Point>& q) {
    double area = 0.0;
    for (std::size_t i = 0; i < q.size(); ++i) {
        const Point& a = q[i];
        const Point& b = q[(i + 1) % q.size()];
        area += a.x * b.y - b.x * a.y;
    }
    return area * 0.5;
}

std::vector<Point> segment_quad(Point p, Point q, double c) {
    Vec u = unit_direction(p, q);
    Vec n = normal_of(u);
    Point p_back = moved_along(p, u, -c);
    Point q_fwd = moved_along(q, u, c);
    return {moved_along(p_back, n, c), moved_along(q_fwd, n, c), moved_along(q_fwd, n, -c),
            moved_along(p_back, n, -c)};
}

std::vector<Point> dot_square(Point p, double c) {
    return {Point{p.x - c, p.y - c}, Point{p.x + c, p.y - c}, Point{p.x + c, p.y + c},
            Point{p.x - c, p.y + c}};
}

// Points of a subpath with near-duplicates removed, as the joins see them.
std::vector<Point> join_points(const std::vector<Point>& pts, bool closed) {
    std::vector<Point> out;
    for (const Point& p : pts) {
        if (!out.empty() && std::hypot(p.x - out.back().x, p.y - out.back().y) < 1e-6) {
            continue;
        }
        out.push_back(p);
    }
    if (closed) {
        while (out.size() > 1 &&
               std::hypot(out.back().x - out.front().x, out.back().y - out.front().y) < 1e-6) {
            out.pop_back();
        }
    }
    return out;
}

void add_miter(std::vector<std::vector<Point>>& quads, Point prev, Point v, Point next, double c,
               double miter) {
    Vec din = unit_direction(prev, v);
    Vec dout = unit_direction(v, next);
    double cos = din.x * dout.x + din.y * dout.y;
    if (!(cos < 0.0)) {
        return; // the extended segment ends already cover joins up to a right angle
    }
    if (!((1.0 + cos) / 2.0 >= 1.0 / (miter * miter))) {
        return; // beyond the miter limit the join is beveled, which the segment ends cover
    }
    double cross = din.x * dout.y - din.y * dout.x;
    // The outer side of a left turn is the right-hand side of travel, and the other way round.
    double sign = cross > 0.0 ? -1.0 : 1.0;
    Vec nin = normal_of(din);
    Vec nout = normal_of(dout);
    nin = Vec{nin.x * sign, nin.y * sign};
    nout = Vec{nout.x * sign, nout.y * sign};
    double k = c / (1.0 + cos);
    std::vector<Point> quad{v, moved_along(v, nin, c),
                            Point{v.x + (nin.x + nout.x) * k, v.y + (nin.y + nout.y) * k},
                            moved_along(v, nout, c)};
    if (!finite_quad(quad)) {
        return;
    }
    if (signed_area(quad) < 0.0) {
        std::reverse(quad.begin(), quad.end());
    }
    quads.push_back(std::move(quad));
}

Rect widened(const Rect& r, double by) {
    return Rect{r.x0 - by, r.y0 - by, r.x1 + by, r.y1 + by};
}

} // namespace

double matrix_max_scale(const Matrix& m) {
    double q = m.a * m.a + m.b * m.b + m.c * m.c + m.d * m.d;
    double det = m.a * m.d - m.b * m.c;
    return std::sqrt((std::sqrt(std::max(q * q - 4.0 * det * det, 0.0)) + q) * 0.5);
}

StrokeOutline stroke_outline(const PaintPath& path, const Matrix& ctm, double line_width,
                             double miter_limit) {
    StrokeOutline out;
    if (line_width == 0.0) {
        return out;
    }
    // The extent: the bounds widened by the dots.
    std::optional<Rect> extent = path.bounds;
    for (const Point& d : path.dots) {
        if (!extent) {
            extent = Rect{d.x, d.y, d.x, d.y};
        } else {
            extent->x0 = std::min(extent->x0, d.x);
            extent->y0 = std::min(extent->y0, d.y);
            extent->x1 = std::max(extent->x1, d.x);
            extent->y1 = std::max(extent->y1, d.y);
        }
    }
    double c = std::fabs(line_width) * 0.5 * matrix_max_scale(ctm);
    if (!std::isfinite(c) || !std::isfinite(miter_limit)) {
        if (!extent) {
            return out;
        }
        out.kind = StrokeOutline::Kind::FallbackBox;
        out.box = widened(*extent, kUnknownStrokeHalfWidth);
        return out;
    }
    if (!(c > 0.0) || !extent) {
        return out;
    }
    std::uint64_t segments = path.dots.size();
    for (std::size_t i = 0; i < path.subpaths.size(); ++i) {
        std::uint64_t n = path.subpaths[i].size();
        bool closed = i < path.closed.size() && path.closed[i];
        segments += (closed && n >= 3) ? n : (n > 0 ? n - 1 : 0);
    }
    if (segments > kMaxStrokeSegments || path.problem) {
        out.kind = StrokeOutline::Kind::FallbackBox;
        out.box = widened(*extent, std::max(miter_limit, 1.0) * c);
        return out;
    }

    std::vector<std::vector<Point>> quads;
    for (std::size_t i = 0; i < path.subpaths.size(); ++i) {
        const std::vector<Point>& pts = path.subpaths[i];
        bool closed = i < path.closed.size() && path.closed[i] && pts.size() >= 3;
        for (std::size_t j = 0; j + 1 < pts.size(); ++j) {
            quads.push_back(segment_quad(pts[j], pts[j + 1], c));
        }
        if (closed) {
            quads.push_back(segment_quad(pts.back(), pts.front(), c));
        }
        std::vector<Point> jp = join_points(pts, i < path.closed.size() && path.closed[i]);
        if (jp.size() < 3) {
            continue;
        }
        if (closed) {
            for (std::size_t j = 0; j < jp.size(); ++j) {
                add_miter(quads, jp[(j + jp.size() - 1) % jp.size()], jp[j], jp[(j + 1) % jp.size()], c,
                          miter_limit);
            }
        } else {
            for (std::size_t j = 1; j + 1 < jp.size(); ++j) {
                add_miter(quads, jp[j - 1], jp[j], jp[j + 1], c, miter_limit);
            }
        }
    }
    for (const Point& d : path.dots) {
        quads.push_back(dot_square(d, c));
    }
    if (quads.empty()) {
        // Nothing measurable was left: keep the widened extent rather than claim nothing was painted.
        out.kind = StrokeOutline::Kind::FallbackBox;
        out.box = widened(*extent, std::max(miter_limit, 1.0) * c);
        return out;
    }
    constexpr double inf = std::numeric_limits<double>::infinity();
    Rect box{inf, inf, -inf, -inf};
    for (const auto& q : quads) {
        for (const Point& p : q) {
            box.x0 = std::min(box.x0, p.x);
            box.y0 = std::min(box.y0, p.y);
            box.x1 = std::max(box.x1, p.x);
            box.y1 = std::max(box.y1, p.y);
        }
    }
    auto set = std::make_shared<PolygonSet>();
    set->subpaths = std::move(quads);
    set->even_odd = false;
    out.kind = StrokeOutline::Kind::Shape;
    out.box = box;
    out.shape = std::move(set);
    return out;
}

} // namespace redaction_core::content
