// Whether a glyph's outline meets a region: the pieces of its boundary are tested on the hulls of their
// control points (a Bézier piece lies within them), halved until each hull misses the region or lies
// within it; a region that no piece meets lies wholly inside the fill or wholly outside, which the
// winding of one of its points tells.

#include "redaction_core/content/glyph_layout.hpp"

#include <array>
#include <cmath>
#include <cstddef>

namespace redaction_core::content {
namespace {

// Most pieces looked at for one outline and one question; past it the answer is "meets".
constexpr std::size_t kPieceBudget = 8192;

struct PagePiece {
    std::size_t points = 0;
    std::array<Point, 4> p{};
};

Rect hull(const PagePiece& piece) {
    return hull_of_points(std::span<const Point>(piece.p.data(), piece.points));
}

bool contains(const Rect& outer, const Rect& inner) {
    return outer.x0 <= inner.x0 && inner.x1 <= outer.x1 && outer.y0 <= inner.y0 && inner.y1 <= outer.y1;
}

bool contains(const Rect& box, const Point& p) {
    return box.x0 <= p.x && p.x <= box.x1 && box.y0 <= p.y && p.y <= box.y1;
}

Point middle(const Point& a, const Point& b) {
    return Point{(a.x + b.x) / 2.0, (a.y + b.y) / 2.0};
}

// The two halves of the piece at t = 1/2 (de Casteljau).
std::array<PagePiece, 2> halves(const PagePiece& piece) {
    std::array<PagePiece, 2> out;
    out[0].points = out[1].points = piece.points;
    std::array<Point, 4> row = piece.p;
    const std::size_t n = piece.points;
    for (std::size_t level = 0; level < n; ++level) {
        out[0].p[level] = row[0];
        out[1].p[n - 1 - level] = row[n - 1 - level];
        for (std::size_t i = 0; i + 1 < n - level; ++i)
            row[i] = middle(row[i], row[i + 1]);
    }
    return out;
}

class OutlineTest {
public:
    explicit OutlineTest(const Rect& region) : region_(region), corner_{region.x0, region.y0} {}

    // Whether some piece of the boundary meets the region; true once the budget is spent.
    bool boundary_meets(const PagePiece& piece) {
        if (++visited_ > kPieceBudget) return true;
        const Rect box = hull(piece);
        if (!rects_intersect(box, region_)) return false;
        if (contains(region_, box)) return true;
        const auto parts = halves(piece);
        return boundary_meets(parts[0]) || boundary_meets(parts[1]);
    }

    // Adds the piece's crossings of the ray from the region's corner to the right. A piece whose hull
    // leaves the corner out crosses it as its chord does (the two together bound no area around the
    // corner). False when the budget is spent before that is known.
    bool add_crossings(const PagePiece& piece) {
        if (++visited_ > kPieceBudget) return false;
        if (contains(hull(piece), corner_)) {
            const auto parts = halves(piece);
            return add_crossings(parts[0]) && add_crossings(parts[1]);
        }
        const Point& a = piece.p[0];
        const Point& b = piece.p[piece.points - 1];
        const double side = (b.x - a.x) * (corner_.y - a.y) - (corner_.x - a.x) * (b.y - a.y);
        if (a.y <= corner_.y && corner_.y < b.y && side > 0) {
            ++winding_;
            ++crossings_;
        } else if (b.y <= corner_.y && corner_.y < a.y && side < 0) {
            --winding_;
            ++crossings_;
        }
        return true;
    }

    // Renderers fill glyphs by the nonzero rule and some by even-odd: inside by either counts.
    bool corner_inside() const { return winding_ != 0 || crossings_ % 2 != 0; }

private:
    Rect region_;
    Point corner_;
    std::size_t visited_ = 0;
    long winding_ = 0;
    std::size_t crossings_ = 0;
};

bool finite(const Matrix& m) {
    return std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) && std::isfinite(m.d) &&
           std::isfinite(m.e) && std::isfinite(m.f);
}

// Whether one outline, placed by `to_page`, meets the region.
bool one_outline_meets(const font::GlyphOutline& outline, const Matrix& to_page, const Rect& region) {
    std::vector<PagePiece> pieces;
    pieces.reserve(outline.size());
    for (const font::OutlinePiece& piece : outline) {
        if (piece.points < 2 || piece.points > 4) return true;
        PagePiece placed;
        placed.points = piece.points;
        for (std::size_t i = 0; i < piece.points; ++i)
            placed.p[i] = transform_point(to_page, piece.p[i].x, piece.p[i].y);
        pieces.push_back(placed);
    }
    OutlineTest test(region);
    for (const PagePiece& piece : pieces)
        if (test.boundary_meets(piece)) return true;
    for (const PagePiece& piece : pieces)
        if (!test.add_crossings(piece)) return true;
    return test.corner_inside();
}

} // namespace

bool outline_meets(const PlacedOutline& outline, const Rect& region, double outset) {
    const Rect reach = grown_by(region, outset);
    if (rects_intersect(outline.baseline, reach)) return true;
    if (rect_has_non_finite(reach) || !finite(outline.to_page) || !outline.outlines ||
        !outline.outlines->program || !outline.outlines->program->outlines)
        return true;
    const std::vector<std::uint32_t> glyphs = outline.outlines->glyphs(outline.code);
    if (glyphs.empty()) return true;
    for (const std::uint32_t glyph : glyphs) {
        const auto ways = outline.outlines->program->outlines->glyph(glyph);
        if (!ways) return true;
        for (const font::GlyphOutline& way : *ways)
            if (one_outline_meets(way, outline.to_page, reach)) return true;
    }
    return false;
}

bool glyph_meets(const ShownGlyph& glyph, const Rect& region, double outset) {
    if (!rects_intersect(grown_by(glyph.ink_box, outset), region)) return false;
    if (!parallelogram_meets(glyph.ink_frame, grown_by(region, outset))) return false;
    return !glyph.outline || outline_meets(*glyph.outline, region, outset);
}

} // namespace redaction_core::content
