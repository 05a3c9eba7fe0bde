/*
 * Decides whether a paint hides a glyph's box: it has to come later in the order and take up at
 * least half of the box's area. paint_covers_box settles order and highlight, chooses the box and
 * polygon sets to measure, and passes them to shape_covers_box. There a cheap box overlap comes
 * first; then the overlap is cut into horizontal bands at the heights where the geometry changes,
 * and the length inside all sets at once is summed band by band. Geometry that is too large, too
 * complex or not finite counts as covering. The same scanline code answers the point and box
 * questions about a single polygon set.
 */
#include "redaction_core/content/paint_cover.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace redaction_core::content {

namespace {

// max/min where a NaN on one side gives way to the other.
double max_nan_yields(double a, double b) {
    // std::max and std::min return one of their arguments by position when a NaN is involved, so
    // NaN is sorted out first. If both are NaN, the result is NaN.
    if (std::isnan(b)) {
        return a;
    }
    if (std::isnan(a)) {
        return b;
    }
    return std::max(a, b);
}
double min_nan_yields(double a, double b) {
    if (std::isnan(b)) {
        return a;
    }
    if (std::isnan(a)) {
        return b;
    }
    return std::min(a, b);
}

double non_negative(double v) {
    return v > 0.0 ? v : 0.0; // NaN and negatives give 0
}

// The sides are clamped before they are multiplied: an inverted box from (5,5) to (2,2) gives 0,
// not the 9 that two negative sides would make.
double box_area(const Rect& r) {
    return non_negative(r.x1 - r.x0) * non_negative(r.y1 - r.y0);
}

// The limit itself passes; NaN and infinities fail. On failure callers take their cautious answer:
// box_outside_polygon_set says false, shape_covers_box says true.
bool measurable(double v) {
    return std::isfinite(v) && std::fabs(v) <= kMaxCoverCoordinate;
}

struct Edge {
    Point a; // as given (direction matters for the winding)
    Point b;
    // Index into the list of sets in shape_covers_box. Edges are appended in ascending order of
    // it, which the set_begin table depends on.
    std::size_t set = 0;
};

// Sorted x crossings of one set's edges with the line y = ym, with their winding directions.
struct Crossing {
    double x = 0.0;
    // +1 for an edge along which y rises, -1 for one along which it falls.
    int dir = 0;
};

// The crossing of the edge from a to b with the line y = `y`, when it meets it: from its lower end up to,
// not including, its upper end.
void add_crossing(const Point& a, const Point& b, double y, std::vector<Crossing>& out) {
    // The half-open range counts a vertex once where the path runs on through it. A horizontal
    // edge has equal ends and fails the range test, so the division by b.y - a.y is not reached
    // with zero. Edge (0,0) to (4,8) at y = 2 gives x = 0 + 4 * 2 / 8 = 1, direction +1.
    const bool up = b.y > a.y;
    const Point& lo = up ? a : b;
    const Point& hi = up ? b : a;
    if (lo.y <= y && y < hi.y)
        out.push_back(Crossing{a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y), up ? 1 : -1});
}

// Short lists are sorted by insertion, longer ones by std::sort. The order among equal x does not
// matter: the stretches between them have no width and are dropped later, and the winding after
// the group is the same.
void sort_crossings(std::vector<Crossing>& c) {
    auto less = [](const Crossing& l, const Crossing& r) { return l.x < r.x; };
    if (c.size() <= 20) {
        for (std::size_t i = 1; i < c.size(); ++i) {
            Crossing v = c[i];
            std::size_t j = i;
            while (j > 0 && less(v, c[j - 1])) {
                c[j] = c[j - 1];
                --j;
            }
            c[j] = v;
        }
    } else {
        std::sort(c.begin(), c.end(), less);
    }
}

using Interval = LineSpan;

