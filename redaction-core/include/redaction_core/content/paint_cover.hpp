#pragma once
// Whether a recorded paint hides a glyph: it was painted later and at least half of the glyph's box lies
// under it after every clip in force. The area is measured exactly (strip by strip over the paint's and
// the clips' polygons) within fixed bounds; geometry too large or too strange to measure counts as hiding.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "redaction_core/content/box_grid.hpp"
#include "redaction_core/content/geometry.hpp"
#include "redaction_core/content/paint_record.hpp"

namespace redaction_core::content {

// Coordinates beyond this magnitude are not measured: the paint counts as hiding.
inline constexpr double kMaxCoverCoordinate = BoxGrid::kMaxGridCoordinate;
// Most polygon edges one cover test measures.
inline constexpr std::size_t kMaxCoverEdges = 512;

// A stretch of a horizontal line, from lo to hi.
struct LineSpan {
    double lo = 0.0;
    double hi = 0.0;
};

// The stretches of the line y = `y` between x0 and x1 that lie inside the polygon set by its rule, in
// order and apart. An edge meets the line from its lower end up to, not including, its upper end.
std::vector<LineSpan> polygon_set_spans(const PolygonSet& set, double y, double x0, double x1);

// Whether the box lies wholly outside the area the polygon set fills by its rule (subpaths closed): no edge
// meets the box and its centre is outside. False for a box or a polygon that is not finite.
bool box_outside_polygon_set(const PolygonSet& set, const Rect& box);

// The share of a's area that lies inside b (0 for a box of no area or no overlap).
double box_overlap_fraction(const Rect& a, const Rect& b);

// Whether drawing-order key `record_key` comes after `glyph_key`: the first index that differs is greater,
// or all of `glyph_key` agrees and `record_key` goes deeper.
bool key_greater(std::span<const std::uint64_t> record_key, std::span<const std::uint64_t> glyph_key);

// True when at least half of the glyph box lies under the paint's area (order and marks ignored).
bool shape_covers_box(const PaintRecord& record, const Rect& glyph_box);

// True when the paint comes after the glyph in drawing order, is not a highlight and hides at least half
// of the glyph box. The glyph key is the index of its text-showing operation in the page's content,
// followed by its indexes inside each form level that contains it.
bool paint_covers_box(const PaintRecord& record, const Rect& glyph_box,
                      std::span<const std::uint64_t> glyph_key);

// The box a glyph box must overlap (NaN sides left open) for the paint to hide it: the paint's box, or the
// whole path's box for a paint judged as one area.
Rect paint_cover_extent(const PaintRecord& record);

// The paint records a glyph box may lie under, found through grids over the records' cover extents
// (BoxGrid) instead of by testing every record. paint_covers_box holds for no record left out.
class PaintCoverIndex {
public:
    explicit PaintCoverIndex(std::span<const PaintRecord> records);
    // The indexes of the records that may hide `box`, ascending (every record for a box not finite).
    void candidates(const Rect& box, std::vector<std::size_t>& out) const { grid_.candidates(box, out); }

private:
    BoxGrid grid_;
};

} // namespace redaction_core::content
