#include "rewrite_paths.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "redaction_core/content/paint_operand.hpp"
#include "redaction_core/content/paint_path.hpp"
#include "redaction_core/content/path_cut.hpp"
#include "redaction_core/operator_table.hpp"

namespace redaction_core::content::rewrite_detail {

namespace {

using saprel::ContentOperation;

constexpr double kUnknownOutset = kUnknownStrokeOutset;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct PaintFlags {
    bool fill = false;
    bool stroke = false;
    bool close = false;
};

std::optional<PaintFlags> paint_flags(std::string_view op) {
    if (op == "f" || op == "F" || op == "f*") {
        return PaintFlags{true, false, false};
    }
    if (op == "S") {
        return PaintFlags{false, true, false};
    }
    if (op == "s") {
        return PaintFlags{false, true, true};
    }
    if (op == "B" || op == "B*") {
        return PaintFlags{true, true, false};
    }
    if (op == "b" || op == "b*") {
        return PaintFlags{true, true, true};
    }
    return std::nullopt;
}

bool is_text_show(std::string_view op) {
    return strict_lex::is_text_show_operator(op);
}

Point read_point(std::span<const saprel::PdfObject> operands, std::size_t first) {
    return Point{operand_as_f64(operands, first), operand_as_f64(operands, first + 1)};
}

class PathWalker {
public:
    PathWalker(std::span<const RegionRect> regions, const PaintResources* paint_context,
               const Matrix& initial_ctm,
               const std::unordered_map<std::uint64_t, std::uint64_t>& text_regions,
               const TextStateSnapshot& initial_state)
        : regions_(regions), paint_context_(paint_context), ctm_(initial_ctm),
          line_width_(initial_state.line_width), miter_limit_(initial_state.miter_limit),
          joins_without_spikes_(initial_state.joins_without_spikes), text_regions_(text_regions) {
        region_boxes_.reserve(regions.size());
        for (const RegionRect& r : regions) {
            region_boxes_.push_back(r.rect);
        }
        fill_regions_ = grow_regions(region_boxes_, kFillRegionMargin);
    }

    PathScan run(std::span<const ContentOperation> operations) {
        for (std::size_t i = 0; i < operations.size(); ++i) {
            step(i, operations[i]);
        }
        // A path still open at the end keeps its operations.
        reset();
        scan_.cut_limit_reached = budget_.exhausted;
        return std::move(scan_);
    }

private:
    struct SavedState {
        Matrix ctm;
        double line_width;
        double miter_limit;
        bool joins_without_spikes;
        std::optional<Rect> clip_bound;
    };

    void step(std::uint64_t index, const ContentOperation& op) {
        const std::string_view name = op.operator_;
        const std::span<const saprel::PdfObject> operands(op.operands);
        if (name == "re") {
            finish_subpath();
            note_first(index);
            current_ = Subpath{Subpath::Rectangle{operand_as_f64(operands, 0), operand_as_f64(operands, 1),
                                                  operand_as_f64(operands, 2), operand_as_f64(operands, 3)}};
        } else if (name == "m") {
            finish_subpath();
            note_first(index);
            current_ = Subpath{Subpath::Polyline{{read_point(operands, 0)}, false}};
        } else if (name == "l") {
            line_to(index, op);
        } else if (name == "c" || name == "v" || name == "y") {
            curve_to(index, op);
        } else if (name == "h") {
            if (current_) {
                if (auto* poly = std::get_if<Subpath::Polyline>(&current_->form)) {
                    poly->closed = true;
                } else if (auto* general = std::get_if<Subpath::General>(&current_->form)) {
                    general->operations.push_back(op);
                }
            }
        } else if (name == "W" || name == "W*") {
            clip_ = true;
        } else if (name == "n") {
            finish_subpath();
            narrow_clip();
            reset();
        } else if (const auto flags = paint_flags(name)) {
            paint(index, *flags);
        } else {
            if (is_text_show(name)) {
                scan_.text_stroke_outsets.insert_or_assign(index, glyph_outline_outset());
                scan_.text_stroke_half_widths.insert_or_assign(
                    index, line_width_ == 0.0 ? 0.0 : half_width_outset(matrix_max_scale(ctm_), 1.0));
            } else if (name == "sh") {
                shading(index, op);
            }
            const Matrix before = ctm_;
            graphics_state(op);
            if (first_) {
                carried_.push_back(op);
                carried_indexes_.push_back(index);
                transformed_ = transformed_ || !(ctm_ == before);
            }
        }
    }

