#include "redaction_core/font/type3_ink.hpp"

#include "redaction_core/analysis/image_analysis.hpp"
#include "redaction_core/content/form_dict.hpp"
#include "redaction_core/content/geometry.hpp"
#include "redaction_core/content/paint_cover.hpp"
#include "redaction_core/content/paint_operand.hpp"
#include "redaction_core/content/paint_path.hpp"
#include "redaction_core/content/shading_paint.hpp"
#include "redaction_core/content/tiling.hpp"
#include "redaction_core/font/base_encodings.hpp"
#include "redaction_core/font/encoding_names.hpp"
#include "redaction_core/font/font_streams.hpp"
#include "redaction_core/operator_table.hpp"

#include "saprel/char_class.hpp"
#include "saprel/content.hpp"
#include "saprel/resolve.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace redaction_core::font {

namespace {

using content::Matrix;
using content::Point;
using content::Rect;
using saprel::ContentOperation;
using saprel::Dictionary;
using saprel::PdfDocument;
using saprel::PdfObject;

// Cells a side of the grid on which a glyph's paint is sampled to tell a bar.
constexpr std::size_t kGridCells = 32;
// A blob whose every row and column is one run of cells is solid when it fills this share of its box (a
// filled ellipse fills about 0.78 of it).
constexpr double kSolidBlobFill = 0.7;
// Most colours of one glyph looked at for a bar, the most painted first.
constexpr std::size_t kMostBarColours = 4;
// Most paints and most polygon points of one procedure kept for sampling; past them it is not sampled.
constexpr std::size_t kMostSampledPaints = 4096;
constexpr std::uint64_t kMostSampledPoints = std::uint64_t{1} << 16;
// Most forms one inside another that a procedure's bar test follows.
constexpr std::size_t kMostFormDepth = 4;
// Most colours of one procedure told apart by what chose them.
constexpr std::size_t kMostNamedColours = 4096;
// Colours a shading paints count as one within 1 / kShadingColourSteps of one another.
constexpr double kShadingColourSteps = 32.0;
// Samples of JPEG data within this many levels of one another count as one colour.
constexpr std::uint32_t kJpegSampleStep = 8;

// A colour a procedure paints with, as a small number: 0 for none, 1 for the colour the glyph is shown in.
using ColourId = std::uint32_t;
constexpr ColourId kNoColour = 0;
constexpr ColourId kShownColour = 1;

// The samples of an image a procedure paints, and how they paint.
struct PlacedImage {
    engine::ImageSamples samples;
    Matrix to_unit; // glyph space to the image's unit square
    // A stencil mask paints the fill colour where its sample holds this value; an image of colours paints
    // each sample in a colour of its own value (after `key`).
    std::optional<std::uint32_t> stencil_value;
    std::string key;
    // Samples read from lossy data count alike within this step.
    std::uint32_t step = 1;
};

// One paint of a procedure as the bar test samples it: polygons, an image or a shading, under the
// clip in force, in one colour (images of colours: per sample).
struct GlyphPaint {
    Rect box; // glyph space: where the paint reaches at most before the clip
    content::SharedPolygonSet area;
    std::shared_ptr<const PlacedImage> image;
    std::optional<content::PlacedShading> shading; // placed in glyph space by the CTM at sh
    std::optional<content::ClipState> clip;
    ColourId colour = kShownColour;
};

// Colours by what chose them (an operator and its operands, a shading, an image's samples), numbered from
// 2 in the order first met.
// Past kMostNamedColours, each new colour takes a number of its own that no other paint shares.
class ColourTable {
public:
    ColourId id(const std::string& key) {
        if (const auto found = ids_.find(key); found != ids_.end()) return found->second;
        ++next_;
        if (ids_.size() < kMostNamedColours) ids_.emplace(key, next_);
        return next_;
    }

private:
    std::map<std::string, ColourId> ids_;
    ColourId next_ = kShownColour;
};

// The edges of a polygon set.
std::uint64_t edge_count(const content::PolygonSet& set) {
    std::uint64_t n = 0;
    for (const auto& poly : set.subpaths)
        n += poly.size();
    return n;
}

Rect polygon_box(const content::PolygonSet& set) {
    Rect box = Rect::empty();
    for (const auto& poly : set.subpaths)
        box = content::rect_hull(box, content::hull_of_points(poly));
    return box;
}

// Marks the cells of one row whose centres the polygon set holds; clears the others.
void keep_cells_inside(const content::PolygonSet& set, double y, const Rect& grid,
                       std::array<bool, kGridCells>& row) {
    const double width = (grid.x1 - grid.x0) / kGridCells;
    const std::vector<content::LineSpan> spans = content::polygon_set_spans(set, y, grid.x0, grid.x1);
    for (std::size_t i = 0; i < kGridCells; ++i) {
        if (!row[i]) continue;
        const double x = grid.x0 + (static_cast<double>(i) + 0.5) * width;
        row[i] = std::any_of(spans.begin(), spans.end(),
                             [&](const content::LineSpan& s) { return s.lo <= x && x < s.hi; });
    }
}

// The colour a paint leaves at one point it reaches (the clip already passed), or none.
ColourId paint_colour_at(const GlyphPaint& paint, Point p, ColourTable& colours,
                         std::uint64_t& shading_work) {
    if (paint.image) {
        const PlacedImage& image = *paint.image;
        const Point u = content::transform_point(image.to_unit, p);
        if (!(u.x >= 0.0 && u.x < 1.0 && u.y > 0.0 && u.y <= 1.0)) return kNoColour;
        const engine::ImageSamples& s = image.samples;
        const auto column = std::min(static_cast<std::uint32_t>(u.x * s.width), s.width - 1);
        const auto row = std::min(static_cast<std::uint32_t>((1.0 - u.y) * s.height), s.height - 1);
        if (image.stencil_value)
            return s.at(column, row, 0) == *image.stencil_value ? paint.colour : kNoColour;
        std::string key = image.key;
        for (std::uint32_t k = 0; k < s.components; ++k)
            key += ' ' + std::to_string(s.at(column, row, k) / image.step);
        return colours.id(key);
    }
    if (paint.shading) {
        const auto rgb = content::shading_colours_in(*paint.shading, Rect{p.x, p.y, p.x, p.y}, shading_work);
        if (!rgb) return kNoColour;
        // Colours within a step of kShadingColourSteps of one another count as one.
        std::string key = "shading";
        for (std::size_t k = 0; k < 3; ++k)
            key += ' ' + std::to_string(static_cast<int>(rgb->lo[k] * kShadingColourSteps));
        return colours.id(key);
    }
    return paint.colour;
}

// The colour each cell of a grid of kGridCells a side over `grid` shows once the paints are made in order
// (row by row from the bottom; kNoColour where none reaches the cell's centre). None when the work would
// pass what is left of `work`.
std::optional<std::vector<ColourId>> sample_paints(std::span<const GlyphPaint> paints, const Rect& grid,
                                                   ColourTable& colours, std::uint64_t& work,
                                                   std::uint64_t& shading_work) {
    std::vector<ColourId> cells(kGridCells * kGridCells, kNoColour);
    const double width = (grid.x1 - grid.x0) / kGridCells;
    const double height = (grid.y1 - grid.y0) / kGridCells;
    for (const GlyphPaint& paint : paints) {
        std::uint64_t edges = paint.area ? edge_count(*paint.area) : 0;
        if (paint.clip) {
            for (const auto& shape : paint.clip->shapes)
                edges += shape ? edge_count(*shape) : 0;
        }
        const std::uint64_t cost = kGridCells * (edges + kGridCells);
        if (cost > work) return std::nullopt;
        work -= cost;
        for (std::size_t r = 0; r < kGridCells; ++r) {
            const double y = grid.y0 + (static_cast<double>(r) + 0.5) * height;
            std::array<bool, kGridCells> row;
            row.fill(true);
            if (paint.clip) {
                const Rect& c = paint.clip->rect;
                for (std::size_t i = 0; i < kGridCells; ++i) {
                    const double x = grid.x0 + (static_cast<double>(i) + 0.5) * width;
                    row[i] = x >= c.x0 && x <= c.x1 && y >= c.y0 && y <= c.y1;
                }
                for (const auto& shape : paint.clip->shapes) {
                    if (shape) keep_cells_inside(*shape, y, grid, row);
                }
            }
            if (paint.area) keep_cells_inside(*paint.area, y, grid, row);
            for (std::size_t i = 0; i < kGridCells; ++i) {
                if (!row[i]) continue;
                const Point centre{grid.x0 + (static_cast<double>(i) + 0.5) * width, y};
                const ColourId colour = paint_colour_at(paint, centre, colours, shading_work);
                if (colour != kNoColour) cells[r * kGridCells + i] = colour;
            }
        }
    }
    return cells;
}

// Cells [x0, x1) x [y0, y1) of the grid.
struct CellBox {
    std::size_t x0 = 0;
    std::size_t y0 = 0;
    std::size_t x1 = 0;
    std::size_t y1 = 0;
    std::size_t area() const { return (x1 - x0) * (y1 - y0); }
};

// The largest box of cells all of the colour.
CellBox largest_box(std::span<const ColourId> cells, ColourId colour) {
    CellBox best;
    std::array<std::size_t, kGridCells> heights{};
    for (std::size_t r = 0; r < kGridCells; ++r) {
        for (std::size_t i = 0; i < kGridCells; ++i)
            heights[i] = cells[r * kGridCells + i] == colour ? heights[i] + 1 : 0;
        // The widest box of each height that ends on this row: columns kept by rising height.
        std::vector<std::size_t> rising;
        for (std::size_t i = 0; i <= kGridCells; ++i) {
            const std::size_t h = i < kGridCells ? heights[i] : 0;
            while (!rising.empty() && heights[rising.back()] >= h) {
                const std::size_t top = heights[rising.back()];
                rising.pop_back();
                const std::size_t left = rising.empty() ? 0 : rising.back() + 1;
                const CellBox box{left, r + 1 - top, i, r + 1};
                if (top > 0 && box.area() > best.area()) best = box;
            }
            rising.push_back(i);
        }
    }
    return best;
}

// The box of the blob of the colour that holds the cell (`seed`, joined side by side), when the blob is
// solid: each of its rows and columns one run of cells, and it fills kSolidBlobFill of its box.
std::optional<CellBox> solid_blob(std::span<const ColourId> cells, ColourId colour, std::size_t seed) {
    std::vector<bool> in(cells.size(), false);
    std::vector<std::size_t> pending{seed};
    in[seed] = true;
    CellBox box{seed % kGridCells, seed / kGridCells, seed % kGridCells + 1, seed / kGridCells + 1};
    std::size_t count = 0;
    while (!pending.empty()) {
        const std::size_t at = pending.back();
        pending.pop_back();
        ++count;
        const std::size_t x = at % kGridCells;
        const std::size_t y = at / kGridCells;
        box = CellBox{std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x + 1),
                      std::max(box.y1, y + 1)};
        const auto visit = [&](std::size_t next) {
            if (!in[next] && cells[next] == colour) {
                in[next] = true;
                pending.push_back(next);
            }
        };
        if (x > 0) visit(at - 1);
        if (x + 1 < kGridCells) visit(at + 1);
        if (y > 0) visit(at - kGridCells);
        if (y + 1 < kGridCells) visit(at + kGridCells);
    }
    if (static_cast<double>(count) < kSolidBlobFill * static_cast<double>(box.area())) return std::nullopt;
    // One run per row and per column: no hole, no notch.
    const auto one_run = [&](std::size_t first, std::size_t step, std::size_t n) {
        int runs = 0;
        bool inside = false;
        for (std::size_t k = 0; k < n; ++k) {
            const bool here = in[first + k * step];
            if (here && !inside) ++runs;
            inside = here;
        }
        return runs <= 1;
    };
    for (std::size_t y = box.y0; y < box.y1; ++y) {
        if (!one_run(y * kGridCells, 1, kGridCells)) return std::nullopt;
    }
    for (std::size_t x = box.x0; x < box.x1; ++x) {
        if (!one_run(x, kGridCells, kGridCells)) return std::nullopt;
    }
    return box;
}