// Inside intervals of one set along a scanline, clipped to [x0, x1].
std::vector<Interval> inside_intervals(const std::vector<Crossing>& crossings, bool even_odd, double x0,
                                       double x1) {
    // The state after crossing i holds up to crossing i + 1, so the last crossing opens nothing.
    // Crossings at 0, 2, 5, 9 with directions +1, +1, -1, -1, clipped to [1, 8], give [1, 8] under
    // nonzero and [1, 2], [5, 8] under even-odd.
    std::vector<Interval> out;
    int winding = 0;
    std::size_t passed = 0;
    for (std::size_t i = 0; i + 1 < crossings.size(); ++i) {
        winding += crossings[i].dir;
        ++passed;
        bool inside = even_odd ? (passed % 2 == 1) : (winding != 0);
        if (!inside) {
            continue;
        }
        double lo = std::max(crossings[i].x, x0);
        double hi = std::min(crossings[i + 1].x, x1);
        if (hi > lo) {
            // Merging touching stretches keeps the result ascending and disjoint, as
            // intersect_intervals needs and as the length sum needs to count nothing twice.
            if (!out.empty() && lo <= out.back().hi) {
                out.back().hi = std::max(out.back().hi, hi);
            } else {
                out.push_back(Interval{lo, hi});
            }
        }
    }
    return out;
}

// Both lists must be ascending and disjoint. The interval that ends first can meet nothing further
// on in the other list, so that one is stepped past: [0, 4], [6, 9] with [3, 7] gives [3, 4], [6,
// 7].
std::vector<Interval> intersect_intervals(const std::vector<Interval>& a, const std::vector<Interval>& b) {
    std::vector<Interval> out;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        double lo = std::max(a[i].lo, b[j].lo);
        double hi = std::min(a[i].hi, b[j].hi);
        if (hi > lo) {
            out.push_back(Interval{lo, hi});
        }
        if (a[i].hi < b[j].hi) {
            ++i;
        } else {
            ++j;
        }
    }
    return out;
}

// Strictly between lo and hi, where a NaN value passes both comparisons.
bool strictly_within_nan_passes(double v, double lo, double hi) {
    return !(v <= lo) && !(v >= hi);
}

} // namespace

// Compares element by element; after an equal prefix the longer key is greater, so {3, 1} beats
// {3}. Equal keys give false.
bool key_greater(std::span<const std::uint64_t> record_key, std::span<const std::uint64_t> glyph_key) {
    std::size_t n = std::min(record_key.size(), glyph_key.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (record_key[i] != glyph_key[i]) {
            return record_key[i] > glyph_key[i];
        }
    }
    return record_key.size() > glyph_key.size();
}

// The index modulo the size closes each subpath from its last point to its first. Crossings of all
// subpaths share one list, so that holes follow from the set's fill rule.
std::vector<LineSpan> polygon_set_spans(const PolygonSet& set, double y, double x0, double x1) {
    std::vector<Crossing> crossings;
    for (const std::vector<Point>& poly : set.subpaths) {
        for (std::size_t i = 0; i < poly.size(); ++i) {
            const Point& a = poly[i];
            const Point& b = poly[(i + 1) % poly.size()];
            add_crossing(a, b, y, crossings);
        }
    }
    sort_crossings(crossings);
    return inside_intervals(crossings, set.even_odd, x0, x1);
}

namespace {

// Whether the segment from a to b meets the closed box (Liang-Barsky clipping of the segment's parameter).
bool segment_meets_box(const Point& a, const Point& b, const Rect& box) {
    // [t0, t1] is the part of the segment still inside the sides tested so far. For (-1,1) to
    // (3,1) and the box (0,0) to (2,2), it shrinks to [0.25, 0.75].
    double t0 = 0.0;
    double t1 = 1.0;
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x - box.x0, box.x1 - a.x, a.y - box.y0, box.y1 - a.y};
    for (int i = 0; i < 4; ++i) {
        // The segment runs parallel to this side, so its parameter cannot help: it is either
        // beyond the side for its whole length or not limited by it. A segment of zero length
        // becomes a plain point-in-box test.
        if (p[i] == 0.0) {
            if (q[i] < 0.0) return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0.0) {
            t0 = std::max(t0, t);
        } else {
            t1 = std::min(t1, t);
        }
        if (t0 > t1) return false;
    }
    return true;
}

} // namespace