    void graphics_state(const ContentOperation& op) {
        const std::string_view name = op.operator_;
        const std::span<const saprel::PdfObject> operands(op.operands);
        if (name == "cm") {
            const Matrix m{operand_as_f64(operands, 0), operand_as_f64(operands, 1),
                           operand_as_f64(operands, 2), operand_as_f64(operands, 3),
                           operand_as_f64(operands, 4), operand_as_f64(operands, 5)};
            ctm_ = matrix_concat(m, ctm_);
        } else if (name == "w") {
            line_width_ = operand_as_f64(operands, 0);
        } else if (name == "M") {
            miter_limit_ = operand_as_f64(operands, 0);
        } else if (name == "j") {
            const double join = operand_as_f64(operands, 0);
            joins_without_spikes_ = join == 1.0 || join == 2.0;
        } else if (name == "q") {
            stack_.push_back(SavedState{ctm_, line_width_, miter_limit_, joins_without_spikes_, clip_bound_});
        } else if (name == "Q") {
            if (!stack_.empty()) {
                ctm_ = stack_.back().ctm;
                line_width_ = stack_.back().line_width;
                miter_limit_ = stack_.back().miter_limit;
                joins_without_spikes_ = stack_.back().joins_without_spikes;
                clip_bound_ = stack_.back().clip_bound;
                stack_.pop_back();
            }
        } else if (name == "gs") {
            std::optional<ExtGStateSummary> summary;
            if (!operands.empty() && paint_context_ != nullptr) {
                if (const auto gs_name = operands[0].as_name()) {
                    summary = paint_context_->apply_ext_gstate(*gs_name);
                }
            }
            // A graphics-state dictionary may set /LJ, which is not read: miter joins are assumed.
            joins_without_spikes_ = false;
            if (!summary) {
                line_width_ = kInfinity;
                miter_limit_ = kInfinity;
            } else {
                if (summary->line_width) {
                    line_width_ = *summary->line_width;
                }
                if (summary->miter_limit) {
                    miter_limit_ = *summary->miter_limit;
                }
            }
        }
    }

    void line_to(std::uint64_t index, const ContentOperation& op) {
        note_first(index);
        const Point p = read_point(op.operands, 0);
        if (current_) {
            if (auto* poly = std::get_if<Subpath::Polyline>(&current_->form)) {
                poly->points.push_back(p);
                return;
            }
            if (auto* general = std::get_if<Subpath::General>(&current_->form)) {
                general->points.push_back(transform_point(ctm_, p));
                general->operations.push_back(op);
                return;
            }
        }
        finish_subpath();
        current_ = Subpath{Subpath::Polyline{{p}, false}};
    }

    void curve_to(std::uint64_t index, const ContentOperation& op) {
        note_first(index);
        Subpath::General general;
        if (current_) {
            if (auto* poly = std::get_if<Subpath::Polyline>(&current_->form)) {
                general.points.reserve(poly->points.size());
                for (std::size_t k = 0; k < poly->points.size(); ++k) {
                    const Point& p = poly->points[k];
                    general.points.push_back(transform_point(ctm_, p));
                    general.operations.push_back(
                        saprel::new_operation(k == 0 ? "m" : "l", real_operands({p.x, p.y})));
                }
                // A closed polyline keeps its closing edge: `h` returns to the start, where the curve
                // then begins, just as in the input.
                if (poly->closed) {
                    general.operations.push_back(saprel::new_operation("h", {}));
                }
            } else if (auto* rect = std::get_if<Subpath::Rectangle>(&current_->form)) {
                const Subpath as_rect{*rect};
                general.points = subpath_page_points(as_rect, ctm_);
                general.operations.push_back(saprel::new_operation(
                    "re", real_operands({rect->x, rect->y, rect->width, rect->height})));
            } else {
                general = std::move(std::get<Subpath::General>(current_->form));
            }
        }
        const std::size_t pairs = op.operands.size() / 2;
        for (std::size_t k = 0; k < pairs; ++k) {
            general.points.push_back(transform_point(ctm_, read_point(op.operands, 2 * k)));
        }
        general.operations.push_back(op);
        current_ = Subpath{std::move(general)};
    }