// The box (cells) a reader sees as one solid bar in the sampled cells: for each of the most painted
// colours, its solid blob around its largest box of cells, else that box; the largest of them.
std::optional<CellBox> sampled_bar(std::span<const ColourId> cells) {
    std::map<ColourId, std::size_t> counts;
    for (const ColourId c : cells) {
        if (c != kNoColour) ++counts[c];
    }
    std::vector<std::pair<std::size_t, ColourId>> order;
    for (const auto& [colour, n] : counts)
        order.emplace_back(n, colour);
    std::sort(order.rbegin(), order.rend());
    if (order.size() > kMostBarColours) order.resize(kMostBarColours);
    std::optional<CellBox> best;
    for (const auto& [n, colour] : order) {
        const CellBox box = largest_box(cells, colour);
        if (box.area() == 0) continue;
        const CellBox bar = solid_blob(cells, colour, box.y0 * kGridCells + box.x0).value_or(box);
        if (!best || bar.area() > best->area()) best = bar;
    }
    return best;
}

// What one font's procedures may still spend: operations traced, sampling work, decoded image bytes.
struct TraceBudget {
    std::uint64_t operations = kMaxType3TracedOperations;
    std::uint64_t sampling = kMaxType3SamplingWork;
    std::uint64_t image_bytes = kFontStreamLimit;
    std::uint64_t shading = content::kMaxShadingWork;
};

