#include "redaction_core/detect/glyph_covers.hpp"

#include "redaction_core/content/geometry.hpp"
#include "redaction_core/content/glyph_layout.hpp"
#include "redaction_core/content/paint_path.hpp"
#include "redaction_core/font/font.hpp"
#include "redaction_core/font/glyph_ink.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace redaction_core::detect {

namespace {

using content::Matrix;
using content::PaintRecord;
using content::Point;
using content::Rect;

// Side of the grid cells that glyph centres are sorted into, in page units.
constexpr double kCellSize = 16.0;
// A cover box spanning more cells than this is compared with every centre instead.
constexpr std::int64_t kMaxCoverCells = 4096;
// Coordinates past this are not placed in the grid (such glyphs are compared with every cover).
constexpr double kMaxGridCoordinate = 1.0e7;
// Added to a distance when choosing the cells that may hold a centre within it.
constexpr double kCellMargin = 1.0 / 64.0;

bool drawn_before(std::span<const std::uint64_t> earlier, std::span<const std::uint64_t> later) {
    return std::lexicographical_compare(earlier.begin(), earlier.end(), later.begin(), later.end());
}

std::uint32_t code_value(const std::string& code) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < code.size() && i < 4; ++i)
        v = (v << 8) | static_cast<unsigned char>(code[i]);
    return v;
}

// How a glyph that may hide text is judged.
enum class CoverKind : std::uint8_t {
    // Its outline is known: it covers what its outline fills or its stroke reaches.
    Outline,
    // Its outline is not known and it is stroked: it covers what the line reaches past its ink box.
    StrokeCore,
    // What it fills is not known (a font that is not embedded, whose outline is the substitute a renderer
    // picks; a Type 3 glyph, whose procedure is known only by the box it paints in): whether it hides the
    // text under it cannot be told, so such a glyph over earlier text leaves the page unchecked.
    UnknownFill,
};

// One glyph that may hide text: where it is, and the box that holds its paint (the whole plane for a
// stroked glyph, whose line width is only known once the paint is interpreted).
struct Candidate {
    const GlyphSource* source = nullptr;
    const content::ShownGlyph* glyph = nullptr;
    Rect box{};
    bool anywhere = false;
    CoverKind kind = CoverKind::Outline;
};

// The glyphs are the same code of the same font at the same size and slant: whatever a renderer draws for
// the earlier one, it draws again for the later one (text drawn twice as a bold effect), so a later glyph
// that hides it shows the same character in its place.
bool same_glyph_again(const content::TextShow& earlier, const content::ShownGlyph& earlier_glyph,
                      const content::TextShow& later, const content::ShownGlyph& later_glyph) {
    if (!earlier.font.same_record(later.font) || earlier_glyph.code != later_glyph.code ||
        earlier.rise != later.rise)
        return false;
    const auto scale = [](const content::TextShow& show) {
        const double sx = show.font_size * show.horizontal_scale;
        const double sy = show.font_size;
        const Matrix& m = show.text_to_page;
        return std::array<double, 4>{sx * m.a, sx * m.b, sy * m.c, sy * m.d};
    };
    const std::array<double, 4> a = scale(earlier);
    const std::array<double, 4> b = scale(later);
    const double size = std::max({std::fabs(a[0]), std::fabs(a[1]), std::fabs(a[2]), std::fabs(a[3])});
    if (!std::isfinite(size) || !(size > 0.0)) return false;
    for (std::size_t k = 0; k < 4; ++k)
        if (!(std::fabs(a[k] - b[k]) <= 1.0e-3 * size)) return false;
    return true;
}

// The centres of the glyph boxes, sorted into grid cells.
class CentreGrid {
public:
    struct Centre {
        Point point;
        const GlyphSource* source = nullptr;
        const content::ShownGlyph* glyph = nullptr;
    };