    void note_first(std::uint64_t index) {
        if (!first_) {
            first_ = index;
        }
    }

    void finish_subpath() {
        if (current_) {
            finished_.push_back(std::move(*current_));
            current_.reset();
        }
    }

    void reset() {
        current_.reset();
        finished_.clear();
        carried_.clear();
        carried_indexes_.clear();
        first_.reset();
        clip_ = false;
        transformed_ = false;
    }

    // How far a stroked path reaches past its points: half the line width by the miter limit, scaled by the
    // root of the sum of the CTM's squared entries (at least its largest stretch, and room for a
    // projecting cap's corner).
    double outset(const PaintFlags& flags) const {
        if (!flags.stroke || line_width_ == 0.0) {
            return 0.0;
        }
        const double norm = std::sqrt(ctm_.a * ctm_.a + ctm_.b * ctm_.b + ctm_.c * ctm_.c + ctm_.d * ctm_.d);
        const double miter = std::isnan(miter_limit_) ? 1.0 : std::max(miter_limit_, 1.0);
        return half_width_outset(norm, miter);
    }

    // How far a stroked glyph outline reaches past the glyph: outlines are closed, so no cap reaches out,
    // and only a miter join spikes past half the line width (by up to the miter limit); the CTM stretches
    // that by at most its largest singular value.
    double glyph_outline_outset() const {
        if (line_width_ == 0.0) {
            return 0.0;
        }
        const double miter = std::isnan(miter_limit_) ? 1.0 : std::max(miter_limit_, 1.0);
        return half_width_outset(matrix_max_scale(ctm_), joins_without_spikes_ ? 1.0 : miter);
    }

    // Half the line width times `factor`, scaled by `stretch`.
    double half_width_outset(double stretch, double factor) const {
        const double scale = std::isnan(stretch) ? stretch : std::max(stretch, 1e-9);
        const double o = scale * std::fabs(line_width_) * 0.5 * factor;
        return std::isfinite(o) ? o : kUnknownOutset;
    }

    // The first region that the painted path's box, widened by the outset, meets; none when the path has
    // no points or meets no region.
    std::optional<std::uint64_t> path_region(double o) const {
        std::vector<Point> points;
        for (const Subpath& subpath : finished_) {
            std::vector<Point> page = subpath_page_points(subpath, ctm_);
            points.insert(points.end(), page.begin(), page.end());
        }
        if (points.empty()) {
            return std::nullopt;
        }
        const Rect box = hull_of_points(points);
        return first_region_met(Rect{box.x0 - o, box.y0 - o, box.x1 + o, box.y1 + o}, regions_);
    }

    // A shading paints everything the clips in force let through. One that may reach a region is drawn
    // again clipped to each piece of that bound outside the regions; where the bound is not known, the
    // CTM is not axis-aligned or a path is being built, it is kept and listed.
    void shading(std::uint64_t index, const ContentOperation& op) {
        if (clip_bound_ && clip_bound_->is_empty()) {
            return;
        }
        const Rect box = clip_bound_.value_or(Rect{-kInfinity, -kInfinity, kInfinity, kInfinity});
        const auto region = first_region_met(box, regions_);
        if (!region) {
            return;
        }
        PathReplacement replacement;
        replacement.paint_index = index;
        if (first_ || !cut_shading(box, op, ctm_, fill_regions_, replacement.operations, budget_)) {
            scan_.shadings.push_back(KeptOperation{index, KeptReason::ShadingPaint, region});
            return;
        }
        scan_.replacements.insert_or_assign(index, std::move(replacement));
    }

    // The path just ended is a clip (W or W* before its painting operator): narrow the bound of what may
    // still be painted. A path built under more than one CTM is not placed, so it narrows nothing.
    void narrow_clip() {
        if (!clip_ || transformed_) {
            return;
        }
        std::vector<Point> points;
        for (const Subpath& subpath : finished_) {
            std::vector<Point> page = subpath_page_points(subpath, ctm_);
            points.insert(points.end(), page.begin(), page.end());
        }
        narrow_clip_bound(clip_bound_, points);
    }