// True is a firm answer, while false may also mean that the box is inverted or a coordinate is not
// measurable. A set without polygons leaves a valid box outside.
bool box_outside_polygon_set(const PolygonSet& set, const Rect& box) {
    if (!measurable(box.x0) || !measurable(box.y0) || !measurable(box.x1) || !measurable(box.y1) ||
        box.x0 > box.x1 || box.y0 > box.y1)
        return false;
    for (const std::vector<Point>& poly : set.subpaths) {
        for (std::size_t i = 0; i < poly.size(); ++i) {
            const Point& a = poly[i];
            const Point& b = poly[(i + 1) % poly.size()];
            if (!measurable(a.x) || !measurable(a.y) || !measurable(b.x) || !measurable(b.y)) return false;
            if (segment_meets_box(a, b, box)) return false;
        }
    }
    // No edge meets the box: all of it lies on one side of the boundary, the side its centre is on.
    const double cx = (box.x0 + box.x1) / 2.0;
    const double cy = (box.y0 + box.y1) / 2.0;
    // Empty intervals are dropped, so a probe of zero width would find nothing even inside the
    // fill. The next double above cx gives it the least possible width.
    return polygon_set_spans(set, cy, cx, std::nextafter(cx, box.x1 + 1.0)).empty();
}

// The share is of a's area, so the arguments cannot be swapped. With a = (0,0,10,10) and b =
// (5,0,20,10) it is 50 / 100 = 0.5. A NaN side of b sets no limit.
double box_overlap_fraction(const Rect& a, const Rect& b) {
    double area = box_area(a);
    if (!(area > 0.0)) {
        return 0.0;
    }
    double ix0 = max_nan_yields(a.x0, b.x0);
    double ix1 = min_nan_yields(a.x1, b.x1);
    if (ix0 >= ix1) {
        return 0.0;
    }
    double iy0 = max_nan_yields(a.y0, b.y0);
    double iy1 = min_nan_yields(a.y1, b.y1);
    if (iy0 >= iy1) {
        return 0.0;
    }
    return non_negative(iy1 - iy0) * non_negative(ix1 - ix0) / area;
}