    void add(Point p, const GlyphSource& source, const content::ShownGlyph& glyph) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
        if (std::fabs(p.x) > kMaxGridCoordinate || std::fabs(p.y) > kMaxGridCoordinate) {
            far_.push_back({p, &source, &glyph});
            return;
        }
        cells_[cell_key(cell_of(p.x), cell_of(p.y))].push_back({p, &source, &glyph});
        all_.push_back({p, &source, &glyph});
    }

    // Notes every glyph that a later show draws again (the same code of the same font at the same size,
    // about where it stands, and not invisibly): whatever hides it, its copy shows its character there.
    void note_redrawn() {
        for (const auto& [key, cell] : cells_) {
            for (const Centre& earlier : cell) {
                const Rect& b = earlier.glyph->bbox;
                const double dx = 0.25 * (b.x1 - b.x0);
                const double dy = 0.25 * (b.y1 - b.y0);
                // No centre is within a NaN or negative distance.
                if (!(dx >= 0.0) || !(dy >= 0.0)) continue;
                // Only the neighbouring cells that reach within dx and dy of the centre can hold a copy.
                const std::int64_t cx = cell_of(earlier.point.x), cy = cell_of(earlier.point.y);
                // Widened by kCellMargin, which is far more than the rounding of the distances tested below.
                const std::int64_t x0 = near_cell(earlier.point.x - dx - kCellMargin, cx);
                const std::int64_t x1 = near_cell(earlier.point.x + dx + kCellMargin, cx);
                const std::int64_t y0 = near_cell(earlier.point.y - dy - kCellMargin, cy);
                const std::int64_t y1 = near_cell(earlier.point.y + dy + kCellMargin, cy);
                // The cheap distance test first: most centres of a cell lie too far away.
                const auto copy_of_earlier = [&](const Centre& later) {
                    return std::fabs(later.point.x - earlier.point.x) <= dx &&
                           std::fabs(later.point.y - earlier.point.y) <= dy &&
                           !later.source->show->invisible &&
                           drawn_before(earlier.source->key, later.source->key) &&
                           same_glyph_again(*earlier.source->show, *earlier.glyph, *later.source->show,
                                            *later.glyph);
                };
                bool copied = false;
                for (std::int64_t x = x0; x <= x1 && !copied; ++x) {
                    for (std::int64_t y = y0; y <= y1 && !copied; ++y) {
                        const auto it = cells_.find(cell_key(x, y));
                        if (it != cells_.end())
                            copied = std::any_of(it->second.begin(), it->second.end(), copy_of_earlier);
                    }
                }
                if (copied) redrawn_.insert(earlier.glyph);
            }
        }
    }

    // Whether a centre drawn before the candidate lies in its box (for a glyph whose fill is not known, of a
    // glyph not drawn again).
    bool hides_earlier(const Candidate& c) const {
        // The cheap box test before the order of drawing.
        const auto before = [&](const Centre& centre) {
            return (c.anywhere || (centre.point.x >= c.box.x0 && centre.point.x <= c.box.x1 &&
                                   centre.point.y >= c.box.y0 && centre.point.y <= c.box.y1)) &&
                   drawn_before(centre.source->key, c.source->key) &&
                   !(c.kind == CoverKind::UnknownFill && redrawn_.contains(centre.glyph));
        };
        if (std::any_of(far_.begin(), far_.end(), before)) return true;
        if (c.anywhere || !(std::fabs(c.box.x0) <= kMaxGridCoordinate) ||
            !(std::fabs(c.box.x1) <= kMaxGridCoordinate) || !(std::fabs(c.box.y0) <= kMaxGridCoordinate) ||
            !(std::fabs(c.box.y1) <= kMaxGridCoordinate)) {
            return std::any_of(all_.begin(), all_.end(), before);
        }
        const std::int64_t x0 = cell_of(c.box.x0), x1 = cell_of(c.box.x1), y0 = cell_of(c.box.y0),
                           y1 = cell_of(c.box.y1);
        if ((x1 - x0 + 1) * (y1 - y0 + 1) > kMaxCoverCells)
            return std::any_of(all_.begin(), all_.end(), before);
        for (std::int64_t x = x0; x <= x1; ++x) {
            for (std::int64_t y = y0; y <= y1; ++y) {
                const auto it = cells_.find(cell_key(x, y));
                if (it != cells_.end() && std::any_of(it->second.begin(), it->second.end(), before))
                    return true;
            }
        }
        return false;
    }