// The graphics state a glyph procedure changes, saved by q.
struct ProcedureState {
    Matrix ctm;
    // The line width and miter limit, once the procedure sets them with w and M; before that they are the
    // ones in force where the glyph is shown, which the font does not know.
    std::optional<double> line_width;
    double miter_limit = 10.0;
    // The fill and stroke colours the procedure chose itself: none before it chooses one (the colour in
    // force where the glyph is shown), true for white in a device space, false for anything else.
    std::optional<bool> fill_white;
    std::optional<bool> stroke_white;
    // The colours as the bar test numbers them, and the colour space each was chosen in.
    ColourId fill_colour = kShownColour;
    ColourId stroke_colour = kShownColour;
    std::string fill_space;
    std::string stroke_space;
    // The clip the procedure set (glyph space), and whether it is known.
    std::optional<content::ClipState> clip;
    bool clip_known = true;
};

// One procedure's trace: the box of everything painted so far, in glyph space, and the paints kept for
// the bar test.
class ProcedureTrace {
public:
    // `coloured`: the procedure begins with d0, so its colours are its own.
    ProcedureTrace(const PdfDocument& doc, const Dictionary* resources, bool coloured, TraceBudget& budget)
        : doc_(doc), resources_(resources), coloured_(coloured), budget_(budget) {}

    // Whether everything the procedure painted, and it painted something, was in white it chose itself.
    bool paints_only_white() const { return painted_ && only_white_; }

    // The box of the procedure's paint ({0 0 0 0} for none); none when it is not known.
    std::optional<Rect> run(std::span<const ContentOperation> operations) {
        for (const ContentOperation& op : operations) {
            if (!step(op) || broken_) {
                // An inline image whose end readers may find elsewhere, with nothing after it, is drawn.
                stopped_ = broken_ || !(inline_end_doubtful_ && &op == &operations.back());
                return std::nullopt;
            }
        }
        if (box_unknown_) return std::nullopt;
        return ink_.is_empty() ? Rect{0, 0, 0, 0} : ink_;
    }

