#pragma once
// Cutting painted paths around redaction regions: the rectangles of a fill are cut into the rectangles
// that remain outside every region, the straight edges of a stroke into the segments that remain outside,
// and the pieces are written as content-stream operations in the user space of the painting operation.
// What cannot be cut exactly (curved fills, fills under a rotated or skewed transformation, fills whose
// rectangles meet one another, curved strokes near a region) is left out entirely: the cutter only ever
// removes paint, it never moves it.
//
// Every box test here is closed: boxes that only touch meet.
//
//     std::vector<saprel::ContentOperation> out;
//     CutBudget budget;
//     cut_fill(subpaths, ctm, grow_regions(regions, kFillRegionMargin), out, budget);

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <variant>
#include <vector>

#include "redaction_core/content/geometry.hpp"
#include "saprel/content.hpp"
#include "saprel/object.hpp"

namespace redaction_core::content {

// One subpath of the path being built by the content rewriter.
struct Subpath {
    // Points from `m` and `l` in user space, as their operands gave them; `closed` is set by `h`.
    struct Polyline {
        std::vector<Point> points;
        bool closed = false;
        friend bool operator==(const Polyline&, const Polyline&) = default;
    };
    // The four operands of one `re`, in user space.
    struct Rectangle {
        double x = 0.0;
        double y = 0.0;
        double width = 0.0;
        double height = 0.0;
        friend bool operator==(const Rectangle&, const Rectangle&) = default;
    };
    // A subpath from its first curve operator on: page-space points (each mapped by the CTM in force
    // when it was added) and copies of its own construction operations, in order.
    struct General {
        std::vector<Point> points;
        std::vector<saprel::ContentOperation> operations;
        friend bool operator==(const General&, const General&) = default;
    };

    std::variant<Polyline, Rectangle, General> form;

    friend bool operator==(const Subpath&, const Subpath&) = default;
};

// How far fill regions reach beyond a region on every side.
inline constexpr double kFillRegionMargin = 0.05;
// Stroke regions reach the stroke outset plus this much beyond a region.
inline constexpr double kStrokeRegionMargin = 0.05;
// Bisection of a stroked edge stops at this depth (at most 4,096 pieces per interval).
inline constexpr int kSegmentDepthLimit = 12;
// Stroked pieces shorter than this on the page are neither split nor written.
inline constexpr double kMinSegmentLength = 0.25;
// Pieces of a cut fill this thin or thinner are dropped.
inline constexpr double kMinPieceExtent = 1e-6;
// Most operations one rewrite may write for cut pieces altogether.
inline constexpr std::uint64_t kMaxCutOperations = 1000000;

// The operations still allowed for cut pieces. Cut output is bounded however many regions and edges a
// stream holds: once the allowance runs out, further pieces (and any fill rectangle whose pieces would
// not fit) are not written, which removes paint and never keeps any under a region.
struct CutBudget {
    std::uint64_t remaining = kMaxCutOperations;
    bool exhausted = false;

    // Takes n operations from the allowance; false (and `exhausted`) when fewer remain.
    bool take(std::uint64_t n);
};

// Each box grown by `margin` on every side.
std::vector<Rect> grow_regions(std::span<const Rect> regions, double margin);

// True when the CTM maps axis-aligned boxes to axis-aligned boxes without a quarter turn: a and d not 0,
// b and c exactly 0 (a NaN a or d counts as non-zero, a NaN b or c as non-zero).
bool ctm_is_axis_aligned(const Matrix& ctm);

// The page-space points of a subpath: a polyline's points and a rectangle's four corners (x, y),
// (x + w, y), (x + w, y + h), (x, y + h) mapped by the CTM; a general subpath's own points.
std::vector<Point> subpath_page_points(const Subpath& subpath, const Matrix& ctm);

// The pieces of P that remain outside R, in the order left, right, bottom, top; [P] when they do not
// meet. Pieces whose width or height is not above 1e-6 are dropped.
std::vector<Rect> subtract_region(const Rect& piece, const Rect& region);

// Writes the fill of the subpaths with the fill regions cut out: `re` + `f` per remaining piece, in user
// space. Nothing for a fill under a CTM that is not axis-aligned, for curved subpaths, for subpaths that
// are not rectangles, and nothing at all when two subpath rectangles meet.
void cut_fill(std::span<const Subpath> subpaths, const Matrix& ctm, std::span<const Rect> fill_regions,
              std::vector<saprel::ContentOperation>& out, CutBudget& budget);

// Writes a shading operation (`sh`) once for each piece of `clip`, a page-space box holding all that the
// shading may paint, that remains outside the fill regions: `q`, the piece as `re` in user space, `W`, `n`,
// the shading, `Q`. A shading paints the same colours whatever clips it, so the pieces draw what it drew
// there. False, writing nothing, under a CTM that is not axis-aligned or for a box that is not finite: the
// caller keeps the shading. When the budget does not allow the pieces, nothing is written and the shading
// is removed.
bool cut_shading(const Rect& clip, const saprel::ContentOperation& shading, const Matrix& ctm,
                 std::span<const Rect> fill_regions, std::vector<saprel::ContentOperation>& out, CutBudget& budget);

// Writes the stroke of the subpaths with the stroke regions cut out: straight edges become `m` `l` `S`
// pieces; a general (curved) subpath is written back whole when its box, grown by o + 0.05, meets no
// region, and dropped otherwise. `closes` is true for the operators `s`, `b` and `b*`.
void cut_stroke(std::span<const Subpath> subpaths, const Matrix& ctm, double outset,
                std::span<const Rect> regions, std::span<const Rect> stroke_regions, bool closes,
                std::vector<saprel::ContentOperation>& out, CutBudget& budget);

// One straight edge from p0 to p1 (user space): the parts outside every stroke region, written as pieces.
void cut_stroke_segment(Point p0, Point p1, const Matrix& ctm, double outset, std::span<const Rect> regions,
                        std::span<const Rect> stroke_regions, std::vector<saprel::ContentOperation>& out,
                        CutBudget& budget);

// Writes the edge from a to b (user space) as `m` `l` `S` pieces whose page boxes, grown by o + 0.025,
// meet no region, bisecting down to depth 12; pieces shorter than 0.25 on the page are not written.
void emit_segment_pieces(Point a, Point b, const Matrix& ctm, double outset, std::span<const Rect> regions,
                         int depth, std::vector<saprel::ContentOperation>& out, CutBudget& budget);

// Each value rounded to a 32-bit float, as Real operands in order.
saprel::Array real_operands(std::initializer_list<double> values);
saprel::Array real_operands(std::span<const double> values);

} // namespace redaction_core::content