private:
    static std::int64_t cell_of(double v) { return static_cast<std::int64_t>(std::floor(v / kCellSize)); }
    // The cell of v, held to the three around `centre`; a v past the grid's reach stands for the farthest.
    static std::int64_t near_cell(double v, std::int64_t centre) {
        if (!(std::fabs(v) <= kMaxGridCoordinate)) return v < 0.0 ? centre - 1 : centre + 1;
        return std::clamp(cell_of(v), centre - 1, centre + 1);
    }
    static std::uint64_t cell_key(std::int64_t x, std::int64_t y) {
        return (static_cast<std::uint64_t>(x) << 32) ^ static_cast<std::uint64_t>(y & 0xFFFFFFFF);
    }

    std::unordered_map<std::uint64_t, std::vector<Centre>> cells_;
    std::unordered_set<const content::ShownGlyph*> redrawn_;
    std::vector<Centre> all_;
    std::vector<Centre> far_;
};

} // namespace

const content::PaintState* state_at(std::span<const content::TextPaintState> states,
                                    std::span<const std::uint64_t> key) {
    const auto it = std::lower_bound(states.begin(), states.end(), key,
                                     [](const content::TextPaintState& s, std::span<const std::uint64_t> k) {
                                         return drawn_before(s.order_key, k);
                                     });
    if (it == states.end() || !std::equal(it->order_key.begin(), it->order_key.end(), key.begin(), key.end()))
        return nullptr;
    return &it->state;
}

namespace {

// The colour's luminance when it is composited plainly over what lies beneath.
std::optional<double> plain_luminance(const content::PaintState& state,
                                      const std::optional<double>& luminance, bool opaque) {
    const content::PaintColourState& c = state.colour;
    if (luminance && opaque && c.blend_normal && c.soft_mask_none && c.transfer_identity &&
        !state.in_blended_group && !state.default_spaces_known)
        return luminance;
    return std::nullopt;
}

// Cuts the record's box by the clip in force and has its shape measured under the clip's shapes.
bool apply_clip(const content::PaintState& state, PaintRecord& record) {
    if (state.clip) {
        const Rect& c = state.clip->rect;
        const Rect cut{std::max(record.box.x0, c.x0), std::max(record.box.y0, c.y0),
                       std::min(record.box.x1, c.x1), std::min(record.box.y1, c.y1)};
        if (!(cut.x1 > cut.x0) || !(cut.y1 > cut.y0)) return false;
        record.box = cut;
        record.clip_shapes = state.clip->shapes;
    } else if (record.shape) {
        record.clip_shapes = std::vector<content::SharedPolygonSet>{};
    }
    return true;
}

// Whether the glyph may fill some shape as the state paints it (a Type 3 glyph paints as its procedure
// says, whatever the render mode but the invisible one).
bool fills_something(const content::TextShow& show, const content::PaintState* state) {
    if (state == nullptr) return true;
    const content::PaintColourState& colour = state->colour;
    if (colour.soft_mask_blank) return false;
    // Paint that lets the text beneath show through hides nothing.
    const bool fill_through = content::paint_shows_through(*state, true);
    if (show.type3)
        return state->render_mode != 3 && state->render_mode != 7 &&
               !(fill_through && content::paint_shows_through(*state, false));
    const int mode = state->render_mode;
    const bool fills = mode < 0 || mode == 0 || mode == 2 || mode == 4 || mode == 6;
    return fills && !fill_through && !colour.fill_paints_nothing && !colour.fill_marks_nothing &&
           colour.fill_alpha != 0.0;
}

class GlyphCoverMaker {
public:
    explicit GlyphCoverMaker(std::vector<PaintRecord>& paints) : paints_(paints) {}

    // The records of one glyph as the state paints it; false when its outline could not be read.
    bool add(const Candidate& c, const content::PaintState* state) {
        const content::TextShow& show = *c.source->show;
        const font::Font& font = *show.font;
        if (c.kind == CoverKind::StrokeCore) {
            add_stroke_core(c, state);
            return true;
        }
        std::vector<std::uint32_t> glyphs = font::code_glyph_ids(font, code_value(c.glyph->code));
        if (glyphs.empty()) return false;
        // Renderers may draw any of the glyphs: each one that hides the text is a cover.
        for (const std::uint32_t id : glyphs) {
            const std::optional<font::FlatGlyphOutline>* outline = outline_of(*font.program_ink, id);
            if (outline == nullptr || !outline->has_value()) return false;
            add_outline(c, show, **outline, state);
        }
        return true;
    }

private:
    const std::optional<font::FlatGlyphOutline>* outline_of(const font::ProgramInk& ink, std::uint32_t id) {
        const auto key = std::make_pair(&ink, id);
        auto it = outlines_.find(key);
        if (it == outlines_.end()) it = outlines_.emplace(key, font::glyph_outline(ink, id)).first;
        return &it->second;
    }