    // The solid box (glyph space) a reader sees when the procedure's paint is sampled on a grid over it: a
    // bar or a blob of one colour. A procedure of its own colours is sampled only when every paint of it
    // could be; one drawn in the colour it is shown in only adds ink of that colour with any paint that
    // could not be, so what was sampled stands. None past what is left of `work`.
    std::optional<Rect> bar() {
        if (coloured_ && (stopped_ || unsampled_)) return std::nullopt;
        Rect grid = Rect::empty();
        for (const GlyphPaint& paint : paints_) {
            Rect reach = paint.box;
            if (paint.clip) {
                const Rect& c = paint.clip->rect;
                reach = Rect{std::max(reach.x0, c.x0), std::max(reach.y0, c.y0), std::min(reach.x1, c.x1),
                             std::min(reach.y1, c.y1)};
            }
            if (!reach.is_empty()) grid = content::rect_hull(grid, reach);
        }
        if (grid.is_empty() || content::rect_has_non_finite(grid) || !(grid.x1 > grid.x0) ||
            !(grid.y1 > grid.y0))
            return std::nullopt;
        const auto cells = sample_paints(paints_, grid, colours_, budget_.sampling, budget_.shading);
        if (!cells) return std::nullopt;
        const std::optional<CellBox> box = sampled_bar(*cells);
        if (!box) return std::nullopt;
        const double width = (grid.x1 - grid.x0) / kGridCells;
        const double height = (grid.y1 - grid.y0) / kGridCells;
        return Rect{
            grid.x0 + static_cast<double>(box->x0) * width, grid.y0 + static_cast<double>(box->y0) * height,
            grid.x0 + static_cast<double>(box->x1) * width, grid.y0 + static_cast<double>(box->y1) * height};
    }

private:
    const PdfDocument& doc_;
    const Dictionary* resources_;
    const bool coloured_;
    // What the font's procedures may still spend.
    TraceBudget& budget_;
    // Forms entered on the way to the operation traced.
    std::size_t form_depth_ = 0;
    ProcedureState state_;
    std::vector<ProcedureState> saved_;
    Rect path_ = Rect::empty();
    // The path as the bar test follows it (glyph space), and the clip rule of a pending W or W*.
    content::PaintPath shape_;
    std::optional<content::ClipRule> pending_clip_;
    Rect ink_ = Rect::empty();
    std::vector<GlyphPaint> paints_;
    std::uint64_t sampled_points_ = 0;
    ColourTable colours_;
    bool unsampled_ = false; // some paint could not be kept for sampling
    bool stopped_ = false;   // the trace stopped at an operation whose ink is not known
    bool inline_end_doubtful_ = false;
    bool box_unknown_ = false; // a graphics-state dictionary was set
    bool broken_ = false;
    bool painted_ = false;
    bool only_white_ = true;

    // Paint in the colours `fill` and `stroke` as the procedure last chose them.
    void note_colours(bool fill, bool stroke) {
        painted_ = true;
        if (fill && state_.fill_white != true) only_white_ = false;
        if (stroke && state_.stroke_white != true) only_white_ = false;
    }

    // g, rg and k (and G, RG and K) with every component at white.
    bool white_operands(std::string_view name, std::span<const PdfObject> o) const {
        const double white = name == "k" || name == "K" ? 0.0 : 1.0;
        for (std::size_t i = 0; i < o.size(); ++i) {
            if (content::operand_as_f64(o, i) != white) return false;
        }
        return !o.empty();
    }

    // The colour an operator chooses, numbered: in a glyph of its own colours, by the operator, its
    // operands and the space; in a glyph drawn in the colour it is shown in, that colour.
    ColourId chosen_colour(std::string_view space, std::string_view name, std::span<const PdfObject> o) {
        if (!coloured_) return kShownColour;
        std::string key = std::string(space) + ' ' + std::string(name);
        for (std::size_t i = 0; i < o.size(); ++i) {
            if (const auto n = o[i].as_name()) {
                key += " /" + std::string(*n);
            } else {
                key += ' ' + std::to_string(content::operand_as_f64(o, i));
            }
        }
        return colours_.id(key);
    }

    // A point that is not finite (a transformation beyond range) leaves the ink unknown.
    void add_point(double x, double y) {
        const Point p = content::transform_point(state_.ctm, x, y);
        broken_ = broken_ || !std::isfinite(p.x) || !std::isfinite(p.y);
        path_ = content::rect_hull(path_, Rect{p.x, p.y, p.x, p.y});
    }

    void add_ink(const Rect& r) {
        broken_ = broken_ || content::rect_has_non_finite(r);
        ink_ = content::rect_hull(ink_, r);
    }

    // Keeps a paint for sampling, under the clip in force.
    void keep(GlyphPaint paint, std::uint64_t points = 0) {
        if (!state_.clip_known || paints_.size() >= kMostSampledPaints ||
            points > kMostSampledPoints - sampled_points_) {
            unsampled_ = true;
            return;
        }
        sampled_points_ += points;
        paint.clip = state_.clip;
        paints_.push_back(std::move(paint));
    }

    // Keeps a filled or stroked area of the path in the colour.
    void keep_area(content::SharedPolygonSet area, ColourId colour) {
        const std::uint64_t points = edge_count(*area);
        GlyphPaint paint;
        paint.box = polygon_box(*area);
        paint.area = std::move(area);
        paint.colour = colour;
        keep(std::move(paint), points);
    }

    // Ends the path: applies a pending clip to the clip in force.
    void end_path() {
        if (pending_clip_) {
            const content::ClipUpdate update =
                content::apply_pending_clip(state_.clip, shape_, *pending_clip_);
            state_.clip = update.clip;
            state_.clip_known = state_.clip_known && !update.incomplete;
            pending_clip_.reset();
        }
        shape_ = content::PaintPath{};
        path_ = Rect::empty();
    }

    // A painting operator: fills take the path's box; strokes take their outline's box (each segment
    // widened by half the line width, beyond its ends too, and the miter wedges), or where that is not
    // measured grow the path's box by the farthest a miter join or a projecting cap reaches.
    bool paint(bool fills, bool strokes, bool even_odd, bool closing) {
        content::finish_subpath(shape_, closing);
        if (fills) {
            if (shape_.problem || shape_.total_points > content::kMaxShapePoints) {
                unsampled_ = true;
            } else if (!shape_.subpaths.empty()) {
                auto area = std::make_shared<content::PolygonSet>();
                area->subpaths = shape_.subpaths;
                area->even_odd = even_odd;
                keep_area(std::move(area), state_.fill_colour);
            }
        }
        std::optional<Rect> stroke_box;
        if (strokes && state_.line_width) {
            const content::StrokeOutline outline =
                content::stroke_outline(shape_, state_.ctm, *state_.line_width, state_.miter_limit);
            if (outline.kind == content::StrokeOutline::Kind::Shape) {
                stroke_box = outline.box;
                keep_area(outline.shape, state_.stroke_colour);
            } else if (outline.kind == content::StrokeOutline::Kind::FallbackBox) {
                unsampled_ = true;
            }
        }
        if (!path_.is_empty()) {
            Rect box = path_;
            if (strokes && stroke_box) {
                box = content::rect_hull(box, *stroke_box);
            } else if (strokes) {
                if (!state_.line_width) return false;
                const double half = std::abs(*state_.line_width) * 0.5 *
                                    std::max(state_.miter_limit, std::sqrt(2.0)) *
                                    content::matrix_max_scale(state_.ctm);
                if (!std::isfinite(half)) return false;
                box = Rect{box.x0 - half, box.y0 - half, box.x1 + half, box.y1 + half};
            }
            add_ink(box);
        }
        end_path();
        return true;
    }

