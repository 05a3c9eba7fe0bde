/*
 * Rewrites painting so that what remains lies outside given page-space regions, appending new
 * content operations to `out`. Filled rectangles and shadings are split by subtract_region,
 * through pieces_outside, into smaller rectangles; strokes are cut along their centre line and
 * written as separate short lines. Regions and boxes are compared in page space, while the written
 * operands are in user space, so the rectangle paths need an axis-aligned CTM that can be inverted
 * per axis. A CutBudget shared by the calls limits the number of operations, and once it is
 * exhausted further pieces are left out, which the caller can see in its `exhausted` flag.
 */
#include "redaction_core/content/path_cut.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <queue>
#include <set>
#include <utility>

#include "redaction_core/content/paint_path.hpp"

namespace redaction_core::content {

namespace {

using saprel::ContentOperation;

bool meets_any(const Rect& box, std::span<const Rect> regions) {
    return std::any_of(regions.begin(), regions.end(),
                       [&](const Rect& r) { return rects_intersect(box, r); });
}

// Measured after the transform, so kMinSegmentLength stands for the same page length whatever the
// scale of user space.
double page_distance(const Matrix& ctm, Point a, Point b) {
    const Point pa = transform_point(ctm, a);
    const Point pb = transform_point(ctm, b);
    return std::hypot(pb.x - pa.x, pb.y - pa.y);
}

// An affine transform keeps ratios along a line, so a `t` computed from page-space end points
// picks the matching point between the user-space ones.
Point lerp(Point a, Point b, double t) {
    return Point{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
}

// The fill box of one subpath, or none (curved, not a rectangle, or a box without usable coordinates).
std::optional<Rect> fill_box(const Subpath& subpath, const Matrix& ctm) {
    std::optional<Rect> box;
    if (std::holds_alternative<Subpath::Rectangle>(subpath.form)) {
        const std::vector<Point> corners = subpath_page_points(subpath, ctm);
        box = hull_of_points(corners);
    } else if (std::holds_alternative<Subpath::Polyline>(subpath.form)) {
        const std::vector<Point> points = subpath_page_points(subpath, ctm);
        box = polygon_as_rect(points);
    }
    // A box that lost every coordinate of an axis (NaN corners) describes nothing that can be written.
    if (box && (box->is_empty() || rect_has_non_finite(*box))) {
        box.reset();
    }
    return box;
}

// Whether any two of the boxes meet (closed test). A sweep over x with the active boxes ordered by y0:
// the active boxes are pairwise disjoint until the first meeting pair is found, so only the neighbours of
// a new box in y can meet it. O(n log n) whatever the arrangement.
bool any_two_meet(std::vector<Rect> boxes) {
    if (boxes.size() < 2) {
        return false;
    }
    // Sorting by x0 lets the sweep visit boxes from left to right, so an earlier box can be
    // dropped for good once its x1 is passed.
    std::sort(boxes.begin(), boxes.end(), [](const Rect& a, const Rect& b) { return a.x0 < b.x0; });
    using Active = std::pair<double, std::size_t>; // (y0, index)
    std::set<Active> active;
    using Expiry = std::pair<double, std::size_t>; // (x1, index)
    std::priority_queue<Expiry, std::vector<Expiry>, std::greater<>> expiries;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const Rect& box = boxes[i];
        // The strict comparison keeps a box that ends exactly where this one starts: with x1 = 5
        // and x0 = 5 the two still count as meeting. The erased key must be rebuilt from the same
        // y0 and index that were inserted.
        while (!expiries.empty() && expiries.top().first < box.x0) {
            const std::size_t gone = expiries.top().second;
            active.erase(Active{boxes[gone].y0, gone});
            expiries.pop();
        }
        // Index 0 sorts before other indices, so this finds the first active box with y0 at or
        // above the new one's, equal values included. It meets the new box if it starts no higher
        // than box.y1.
        auto next = active.lower_bound(Active{box.y0, 0});
        if (next != active.end() && boxes[next->second].y0 <= box.y1) {
            return true;
        }
        // The neighbour below starts lower than the new box, so the two meet exactly when it
        // reaches up to box.y0.
        if (next != active.begin()) {
            auto prev = std::prev(next);
            if (boxes[prev->second].y1 >= box.y0) {
                return true;
            }
        }
        active.insert(Active{box.y0, i});
        expiries.push(Expiry{box.x1, i});
    }
    return false;
}

// The piece (page space) as an `re` in the user space of an axis-aligned CTM.
ContentOperation piece_rectangle(const Rect& piece, const Matrix& ctm) {
    // Inverts x' = a*x + e and y' = d*y + f, which divides by `a` and `d`; callers must have
    // checked ctm_is_axis_aligned first.
    const double ux0 = (piece.x0 - ctm.e) / ctm.a;
    const double ux1 = (piece.x1 - ctm.e) / ctm.a;
    const double uy0 = (piece.y0 - ctm.f) / ctm.d;
    const double uy1 = (piece.y1 - ctm.f) / ctm.d;
    // A negative scale swaps the ends, so they are put in order to keep width and height positive.
    // With d = -1 and f = 800, page y 100 to 200 becomes 700 and 600, written as y 600 and height
    // 100.
    const double min_x = std::min(ux0, ux1);
    const double max_x = std::max(ux0, ux1);
    const double min_y = std::min(uy0, uy1);
    const double max_y = std::max(uy0, uy1);
    return saprel::new_operation("re", real_operands({min_x, min_y, max_x - min_x, max_y - min_y}));
}

void write_piece_fill(const Rect& piece, const Matrix& ctm, std::vector<ContentOperation>& out) {
    out.push_back(piece_rectangle(piece, ctm));
    out.push_back(saprel::new_operation("f", {}));
}

// The pieces of `box` outside every fill region, or none when writing them at `cost` operations each would
// overrun the budget (which is then taken or marked exhausted).
std::optional<std::vector<Rect>> pieces_outside(const Rect& box, std::span<const Rect> fill_regions,
                                                std::uint64_t cost, CutBudget& budget) {
    // Starts with the whole box and subtracts one region at a time from every piece left so far,
    // so the result avoids all regions and its pieces do not overlap.
    std::vector<Rect> pieces{box};
    std::vector<Rect> next;
    for (const Rect& region : fill_regions) {
        next.clear();
        for (const Rect& piece : pieces) {
            std::vector<Rect> rest = subtract_region(piece, region);
            next.insert(next.end(), rest.begin(), rest.end());
        }
        pieces.swap(next);
        if (pieces.empty()) {
            break;
        }
        // A list that can no longer be written is abandoned early.
        if (pieces.size() > budget.remaining / cost) {
            budget.exhausted = true;
            return std::nullopt;
        }
    }
    // An entirely covered box gives an empty list, which differs from none: nothing needs
    // painting, and the budget is not overrun.
    if (!budget.take(cost * static_cast<std::uint64_t>(pieces.size()))) {
        budget.exhausted = true;
        return std::nullopt;
    }
    return pieces;
}

} // namespace

// Takes the whole amount or nothing, and a failure is permanent: with 5 remaining, a request for 6
// fails and a later request for 1 fails too. This keeps small pieces from being written after a
// larger one was dropped.
bool CutBudget::take(std::uint64_t n) {
    if (exhausted || n > remaining) {
        exhausted = true;
        return false;
    }
    remaining -= n;
    return true;
}

std::vector<Rect> grow_regions(std::span<const Rect> regions, double margin) {
    std::vector<Rect> out;
    out.reserve(regions.size());
    for (const Rect& r : regions) {
        out.push_back(grown_by(r, margin));
    }
    return out;
}

// Mirrored axes (negative scales) pass, but a quarter turn does not, since it has zero on the
// diagonal. The nonzero test is what allows piece_rectangle to divide.
bool ctm_is_axis_aligned(const Matrix& ctm) {
    return ctm.a != 0.0 && ctm.d != 0.0 && ctm.b == 0.0 && ctm.c == 0.0;
}

// Polylines and rectangles are stored in user space and transformed here.
std::vector<Point> subpath_page_points(const Subpath& subpath, const Matrix& ctm) {
    std::vector<Point> out;
    if (const auto* poly = std::get_if<Subpath::Polyline>(&subpath.form)) {
        out.reserve(poly->points.size());
        for (const Point& p : poly->points) {
            out.push_back(transform_point(ctm, p));
        }
    } else if (const auto* rect = std::get_if<Subpath::Rectangle>(&subpath.form)) {
        const double x = rect->x;
        const double y = rect->y;
        out = {transform_point(ctm, x, y), transform_point(ctm, x + rect->width, y),
               transform_point(ctm, x + rect->width, y + rect->height),
               transform_point(ctm, x, y + rect->height)};
    } else {
        // The points of a general subpath are already in page space, so they are returned as they
        // are; cut_stroke compares them with the regions directly too.
        out = std::get<Subpath::General>(subpath.form).points;
    }
    return out;
}

// Splits `p` around `r` into at most four pieces that do not overlap: full-height strips left and
// right, then what lies below and above `r` between them. For `p` 0..10 by 0..10 and `r` 4..6 by
// 4..6 the areas are 40 + 40 + 8 + 8 = 96, which is 100 less the 4 removed.
std::vector<Rect> subtract_region(const Rect& p, const Rect& r) {
    if (!rects_intersect(p, r)) {
        return {p};
    }
    std::vector<Rect> pieces;
    // Slivers no wider or no taller than kMinPieceExtent are dropped, so a little paint may be
    // lost at an edge but none is added inside the region.
    auto keep = [&](const Rect& piece) {
        if (piece.x1 - piece.x0 > kMinPieceExtent && piece.y1 - piece.y0 > kMinPieceExtent) {
            pieces.push_back(piece);
        }
    };
    if (p.x0 < r.x0) {
        keep(Rect{p.x0, p.y0, r.x0, p.y1});
    }
    if (r.x1 < p.x1) {
        keep(Rect{r.x1, p.y0, p.x1, p.y1});
    }
    // The lower and upper pieces are confined to the x range shared with `r`; at full width they
    // would overlap the side strips.
    const double xl = std::max(p.x0, r.x0);
    const double xr = std::min(p.x1, r.x1);
    if (xr > xl) {
        if (p.y0 < r.y0) {
            keep(Rect{xl, p.y0, xr, r.y0});
        }
        if (r.y1 < p.y1) {
            keep(Rect{xl, r.y1, xr, p.y1});
        }
    }
    return pieces;
}

void cut_fill(std::span<const Subpath> subpaths, const Matrix& ctm, std::span<const Rect> fill_regions,
              std::vector<ContentOperation>& out, CutBudget& budget) {
    // Nothing is written for a rotated or skewed CTM, because a page-space piece would not be an
    // `re` there.
    if (!ctm_is_axis_aligned(ctm)) {
        return;
    }
    // `boxes` keeps the order of the subpaths for writing, while `present` is a separate list that
    // any_two_meet may sort.
    std::vector<std::optional<Rect>> boxes;
    boxes.reserve(subpaths.size());
    std::vector<Rect> present;
    for (const Subpath& subpath : subpaths) {
        boxes.push_back(fill_box(subpath, ctm));
        if (boxes.back()) {
            present.push_back(*boxes.back());
        }
    }
    // Rectangles that meet would paint their common area twice; the nonzero rule of the pieces' `f` could
    // then differ from the original fill rule there, so such a fill is not cut at all.
    if (any_two_meet(std::move(present))) {
        return;
    }
    for (const std::optional<Rect>& box : boxes) {
        if (!box) {
            continue;
        }
        // Each piece costs two operations.
        if (const auto pieces = pieces_outside(*box, fill_regions, 2, budget)) {
            for (const Rect& piece : *pieces) {
                write_piece_fill(piece, ctm, out);
            }
        }
    }
}

// Returns false when the shading can't be cut by this method. True means it was handled, which
// includes writing nothing because the clip is fully covered or the budget ran out; the latter
// shows in `budget.exhausted`.
bool cut_shading(const Rect& clip, const ContentOperation& shading, const Matrix& ctm,
                 std::span<const Rect> fill_regions, std::vector<ContentOperation>& out, CutBudget& budget) {
    if (!ctm_is_axis_aligned(ctm) || rect_has_non_finite(clip)) {
        return false;
    }
    // Each piece costs six operations.
    if (const auto pieces = pieces_outside(clip, fill_regions, 6, budget)) {
        for (const Rect& piece : *pieces) {
            // A clip can only be narrowed within a graphics state, so every piece gets its own q
            // and Q; without them the second piece would be clipped by the first. `W` takes effect
            // with the path-ending `n`, so both must come before the shading.
            out.push_back(saprel::new_operation("q", {}));
            out.push_back(piece_rectangle(piece, ctm));
            out.push_back(saprel::new_operation("W", {}));
            out.push_back(saprel::new_operation("n", {}));
            out.push_back(shading);
            out.push_back(saprel::new_operation("Q", {}));
        }
    }
    return true;
}

// Writes the line from `a` to `b` if its widened box misses the regions, and otherwise halves it:
// the first half by recursion, the second by going round the loop. Parts near a region get ever
// shorter until they are clear of it or are dropped.
void emit_segment_pieces(Point a, Point b, const Matrix& ctm, double outset, std::span<const Rect> regions,
                         int depth, std::vector<ContentOperation>& out, CutBudget& budget) {
    if (page_distance(ctm, a, b) < kMinSegmentLength) {
        return;
    }
    const double margin = outset + 0.025;
    for (;;) {
        const std::array<Point, 2> ends{transform_point(ctm, a), transform_point(ctm, b)};
        const Rect box = grown_by(hull_of_points(ends), margin);
        if (!meets_any(box, regions)) {
            if (budget.take(3)) {
                out.push_back(saprel::new_operation("m", real_operands({a.x, a.y})));
                out.push_back(saprel::new_operation("l", real_operands({b.x, b.y})));
                out.push_back(saprel::new_operation("S", {}));
            }
            return;
        }
        // At the depth limit a part that still meets a region is dropped, not painted. `depth`
        // also grows with each turn of the loop, so both halves work under the same limit.
        if (depth >= kSegmentDepthLimit) {
            return;
        }
        const Point mid = lerp(a, b, 0.5);
        ++depth;
        emit_segment_pieces(a, mid, ctm, outset, regions, depth, out, budget);
        a = mid;
        // The first half makes the same length test on entry; the second half needs it here
        // because it continues without a new call.
        if (page_distance(ctm, mid, b) < kMinSegmentLength) {
            return;
        }
    }
}

// Cuts the centre line exactly against `stroke_regions` by clipping parameters (Liang-Barsky),
// then hands the intervals left to emit_segment_pieces, which checks their widened boxes against
// `regions`.
void cut_stroke_segment(Point p0, Point p1, const Matrix& ctm, double outset, std::span<const Rect> regions,
                        std::span<const Rect> stroke_regions, std::vector<ContentOperation>& out,
                        CutBudget& budget) {
    const Point q0 = transform_point(ctm, p0);
    const Point q1 = transform_point(ctm, p1);
    const double dx = q1.x - q0.x;
    const double dy = q1.y - q0.y;

    std::vector<std::pair<double, double>> intervals{{0.0, 1.0}};
    std::vector<std::pair<double, double>> kept;
    for (const Rect& r : stroke_regions) {
        double t0 = 0.0;
        double t1 = 1.0;
        bool misses = false;
        // One pair per side, in the order left, right, low y, high y; the line is inside a side
        // where p * t <= q. From x = 0 to 10 with a region from 4 to 6, the first two pairs give
        // -4 / -10 = 0.4 and 6 / 10 = 0.6, so t from 0.4 to 0.6 is inside.
        const std::array<std::pair<double, double>, 4> pairs{
            std::pair{-dx, q0.x - r.x0}, std::pair{dx, r.x1 - q0.x}, std::pair{-dy, q0.y - r.y0},
            std::pair{dy, r.y1 - q0.y}};
        for (const auto& [p, q] : pairs) {
            // The line runs parallel to this side: it is either wholly outside it or not limited
            // by it, and dividing by zero is avoided.
            if (p == 0.0) {
                if (q < 0.0) {
                    misses = true;
                    break;
                }
                continue;
            }
            const double ratio = q / p;
            if (std::isnan(ratio)) {
                continue;
            }
            // A negative `p` means the line enters across this side and raises t0; a positive one
            // means it leaves and lowers t1. The line misses the region as soon as the two would
            // cross.
            if (p < 0.0) {
                if (ratio > t1) {
                    misses = true;
                    break;
                }
                t0 = std::max(t0, ratio);
            } else if (p > 0.0) {
                if (ratio < t0) {
                    misses = true;
                    break;
                }
                t1 = std::min(t1, ratio);
            }
        }
        if (misses) {
            continue;
        }
        kept.clear();
        for (const auto& [s, e] : intervals) {
            // An interval that does not overlap the removed range stays whole; otherwise the parts
            // before t0 and after t1 stay. Removing 0.4 to 0.6 from 0 to 1 leaves 0 to 0.4 and 0.6
            // to 1.
            if (s >= t1 || t0 >= e) {
                kept.emplace_back(s, e);
                continue;
            }
            if (t0 > s) {
                kept.emplace_back(s, t0);
            }
            if (e > t1) {
                kept.emplace_back(t1, e);
            }
        }
        intervals.swap(kept);
        if (intervals.empty()) {
            return;
        }
    }
    for (const auto& [s, e] : intervals) {
        emit_segment_pieces(lerp(p0, p1, s), lerp(p0, p1, e), ctm, outset, regions, 0, out, budget);
    }
}

// Each side of a polyline or rectangle is cut on its own and written as a separate line. `closes`
// says that the painting operator itself closes open subpaths.
void cut_stroke(std::span<const Subpath> subpaths, const Matrix& ctm, double outset,
                std::span<const Rect> regions, std::span<const Rect> stroke_regions, bool closes,
                std::vector<ContentOperation>& out, CutBudget& budget) {
    for (const Subpath& subpath : subpaths) {
        if (const auto* poly = std::get_if<Subpath::Polyline>(&subpath.form)) {
            const std::vector<Point>& p = poly->points;
            const std::size_t n = p.size();
            if (n < 2) {
                continue;
            }
            for (std::size_t i = 1; i < n; ++i) {
                cut_stroke_segment(p[i - 1], p[i], ctm, outset, regions, stroke_regions, out, budget);
            }
            // With two points the closing side would run back over the one segment already
            // written.
            if (n != 2 && (poly->closed || closes)) {
                cut_stroke_segment(p[n - 1], p[0], ctm, outset, regions, stroke_regions, out, budget);
            }
        } else if (const auto* rect = std::get_if<Subpath::Rectangle>(&subpath.form)) {
            const Point c0{rect->x, rect->y};
            const Point c1{rect->x + rect->width, rect->y};
            const Point c2{rect->x + rect->width, rect->y + rect->height};
            const Point c3{rect->x, rect->y + rect->height};
            cut_stroke_segment(c0, c1, ctm, outset, regions, stroke_regions, out, budget);
            cut_stroke_segment(c1, c2, ctm, outset, regions, stroke_regions, out, budget);
            cut_stroke_segment(c2, c3, ctm, outset, regions, stroke_regions, out, budget);
            cut_stroke_segment(c3, c0, ctm, outset, regions, stroke_regions, out, budget);
        } else {
            const auto& general = std::get<Subpath::General>(subpath.form);
            // Curves and other general shapes are not split: the subpath is kept whole if its
            // widened hull misses the regions, and dropped otherwise.
            const Rect box = grown_by(hull_of_points(general.points), outset + kStrokeRegionMargin);
            if (meets_any(box, regions)) {
                continue;
            }
            // The extra one pays for the painting operator, so a path is not written without the
            // operator that ends it.
            if (!budget.take(general.operations.size() + 1)) {
                continue;
            }
            out.insert(out.end(), general.operations.begin(), general.operations.end());
            out.push_back(saprel::new_operation(closes ? "s" : "S", {}));
        }
    }
}

// Operands are narrowed to single precision here, so written coordinates can differ slightly from
// the computed doubles.
saprel::Array real_operands(std::span<const double> values) {
    saprel::Array out;
    out.reserve(values.size());
    for (double v : values) {
        out.push_back(saprel::PdfObject::real(static_cast<float>(v)));
    }
    return out;
}

saprel::Array real_operands(std::initializer_list<double> values) {
    return real_operands(std::span<const double>(values.begin(), values.size()));
}

} // namespace redaction_core::content