    void add_outline(const Candidate& c, const content::TextShow& show, const font::FlatGlyphOutline& outline,
                     const content::PaintState* state) {
        if (outline.contours.empty()) return;
        const double em = show.font->units_per_em > 0 ? show.font->units_per_em : 1000.0;
        const double sx = show.font_size * show.horizontal_scale / em;
        const double sy = show.font_size / em;
        const Matrix to_page =
            content::matrix_concat(Matrix{sx, 0.0, 0.0, sy, c.glyph->pen, show.rise}, show.text_to_page);
        auto polygons = std::make_shared<content::PolygonSet>();
        polygons->even_odd = outline.even_odd;
        content::PaintPath path;
        for (const std::vector<font::OutlinePoint>& contour : outline.contours) {
            std::vector<Point> points;
            points.reserve(contour.size());
            for (const font::OutlinePoint& p : contour) {
                const Point q = content::transform_point(to_page, p.x, p.y);
                points.push_back(q);
                if (std::isfinite(q.x) && std::isfinite(q.y)) {
                    path.bounds = path.bounds ? content::rect_hull(*path.bounds, Rect{q.x, q.y, q.x, q.y})
                                              : Rect{q.x, q.y, q.x, q.y};
                }
            }
            polygons->subpaths.push_back(points);
            content::push_subpath(path, std::move(points), true);
        }
        if (!path.bounds) return;
        // Render modes 0, 2, 4 and 6 fill the outline, 1, 2, 5 and 6 stroke it; an unknown mode may do both.
        const int mode = state != nullptr ? state->render_mode : -1;
        const bool fills = mode < 0 || mode == 0 || mode == 2 || mode == 4 || mode == 6;
        const bool strokes = mode < 0 || mode == 1 || mode == 2 || mode == 5 || mode == 6;
        if (state != nullptr && state->colour.soft_mask_blank) return;
        if (fills &&
            !(state != nullptr && (state->colour.fill_paints_nothing || state->colour.fill_marks_nothing ||
                                   content::paint_shows_through(*state, true)))) {
            PaintRecord record = base_record(c);
            record.box = *path.bounds;
            record.shape = polygons;
            record.fill = true;
            if (state != nullptr) {
                record.opaque_luminance =
                    plain_luminance(*state, state->colour.fill_luminance, state->colour.fill_opaque);
                if (record.opaque_luminance) record.opaque_colour = state->colour.fill_colour;
                record.device_fill_luminance = state->device_fill_luminance;
            }
            if (state == nullptr || apply_clip(*state, record)) paints_.push_back(std::move(record));
        }
        if (strokes && !(state != nullptr && (state->colour.stroke_marks_nothing ||
                                              content::paint_shows_through(*state, false)))) {
            const double width =
                state != nullptr ? state->line_width : std::numeric_limits<double>::infinity();
            const double miter = state != nullptr ? state->miter_limit : 10.0;
            const content::StrokeOutline stroke = content::stroke_outline(
                path, state != nullptr ? state->ctm : Matrix::identity(), width, miter);
            if (stroke.kind == content::StrokeOutline::Kind::None) return;
            PaintRecord record = base_record(c);
            record.box = stroke.box;
            record.shape = stroke.shape;
            if (state != nullptr) {
                record.opaque_luminance =
                    plain_luminance(*state, state->colour.stroke_luminance, state->colour.stroke_opaque);
            }
            if (state == nullptr || apply_clip(*state, record)) paints_.push_back(std::move(record));
        }
    }