    // An image's unit square through the CTM; its samples kept for the bar test when they can be read.
    void add_image(const saprel::Stream& image) {
        const Rect box = content::transform_rect(state_.ctm, Rect{0, 0, 1, 1});
        add_ink(box);
        std::optional<PlacedImage> placed = read_image(image);
        if (!placed) {
            unsampled_ = true;
            return;
        }
        GlyphPaint paint;
        paint.box = box;
        paint.colour = state_.fill_colour;
        paint.image = std::make_shared<const PlacedImage>(std::move(*placed));
        keep(std::move(paint));
    }

    // The samples of an image painted through the CTM: a stencil mask, or an image of colours without masks.
    std::optional<PlacedImage> read_image(const saprel::Stream& image) {
        const auto to_unit = content::matrix_inverse(state_.ctm);
        if (!to_unit) return std::nullopt;
        const Dictionary& dict = image.dict;
        const PdfObject* mask_entry =
            saprel::resolve_value(doc_, engine::image_entry(dict, "ImageMask", "IM"));
        const bool stencil = mask_entry != nullptr && mask_entry->as_bool() == std::optional<bool>(true);
        std::optional<std::uint32_t> components = 1;
        PlacedImage placed;
        placed.to_unit = *to_unit;
        const PdfObject* decode = saprel::resolve_value(doc_, engine::image_entry(dict, "Decode", "D"));
        if (stencil) {
            // A mask paints where its sample is 0, or 1 under a /Decode of [1 0].
            placed.stencil_value = 0;
            if (decode != nullptr) {
                const saprel::Array* pair = decode->as_array();
                const auto first = pair != nullptr && pair->size() == 2
                                       ? saprel::dict_get_number(doc_, &(*pair)[0])
                                       : std::nullopt;
                if (!first) return std::nullopt;
                placed.stencil_value = *first == 0.0 ? 0 : 1;
            }
        } else {
            if (dict.find("SMask") != nullptr || dict.find("Mask") != nullptr) return std::nullopt;
            components = engine::image_colour_components(doc_, dict);
            if (!components) return std::nullopt;
            // Samples of images alike in space and /Decode are alike in colour; other images' are their own.
            const PdfObject* space =
                saprel::resolve_value(doc_, engine::image_entry(dict, "ColorSpace", "CS"));
            const auto name = space != nullptr ? space->as_name() : std::nullopt;
            placed.key = decode == nullptr && name
                             ? "image /" + std::string(*name)
                             : "image " + std::to_string(reinterpret_cast<std::uintptr_t>(&image));
        }
        // The declared samples are charged before they are read.
        const auto integer = [&](std::string_view key, std::string_view abbreviation) {
            return saprel::dict_get_integer(doc_, engine::image_entry(dict, key, abbreviation)).value_or(0);
        };
        const std::int64_t bits = stencil ? 1 : integer("BitsPerComponent", "BPC");
        const std::int64_t width = integer("Width", "W");
        const std::int64_t height = integer("Height", "H");
        if (width <= 0 || height <= 0 || width > 65536 || height > 65536 || bits <= 0 || bits > 16)
            return std::nullopt;
        const std::uint64_t bytes = (static_cast<std::uint64_t>(width) * *components * bits + 7) / 8 *
                                    static_cast<std::uint64_t>(height);
        if (bytes > budget_.image_bytes) return std::nullopt;
        budget_.image_bytes -= bytes;
        if (!stencil && jpeg_data(dict)) {
            // JPEG data decodes to eight bits a component, near the colours it was made from.
            auto decoded = engine::decode_jpeg_image(image.content, static_cast<std::uint32_t>(width),
                                                     static_cast<std::uint32_t>(height));
            if (!decoded || engine::colour_kind_bytes(decoded->kind) != *components) return std::nullopt;
            placed.samples = engine::ImageSamples{std::move(decoded->samples), decoded->width,
                                                  decoded->height, 8, *components};
            placed.step = kJpegSampleStep;
            return placed.samples.complete() ? std::optional<PlacedImage>(std::move(placed)) : std::nullopt;
        }
        // A filter stage may decode a little past the samples (a row's padding, the end of the data).
        auto samples = engine::read_image_samples(doc_, image, *components,
                                                  stencil ? std::optional<std::uint32_t>(1) : std::nullopt,
                                                  bytes + static_cast<std::uint64_t>(height) + 64);
        if (!samples) return std::nullopt;
        placed.samples = std::move(*samples);
        return placed;
    }

    // Whether the image's one filter is DCTDecode.
    bool jpeg_data(const Dictionary& dict) const {
        const PdfObject* filter = saprel::resolve_value(doc_, engine::image_entry(dict, "Filter", "F"));
        if (filter != nullptr && filter->as_array() != nullptr && filter->as_array()->size() == 1)
            filter = saprel::resolve_value(doc_, &filter->as_array()->front());
        const auto name = filter != nullptr ? filter->as_name() : std::nullopt;
        return name == std::optional<std::string_view>("DCTDecode") ||
               name == std::optional<std::string_view>("DCT");
    }

