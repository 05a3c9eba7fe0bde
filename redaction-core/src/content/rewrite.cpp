#include "redaction_core/content/rewrite.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>

#include "redaction_core/content/ext_gstate_font.hpp"
#include "redaction_core/content/glyph_layout.hpp"
#include "redaction_core/content/paint_operand.hpp"
#include "redaction_core/content/path_cut.hpp"
#include "redaction_core/detect/form_cache.hpp"
#include "redaction_core/detect/form_text.hpp"
#include "redaction_core/detect/page_fonts.hpp"
#include "redaction_core/detect/paint_resource_context.hpp"
#include "redaction_core/operator_table.hpp"
#include "redaction_core/text_show_check.hpp"
#include "removed_runs.hpp"
#include "rewrite_paths.hpp"
#include "saprel/content.hpp"
#include "saprel/decode_bounded.hpp"

namespace redaction_core::content {

namespace {

using saprel::ContentOperation;
using saprel::PdfObject;

bool glyph_flips(const Rect& box, double slack, std::span<const RegionRect> regions) {
    const Rect left{box.x0 - slack, box.y0, box.x1 - slack, box.y1};
    const Rect right{box.x0 + slack, box.y0, box.x1 + slack, box.y1};
    for (const RegionRect& region : regions) {
        const bool base = rects_intersect(box, region.rect);
        if (rects_intersect(left, region.rect) != base || rects_intersect(right, region.rect) != base) {
            return true;
        }
    }
    return false;
}

// The glyphs of one text show, with the glyphs under a region taken out.
struct ShowRewrite {
    rewrite_detail::RewrittenShow show;
    std::vector<RemovedGlyph> removed;
    bool changed = false;
    // Some removed advance could not be written back as a TJ number (size or scale 0, or a number that
    // is not finite): the remaining glyphs would move.
    bool unrespaceable = false;
};

// A glyph's removal box grown by the outset of a stroked outline (0 for a show that only fills).
ShowRewrite rewrite_show(const TextShow& show, std::span<const RegionRect> regions, double outset) {
    ShowRewrite out;
    rewrite_detail::RewrittenShow& kept = out.show;
    kept.vertical = show.vertical;
    kept.font_size = show.font_size;
    kept.horizontal_scale = show.horizontal_scale;
    std::string pending;
    double accumulator = 0.0;
    bool removed_since_kept = false;
    auto flush_pending = [&] {
        if (!pending.empty()) {
            kept.middle.push_back(PdfObject::string(pending, saprel::StringFormat::Literal));
            pending.clear();
        }
    };
    // A TJ number moves the pen by Tfs x Th thousandths along the line, or by Tfs thousandths down the
    // page in vertical writing.
    auto number = [&](double advance) {
        const rewrite_detail::Adjustment a =
            rewrite_detail::adjustment_number(advance, show.vertical, show.font_size, show.horizontal_scale);
        out.unrespaceable = out.unrespaceable || !a.writable;
        return a.number;
    };
    for (const Glyph& glyph : show.glyphs) {
        if (const auto gap = glyph.gap()) {
            flush_pending();
            accumulator += *gap;
            continue;
        }
        const ShownGlyph& shown = *glyph.shown();
        if (const auto region = rewrite_detail::first_region_met(shown, std::max(outset, 0.0), regions)) {
            flush_pending();
            accumulator += shown.advance;
            removed_since_kept = true;
            out.removed.push_back(RemovedGlyph{shown.code, glyph_text(shown), std::nullopt, show.op_index,
                                               shown.bbox, *region});
            out.changed = true;
            continue;
        }
        if (!kept.keeps_glyph) {
            kept.lead = accumulator;
            kept.lead_removed = removed_since_kept;
            number(accumulator);
        } else if (const auto n = number(accumulator)) {
            kept.middle.push_back(PdfObject::real(*n));
        }
        pending += shown.code;
        kept.keeps_glyph = true;
        accumulator = 0.0;
        removed_since_kept = false;
    }
    if (out.changed) {
        flush_pending();
        if (kept.keeps_glyph) {
            kept.trail = accumulator;
            kept.trail_removed = removed_since_kept;
        } else {
            kept.lead = accumulator;
            kept.lead_removed = true;
        }
        number(accumulator);
    }
    return out;
}

// Whether an operator shows text or places it.
bool is_text_operator(std::string_view name) {
    return name == "BT" || name == "ET" || name == "Td" || name == "TD" || name == "Tm" || name == "T*" ||
           name == "TL" || strict_lex::is_text_show_operator(name);
}

// The inline images the output keeps: those whose unit square under the CTM meets no region, that no
// operation with ill-formed operands comes before (the CTM could then be read otherwise) and that the
// content encoder writes back as they were read. Dropped operations are not kept.
std::unordered_set<std::uint64_t> kept_inline_images(std::span<const ContentOperation> operations,
                                                     std::span<const RegionRect> regions,
                                                     const DroppedOperations& dropped,
                                                     const Matrix& initial_ctm) {
    std::unordered_set<std::uint64_t> kept;
    const std::vector<Rect> boxes = detect::inline_image_boxes(operations, initial_ctm);
    std::size_t image = 0;
    bool ill_formed = false;
    for (std::size_t i = 0; i < operations.size(); ++i) {
        const ContentOperation& op = operations[i];
        if (op.operator_ == "BI" && image < boxes.size()) {
            const Rect& box = boxes[image++];
            if (!ill_formed && !dropped.contains(i) && !rewrite_detail::first_region_met(box, regions) &&
                saprel::check_inline_image(op)) {
                kept.insert(i);
            }
        }
        ill_formed = ill_formed || strict_lex::has_ill_formed_operands(op.operator_, op.operands);
    }
    return kept;
}

// Marks whose place renderers may see differently from this reader, listed while there are regions: every
// mark at or after the first operation with ill-formed operands or a resource that only an ancestor holds,
// every text show after a graphics-state dictionary that selects a font the walk could not apply (not in
// `gs_fonts`; without resources, after any `gs`). Shadings are listed by the path pass, which knows the clips.
// Inline images (removed, or kept only away from every region before any ill-formed operands) and
// operations the caller drops are never listed.
void list_uncertain_marks(std::span<const ContentOperation> operations, const PaintResources* resources,
                          const detect::ExtGStateFonts& gs_fonts, const DroppedOperations& dropped,
                          std::vector<KeptOperation>& kept) {
    bool ill_formed = false;
    bool uncertain_resource = false;
    bool uncertain_font = false;
    for (std::size_t i = 0; i < operations.size(); ++i) {
        const ContentOperation& op = operations[i];
        const std::string_view name = op.operator_;
        ill_formed = ill_formed || strict_lex::has_ill_formed_operands(name, op.operands);
        const std::optional<std::string_view> resource =
            !op.operands.empty() ? op.operands.front().as_name() : std::nullopt;
        if (resources != nullptr && resource && (name == "gs" || name == "Tf")) {
            const std::string_view category = name == "gs" ? "ExtGState" : "Font";
            uncertain_resource =
                uncertain_resource || found_only_in_ancestor(*resources, category, *resource);
            if (name == "gs") {
                const std::optional<ExtGStateSummary> summary = resources->apply_ext_gstate(*resource);
                uncertain_font = uncertain_font ||
                                 (summary && summary->sets_font && !gs_fonts.contains(std::string(*resource)));
            }
        }
        // Without resources nothing tells whether a graphics-state dictionary selects a font.
        uncertain_font = uncertain_font || (resources == nullptr && name == "gs");
        if (name == "BI" || dropped.contains(i)) {
            continue;
        }
        if (!strict_lex::is_marking_operator(name)) {
            continue;
        }
        if (ill_formed) {
            kept.push_back(KeptOperation{i, KeptReason::AfterIllFormedOperands, std::nullopt});
        } else if (uncertain_resource || (uncertain_font && strict_lex::is_text_show_operator(name))) {
            kept.push_back(KeptOperation{i, KeptReason::AfterUncertainResource, std::nullopt});
        }
    }
}

// How far the ink of a show's glyphs reaches past their removal boxes: 0 for a show that only fills; for a
// stroked show the outset of its outline at the show; none when the line width there is not known.
std::optional<double> show_outset(const TextShow& show,
                                  const std::unordered_map<std::uint64_t, double>& outsets) {
    if (!show.stroked) {
        return 0.0;
    }
    const auto found = outsets.find(show.op_index);
    if (found == outsets.end() || !(found->second < rewrite_detail::kUnknownStrokeOutset)) {
        return std::nullopt;
    }
    return std::max(found->second, 0.0);
}

// Whether some glyph of the show, its box grown by `outset`, meets a region.
bool show_meets_region(const TextShow& show, double outset, std::span<const RegionRect> regions) {
    for (const Glyph& glyph : show.glyphs) {
        if (const ShownGlyph* shown = glyph.shown()) {
            if (rewrite_detail::first_region_met(*shown, outset, regions)) {
                return true;
            }
        }
    }
    return false;
}

// The ET operations of text objects in a clipping render mode (Tr 4 to 7) whose shows all lose every glyph.
// A render mode that is not a whole number from 0 to 7 counts as clipping.
std::unordered_set<std::uint64_t> emptied_clip_objects(std::span<const ContentOperation> operations,
                                                       const std::unordered_set<std::uint64_t>& emptied) {
    std::unordered_set<std::uint64_t> out;
    if (emptied.empty()) {
        return out;
    }
    bool clip_mode = false;
    std::vector<bool> saved;
    bool in_text = false;
    bool clipping = false;
    bool shows = false;
    bool all_emptied = true;
    for (std::size_t i = 0; i < operations.size(); ++i) {
        const ContentOperation& op = operations[i];
        const std::string_view name = op.operator_;
        if (name == "q") {
            saved.push_back(clip_mode);
        } else if (name == "Q") {
            if (!saved.empty()) {
                clip_mode = saved.back();
                saved.pop_back();
            }
        } else if (name == "Tr") {
            const double mode =
                op.operands.empty() ? 0.0 : operand_as_f64(op.operands, op.operands.size() - 1);
            clip_mode = !(std::isfinite(mode) && std::trunc(mode) >= 0.0 && std::trunc(mode) <= 3.0);
        } else if (name == "BT") {
            in_text = true;
            clipping = false;
            shows = false;
            all_emptied = true;
        } else if (name == "ET") {
            if (in_text && clipping && shows && all_emptied) {
                out.insert(i);
            }
            in_text = false;
        } else if (in_text && strict_lex::is_text_show_operator(name)) {
            clipping = clipping || clip_mode;
            shows = true;
            all_emptied = all_emptied && emptied.contains(i);
        }
    }
    return out;
}

// Most operations the proofs of all forms placed by one content stream may read, and how deep forms nest
// in them.
constexpr std::uint64_t kMaxTracedFormOperations = 1000000;
constexpr std::uint32_t kMaxTracedFormDepth = 4;

// The budget and the chain of forms being traced (a form that draws itself is never proven clear).
struct FormTrace {
    std::uint64_t operations_left = kMaxTracedFormOperations;
    std::uint32_t depth = 0;
    std::vector<saprel::ObjectId> chain;
    detect::FormCache cache; // the decode budget of every form read by one rewrite
};

RewriteOutput rewrite_stream(std::vector<ContentOperation> operations, const detect::FontMap& fonts,
                             std::span<const RegionRect> regions, bool draw_boxes,
                             const DroppedOperations& dropped_operations, const XObjectRetargets& xobject_retargets,
                             const PaintResources* paint_context, const Matrix& initial_ctm,
                             const TextStateSnapshot& initial_state, FormTrace& trace);

// The raw entry of a named XObject as renderers find it: in the first resource level that holds the name.
const PdfObject* xobject_entry(const PaintResources& resources, std::string_view name) {
    const saprel::PdfDocument& doc = resources.document();
    for (const saprel::Dictionary& level : resources.resource_levels()) {
        const PdfObject* category = level.find("XObject");
        const PdfObject* resolved = category != nullptr ? saprel::resolve_reference(doc, *category) : nullptr;
        const saprel::Dictionary* map = resolved != nullptr ? resolved->as_dictionary() : nullptr;
        if (const PdfObject* entry = map != nullptr ? map->find(name) : nullptr) {
            return entry;
        }
    }
    return nullptr;
}

// What a Do that is neither dropped nor retargeted draws, as far as the regions go.
struct PlacedXObject {
    bool form = false;       // the XObject is a form (or may be one)
    bool meets = false;      // its extent may meet a region
    bool proven = false;     // a form whose content is proven to draw nothing inside any region
    std::optional<Rect> extent; // page-space extent, when known
};

// A form placed by a Do: its extent is its /BBox through its /Matrix and the CTM (renderers clip to it).
// When that extent meets a region (or is unknown), its content is rewritten in place with the same
// regions, and the form counts as proven clear only when nothing would change and nothing would be kept.
// Without resources the kind of the XObject is unknown: its extent is unknown.
PlacedXObject examine_placement(const PaintResources* resources, const detect::FontMap& fonts,
                                const detect::XObjectPlacement& placement, const TextStateSnapshot& state,
                                std::span<const RegionRect> regions, FormTrace& trace) {
    PlacedXObject out;
    if (resources == nullptr) {
        out.form = true;
        out.meets = !regions.empty();
        return out;
    }
    const saprel::PdfDocument& doc = resources->document();
    const PdfObject* entry = xobject_entry(*resources, placement.name);
    const PdfObject* found = entry != nullptr ? saprel::resolve_reference(doc, *entry) : nullptr;
    const saprel::Stream* stream = found != nullptr ? found->as_stream() : nullptr;
    const PdfObject* subtype = stream != nullptr ? stream->dict.find("Subtype") : nullptr;
    const PdfObject* subtype_value = subtype != nullptr ? saprel::resolve_reference(doc, *subtype) : nullptr;
    const auto subtype_name = subtype_value != nullptr ? subtype_value->as_name() : std::nullopt;
    if (stream == nullptr || subtype_name != std::optional<std::string_view>("Form")) {
        // An image (or nothing renderers draw): its unit square under the CTM.
        out.extent = placement.bbox;
        out.meets = rewrite_detail::first_region_met(placement.bbox, regions).has_value();
        return out;
    }
    out.form = true;
    const detect::SharedParsedForm parsed = detect::parse_form_xobject(doc, *stream, trace.cache);
    const Matrix form_ctm =
        parsed != nullptr ? matrix_concat(parsed->matrix, placement.ctm) : placement.ctm;
    if (parsed != nullptr && parsed->bbox_present) {
        out.extent = transform_rect(form_ctm, parsed->bbox);
        out.meets = rewrite_detail::first_region_met(*out.extent, regions).has_value();
    } else {
        out.meets = !regions.empty();
    }
    if (!out.meets) {
        return out;
    }
    const auto id = entry->as_reference();
    if (parsed == nullptr || !parsed->strict_ok || parsed->cut_at_limit || parsed->operations == nullptr ||
        trace.depth >= kMaxTracedFormDepth || parsed->operations->size() > trace.operations_left ||
        found_only_in_ancestor(*resources, "XObject", placement.name) ||
        (id && std::find(trace.chain.begin(), trace.chain.end(), *id) != trace.chain.end())) {
        return out;
    }
    trace.operations_left -= parsed->operations->size();
    // The form's own /Resources replace the caller's as a whole; without them it uses the caller's.
    const PdfObject* own = stream->dict.find("Resources");
    const PdfObject* own_resolved = own != nullptr ? saprel::resolve_reference(doc, *own) : nullptr;
    const saprel::Dictionary* own_dict = own_resolved != nullptr ? own_resolved->as_dictionary() : nullptr;
    if (own != nullptr && own_dict == nullptr) {
        return out;
    }
    std::optional<detect::PaintResourceContext> own_context;
    detect::LoadedFonts own_fonts;
    if (own_dict != nullptr) {
        own_context.emplace(doc, std::vector<saprel::Dictionary>{*own_dict}, std::make_shared<detect::FormCache>(),
                            detect::PaintResourceContext::Kind::Form, resources->page_id(), false, true);
        own_fonts = detect::load_resource_fonts(doc, *own_dict);
        if (own_fonts.unresolved) {
            return out;
        }
    }
    const PaintResources* child = own_context ? &*own_context : resources;
    ++trace.depth;
    if (id) {
        trace.chain.push_back(*id);
    }
    const RewriteOutput traced = rewrite_stream(*parsed->operations, own_context ? own_fonts.fonts : fonts,
                                                regions, false, {}, {}, child, form_ctm, state, trace);
    if (id) {
        trace.chain.pop_back();
    }
    --trace.depth;
    out.proven = !traced.changed && traced.kept_under_region.empty();
    return out;
}

// A Real that can be written: infinities become the largest float of their sign, NaN becomes 0. Walks
// nested operands without recursion.
void make_finite(PdfObject& operand) {
    std::vector<PdfObject*> pending{&operand};
    while (!pending.empty()) {
        PdfObject* current = pending.back();
        pending.pop_back();
        if (const auto r = current->as_real(); r && !std::isfinite(*r)) {
            constexpr float kMax = std::numeric_limits<float>::max();
            *current = PdfObject::real(std::isnan(*r) ? 0.0f : (*r > 0 ? kMax : -kMax));
        } else if (saprel::Array* elements = current->as_array()) {
            for (PdfObject& element : *elements)
                pending.push_back(&element);
        }
    }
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
    case KeptReason::AfterIllFormedOperands:
        return "after ill-formed operands";
    case KeptReason::UncertainGlyphGeometry:
        return "uncertain glyph geometry";
    case KeptReason::UnrespaceableTextShow:
        return "unrespaceable text show";
    case KeptReason::AfterUncertainResource:
        return "after uncertain resource";
    case KeptReason::ShadingPaint:
        return "shading";
    case KeptReason::XObjectUnderRegion:
        return "xobject under region";
    case KeptReason::TransformedInsidePath:
        return "transformed inside path";
    }
    return "unknown";
}

namespace {

RewriteOutput rewrite_stream(std::vector<ContentOperation> operations, const detect::FontMap& fonts,
                             std::span<const RegionRect> regions, bool draw_boxes,
                             const DroppedOperations& dropped_operations, const XObjectRetargets& xobject_retargets,
                             const PaintResources* paint_context, const Matrix& initial_ctm,
                             const TextStateSnapshot& initial_state, FormTrace& trace) {
    RewriteOutput result;
    std::vector<KeptOperation> kept;
    std::vector<KeptOperation> placements_kept;

    // The fonts that graphics-state dictionaries select, applied by the walk as Tf would be.
    const detect::ExtGStateFonts gs_fonts =
        paint_context != nullptr ? ext_gstate_fonts(*paint_context, operations) : detect::ExtGStateFonts{};

    // Step 1: text shows.
    std::unordered_map<std::uint64_t, std::vector<ContentOperation>> text_replacements;
    // Text shows that lose every glyph (those of a clipping text object must keep an empty clip).
    std::unordered_set<std::uint64_t> emptied_shows;
    // Every text show (well formed or not) whose glyphs meet a region -> the first such region.
    std::unordered_map<std::uint64_t, std::uint64_t> text_regions;
    // The shows that lose glyphs, written out once the paths are known (removed_runs.hpp).
    std::unordered_map<std::uint64_t, rewrite_detail::RewrittenShow> rewritten_shows;
    const detect::TextWalk walk =
        detect::walk_text_operations(operations, fonts, initial_ctm, initial_state, gs_fonts);
    {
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
        // Listed after the paths' entries, so that a Do standing inside a replaced path keeps that reason.
        for (std::size_t k = 0; k < walk.placements.size(); ++k) {
            const detect::XObjectPlacement& placement = walk.placements[k];
            if (dropped_operations.contains(placement.op_index) ||
                xobject_retargets.contains(placement.op_index) || regions.empty()) {
                continue;
            }
            const TextStateSnapshot& state =
                k < walk.placement_states.size() ? walk.placement_states[k] : initial_state;
            const PlacedXObject placed =
                examine_placement(paint_context, fonts, placement, state, regions, trace);
            if (placed.meets && !placed.proven) {
                const std::optional<std::uint64_t> region =
                    placed.extent ? rewrite_detail::first_region_met(*placed.extent, regions) : std::nullopt;
                placements_kept.push_back(KeptOperation{placement.op_index, KeptReason::XObjectUnderRegion, region});
            }
        }
        // How far a stroked outline reaches at each show (no path replacement is kept from this scan).
        rewrite_detail::PathScan stroke_scan;
        if (!regions.empty()) {
            stroke_scan =
                rewrite_detail::scan_paths(operations, {}, paint_context, initial_ctm, {}, initial_state);
        }
        const std::unordered_map<std::uint64_t, double>& stroke_outsets = stroke_scan.text_stroke_outsets;
        const std::unordered_map<std::uint64_t, double>& stroke_half_widths =
            stroke_scan.text_stroke_half_widths;
        for (const TextShow& show : walk.shows) {
            if (show.op_index >= operations.size()) {
                continue;
            }
            const ContentOperation& op = operations[show.op_index];
            // A stroked outline reaches past the glyph boxes by half the line width all round, and further
            // at sharp corners of miter joins: the glyphs are removed by their boxes grown by half the line
            // width, and the show is listed when the outline with its joins may reach a region.
            const std::optional<double> outset = show_outset(show, stroke_outsets);
            const double removal_outset = show_outset(show, stroke_half_widths).value_or(0.0);
            std::optional<std::uint64_t> show_region;
            for (const Glyph& glyph : show.glyphs) {
                if (const ShownGlyph* shown = glyph.shown()) {
                    show_region =
                        rewrite_detail::first_region_met(*shown, std::max(removal_outset, 0.0), regions);
                    if (show_region) {
                        break;
                    }
                }
            }
            if (show_region) {
                text_regions.insert_or_assign(show.op_index, *show_region);
            }
            const bool stroke_reaches =
                show.stroked &&
                show_meets_region(show, outset.value_or(rewrite_detail::kUnknownStrokeOutset), regions);
            if (!strict_lex::is_well_formed_text_show(op.operator_, op.operands)) {
                // Passed through untouched: listed when it shows anything under a region.
                if (show_region) {
                    kept.push_back(KeptOperation{show.op_index, KeptReason::IllFormedTextShow, show_region});
                } else if (stroke_reaches) {
                    kept.push_back(KeptOperation{show.op_index, KeptReason::StrokedTextShow, std::nullopt});
                }
                continue;
            }
            if (stroke_reaches) {
                // How far the ink reaches past the boxes is unknown: listed whatever the boxes meet, and
                // still rewritten below by the boxes themselves.
                kept.push_back(KeptOperation{show.op_index, KeptReason::StrokedTextShow, show_region});
            }
            if (show.geometry_uncertain && !regions.empty()) {
                // A Type 3 glyph whose procedure's paint is not known may draw anywhere.
                kept.push_back(KeptOperation{show.op_index,
                                             show.type3      ? KeptReason::Type3TextShow
                                             : show.vertical ? KeptReason::VerticalTextShow
                                                             : KeptReason::UncertainGlyphGeometry,
                                             show_region});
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
            ShowRewrite rewritten = rewrite_show(show, regions, removal_outset);
            if (!rewritten.changed) {
                continue;
            }
            if (!rewritten.show.keeps_glyph) {
                emptied_shows.insert(show.op_index);
            }
            if (rewritten.unrespaceable) {
                kept.push_back(KeptOperation{show.op_index, KeptReason::UnrespaceableTextShow, show_region});
                continue;
            }
            rewritten_shows.insert_or_assign(show.op_index, std::move(rewritten.show));
            result.removed_glyphs.insert(result.removed_glyphs.end(),
                                         std::make_move_iterator(rewritten.removed.begin()),
                                         std::make_move_iterator(rewritten.removed.end()));
        }
    }

    if (!regions.empty()) {
        list_uncertain_marks(operations, paint_context, gs_fonts, dropped_operations, kept);
    }

    const std::unordered_set<std::uint64_t> empty_clips = emptied_clip_objects(operations, emptied_shows);

    // Step 2: paths.
    rewrite_detail::PathScan paths =
        rewrite_detail::scan_paths(operations, regions, paint_context, initial_ctm, text_regions, initial_state);
    kept.insert(kept.end(), paths.kept.begin(), paths.kept.end());
    for (const KeptOperation& shading : paths.shadings) {
        if (!dropped_operations.contains(shading.operation_index)) {
            kept.push_back(shading);
        }
    }
    kept.insert(kept.end(), placements_kept.begin(), placements_kept.end());
    // A show inside a replaced path is copied unchanged with the path's carried operations: its glyphs
    // stay, so they are not reported as removed.
    for (const KeptOperation& k : paths.kept) {
        if (k.reason != KeptReason::InsideReplacedPath || !rewritten_shows.erase(k.operation_index)) {
            continue;
        }
        std::erase_if(result.removed_glyphs,
                      [&](const RemovedGlyph& g) { return g.operation_index == k.operation_index; });
    }
    // A run of removed glyphs leaves one move; text operators inside a replaced path are copied with it,
    // as they were, and then no run is merged.
    bool text_in_path = false;
    for (const auto& [first, replacement] : paths.replacements)
        for (std::uint64_t i = first; i <= replacement.paint_index && i < operations.size(); ++i)
            text_in_path = text_in_path || is_text_operator(operations[i].operator_);
    std::unordered_map<std::uint64_t, const TextShow*> shows_by_index;
    for (const TextShow& show : walk.shows)
        shows_by_index.emplace(show.op_index, &show);
    text_replacements = rewrite_detail::write_rewritten_shows(operations, rewritten_shows, shows_by_index,
                                                              initial_state.leading, !text_in_path);
    result.cut_limit_reached = paths.cut_limit_reached;

    // Step 3: the changed flag.
    const std::unordered_set<std::uint64_t> kept_images =
        kept_inline_images(operations, regions, dropped_operations, initial_ctm);
    const bool removes_inline_image =
        std::count_if(operations.begin(), operations.end(), [](const ContentOperation& op) {
            return op.operator_ == "BI";
        }) != static_cast<std::ptrdiff_t>(kept_images.size());
    result.changed = !text_replacements.empty() || !paths.replacements.empty() ||
                     !dropped_operations.empty() || !xobject_retargets.empty() || removes_inline_image;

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
        if (op.operator_ == "BI" && !kept_images.contains(i)) {
            continue;
        }
        if (auto target = xobject_retargets.find(i); target != xobject_retargets.end()) {
            op.operands.clear();
            op.operands.push_back(PdfObject::name(target->second));
        }
        out.push_back(std::move(op));
        if (empty_clips.contains(i)) {
            // The text object clipped to its glyphs and none is left: renderers would then not clip at
            // all, so the clip is kept, empty.
            out.push_back(saprel::new_operation("re", real_operands({0.0, 0.0, 0.0, 0.0})));
            out.push_back(saprel::new_operation("W", {}));
            out.push_back(saprel::new_operation("n", {}));
        }
    }
    if (boxes) {
        out.push_back(saprel::new_operation("Q", {}));
        for (const RegionRect& region : regions) {
            append_black_box(out, region.rect);
        }
    }

    for (ContentOperation& op : out) {
        for (PdfObject& operand : op.operands)
            make_finite(operand);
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

} // namespace

RewriteOutput rewrite_content(std::vector<ContentOperation> operations, const detect::FontMap& fonts,
                              std::span<const RegionRect> regions, const RewriteOptions& options) {
    FormTrace trace;
    return rewrite_stream(std::move(operations), fonts, regions, options.draw_boxes, options.dropped_operations,
                          options.xobject_retargets, options.paint_context, options.initial_ctm,
                          options.initial_state, trace);
}

} // namespace redaction_core::content
