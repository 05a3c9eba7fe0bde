#include "redaction_core/content/rewrite.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "redaction_core/content/glyph_layout.hpp"
#include "redaction_core/content/path_cut.hpp"
#include "redaction_core/text_show_check.hpp"
#include "rewrite_paths.hpp"

namespace redaction_core::content {

namespace {

using saprel::ContentOperation;
using saprel::PdfObject;

constexpr double kAdjustmentEpsilon = 1e-6;

bool box_meets(const Rect& g, const Rect& r) {
    return g.x0 <= r.x1 && r.x0 <= g.x1 && g.y0 <= r.y1 && r.y0 <= g.y1;
}

bool glyph_flips(const Rect& box, double slack, std::span<const RegionRect> regions) {
    const Rect left{box.x0 - slack, box.y0, box.x1 - slack, box.y1};
    const Rect right{box.x0 + slack, box.y0, box.x1 + slack, box.y1};
    for (const RegionRect& region : regions) {
        const bool base = box_meets(box, region.rect);
        if (box_meets(left, region.rect) != base || box_meets(right, region.rect) != base) {
            return true;
        }
    }
    return false;
}

// The glyphs of one text show rewritten as a TJ array, with the glyphs under a region taken out.
struct ShowRewrite {
    saprel::Array array;
    std::vector<RemovedGlyph> removed;
    bool changed = false;
};

ShowRewrite rewrite_show(const TextShow& show, std::span<const RegionRect> regions) {
    ShowRewrite out;
    std::string pending;
    double accumulator = 0.0;
    const double divisor = show.font_size * show.horizontal_scale;
    const bool scale_usable = std::fabs(show.font_size) > kAdjustmentEpsilon &&
                              std::fabs(show.horizontal_scale) > kAdjustmentEpsilon;
    auto flush_pending = [&] {
        if (!pending.empty()) {
            out.array.push_back(PdfObject::string(pending, saprel::StringFormat::Literal));
            pending.clear();
        }
    };
    auto write_adjustment = [&] {
        if (std::fabs(accumulator) > kAdjustmentEpsilon && scale_usable) {
            out.array.push_back(PdfObject::real(static_cast<float>(accumulator * -1000.0 / divisor)));
        }
    };
    for (const Glyph& glyph : show.glyphs) {
        if (const auto gap = glyph.gap()) {
            flush_pending();
            accumulator += *gap;
            continue;
        }
        const ShownGlyph& shown = *glyph.shown();
        if (const auto region = rewrite_detail::first_region_met(shown.bbox, regions)) {
            flush_pending();
            accumulator += shown.advance;
            out.removed.push_back(RemovedGlyph{shown.code, glyph_text(shown), std::nullopt, show.op_index,
                                               shown.bbox, *region});
            out.changed = true;
            continue;
        }
        write_adjustment();
        pending += shown.code;
        accumulator = 0.0;
    }
    if (out.changed) {
        flush_pending();
        write_adjustment();
    }
    return out;
}

std::vector<ContentOperation> show_replacement(const ContentOperation& input, saprel::Array array) {
    std::vector<ContentOperation> ops;
    const std::string_view op = input.operator_;
    if (op == "'") {
        ops.push_back(saprel::new_operation("T*", {}));
    } else if (op == "\"") {
        auto operand_or_zero = [&](std::size_t k) {
            return k < input.operands.size() ? input.operands[k] : PdfObject::real(0.0f);
        };
        ops.push_back(saprel::new_operation("Tw", {operand_or_zero(0)}));
        ops.push_back(saprel::new_operation("Tc", {operand_or_zero(1)}));
        ops.push_back(saprel::new_operation("T*", {}));
    }
    saprel::Array operands;
    operands.push_back(PdfObject(std::move(array)));
    ops.push_back(saprel::new_operation("TJ", std::move(operands)));
    return ops;
}

void append_black_box(std::vector<ContentOperation>& out, const Rect& r) {
    out.push_back(saprel::new_operation("q", {}));
    out.push_back(saprel::new_operation("g", real_operands({0.0})));
    out.push_back(saprel::new_operation("re", real_operands({r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0})));
    out.push_back(saprel::new_operation("f", {}));
    out.push_back(saprel::new_operation("Q", {}));
}

} // namespace

std::string_view kept_reason_name(KeptReason reason) {
    switch (reason) {
    case KeptReason::IllFormedTextShow:
        return "ill-formed text show";
    case KeptReason::ClippedPath:
        return "clipped path";
    case KeptReason::InsideReplacedPath:
        return "inside replaced path";
    case KeptReason::UnexaminedTextShow:
        return "unexamined text show";
    case KeptReason::VerticalTextShow:
        return "vertical text show";
    case KeptReason::StrokedTextShow:
        return "stroked text show";
    case KeptReason::Type3TextShow:
        return "type 3 text show";
    }
    return "unknown";
}

RewriteOutput rewrite_content(std::vector<ContentOperation> operations, const detect::FontMap& fonts,
                              std::span<const RegionRect> regions, bool draw_boxes,
                              const DroppedOperations& dropped_operations,
                              const XObjectRetargets& xobject_retargets, const PaintResources* paint_context,
                              const Matrix& initial_ctm, const TextStateSnapshot& initial_state) {
    RewriteOutput result;
    std::vector<KeptOperation> kept;

    // Step 1: text shows.
    std::unordered_map<std::uint64_t, std::vector<ContentOperation>> text_replacements;
    // Every text show (well formed or not) whose glyphs meet a region -> the first such region.
    std::unordered_map<std::uint64_t, std::uint64_t> text_regions;
    {
        detect::TextWalk walk = detect::walk_text_operations(operations, fonts, initial_ctm, initial_state);
        if (walk.incomplete) {
            // The walk stopped at its glyph limit: no show from its stopping point on was laid out.
            const std::uint64_t walked_through = walk.shows.empty() ? 0 : walk.shows.back().op_index + 1;
            for (std::uint64_t i = walked_through; i < operations.size(); ++i) {
                const std::string_view op = operations[i].operator_;
                if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") {
                    kept.push_back(KeptOperation{i, KeptReason::UnexaminedTextShow, std::nullopt});
                }
            }
        }
        for (const TextShow& show : walk.shows) {
            if (show.op_index >= operations.size()) {
                continue;
            }
            const ContentOperation& op = operations[show.op_index];
            if (show.vertical) {
                if (!regions.empty()) {
                    kept.push_back(KeptOperation{show.op_index, KeptReason::VerticalTextShow, std::nullopt});
                }
                continue;
            }
            std::optional<std::uint64_t> show_region;
            for (const Glyph& glyph : show.glyphs) {
                if (const ShownGlyph* shown = glyph.shown()) {
                    show_region = rewrite_detail::first_region_met(shown->bbox, regions);
                    if (show_region) {
                        break;
                    }
                }
            }
            if (show_region) {
                text_regions.insert_or_assign(show.op_index, *show_region);
            }
            // Ink that may reach past the glyph boxes: a stroked outline, or a Type 3 glyph procedure.
            const bool unbounded_ink = show.stroked || show.type3;
            const KeptReason ink_reason = show.stroked ? KeptReason::StrokedTextShow : KeptReason::Type3TextShow;
            if (!strict_lex::is_well_formed_text_show(op.operator_, op.operands)) {
                // Passed through untouched: listed when it shows anything under a region.
                if (show_region) {
                    kept.push_back(KeptOperation{show.op_index, KeptReason::IllFormedTextShow, show_region});
                } else if (unbounded_ink && !regions.empty()) {
                    kept.push_back(KeptOperation{show.op_index, ink_reason, std::nullopt});
                }
                continue;
            }
            if (unbounded_ink && !regions.empty()) {
                // How far the ink reaches past the boxes is unknown: listed whatever the boxes meet, and
                // still rewritten below.
                kept.push_back(KeptOperation{show.op_index, ink_reason, show_region});
            }
            for (const Glyph& glyph : show.glyphs) {
                const ShownGlyph* shown = glyph.shown();
                if (shown == nullptr) {
                    continue;
                }
                const double slack = shown->position_slack;
                if ((slack > 0.0 || std::isnan(slack)) && glyph_flips(shown->bbox, slack, regions)) {
                    ++result.slack_flips;
                }
            }
            if (show.glyphs.empty() || !show_region) {
                continue;
            }
            ShowRewrite rewritten = rewrite_show(show, regions);
            if (!rewritten.changed) {
                continue;
            }
            text_replacements.insert_or_assign(show.op_index,
                                               show_replacement(op, std::move(rewritten.array)));
            result.removed_glyphs.insert(result.removed_glyphs.end(),
                                         std::make_move_iterator(rewritten.removed.begin()),
                                         std::make_move_iterator(rewritten.removed.end()));
        }
    }