    // A Do: an image's unit square, a form's /BBox through its /Matrix (renderers clip a form to it).
    // Only the font's own /Resources are looked in: renderers differ on whether the page's count.
    bool place(std::string_view name) {
        const saprel::Stream* stream = saprel::dict_get_stream(doc_, named_resource("XObject", name));
        if (stream == nullptr) return false;
        const auto subtype = saprel::dict_get_name(doc_, stream->dict, "Subtype");
        if (subtype == std::optional<std::string_view>("Image")) {
            add_image(*stream);
            return true;
        }
        if (subtype != std::optional<std::string_view>("Form")) return false;
        const auto box = content::form_bbox(doc_, stream->dict);
        const auto form_matrix = content::form_matrix(doc_, stream->dict);
        if (!box || !form_matrix) return false;
        const Matrix to_glyph = content::matrix_concat(*form_matrix, state_.ctm);
        add_ink(content::transform_rect(to_glyph, *box));
        if (!sample_form(*stream, to_glyph, *box)) unsampled_ = true;
        return true;
    }

    // Follows a form's content for the bar test, clipped to its /BBox, with its own /Resources (else the
    // font's); the box of the procedure stays the form's /BBox. False when the form cannot be followed to
    // its end.
    bool sample_form(const saprel::Stream& form, const Matrix& to_glyph, const Rect& bbox) {
        if (form_depth_ >= kMostFormDepth) return false;
        const FontStreamData data = decode_font_stream(doc_, form);
        if (!data.complete()) return false;
        auto parsed = saprel::decode_content_strict(saprel::ByteView(data.bytes.data(), data.bytes.size()));
        if (!parsed || parsed->operations.size() > budget_.operations) return false;
        budget_.operations -= parsed->operations.size();
        // What the procedure's own box is made of, and the state the form may change.
        const Rect ink = ink_;
        const bool box_unknown = box_unknown_;
        const bool inline_end_doubtful = inline_end_doubtful_;
        const ProcedureState outside = state_;
        const std::size_t saved = saved_.size();
        const Dictionary* resources = resources_;
        if (const Dictionary* own = saprel::dict_get_dictionary(doc_, form.dict, "Resources"))
            resources_ = own;
        state_.ctm = to_glyph;
        shape_ = content::PaintPath{};
        const auto real = [](double v) { return PdfObject::real(static_cast<float>(v)); };
        content::path_rectangle(shape_, to_glyph,
                                std::array<PdfObject, 4>{real(bbox.x0), real(bbox.y0),
                                                         real(bbox.x1 - bbox.x0), real(bbox.y1 - bbox.y0)});
        pending_clip_ = content::ClipRule::NonZero;
        end_path();
        ++form_depth_;
        bool followed = true;
        for (const ContentOperation& op : parsed->operations) {
            if (!step(op) || broken_) {
                followed = false;
                break;
            }
        }
        --form_depth_;
        ink_ = ink;
        box_unknown_ = box_unknown;
        inline_end_doubtful_ = inline_end_doubtful;
        broken_ = false;
        state_ = outside;
        saved_.resize(std::min(saved_.size(), saved));
        resources_ = resources;
        shape_ = content::PaintPath{};
        path_ = Rect::empty();
        pending_clip_.reset();
        return followed;
    }

    // A gs whose dictionary (in the font's /Resources) changes nothing of how paint shows but the line
    // width, the miter limit and what renderers draw alike (caps, joins, dashes, flatness, overprint):
    // its line width and miter limit taken. False for any other.
    bool follow_graphics_state(std::span<const PdfObject> o) {
        const Dictionary* state =
            saprel::dict_get_dictionary(doc_, named_resource("ExtGState", first_name(o)));
        if (state == nullptr) return false;
        std::optional<double> line_width;
        std::optional<double> miter_limit;
        constexpr std::array<std::string_view, 11> kDrawnAlike{"Type", "LC", "LJ", "D",  "RI", "FL",
                                                               "SM",   "SA", "OP", "op", "OPM"};
        for (const auto& [key, value] : state->entries()) {
            const PdfObject* v = saprel::resolve_value(doc_, &value);
            const auto number = v != nullptr ? saprel::dict_get_number(doc_, v) : std::nullopt;
            const auto as_name = v != nullptr ? v->as_name() : std::nullopt;
            if (key == "LW" && number) line_width = number;
            if (key == "ML" && number) miter_limit = number;
            const bool followed =
                ((key == "LW" || key == "ML") && number) ||
                ((key == "CA" || key == "ca") && number == std::optional<double>(1.0)) ||
                (key == "BM" && (as_name == "Normal" || as_name == "Compatible")) ||
                (key == "SMask" && as_name == "None") ||
                (key == "AIS" && v != nullptr && v->as_bool() == std::optional<bool>(false)) ||
                std::find(kDrawnAlike.begin(), kDrawnAlike.end(), key) != kDrawnAlike.end();
            if (!followed) return false;
        }
        if (line_width) state_.line_width = line_width;
        if (miter_limit) state_.miter_limit = *miter_limit;
        return true;
    }

    // The entry of the font's /Resources under `category` named `name` (as written, unresolved); none when
    // there is no such entry.
    const PdfObject* named_resource(std::string_view category, std::optional<std::string_view> name) const {
        const Dictionary* entries =
            resources_ != nullptr ? saprel::dict_get_dictionary(doc_, *resources_, category) : nullptr;
        return entries != nullptr && name ? entries->find(*name) : nullptr;
    }

