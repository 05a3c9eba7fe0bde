#include "redaction_core/content/paint_path.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "redaction_core/content/paint_operand.hpp"

namespace redaction_core::content {

namespace {

bool finite_point(Point p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

void extend_bounds(PaintPath& path, Point p) {
    if (!path.bounds) {
        path.bounds = Rect{p.x, p.y, p.x, p.y};
        return;
    }
    Rect& b = *path.bounds;
    b.x0 = std::min(b.x0, p.x);
    b.y0 = std::min(b.y0, p.y);
    b.x1 = std::max(b.x1, p.x);
    b.y1 = std::max(b.y1, p.y);
}

// Every point read from the content goes through here: a non-finite one marks the path and stays out of
// the bounds.
void note_point(PaintPath& path, Point p) {
    if (finite_point(p)) {
        extend_bounds(path, p);
    } else {
        path.problem = true;
    }
}

Point read_point(const Matrix& ctm, std::span<const saprel::PdfObject> operands, std::size_t first) {
    return transform_point(ctm, operand_as_f64(operands, first), operand_as_f64(operands, first + 1));
}

std::uint64_t points_in_use(const PaintPath& path) {
    return static_cast<std::uint64_t>(path.current.size()) + path.total_points;
}

bool near(double a, double b) {
    return std::fabs(a - b) <= kRectTolerance;
}

} // namespace

void push_path_point(PaintPath& path, Point point) {
    if (points_in_use(path) < kMaxPathPoints) {
        path.current.push_back(point);
    } else {
        path.problem = true;
        path.point_limit = true;
    }
}

void push_subpath(PaintPath& path, std::vector<Point> points, bool closed) {
    if (!std::all_of(points.begin(), points.end(), finite_point)) {
        path.problem = true;
        return;
    }
    if (path.total_points + points.size() > kMaxPathPoints) {
        path.problem = true;
        return;
    }
    path.total_points += points.size();
    path.subpaths.push_back(std::move(points));
    path.closed.push_back(closed);
}

void finish_subpath(PaintPath& path, bool closing) {
    std::vector<Point> points = std::move(path.current);
    path.current.clear();
    std::optional<Rect> rect;
    if (!path.current_curved) {
        rect = polygon_as_rect(points);
        if (rect) {
            path.rect_subpaths.push_back(*rect);
        }
    }
    if (points.size() == 1) {
        path.dots.push_back(points.front());
    } else if (points.size() == 2) {
        push_subpath(path, std::move(points), closing);
    } else if (points.size() >= 3) {
        if (path.current_curved || !rect) {
            path.non_rect = true;
        }
        push_subpath(path, std::move(points), closing);
    }
    path.current_curved = false;
}

void path_move_to(PaintPath& path, const Matrix& ctm, std::span<const saprel::PdfObject> operands) {
    finish_subpath(path, false);
    Point p = read_point(ctm, operands, 0);
    note_point(path, p);
    push_path_point(path, p);
}

void path_line_to(PaintPath& path, const Matrix& ctm, std::span<const saprel::PdfObject> operands) {
    if (path.current.empty()) {
        return;
    }
    Point p = read_point(ctm, operands, 0);
    note_point(path, p);
    push_path_point(path, p);
}

void path_curve_to(PaintPath& path, const Matrix& ctm, char op, std::span<const saprel::PdfObject> operands) {
    if (path.current.empty()) {
        return;
    }
    Point p0 = path.current.back();
    Point p1;
    Point p2;
    Point p3;
    if (op == 'v') {
        p1 = p0;
        p2 = read_point(ctm, operands, 0);
        p3 = read_point(ctm, operands, 2);
    } else if (op == 'y') {
        p1 = read_point(ctm, operands, 0);
        p2 = read_point(ctm, operands, 2);
        p3 = p2;
    } else {
        p1 = read_point(ctm, operands, 0);
        p2 = read_point(ctm, operands, 2);
        p3 = read_point(ctm, operands, 4);
    }
    path.current_curved = true;
    path.curved = true;
    note_point(path, p1);
    note_point(path, p2);
    note_point(path, p3);
    std::uint64_t used = points_in_use(path);
    std::uint64_t budget = used >= kMaxPathPoints ? 0 : kMaxPathPoints - used;
    if (!flatten_cubic(p0, p1, p2, p3, budget, path.current)) {
        path.problem = true;
    }
}

void path_close(PaintPath& path) {
    if (path.current.empty()) {
        finish_subpath(path, true);
        return;
    }
    Point first = path.current.front();
    finish_subpath(path, true);
    push_path_point(path, first);
}

bool path_rectangle(PaintPath& path, const Matrix& ctm, std::span<const saprel::PdfObject> operands) {
    double x = operand_as_f64(operands, 0);
    double y = operand_as_f64(operands, 1);
    double w = operand_as_f64(operands, 2);
    double h = operand_as_f64(operands, 3);
    std::vector<Point> corners{transform_point(ctm, x, y), transform_point(ctm, x + w, y),
                               transform_point(ctm, x + w, y + h), transform_point(ctm, x, y + h)};
    finish_subpath(path, false);
    // The corners' box over their finite values, axis by axis.
    constexpr double inf = std::numeric_limits<double>::infinity();
    Rect box{inf, inf, -inf, -inf};
    for (const Point& c : corners) {
        if (std::isfinite(c.x)) {
            box.x0 = std::min(box.x0, c.x);
            box.x1 = std::max(box.x1, c.x);
        }
        if (std::isfinite(c.y)) {
            box.y0 = std::min(box.y0, c.y);
            box.y1 = std::max(box.y1, c.y);
        }
    }
    path.rect_ops.push_back(box);
    if (box.x0 <= box.x1 && box.y0 <= box.y1) {
        extend_bounds(path, Point{box.x0, box.y0});
        extend_bounds(path, Point{box.x1, box.y1});
    }
    Point first = corners.front();
    push_subpath(path, std::move(corners), true);
    push_path_point(path, first);
    return operands.size() == 4;
}

bool flatten_cubic(Point p0, Point p1, Point p2, Point p3, std::uint64_t budget, std::vector<Point>& out) {
    double d1 = std::hypot(p0.x - 2.0 * p1.x + p2.x, p0.y - 2.0 * p1.y + p2.y);
    double d2 = std::hypot(p1.x - 2.0 * p2.x + p3.x, p1.y - 2.0 * p2.y + p3.y);
    double d = std::fmax(d1, d2); // a NaN term is skipped
    if (!std::isfinite(d)) {
        return false;
    }
    double steps = std::ceil(std::sqrt(d * 0.75 * 4.0));
    if (!(steps >= 1.0)) {
        steps = 1.0;
    }
    if (steps > static_cast<double>(budget)) {
        return false;
    }
    auto n = static_cast<std::uint64_t>(steps);
    out.reserve(out.size() + n);
    for (std::uint64_t i = 1; i <= n; ++i) {
        double t = static_cast<double>(i) / static_cast<double>(n);
        double u = 1.0 - t;
        double b0 = u * u * u;
        double b1 = 3.0 * u * u * t;
        double b2 = 3.0 * u * t * t;
        double b3 = t * t * t;
        out.push_back(Point{b0 * p0.x + b1 * p1.x + b2 * p2.x + b3 * p3.x,
                            b0 * p0.y + b1 * p1.y + b2 * p2.y + b3 * p3.y});
    }
    return true;
}

std::optional<Rect> polygon_as_rect(std::span<const Point> points) {
    std::vector<Point> kept;
    for (const Point& p : points) {
        bool merged = std::any_of(kept.begin(), kept.end(),
                                  [&](const Point& k) { return near(p.x, k.x) && near(p.y, k.y); });
        if (merged) {
            continue;
        }
        kept.push_back(p);
        if (kept.size() == 5) {
            break;
        }
    }
    if (kept.size() != 4) {
        return std::nullopt;
    }
    auto distinct = [](auto value_of, const std::vector<Point>& pts) {
        std::vector<double> values;
        for (const Point& p : pts) {
            double v = value_of(p);
            if (std::none_of(values.begin(), values.end(), [&](double seen) { return near(v, seen); })) {
                values.push_back(v);
            }
        }
        return values.size();
    };
    if (distinct([](const Point& p) { return p.x; }, kept) != 2 ||
        distinct([](const Point& p) { return p.y; }, kept) != 2) {
        return std::nullopt;
    }
    Rect r{kept[0].x, kept[0].y, kept[0].x, kept[0].y};
    for (const Point& p : kept) {
        r.x0 = std::min(r.x0, p.x);
        r.y0 = std::min(r.y0, p.y);
        r.x1 = std::max(r.x1, p.x);
        r.y1 = std::max(r.y1, p.y);
    }
    return r;
}

ClipUpdate apply_pending_clip(const std::optional<ClipState>& clip, const PaintPath& path, ClipRule rule) {
    ClipUpdate update;
    update.clip = clip;
    if (path.problem) {
        update.incomplete = true;
    }
    if (!path.bounds || !std::isfinite(path.bounds->x0) || !std::isfinite(path.bounds->y0) ||
        !std::isfinite(path.bounds->x1) || !std::isfinite(path.bounds->y1)) {
        update.incomplete = true;
        return update;
    }
    const Rect& bounds = *path.bounds;
    bool single_rect = !path.problem && !path.curved && path.subpaths.size() == 1 &&
                       path.rect_ops.size() + path.rect_subpaths.size() == 1;
    ClipState next;
    if (clip) {
        next.shapes = clip->shapes;
    }
    SharedPolygonSet shape;
    if (single_rect) {
        next.exact = clip ? clip->exact : true;
    } else {
        next.exact = false;
        if (!path.problem && path.total_points <= kMaxShapePoints && !path.subpaths.empty()) {
            auto set = std::make_shared<PolygonSet>();
            set->subpaths = path.subpaths;
            set->even_odd = rule == ClipRule::EvenOdd;
            shape = std::move(set);
        }
    }
    if (clip) {
        Rect r{std::max(bounds.x0, clip->rect.x0), std::max(bounds.y0, clip->rect.y0),
               std::min(bounds.x1, clip->rect.x1), std::min(bounds.y1, clip->rect.y1)};
        next.rect = (r.x0 <= r.x1 && r.y0 <= r.y1) ? r : Rect{0.0, 0.0, 0.0, 0.0};
    } else {
        next.rect = bounds;
    }
    if (shape && next.shapes.size() < kMaxClipShapes) {
        next.shapes.push_back(std::move(shape));
    }
    update.clip = std::move(next);
    return update;
}

} // namespace redaction_core::content