    // Step 2: paths.
    rewrite_detail::PathScan paths =
        rewrite_detail::scan_paths(operations, regions, paint_context, initial_ctm, text_regions);
    kept.insert(kept.end(), paths.kept.begin(), paths.kept.end());
    result.cut_limit_reached = paths.cut_limit_reached;

    // Step 3: the changed flag.
    const bool has_inline_image =
        std::any_of(operations.begin(), operations.end(),
                    [](const ContentOperation& op) { return op.operator_ == "BI"; });
    result.changed = !text_replacements.empty() || !paths.replacements.empty() ||
                     !dropped_operations.empty() || !xobject_retargets.empty() || has_inline_image;

    // Step 4: output.
    std::vector<ContentOperation>& out = result.operations;
    out.reserve(operations.size() + 5 * regions.size() + 2);
    const bool boxes = draw_boxes && !regions.empty();
    if (boxes) {
        out.push_back(saprel::new_operation("q", {}));
    }
    // While a path replacement is being written, the input operations through its painting operator.
    bool skipping = false;
    std::uint64_t skip_through = 0;
    for (std::size_t i = 0; i < operations.size(); ++i) {
        if (skipping && i <= skip_through) {
            continue;
        }
        skipping = false;
        if (auto path = paths.replacements.find(i); path != paths.replacements.end()) {
            std::vector<ContentOperation>& ops = path->second.operations;
            out.insert(out.end(), std::make_move_iterator(ops.begin()), std::make_move_iterator(ops.end()));
            skipping = true;
            skip_through = path->second.paint_index;
            paths.replacements.erase(path);
            continue;
        }
        if (auto text = text_replacements.find(i); text != text_replacements.end()) {
            std::vector<ContentOperation>& ops = text->second;
            out.insert(out.end(), std::make_move_iterator(ops.begin()), std::make_move_iterator(ops.end()));
            text_replacements.erase(text);
            continue;
        }
        if (dropped_operations.contains(i)) {
            continue;
        }
        ContentOperation& op = operations[i];
        if (op.operator_ == "BI") {
            continue;
        }
        if (auto target = xobject_retargets.find(i); target != xobject_retargets.end()) {
            op.operands.clear();
            op.operands.push_back(PdfObject::name(target->second));
        }
        out.push_back(std::move(op));
    }
    if (boxes) {
        out.push_back(saprel::new_operation("Q", {}));
        for (const RegionRect& region : regions) {
            append_black_box(out, region.rect);
        }
    }

    // One entry per kept operation, in operation order (the first reason found wins).
    std::stable_sort(kept.begin(), kept.end(), [](const KeptOperation& a, const KeptOperation& b) {
        return a.operation_index < b.operation_index;
    });
    kept.erase(std::unique(kept.begin(), kept.end(),
                           [](const KeptOperation& a, const KeptOperation& b) {
                               return a.operation_index == b.operation_index;
                           }),
               kept.end());
    result.kept_under_region = std::move(kept);
    return result;
}

} // namespace redaction_core::content
