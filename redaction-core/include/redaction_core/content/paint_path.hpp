#pragma once
// Page-space path geometry for paint analysis: the path that the construction operators build (already
// transformed by the CTM), the clip left behind by W / W*, the polygons kept for fills and clips, and the
// outline of a stroke. Everything is bounded and never fails: a path that grows too large or meets a
// non-finite point is marked as a problem, and the paint interpreter then records it by its box and
// marks its paint list incomplete.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "redaction_core/content/geometry.hpp"
#include "saprel/object.hpp"

namespace redaction_core::content {

// Most points one path may hold (tested before each point and each subpath).
inline constexpr std::uint64_t kMaxPathPoints = 50000;
// Most points a path may have for its polygons to be kept (fill shapes and clip shapes).
inline constexpr std::uint64_t kMaxShapePoints = 4000;
// Most segments for which a stroke outline is built; longer strokes fall back to a widened box.
inline constexpr std::uint64_t kMaxStrokeSegments = 4096;
// Most clip shapes one clip keeps; later non-rectangular clips narrow only the clip's box.
inline constexpr std::size_t kMaxClipShapes = 16;
// Tolerance within which polygon_as_rect takes two coordinates as the same.
inline constexpr double kRectTolerance = 0.75;
// Half width used when a stroke's width or miter limit cannot be trusted.
inline constexpr double kUnknownStrokeHalfWidth = 1000000.0;

// A painted or clipping area as closed polygons (each closes from its last point back to its first).
struct PolygonSet {
    std::vector<std::vector<Point>> subpaths;
    bool even_odd = false; // true: inside where the winding number is odd; false: where it is non-zero
};
// Polygon sets are shared, never changed once built.
using SharedPolygonSet = std::shared_ptr<const PolygonSet>;

// The clip in force (an absent std::optional<ClipState> means no clip).
struct ClipState {
    std::vector<SharedPolygonSet> shapes; // clip paths that are not single rectangles, at most 16
    Rect rect{};                          // intersection of the boxes of every clip applied so far
    bool exact = false; // every clip so far was one axis-aligned rectangle: rect is the clip
};

// The path under construction, in page space.
struct PaintPath {
    std::optional<Rect> bounds;               // box of every finite point added
    std::vector<Rect> rect_ops;               // page-space box of each `re`
    std::vector<Rect> rect_subpaths;          // finished straight subpaths recognised as rectangles
    std::vector<Point> current;               // the subpath being built
    std::vector<std::vector<Point>> subpaths; // finished subpaths of two or more points
    std::vector<bool> closed;                 // one per finished subpath
    std::vector<Point> dots;                  // finished subpaths of exactly one point
    std::uint64_t total_points = 0;           // points in `subpaths`
    bool current_curved = false;
    bool curved = false;
    bool non_rect = false;    // a finished subpath of 3+ points is curved or not a rectangle
    bool problem = false;     // a non-finite point, a failed flattening or a limit reached
    bool point_limit = false; // the point limit stopped a point
};

enum class ClipRule : std::uint8_t { NonZero, EvenOdd };

// --- path construction (operands are read with operand_as_f64 and mapped through the CTM) ---------------

void path_move_to(PaintPath& path, const Matrix& ctm, std::span<const saprel::PdfObject> operands);
void path_line_to(PaintPath& path, const Matrix& ctm, std::span<const saprel::PdfObject> operands);
// `op` is 'c', 'v' or 'y'.
void path_curve_to(PaintPath& path, const Matrix& ctm, char op, std::span<const saprel::PdfObject> operands);
void path_close(PaintPath& path);
// `re`. Answers false when the operation did not have exactly four operands (the missing ones read 0).
bool path_rectangle(PaintPath& path, const Matrix& ctm, std::span<const saprel::PdfObject> operands);

// Appends to `current` unless the path is full (then `problem` and `point_limit`).
void push_path_point(PaintPath& path, Point point);
// Appends a finished subpath unless it holds a non-finite point or would pass the point limit.
void push_subpath(PaintPath& path, std::vector<Point> points, bool closed);
// Ends `current` as a subpath (a dot, a segment or a polygon) and starts an empty one.
void finish_subpath(PaintPath& path, bool closing);
// Appends the flattened cubic p0..p3 (without p0) to `out`; false when it needs more than `budget`
// points or its size is not finite.
bool flatten_cubic(Point p0, Point p1, Point p2, Point p3, std::uint64_t budget, std::vector<Point>& out);

// The axis-aligned rectangle the points describe (coordinates within 0.75 count as the same), or none.
std::optional<Rect> polygon_as_rect(std::span<const Point> points);

// --- clips --------------------------------------------------------------------------------------------

struct ClipUpdate {
    std::optional<ClipState> clip; // the clip in force afterwards
    bool incomplete = false;       // the paint list must be marked incomplete
};
// Applies the path as a clip with the given rule on top of `clip`.
ClipUpdate apply_pending_clip(const std::optional<ClipState>& clip, const PaintPath& path, ClipRule rule);

// --- stroke outlines ------------------------------------------------------------------------------------

struct StrokeOutline {
    enum class Kind : std::uint8_t { None, FallbackBox, Shape };
    Kind kind = Kind::None;
    Rect box{};             // FallbackBox and Shape
    SharedPolygonSet shape; // Shape only (nonzero rule)
};
StrokeOutline stroke_outline(const PaintPath& path, const Matrix& ctm, double line_width, double miter_limit);

// The larger singular value of the linear part of the matrix (how far it stretches a unit length at most).
double matrix_max_scale(const Matrix& m);

} // namespace redaction_core::content