    // A stroked glyph whose outline is not known: its ink lies somewhere in its ink box, so the stroke covers
    // at least every point within half the line width of the whole box (of each of its corners), of which
    // the octagon inside the circle that many points of the box centre reach is kept.
    void add_stroke_core(const Candidate& c, const content::PaintState* state) {
        if (state == nullptr || state->colour.soft_mask_blank || state->colour.stroke_marks_nothing ||
            content::paint_shows_through(*state, false))
            return;
        const int mode = state->render_mode;
        if (!(mode == 1 || mode == 2 || mode == 5 || mode == 6)) return;
        const Matrix& m = state->ctm;
        const double largest = content::matrix_max_scale(m);
        const double least = largest > 0.0 ? std::fabs(m.a * m.d - m.b * m.c) / largest : 0.0;
        const Rect& box = c.glyph->ink_box;
        const double half_diagonal = 0.5 * std::hypot(box.x1 - box.x0, box.y1 - box.y0);
        const double radius = 0.5 * std::fabs(state->line_width) * least - half_diagonal;
        if (!std::isfinite(radius) || !(radius > 0.0)) return;
        const Point centre{(box.x0 + box.x1) * 0.5, (box.y0 + box.y1) * 0.5};
        std::vector<Point> octagon;
        for (int k = 0; k < 8; ++k) {
            const double angle = std::numbers::pi / 4.0 * k;
            octagon.push_back({centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle)});
        }
        auto shape = std::make_shared<content::PolygonSet>();
        shape->subpaths.push_back(octagon);
        PaintRecord record = base_record(c);
        record.box = content::hull_of_points(octagon);
        record.shape = std::move(shape);
        record.opaque_luminance =
            plain_luminance(*state, state->colour.stroke_luminance, state->colour.stroke_opaque);
        if (apply_clip(*state, record)) paints_.push_back(std::move(record));
    }

    static PaintRecord base_record(const Candidate& c) {
        PaintRecord record;
        record.order_key.assign(c.source->key.begin(), c.source->key.end());
        record.operation_index = record.order_key.empty() ? 0 : record.order_key.front();
        record.extent = content::PaintExtent::Unknown;
        record.device_fill_luminance = 0.5;
        return record;
    }

    std::vector<PaintRecord>& paints_;
    std::map<std::pair<const font::ProgramInk*, std::uint32_t>, std::optional<font::FlatGlyphOutline>>
        outlines_;
};

} // namespace

GlyphCoverResult append_glyph_covers(std::span<const GlyphSource> sources,
                                     std::span<const saprel::ContentOperation> operations,
                                     content::PaintResources& resources, std::vector<PaintRecord>& paints,
                                     std::span<const content::TextPaintState> appearance_states) {
    CentreGrid centres;
    std::vector<Candidate> candidates;
    for (const GlyphSource& source : sources) {
        const content::TextShow& show = *source.show;
        // Glyphs of a known outline; stroked glyphs of any other font but Type 3 (whose procedures paint);
        // and every glyph whose fill is not known.
        const bool drawn = !show.invisible && !show.vertical;
        const bool outlined = drawn && !show.type3 && show.font->program_ink != nullptr;
        for (const content::Glyph& g : show.glyphs) {
            const content::ShownGlyph* shown = g.shown();
            if (shown == nullptr) continue;
            const Rect& b = shown->bbox;
            centres.add(Point{(b.x0 + b.x1) * 0.5, (b.y0 + b.y1) * 0.5}, source, *shown);
            if (!drawn || shown->blank) continue;
            if (outlined) {
                candidates.push_back({&source, shown, shown->ink_box, show.stroked, CoverKind::Outline});
                continue;
            }
            if (show.stroked && !show.type3)
                candidates.push_back({&source, shown, shown->ink_box, true, CoverKind::StrokeCore});
            candidates.push_back({&source, shown, shown->ink_box, false, CoverKind::UnknownFill});
        }
    }
    if (std::any_of(candidates.begin(), candidates.end(),
                    [](const Candidate& c) { return c.kind == CoverKind::UnknownFill; }))
        centres.note_redrawn();
    std::erase_if(candidates, [&](const Candidate& c) { return !centres.hides_earlier(c); });
    GlyphCoverResult result;
    if (candidates.empty()) return result;

    content::PagePaint page = content::collect_page_paint(operations, resources);
    page.text_states.insert(page.text_states.end(), appearance_states.begin(), appearance_states.end());
    GlyphCoverMaker maker(paints);
    for (const Candidate& c : candidates) {
        const content::PaintState* state = state_at(page.text_states, c.source->key);
        // Painted as the interpreter did not see it: unknown colour.
        if (state == nullptr) result.complete = false;
        if (c.kind == CoverKind::UnknownFill) {
            if (fills_something(*c.source->show, state)) result.unknown_shape_over_text = true;
        } else if (!maker.add(c, state)) {
            result.complete = false;
        }
    }
    return result;
}

} // namespace redaction_core::detect