bool shape_covers_box(const PaintRecord& record, const Rect& glyph_box) {
    double fraction = box_overlap_fraction(glyph_box, record.box);
    // Clipping can only shrink the overlap, so a box share below one half is already final.
    if (fraction < 0.5) {
        return false;
    }
    if (!record.clip_shapes) {
        return true;
    }
    std::vector<const PolygonSet*> sets;
    if (record.shape) {
        sets.push_back(record.shape.get());
    }
    for (const SharedPolygonSet& s : *record.clip_shapes) {
        // A missing shape would constrain nothing; treat it as an empty set of polygons.
        static const PolygonSet kEmpty{};
        // An empty set yields no crossings, so the bands it is tested on have nothing inside and
        // add no area.
        sets.push_back(s ? s.get() : &kEmpty);
    }
    Rect region{max_nan_yields(glyph_box.x0, record.box.x0), max_nan_yields(glyph_box.y0, record.box.y0),
                min_nan_yields(glyph_box.x1, record.box.x1), min_nan_yields(glyph_box.y1, record.box.y1)};
    if (!measurable(region.x0) || !measurable(region.y0) || !measurable(region.x1) ||
        !measurable(region.y1)) {
        return true;
    }

    std::vector<Edge> edges;
    for (std::size_t s = 0; s < sets.size(); ++s) {
        for (const std::vector<Point>& poly : sets[s]->subpaths) {
            auto all = [&](auto pred) { return std::all_of(poly.begin(), poly.end(), pred); };
            // A closed polygon wholly to one side adds zero winding and an even number of
            // crossings within the region, so it can go. This comes before the coordinate check,
            // so far-off polygons do not force an answer.
            if (all([&](const Point& p) { return p.x <= region.x0; }) ||
                all([&](const Point& p) { return p.x >= region.x1; }) ||
                all([&](const Point& p) { return p.y <= region.y0; }) ||
                all([&](const Point& p) { return p.y >= region.y1; })) {
                continue;
            }
            for (std::size_t i = 0; i < poly.size(); ++i) {
                const Point& a = poly[i];
                const Point& b = poly[(i + 1) % poly.size()];
                if (!measurable(a.x) || !measurable(a.y) || !measurable(b.x) || !measurable(b.y)) {
                    return true;
                }
                if (a.y == b.y) {
                    continue;
                }
                double lower = std::min(a.y, b.y);
                double upper = std::max(a.y, b.y);
                // Edges to the left or right of the region stay, because their crossings carry the
                // winding into it.
                if (lower < region.y1 && upper > region.y0) {
                    edges.push_back(Edge{a, b, s});
                    // The pairwise crossing search below grows with the square of the edge count,
                    // so the count is capped.
                    if (edges.size() > kMaxCoverEdges) {
                        return true;
                    }
                }
            }
        }
    }

    // Edges were collected set by set: where each set's edges begin.
    std::vector<std::size_t> set_begin(sets.size() + 1, edges.size());
    for (std::size_t k = edges.size(); k-- > 0;) {
        set_begin[edges[k].set] = k;
    }
    // A set without edges takes the start of the next one, which makes its range empty. With 4, 0
    // and 3 edges the table goes from {0, 7, 4, 7} to {0, 4, 4, 7}.
    for (std::size_t s = sets.size(); s-- > 0;) {
        set_begin[s] = std::min(set_begin[s], set_begin[s + 1]);
    }

    // Breakpoints: every y at which the inside intervals may change within the region.
    std::vector<double> ys{region.y0, region.y1};
    auto add_y = [&](double y) {
        if (y > region.y0 && y < region.y1) {
            ys.push_back(y);
        }
    };
    for (const Edge& e : edges) {
        add_y(e.a.y);
        add_y(e.b.y);
        // Where an edge passes a side of the region, the clipped length stops changing at the same
        // rate, so that height is a breakpoint too. Edge (0,0) to (10,10) with x0 = 4 gives t =
        // 0.4 and y = 4.
        for (double x : {region.x0, region.x1}) {
            double dx = e.b.x - e.a.x;
            if (dx == 0.0) {
                continue;
            }
            double t = (x - e.a.x) / dx;
            if (t >= 0.0 && t <= 1.0) {
                add_y(e.a.y + t * (e.b.y - e.a.y));
            }
        }
    }
    for (std::size_t i = 0; i < edges.size(); ++i) {
        for (std::size_t j = i + 1; j < edges.size(); ++j) {
            const Edge& p = edges[i];
            const Edge& q = edges[j];
            double rx = p.b.x - p.a.x;
            double ry = p.b.y - p.a.y;
            double sx = q.b.x - q.a.x;
            double sy = q.b.y - q.a.y;
            // Crossing edges swap places in the sorted list, so their height splits a band. Edges
            // (0,0)-(4,4) and (0,4)-(4,0) give denom = -32, t = u = 0.5 and y = 2. Parallel edges
            // have no single crossing.
            double denom = rx * sy - ry * sx;
            if (denom == 0.0) {
                continue;
            }
            double qpx = q.a.x - p.a.x;
            double qpy = q.a.y - p.a.y;
            double t = (qpx * sy - qpy * sx) / denom;
            double u = (qpx * ry - qpy * rx) / denom;
            if (!(t >= 0.0 && t <= 1.0 && u >= 0.0 && u <= 1.0)) {
                continue;
            }
            double x = p.a.x + t * rx;
            double y = p.a.y + t * ry;
            if (x > region.x0 && x < region.x1 && y > region.y0 && y < region.y1) {
                ys.push_back(y);
            }
        }
    }
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());

    double covered = 0.0;
    double unresolved = 0.0;
    std::vector<Crossing> crossings;
    for (std::size_t k = 0; k + 1 < ys.size(); ++k) {
        double ya = ys[k];
        double yb = ys[k + 1];
        // Between breakpoints the interval ends move linearly, so the length at mid-height times
        // the height is the area. A triangle (0,0), (4,0), (0,4) has length 2 at y = 2, and 2 * 4
        // = 8.
        double ym = (ya + yb) * 0.5;
        // Between neighbouring doubles no midpoint fits, so the band's height is set aside and
        // weighed after the loop.
        if (!(ym > ya && ym < yb)) {
            unresolved += yb - ya;
            continue;
        }
        // Starts with the full width and is narrowed by one set after another, as a point must lie
        // inside all of them. The inner k counts edges and hides the band's k.
        std::vector<Interval> inside{Interval{region.x0, region.x1}};
        for (std::size_t s = 0; s < sets.size() && !inside.empty(); ++s) {
            crossings.clear();
            for (std::size_t k = set_begin[s]; k < set_begin[s + 1]; ++k) {
                add_crossing(edges[k].a, edges[k].b, ym, crossings);
            }
            sort_crossings(crossings);
            inside = intersect_intervals(
                inside, inside_intervals(crossings, sets[s]->even_odd, region.x0, region.x1));
        }
        double length = 0.0;
        for (const Interval& iv : inside) {
            length += iv.hi - iv.lo;
        }
        covered += length * (yb - ya);
    }
    if (unresolved > (region.y1 - region.y0) * 1e-9) {
        return true;
    }
    if (!std::isfinite(covered)) {
        return true;
    }
    // Divides by the whole glyph box, not the region, so the part of the glyph outside the paint's
    // box counts as uncovered.
    return covered / box_area(glyph_box) >= 0.5;
}