    // The first operand of an operator, when it is a name.
    static std::optional<std::string_view> first_name(std::span<const PdfObject> o) {
        return o.empty() ? std::nullopt : o.front().as_name();
    }

    // A sh: it paints within the clip, which must be set, where the shading paints.
    bool shade(std::span<const PdfObject> o) {
        const PdfObject* found = saprel::resolve_value(doc_, named_resource("Shading", first_name(o)));
        if (found == nullptr || !state_.clip || !state_.clip_known) return false;
        painted_ = true;
        only_white_ = false;
        add_ink(state_.clip->rect);
        auto model = content::read_shading(doc_, found);
        if (!model) {
            unsampled_ = true;
            return true;
        }
        GlyphPaint paint;
        paint.box = state_.clip->rect;
        paint.shading = content::PlacedShading{std::move(model), state_.ctm};
        keep(std::move(paint));
        return true;
    }

    bool step(const ContentOperation& op) {
        const std::string_view name = op.operator_;
        const std::span<const PdfObject> o(op.operands.data(), op.operands.size());
        if (strict_lex::has_ill_formed_operands(name, o)) return false;
        const auto num = [&](std::size_t i) { return content::operand_as_f64(o, i); };
        if (name == "q") {
            saved_.push_back(state_);
        } else if (name == "Q") {
            if (!saved_.empty()) {
                state_ = saved_.back();
                saved_.pop_back();
            }
        } else if (name == "cm") {
            state_.ctm =
                content::matrix_concat(Matrix{num(0), num(1), num(2), num(3), num(4), num(5)}, state_.ctm);
        } else if (name == "w") {
            state_.line_width = num(0);
        } else if (name == "M") {
            state_.miter_limit = num(0);
        } else if (name == "gs") {
            // A graphics-state dictionary may set the line width, the miter limit or a font: the box is not
            // known past it. The bar test follows one that sets nothing else of how paint shows.
            box_unknown_ = true;
            return follow_graphics_state(o);
        } else if (name == "m") {
            add_point(num(0), num(1));
            content::path_move_to(shape_, state_.ctm, o);
        } else if (name == "l") {
            add_point(num(0), num(1));
            content::path_line_to(shape_, state_.ctm, o);
        } else if (name == "c" || name == "v" || name == "y") {
            // A Bézier curve lies inside the hull of its control points.
            for (std::size_t i = 0; i + 1 < o.size(); i += 2)
                add_point(num(i), num(i + 1));
            content::path_curve_to(shape_, state_.ctm, name.front(), o);
        } else if (name == "re") {
            add_point(num(0), num(1));
            add_point(num(0) + num(2), num(1));
            add_point(num(0) + num(2), num(1) + num(3));
            add_point(num(0), num(1) + num(3));
            content::path_rectangle(shape_, state_.ctm, o);
        } else if (name == "h") {
            content::path_close(shape_);
        } else if (name == "W" || name == "W*") {
            pending_clip_ = name == "W" ? content::ClipRule::NonZero : content::ClipRule::EvenOdd;
        } else if (name == "g" || name == "rg" || name == "k") {
            state_.fill_white = white_operands(name, o);
            state_.fill_colour = chosen_colour("", name, o);
        } else if (name == "G" || name == "RG" || name == "K") {
            state_.stroke_white = white_operands(name, o);
            state_.stroke_colour = chosen_colour("", name, o);
        } else if (name == "cs" || name == "sc" || name == "scn") {
            state_.fill_white = false;
            if (name == "cs")
                state_.fill_space = o.empty() ? "" : std::string(o.front().as_name().value_or(""));
            state_.fill_colour = chosen_colour(state_.fill_space, name, o);
        } else if (name == "CS" || name == "SC" || name == "SCN") {
            state_.stroke_white = false;
            if (name == "CS")
                state_.stroke_space = o.empty() ? "" : std::string(o.front().as_name().value_or(""));
            state_.stroke_colour = chosen_colour(state_.stroke_space, name, o);
        } else if (name == "f" || name == "F" || name == "f*") {
            note_colours(true, false);
            return paint(true, false, name == "f*", false);
        } else if (name == "S" || name == "s") {
            note_colours(false, true);
            return paint(false, true, false, name == "s");
        } else if (name == "B" || name == "B*" || name == "b" || name == "b*") {
            note_colours(true, true);
            return paint(true, true, name == "B*" || name == "b*", name == "b" || name == "b*");
        } else if (name == "n") {
            end_path();
        } else if (name == "Do") {
            const auto xobject = first_name(o);
            painted_ = true;
            only_white_ = false;
            return xobject && place(*xobject);
        } else if (name == "BI") {
            const saprel::Stream* image = op.operands.empty() ? nullptr : op.operands.front().as_stream();
            if (image == nullptr) return false;
            painted_ = true;
            only_white_ = false;
            add_image(*image);
            // Only an image whose end every reader finds in the same place is followed further: otherwise
            // what follows may be read as other operations. What it paints is sampled all the same.
            if (!saprel::check_inline_image(op)) {
                inline_end_doubtful_ = true;
                return false;
            }
        } else if (name == "sh") {
            return shade(o);
        } else if (strict_lex::is_marking_operator(name)) {
            // Text shows (in another font, or in this one).
            return false;
        }
        return true;
    }
};

} // namespace