    void paint(std::uint64_t index, const PaintFlags& flags) {
        finish_subpath();
        narrow_clip();
        if (!first_ || clip_) {
            if (first_) {
                if (const auto region = path_region(outset(flags))) {
                    scan_.kept.push_back(KeptOperation{index, KeptReason::ClippedPath, region});
                }
            }
            reset();
            return;
        }
        if (transformed_) {
            // Points added under different transformations: where renderers paint this path is not
            // modelled, so it is written out unchanged and listed.
            if (!regions_.empty()) {
                scan_.kept.push_back(KeptOperation{index, KeptReason::TransformedInsidePath, std::nullopt});
            }
            reset();
            return;
        }
        const double o = outset(flags);
        const auto region = path_region(o);
        if (!region) {
            reset();
            return;
        }
        report_inside(*region);
        PathReplacement replacement;
        replacement.paint_index = index;
        replacement.operations = std::move(carried_);
        if (flags.fill) {
            cut_fill(finished_, ctm_, fill_regions_, replacement.operations, budget_);
        }
        if (flags.stroke) {
            const std::vector<Rect> stroke_regions = grow_regions(region_boxes_, o + kStrokeRegionMargin);
            cut_stroke(finished_, ctm_, o, region_boxes_, stroke_regions, flags.close, replacement.operations,
                       budget_);
        }
        scan_.replacements.insert_or_assign(*first_, std::move(replacement));
        reset();
    }

    // Operations copied ahead of a replacement that the text, inline-image and drop rules do not reach.
    void report_inside(std::uint64_t path_region_index) {
        for (std::size_t k = 0; k < carried_.size(); ++k) {
            const std::uint64_t at = carried_indexes_[k];
            const std::string_view name = carried_[k].operator_;
            if (name == "BI" || name == "Do") {
                scan_.kept.push_back(KeptOperation{at, KeptReason::InsideReplacedPath, path_region_index});
            } else if (is_text_show(name)) {
                if (const auto it = text_regions_.find(at); it != text_regions_.end()) {
                    scan_.kept.push_back(KeptOperation{at, KeptReason::InsideReplacedPath, it->second});
                }
            }
        }
    }

private:
    std::span<const RegionRect> regions_;
    std::vector<Rect> region_boxes_;
    std::vector<Rect> fill_regions_;
    const PaintResources* paint_context_;
    Matrix ctm_;
    double line_width_ = 1.0;
    double miter_limit_ = 10.0;
    bool joins_without_spikes_ = false; // the line join is round or bevel
    std::vector<SavedState> stack_;
    // Holds everything the clips in force let paint; none while nothing is known to clip.
    std::optional<Rect> clip_bound_;
    const std::unordered_map<std::uint64_t, std::uint64_t>& text_regions_;

    std::optional<Subpath> current_;
    std::vector<Subpath> finished_;
    std::optional<std::uint64_t> first_;
    bool clip_ = false;
    // The CTM changed between the path's first construction operation and its painting operator.
    bool transformed_ = false;
    std::vector<ContentOperation> carried_;
    std::vector<std::uint64_t> carried_indexes_;

    CutBudget budget_;
    PathScan scan_;
};

} // namespace

std::optional<std::uint64_t> first_region_met(const Rect& box, std::span<const RegionRect> regions) {
    for (const RegionRect& region : regions) {
        if (rects_intersect(box, region.rect)) {
            return region.index;
        }
    }
    return std::nullopt;
}

std::optional<std::uint64_t> first_region_met(const ShownGlyph& glyph, double outset,
                                              std::span<const RegionRect> regions) {
    for (const RegionRect& region : regions) {
        if (glyph_meets(glyph, grown_by(region.rect, kEdgeContact), outset)) {
            return region.index;
        }
    }
    return std::nullopt;
}

PathScan scan_paths(std::span<const ContentOperation> operations, std::span<const RegionRect> regions,
                    const PaintResources* paint_context, const Matrix& initial_ctm,
                    const std::unordered_map<std::uint64_t, std::uint64_t>& text_regions,
                    const TextStateSnapshot& initial_state) {
    PathWalker walker(regions, paint_context, initial_ctm, text_regions, initial_state);
    return walker.run(operations);
}

} // namespace redaction_core::content::rewrite_detail