namespace {

// A mid-grey path is judged as one area, not rectangle by rectangle.
bool judged_whole(const PaintRecord& record) {
    // A NaN luminance passes the range test, whereas an absent opaque_luminance does not.
    return strictly_within_nan_passes(record.device_fill_luminance, 0.35, 0.95) && record.opaque_luminance &&
           strictly_within_nan_passes(*record.opaque_luminance, 0.35, 0.95) &&
           record.extent != PaintExtent::Unknown;
}

// The box of the whole path of a paint judged whole, inside the exact clip where one applies.
Rect whole_path_box(const PaintRecord& record) {
    Rect whole = record.path_bounds ? *record.path_bounds : record.box;
    if (record.extent == PaintExtent::BoundsInRect) {
        whole = Rect{max_nan_yields(whole.x0, record.exact_clip_rect.x0),
                     max_nan_yields(whole.y0, record.exact_clip_rect.y0),
                     min_nan_yields(whole.x1, record.exact_clip_rect.x1),
                     min_nan_yields(whole.y1, record.exact_clip_rect.y1)};
    }
    return whole;
}

} // namespace

// Has to pick the same box as paint_covers_box measures; change the two together.
Rect paint_cover_extent(const PaintRecord& record) {
    return judged_whole(record) ? whole_path_box(record) : record.box;
}

bool paint_covers_box(const PaintRecord& record, const Rect& glyph_box,
                      std::span<const std::uint64_t> glyph_key) {
    // Declared out here because record_key may point into it until the comparison is done.
    std::vector<std::uint64_t> fallback_key;
    std::span<const std::uint64_t> record_key = record.order_key;
    if (record_key.empty()) {
        fallback_key.push_back(record.operation_index);
        record_key = fallback_key;
    }
    if (!key_greater(record_key, glyph_key)) {
        return false;
    }
    if (record.highlight) {
        return false;
    }
    if (!judged_whole(record)) {
        return shape_covers_box(record, glyph_box);
    }
    const Rect whole = whole_path_box(record);
    // The negated comparisons also reject a NaN side, so a path clipped away to nothing covers
    // nothing.
    if (record.extent == PaintExtent::BoundsInRect && (!(whole.x1 > whole.x0) || !(whole.y1 > whole.y0))) {
        return false;
    }
    // Works on a copy, so the caller's record keeps its own box and clips.
    PaintRecord temp = record;
    temp.box = whole;
    if (record.clip_shapes) {
        temp.shape = record.shape;
        std::vector<SharedPolygonSet> clips = *record.clip_shapes;
        // Joining the path's shapes to the clips makes shape_covers_box intersect them all.
        clips.insert(clips.end(), record.path_shapes.begin(), record.path_shapes.end());
        temp.clip_shapes = std::move(clips);
    } else {
        temp.shape = nullptr;
        if (record.path_shapes.empty()) {
            temp.clip_shapes.reset();
        } else {
            // Passing the path shapes as clips makes the polygon measurement run; with neither,
            // the box overlap alone decides.
            temp.clip_shapes = record.path_shapes;
        }
    }
    return shape_covers_box(temp, glyph_box);
}

namespace {

std::vector<Rect> cover_extents(std::span<const PaintRecord> records) {
    // Extents keep the order of the records, so a position in one is the same position in the
    // other.
    std::vector<Rect> extents(records.size());
    std::transform(records.begin(), records.end(), extents.begin(), paint_cover_extent);
    return extents;
}

} // namespace

// Built on the cover extents rather than on record.box, since a paint judged whole is measured on
// its path's bounds, which can differ from that box.
PaintCoverIndex::PaintCoverIndex(std::span<const PaintRecord> records) : grid_(cover_extents(records)) {}

} // namespace redaction_core::content