ProcedureMetrics after_glyph_metrics(std::span<const std::uint8_t> bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::uint8_t b = bytes[at];
        if (saprel::is_pdf_white_space(b)) {
            ++at;
        } else if (b == '%') {
            while (at < bytes.size() && bytes[at] != '\n' && bytes[at] != '\r')
                ++at;
        } else if (saprel::is_pdf_regular(b)) {
            const std::size_t start = at;
            while (at < bytes.size() && saprel::is_pdf_regular(bytes[at]))
                ++at;
            const std::string_view token(reinterpret_cast<const char*>(bytes.data()) + start, at - start);
            if (token == "d0" || token == "d1") return ProcedureMetrics{at, token == "d0"};
            if (token.find_first_not_of("+-.0123456789") != std::string_view::npos) return {};
        } else {
            return {};
        }
    }
    return {};
}

namespace {

// What one procedure paints: its box ({0 0 0 0} for nothing; none when not known), whether all of it
// is white the procedure chose itself (only a d0 procedure's colours are its own), and the solid box it
// shows as when it draws a bar.
struct ProcedureInk {
    std::optional<Rect> box;
    bool white = false;
    std::optional<Rect> bar;
};

ProcedureInk trace_procedure(const PdfDocument& doc, const saprel::Stream& stream,
                             const Dictionary* resources, TraceBudget& budget) {
    const FontStreamData data = decode_font_stream(doc, stream);
    if (!data.complete()) return {};
    const ProcedureMetrics metrics = after_glyph_metrics(data.bytes);
    auto parsed = saprel::decode_content_strict(
        saprel::ByteView(data.bytes.data() + metrics.end, data.bytes.size() - metrics.end));
    if (!parsed || parsed->operations.size() > budget.operations) return {};
    budget.operations -= parsed->operations.size();
    ProcedureTrace trace(doc, resources, metrics.coloured, budget);
    ProcedureInk ink{trace.run(parsed->operations), false, std::nullopt};
    ink.white = ink.box && metrics.coloured && trace.paints_only_white();
    ink.bar = trace.bar();
    return ink;
}

// The six numbers of /FontMatrix, when it is an array of six finite numbers.
std::optional<Matrix> font_matrix(const PdfDocument& doc, const Dictionary& font) {
    const saprel::Array* array = saprel::dict_get_array(doc, font, "FontMatrix");
    if (array == nullptr || array->size() != 6) return std::nullopt;
    std::array<double, 6> v{};
    for (std::size_t i = 0; i < 6; ++i) {
        const auto n = saprel::dict_get_number(doc, &(*array)[i]);
        if (!n || !std::isfinite(*n)) return std::nullopt;
        v[i] = *n;
    }
    return Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
}

InkBox as_units(const Rect& glyph_space, const Matrix& matrix, double units_per_em) {
    const Rect r = content::transform_rect(matrix, glyph_space);
    return InkBox{r.x0 * units_per_em, r.y0 * units_per_em, r.x1 * units_per_em, r.y1 * units_per_em};
}

} // namespace

Type3Ink trace_type3_ink(const PdfDocument& doc, const Dictionary& font, double units_per_em) {
    Type3Ink out;
    const std::optional<Matrix> matrix = font_matrix(doc, font);
    // Renderers advance by the width through the matrix's first element, and along x only.
    if (!matrix || !(std::isnormal(static_cast<float>(matrix->a)) && matrix->a > 0) || matrix->b != 0.0) {
        out.matrix_unusable = true;
        return out;
    }
    const Dictionary* procedures = saprel::dict_get_dictionary(doc, font, "CharProcs");
    if (procedures == nullptr || procedures->size() > kMaxType3Procedures) return out;
    const Dictionary* resources = saprel::dict_get_dictionary(doc, font, "Resources");

    TraceBudget budget;
    std::unordered_map<std::string, ProcedureInk> traced;
    bool all_known = true;
    Rect all = Rect::empty();
    for (const auto& [name, value] : procedures->entries()) {
        const saprel::Stream* stream = saprel::dict_get_stream(doc, &value);
        // An entry that is not a stream draws nothing.
        const ProcedureInk ink = stream != nullptr ? trace_procedure(doc, *stream, resources, budget)
                                                   : ProcedureInk{Rect{}, false, std::nullopt};
        if (ink.box) all = content::rect_hull(all, *ink.box);
        all_known = all_known && ink.box.has_value();
        traced.emplace(std::string(name), ink);
    }
    if (all_known) out.bound = all.is_empty() ? InkBox{} : as_units(all, *matrix, units_per_em);

    // The procedure a code draws: the /Encoding's name for it; and where /Differences does not name one,
    // poppler takes StandardEncoding's name while MuPDF takes none, so that name counts too.
    const std::optional<EncodingNames> names = encoding_glyph_names(doc, font);
    if (!names) return out;
    const EncodingTable& standard = standard_encoding();
    for (std::uint32_t code = 0; code < 256; ++code) {
        Rect box = Rect::empty();
        bool known = true;
        bool white = true;
        std::optional<Rect> bar;
        const std::array<std::optional<std::string>, 2> candidates{
            (*names)[code],
            standard[code].empty() ? std::nullopt : std::optional<std::string>(standard[code])};
        for (const std::optional<std::string>& candidate : candidates) {
            if (!candidate) continue;
            const auto found = traced.find(*candidate);
            if (found == traced.end()) continue; // no procedure: nothing is drawn
            // A bar that either reader may draw is one a reader shows.
            if (!bar) bar = found->second.bar;
            if (!found->second.box) {
                known = false;
                continue;
            }
            box = content::rect_hull(box, *found->second.box);
            white = white && (found->second.white || found->second.box->is_empty());
        }
        if (bar) out.bars[code] = as_units(*bar, *matrix, units_per_em);
        if (!known) continue;
        out.by_code[code] = box.is_empty() ? InkBox{} : as_units(box, *matrix, units_per_em);
        if (white && !box.is_empty()) out.white_codes.insert(code);
    }
    return out;
}

} // namespace redaction_core::font
