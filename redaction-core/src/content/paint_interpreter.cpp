/*
 * Walks a page's content operations in order, tracking the graphics state, and turns fills,
 * strokes and shadings into records that hold a box, an order key and whatever is known of the
 * paint's colour and transparency. Path operators gather into one current path; a painting
 * operator turns it into records and then applies a pending clip. Form XObjects are walked by the
 * same code with a copied state, while one shared output carries records, caches and work budgets
 * through the nesting. Afterwards the page-level pass decides which see-through marks keep that
 * standing. Facts that cannot be established are left as empty optionals or false flags.
 */
#include "redaction_core/content/paint_interpreter.hpp"

#include "redaction_core/operator_table.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>

#include "redaction_core/content/paint_operand.hpp"
#include "saprel/resolve.hpp"

namespace redaction_core::content {

namespace {

using saprel::ContentOperation;
using saprel::PdfObject;

bool is_number(const PdfObject& o) {
    return o.is(saprel::ObjectKind::Integer) || o.is(saprel::ObjectKind::Real);
}

// An object without a numeric value reads as 0, so callers that must tell a real zero from a wrong
// type test is_number first.
float as_f32(const PdfObject& o) {
    auto v = saprel::object_as_float(o);
    return v ? *v : 0.0f;
}

// A box with an infinite or NaN edge cannot be located; callers use this to report the paint as
// unknown instead of comparing against it.
bool finite_rect(const Rect& r) {
    return std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1);
}

// Closed intersection; none when the boxes do not meet.
std::optional<Rect> intersect(const Rect& a, const Rect& b) {
    Rect r{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
    // Touching edges count as meeting: x ranges 0 to 10 and 10 to 20 give a box of zero width at
    // 10. Written as a negation so that a NaN edge in the result also ends in none.
    if (!(r.x0 <= r.x1 && r.y0 <= r.y1)) {
        return std::nullopt;
    }
    return r;
}

// The weights add up to 1, so equal components v give back v up to rounding; pure red gives 0.299.
double rgb_luminance(double r, double g, double b) {
    return 0.299 * r + 0.587 * g + 0.114 * b;
}

// Takes the darkest of the three channels after black has scaled them, not a weighted mean. For
// 0.2 0.5 0 0.5 the channels are 0.4, 0.25 and 0.5, so the result is 0.25; pure cyan gives 0.
double cmyk_luminance(double c, double m, double y, double k) {
    double kk = 1.0 - k;
    return std::fmin(std::fmin((1.0 - c) * kk, (1.0 - m) * kk), (1.0 - y) * kk);
}

// The render mode a Tr operand selects; -1 for anything but one of the modes 0 to 7 (it paints nothing
// this interpreter can name).
int render_mode_operand(std::span<const PdfObject> args) {
    // The range test comes before the cast, so NaN or a huge number is not converted to int, which
    // would be undefined. A fraction such as 2.5 fails the floor test and gives -1.
    const double mode = operand_as_f64(args, 0);
    return mode >= 0.0 && mode <= 7.0 && mode == std::floor(mode) ? static_cast<int>(mode) : -1;
}

// step uses this to forget what an earlier pattern contributed before the new fill colour is read.
bool sets_fill_colour(strict_lex::Operator op) {
    using strict_lex::Operator;
    return op == Operator::FillGray || op == Operator::FillRgb || op == Operator::FillCmyk ||
           op == Operator::FillColourSpace || op == Operator::FillColour || op == Operator::FillColourN;
}

// The one transparency group around composited otherwise than plainly, where it is composited as it says
// without a soft mask; null otherwise.
const PaintState::GroupCompositing* lone_group(const PaintState& state) {
    // The returned pointer belongs to the state's shared group and is valid no longer than that
    // group is held. A group with an outer one is refused because its own alpha and mode do not
    // describe the combined effect of both.
    const std::shared_ptr<const PaintState::GroupCompositing>& group = state.blended_group;
    return group && !group->soft_masked && !group->outer ? group.get() : nullptr;
}

// The colours after a Q whose q was past the storage limit. Each fact that would let a paint count
// as opaque or as plainly composited is withdrawn; the fields not named here keep their defaults.
PaintColourState unknown_colour_state() {
    PaintColourState s;
    s.fill_luminance.reset();
    s.stroke_luminance.reset();
    s.fill_grey_level.reset();
    s.fill_alpha.reset();
    s.stroke_alpha.reset();
    s.fill_opaque = false;
    s.stroke_opaque = false;
    s.blend_normal = false;
    s.soft_mask_none = false;
    s.transfer_identity = false;
    s.blend_class = kBlendOther;
    s.blend_mode.reset();
    s.stroke_colour.reset();
    s.fill_space = ColourSpaceClass::Other;
    s.stroke_space = ColourSpaceClass::Other;
    return s;
}

// The clip saved by q is shared between consecutive saves while it does not change, so deep q nesting
// costs one pointer per level.
using SharedClip = std::shared_ptr<const std::optional<ClipState>>;

// Geometry is saved apart from the colours because its stack has no limit: the CTM and clip come
// back correctly at depths where the colours are no longer stored.
struct SavedGeometry {
    SharedClip clip;
    std::vector<SharedTextClip> text_clips;
    Matrix ctm;
    double line_width;
    double miter_limit;
    int render_mode;
};

// What a fill or stroke record needs to know about its path.
// The colour `count` numbers in [0, 1] set in a device space; none for anything else.
std::optional<DeviceColour> device_colour(std::span<const PdfObject> args, std::size_t count) {
    // The count is limited before values is indexed. An operand list of another length is refused
    // as a whole, not cut or padded.
    if (args.size() != count || count > 4) return std::nullopt;
    DeviceColour colour{static_cast<std::uint8_t>(count), {}};
    for (std::size_t i = 0; i < count; ++i) {
        if (!is_number(args[i])) return std::nullopt;
        const double v = static_cast<double>(as_f32(args[i]));
        // The negated range test turns away NaN as well as values outside 0 to 1; nothing is
        // clamped.
        if (!(v >= 0.0 && v <= 1.0)) return std::nullopt;
        colour.values[i] = v;
    }
    return colour;
}

// Worked out once per painting operator and shared by the records it emits, since one path can
// yield several rectangles and a whole-path record as well.
struct FillContext {
    SharedPolygonSet complex; // the whole path's polygons when the path is complex
    std::optional<Rect> path_bounds;
    std::optional<double> opaque_luminance;
    std::optional<DeviceColour> opaque_colour;
    std::optional<DeviceColour> group_colour;
    std::shared_ptr<const PlacedShading> shading; // the fill is a shading pattern composited plainly
    bool highlight = false;
    std::optional<double> translucent_alpha;
};

// One instance walks one content stream: the page, or one drawing of a form. It owns its path and
// its save stacks, so an unbalanced q or Q in a form cannot reach the caller's saved states. The
// resources, the form stack and the output are references shared with the nested walks.
class Interpreter {
public:
    Interpreter(PaintResources& resources, PaintState state, std::vector<std::uint64_t> prefix,
                std::uint64_t depth, std::vector<saprel::ObjectId>& form_stack, PaintOutput& output)
        : resources_(resources), state_(std::move(state)), prefix_(std::move(prefix)), depth_(depth),
          form_stack_(form_stack), output_(output) {
        // Default colour spaces can change what device colours look like. Once set, the flag holds
        // for this whole content and passes to nested forms, and it stops colours and see-through
        // marks from being judged.
        colours_remapped_ = state_.default_spaces_known || resources_.default_colour_spaces_declared();
        // Must be taken before the first operation runs, as cm changes state_.ctm but not the
        // space that pattern matrices lead to.
        base_ctm_ = state_.ctm;
    }

    void run(std::span<const ContentOperation> operations) {
        for (std::size_t i = 0; i < operations.size(); ++i) {
            // order_key and order_head read index_, so it has to be set before the operation is
            // carried out.
            index_ = i;
            step(operations[i]);
        }
    }

private:
    // The index of the page-level operation this paint stems from. Inside a form drawn by page
    // operation 7 it is 7, however deep the nesting; on the page itself it is the current index.
    std::uint64_t order_head() const { return prefix_.empty() ? index_ : prefix_.front(); }

    std::vector<std::uint64_t> order_key() const {
        // The indexes of the operations leading here, outermost first. Compared element by
        // element, the keys give paint order: operation 3 of a form drawn by page operation 7 has
        // the key {7, 3}, which sorts after {7} and before {8}.
        std::vector<std::uint64_t> key = prefix_;
        key.push_back(index_);
        return key;
    }

    // Applies one operation to the state, the path or the output. Operators without a case are
    // ignored.
    void step(const ContentOperation& op) {
        using strict_lex::Operator;
        const std::string_view name = op.operator_;
        std::span<const PdfObject> args = op.operands;
        PaintColourState& c = state_.colour;
        // Renderers disagree on what such an operation does, so where later paint lands is not known.
        if (strict_lex::has_ill_formed_operands(name, args)) {
            output_.incomplete = true;
        }
        const Operator op_code = strict_lex::operator_info(name).op;
        // These facts belong to the pattern chosen before. They are cleared ahead of the switch so
        // that colour_components can set them afresh when the new colour is itself a pattern.
        if (sets_fill_colour(op_code)) {
            c.fill_paints_nothing = false;
            c.fill_pattern_colours.reset();
            c.fill_shading.reset();
        }
        switch (op_code) {
        case Operator::ConcatMatrix: {
            Matrix m{operand_as_f64(args, 0), operand_as_f64(args, 1), operand_as_f64(args, 2),
                     operand_as_f64(args, 3), operand_as_f64(args, 4), operand_as_f64(args, 5)};
            // The new matrix acts first and the old CTM after it: with a CTM that moves by 100, a
            // scaling by 2 takes x = 10 to 120.
            state_.ctm = matrix_concat(m, state_.ctm);
            break;
        }
        case Operator::SetExtGState:
            graphics_state(args);
            break;
        case Operator::FillRgb: {
            const double lum =
                rgb_luminance(operand_as_f64(args, 0), operand_as_f64(args, 1), operand_as_f64(args, 2));
            c.fill_luminance = lum;
            // This copy follows g, rg and k alone. cs, sc and scn leave it as it was, and it is
            // not among the values that q stores.
            state_.device_fill_luminance = lum;
            c.fill_colour = device_colour(args, 3);
            c.fill_space = ColourSpaceClass::Rgb;
            c.fill_grey_level.reset();
            c.fill_colour_disputed = c.fill_space_disputed = false;
            // An RGB fill has a grey level when its three numbers are equal and within 0 to 1: 0.5
            // 0.5 0.5 gives 0.5, while 0.5 0.5 0.6 leaves it empty.
            if (args.size() == 3 && std::all_of(args.begin(), args.end(), is_number)) {
                float r = as_f32(args[0]);
                if (r == as_f32(args[1]) && r == as_f32(args[2]) && r >= 0.0f && r <= 1.0f) {
                    c.fill_grey_level = static_cast<double>(r);
                }
            }
            break;
        }
        case Operator::StrokeRgb:
            c.stroke_luminance =
                rgb_luminance(operand_as_f64(args, 0), operand_as_f64(args, 1), operand_as_f64(args, 2));
            c.stroke_space = ColourSpaceClass::Rgb;
            c.stroke_colour = device_colour(args, 3);
            c.stroke_colour_disputed = c.stroke_space_disputed = false;
            break;
        case Operator::FillColourSpace:
        case Operator::StrokeColourSpace:
            // The fill and stroke forms share one handler; the lower-case operator name marks the
            // fill side.
            colour_space(args, name == "cs");
            break;
        case Operator::FillColour:
        case Operator::StrokeColour:
        case Operator::FillColourN:
        case Operator::StrokeColourN:
            colour_components(args, name == "sc" || name == "scn");
            break;
        case Operator::Rectangle:
            if (!path_rectangle(path_, state_.ctm, args)) {
                c.fill_grey_level.reset();
            }
            break;
        case Operator::EvenOddFill:
            fill(false, true, false);
            break;
        case Operator::EvenOddFillStroke:
            fill(false, true, true);
            break;
        case Operator::CloseEvenOddFillStroke:
            fill(true, true, true);
            break;
        case Operator::PaintShading:
            shading(args);
            break;
        case Operator::PaintXObject:
            xobject(args);
            break;
        case Operator::EvenOddClip:
            // W and W* merely note the rule here. The painting operator that follows still paints
            // under the old clip, and end_path then narrows the clip by the path.
            pending_clip_ = ClipRule::EvenOdd;
            break;
        case Operator::LineWidth:
            state_.line_width = operand_as_f64(args, 0);
            break;
        case Operator::MiterLimit:
            state_.miter_limit = operand_as_f64(args, 0);
            break;
        case Operator::RenderMode:
            state_.render_mode = render_mode_operand(args);
            break;
        case Operator::ShowText:
        case Operator::ShowTextArray:
        case Operator::NextLineShow:
        case Operator::SpacingNextLineShow:
            if (output_.keep_text_states) {
                output_.text_states.push_back({order_key(), state_});
                // The copied state carries the flag it inherited; this replaces it with the
                // interpreter's own, which also covers default spaces declared by this content's
                // resources.
                output_.text_states.back().state.default_spaces_known = colours_remapped_;
            }
            // Render modes 4 to 7 add the shown text to the clip. The shows are gathered here and
            // take effect when the text object ends.
            if (state_.render_mode >= 4) {
                if (!text_object_clip_) text_object_clip_.emplace();
                if (text_object_clip_->shows.size() < kMaxTextClipShows) {
                    text_object_clip_->shows.push_back(order_key());
                } else {
                    // A list cut short would describe a smaller clip than the text really makes,
                    // so overflow discards the whole list at ET.
                    text_clip_overflow_ = true;
                }
            }
            break;
        case Operator::BeginText:
            // Drops what a text object without its ET left behind, so its shows do not join the
            // clip of the next one.
            text_object_clip_.reset();
            text_clip_overflow_ = false;
            break;
        case Operator::EndText:
            // The finished clip is added to those already in force, and it lasts until a Q
            // restores the earlier list. Past kMaxTextClips it is left out.
            if (text_object_clip_ && !text_clip_overflow_ && state_.text_clips.size() < kMaxTextClips) {
                state_.text_clips.push_back(std::make_shared<const TextClip>(std::move(*text_object_clip_)));
            }
            text_object_clip_.reset();
            break;
        case Operator::Save:
            save();
            break;
        case Operator::Restore:
            restore();
            break;
        case Operator::FillGray: {
            double v = operand_as_f64(args, 0);
            c.fill_luminance = v;
            state_.device_fill_luminance = v;
            c.fill_colour = device_colour(args, 1);
            c.fill_space = ColourSpaceClass::Gray;
            c.fill_grey_level.reset();
            c.fill_colour_disputed = c.fill_space_disputed = false;
            // Out-of-range values still set the luminance above, but they give no grey level: 1.5
            // g leaves it empty.
            if (args.size() == 1 && is_number(args[0]) && v >= 0.0 && v <= 1.0) {
                c.fill_grey_level = v;
            }
            break;
        }
        case Operator::StrokeGray:
            c.stroke_luminance = operand_as_f64(args, 0);
            c.stroke_space = ColourSpaceClass::Gray;
            c.stroke_colour = device_colour(args, 1);
            c.stroke_colour_disputed = c.stroke_space_disputed = false;
            break;
        case Operator::FillCmyk:
        case Operator::StrokeCmyk: {
            double lum = cmyk_luminance(operand_as_f64(args, 0), operand_as_f64(args, 1),
                                        operand_as_f64(args, 2), operand_as_f64(args, 3));
            if (name == "k") {
                c.fill_luminance = lum;
                state_.device_fill_luminance = lum;
                c.fill_colour = device_colour(args, 4);
                c.fill_space = ColourSpaceClass::Cmyk;
                c.fill_grey_level.reset();
                c.fill_colour_disputed = c.fill_space_disputed = false;
            } else {
                c.stroke_luminance = lum;
                c.stroke_space = ColourSpaceClass::Cmyk;
                c.stroke_colour = device_colour(args, 4);
                c.stroke_colour_disputed = c.stroke_space_disputed = false;
            }
            break;
        }
        case Operator::MoveTo:
            path_move_to(path_, state_.ctm, args);
            break;
        case Operator::LineTo:
            path_line_to(path_, state_.ctm, args);
            break;
        case Operator::Curve:
        case Operator::CurveV:
        case Operator::CurveY:
            // The operator's first letter, c, v or y, says which control points the operands spell
            // out and which coincide with an end point.
            path_curve_to(path_, state_.ctm, name[0], args);
            break;
        case Operator::ClosePath:
            path_close(path_);
            break;
        case Operator::Clip:
            pending_clip_ = ClipRule::NonZero;
            break;
        case Operator::Fill:
        case Operator::FillObsolete:
            fill(false, false, false);
            break;
        case Operator::FillStroke:
            fill(false, false, true);
            break;
        case Operator::CloseFillStroke:
            fill(true, false, true);
            break;
        case Operator::Stroke:
        case Operator::CloseStroke:
            // s joins the end of the subpath to its start before the outline is measured; S leaves
            // it open.
            finish_subpath(path_, name == "s");
            stroke();
            end_path();
            break;
        case Operator::EndPath:
            // n paints nothing, yet it must reach end_path: W n is the usual way to set a clip
            // without painting.
            finish_subpath(path_, false);
            end_path();
            break;
        default:
            break;
        }
    }

    // --- graphics state ---------------------------------------------------------------------------------

    void save() {
        // The copy is made at the first q after a clip change and reused by the following ones.
        // Three q in a row hold three pointers to one ClipState.
        if (!clip_snapshot_) {
            clip_snapshot_ = std::make_shared<const std::optional<ClipState>>(state_.clip);
        }
        saved_geometry_.push_back(SavedGeometry{clip_snapshot_, state_.text_clips, state_.ctm,
                                                state_.line_width, state_.miter_limit, state_.render_mode});
        // Past the limit the colours are counted instead of stored, so that q and Q stay paired.
        // Two saves too many mean that the first two Q give unknown colours and the third gives
        // back the last stored ones.
        if (saved_colours_.size() < kMaxSavedColourStates) {
            saved_colours_.push_back(state_.colour);
        } else {
            ++colour_overflow_;
            state_.colour.fill_luminance.reset();
            state_.colour.fill_grey_level.reset();
        }
    }

    void restore() {
        // Geometry and colours are popped separately, each guarded against an empty stack, so a Q
        // without its q leaves the state as it is.
        if (!saved_geometry_.empty()) {
            SavedGeometry g = std::move(saved_geometry_.back());
            saved_geometry_.pop_back();
            state_.clip = *g.clip;
            // The restored clip equals the saved copy, so that copy becomes the snapshot again and
            // the next q need not make a new one.
            clip_snapshot_ = std::move(g.clip);
            state_.text_clips = std::move(g.text_clips);
            state_.ctm = g.ctm;
            state_.line_width = g.line_width;
            state_.miter_limit = g.miter_limit;
            state_.render_mode = g.render_mode;
        }
        if (colour_overflow_ == 0) {
            if (!saved_colours_.empty()) {
                state_.colour = saved_colours_.back();
                saved_colours_.pop_back();
            }
        } else {
            // This Q pairs with a q whose colours were not stored. The stored ones belong to an
            // outer level and must stay on the stack.
            --colour_overflow_;
            state_.colour = unknown_colour_state();
        }
    }

    void unknown_graphics_state() {
        // The named state could not be read and may have changed these settings, so their old
        // values can no longer be relied on. Infinite line width and miter limit set no bound on
        // how far a stroke reaches.
        PaintColourState& c = state_.colour;
        c.fill_alpha.reset();
        c.stroke_alpha.reset();
        c.fill_opaque = false;
        c.stroke_opaque = false;
        c.blend_normal = false;
        c.soft_mask_none = false;
        c.soft_mask_blank = false;
        c.transfer_identity = false;
        c.blend_class = kBlendOther;
        c.blend_mode.reset();
        state_.line_width = std::numeric_limits<double>::infinity();
        state_.miter_limit = std::numeric_limits<double>::infinity();
    }

    void graphics_state(std::span<const PdfObject> args) {
        std::optional<std::string_view> name = args.empty() ? std::nullopt : args[0].as_name();
        std::optional<ExtGStateSummary> summary;
        if (name) {
            summary = resources_.apply_ext_gstate(*name);
        }
        // A missing operand, one that is not a name, and a name the resources cannot summarise end
        // up the same way here.
        if (!summary) {
            unknown_graphics_state();
            return;
        }
        PaintColourState& c = state_.colour;
        if (summary->line_width) {
            state_.line_width = *summary->line_width;
        }
        if (summary->miter_limit) {
            state_.miter_limit = *summary->miter_limit;
        }
        // A key that the dictionary lacks leaves the earlier setting in force, so an absent entry
        // must not be read as false.
        auto tri = [](std::uint8_t v, bool& field) {
            if (v != kTriAbsent) {
                field = v == kTriTrue;
            }
        };
        tri(summary->fill_opaque, c.fill_opaque);
        tri(summary->stroke_opaque, c.stroke_opaque);
        tri(summary->blend_normal, c.blend_normal);
        tri(summary->soft_mask_none, c.soft_mask_none);
        tri(summary->soft_mask_blank, c.soft_mask_blank);
        // The window is replaced whenever the dictionary speaks of a soft mask, even to switch it
        // off. It is placed with the CTM in force now, because later cm operators do not move a
        // mask already set.
        if (summary->soft_mask_none != kTriAbsent) {
            c.soft_mask_window.reset();
            if (summary->soft_mask_extent)
                c.soft_mask_window = transform_rect(state_.ctm, *summary->soft_mask_extent);
        }
        tri(summary->transfer_identity, c.transfer_identity);
        // Absent alphas keep their value. An alpha that is given but not finite becomes unknown
        // instead of passing into later comparisons.
        for (const auto& [given, alpha] : {std::pair{&summary->fill_alpha, &c.fill_alpha},
                                           std::pair{&summary->stroke_alpha, &c.stroke_alpha}}) {
            if (!*given) continue;
            if (std::isfinite(**given)) {
                *alpha = **given;
            } else {
                alpha->reset();
            }
        }
        if (summary->blend_class != kBlendAbsent) {
            c.blend_class = summary->blend_class;
            c.blend_mode = summary->blend_mode;
        }
        // With further operands present it is unclear how the operation is taken, so alpha and
        // blending count as unknown even though the first name was found.
        if (args.size() > 1) {
            c.fill_alpha.reset();
            c.stroke_alpha.reset();
            c.blend_class = kBlendOther;
            c.blend_mode.reset();
        }
    }

    // --- colour
    // ---------------------------------------------------------------------------------------------

    void colour_space(std::span<const PdfObject> args, bool fill_side) {
        // Selects a space and its starting colour. Whatever cannot be resolved stays Other, with
        // no luminance, no device colour and no drawn space.
        ColourSpaceClass cls = ColourSpaceClass::Other;
        std::shared_ptr<const DrawnColourSpace> drawn;
        bool marks_nothing = false;
        bool disputed = false;
        if (!args.empty()) {
            if (auto name = args[0].as_name()) {
                std::optional<ColourSpaceClass> direct = colour_space_class(*name);
                cls = direct ? *direct : resources_.lookup_colour_space(*name);
                // Spaces that reduce to a device class need no more than that class. The costlier
                // reading is kept for named resources that do not.
                if (cls == ColourSpaceClass::Other && !direct) {
                    drawn = drawn_space(*name);
                    marks_nothing = colour_space_marks_nothing(resources_, *name);
                    disputed = indexed_base_disputed(resources_.document(),
                                                     find_named_resource(resources_, "ColorSpace", *name));
                }
            }
        }
        PaintColourState& c = state_.colour;
        std::optional<double> lum;
        if (cls != ColourSpaceClass::Other) {
            // The device spaces start at black, so the luminance is known to be 0 before a colour
            // operator follows.
            lum = 0.0;
        }
        // afford_drawn_colour spends from the page's budget as soon as it agrees, so it must come
        // after the null test and once per colour worked out.
        const std::optional<double> drawn_lum =
            drawn && afford_drawn_colour(*drawn) ? drawn_initial_luminance(*drawn) : std::nullopt;
        if (fill_side) {
            c.fill_space = cls;
            c.fill_luminance = lum;
            // A device space starts at black: no ink in CMYK but black's.
            c.fill_colour.reset();
            if (cls != ColourSpaceClass::Other) {
                // Black is all zeros in grey and RGB, but 0 0 0 1 in CMYK, where four zeros would
                // be the bare paper.
                DeviceColour black{static_cast<std::uint8_t>(device_components(cls)), {}};
                if (cls == ColourSpaceClass::Cmyk) black.values[3] = 1.0;
                c.fill_colour = black;
            }
            c.fill_grey_level.reset();
            c.fill_drawn_space = drawn;
            c.fill_profile_luminance = drawn_lum;
            c.fill_marks_nothing = marks_nothing;
            c.fill_colour_disputed = c.fill_space_disputed = disputed;
        } else {
            c.stroke_space = cls;
            c.stroke_luminance = lum;
            c.stroke_colour.reset();
            if (cls != ColourSpaceClass::Other) {
                DeviceColour black{static_cast<std::uint8_t>(device_components(cls)), {}};
                if (cls == ColourSpaceClass::Cmyk) black.values[3] = 1.0;
                c.stroke_colour = black;
            }
            c.stroke_drawn_space = drawn;
            c.stroke_profile_luminance = drawn_lum;
            c.stroke_marks_nothing = marks_nothing;
            // The dispute is stored twice: the space's own part stays until the space changes,
            // while the colour's part is worked out again at each sc or scn.
            c.stroke_colour_disputed = c.stroke_space_disputed = disputed;
        }
    }

    // The colours of the shading or shading pattern `object`, read by `read` once per page (and none past
    // kMaxSampledShadings of them).
    template <class Read> std::optional<ColourRange> sampled(const saprel::PdfObject* object, Read read) {
        // Keyed by the object's address, so the objects must stay in place while the page is read.
        // An empty result is cached as well and not tried again. Reaching the limit turns away new
        // objects, while known ones are still answered.
        if (object == nullptr) return std::nullopt;
        const auto found = output_.shading_colours.find(object);
        if (found != output_.shading_colours.end()) return found->second;
        if (output_.shading_colours.size() >= kMaxSampledShadings) return std::nullopt;
        return output_.shading_colours.emplace(object, read()).first->second;
    }

    // The shading `object` as read for its colours place by place, once per page (and none past
    // kMaxSampledShadings of them).
    std::shared_ptr<const ShadingModel> shading_model(const saprel::PdfObject* object) {
        // Kept in a map of its own, apart from the sampled colour ranges, with the same limit
        // applied separately. A shading that cannot be read is remembered as null.
        if (object == nullptr) return nullptr;
        const auto found = output_.shadings.find(object);
        if (found != output_.shadings.end()) return found->second;
        if (output_.shadings.size() >= kMaxSampledShadings) return nullptr;
        return output_.shadings.emplace(object, read_shading(resources_.document(), object)).first->second;
    }

    // The shading of the named shading pattern (one without graphics state of its own), placed on the page
    // by the pattern's matrix from the content's space; null when it is not one or is not read.
    std::shared_ptr<const PlacedShading> pattern_shading(std::string_view name) {
        const saprel::PdfDocument& doc = resources_.document();
        const saprel::Dictionary* dict = shading_dictionary(find_named_resource(resources_, "Pattern", name));
        // Refused are patterns reachable only through an ancestor's resources, those that are not
        // of type 2, and those with an ExtGState, since that would change how the shading is
        // composited.
        if (dict == nullptr || found_only_in_ancestor(resources_, "Pattern", name) ||
            saprel::dict_get_number(doc, *dict, "PatternType") != std::optional<double>(2.0) ||
            dict->contains("ExtGState"))
            return nullptr;
        Matrix matrix = Matrix::identity();
        if (dict->contains("Matrix")) {
            const auto m = saprel::dict_get_finite_numbers(doc, *dict, "Matrix", 6);
            // A matrix that is present but unreadable makes the position unknown; falling back to
            // the identity would put the shading in the wrong place.
            if (!m) return nullptr;
            matrix = Matrix{(*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]};
        }
        std::shared_ptr<const ShadingModel> model =
            shading_model(saprel::dict_get_resolved(doc, *dict, "Shading"));
        if (!model) return nullptr;
        // Patterns hang from the content's starting space. A cm before the fill moves the path but
        // not the pattern, which is why base_ctm_ is used and not the current CTM.
        return std::make_shared<const PlacedShading>(
            PlacedShading{std::move(model), matrix_concat(matrix, base_ctm_)});
    }

    // Where a function-based shading paints on the page, when its /Domain through its /Matrix and the CTM
    // is an upright box; none for another shading or one that does not lie so.
    std::optional<Rect> function_shading_area(const saprel::Dictionary& shading) const {
        const saprel::PdfDocument& doc = resources_.document();
        if (saprel::dict_get_number(doc, shading, "ShadingType") != std::optional<double>(1.0))
            return std::nullopt;
        // The order is x from, x to, y from, y to, and the unit square is the default when the
        // shading gives no /Domain.
        std::array<double, 4> domain{0, 1, 0, 1};
        if (shading.contains("Domain")) {
            const auto given = saprel::dict_get_finite_numbers(doc, shading, "Domain", 4);
            if (!given) return std::nullopt;
            std::copy(given->begin(), given->end(), domain.begin());
        }
        Matrix matrix = Matrix::identity();
        if (shading.contains("Matrix")) {
            const auto m = saprel::dict_get_finite_numbers(doc, shading, "Matrix", 6);
            if (!m) return std::nullopt;
            matrix = Matrix{(*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]};
        }
        const Matrix to_page = matrix_concat(matrix, state_.ctm);
        // Upright means no rotation or skew (b and c zero) or a quarter turn (a and d zero). At
        // other angles the transformed box would be larger than the painted area.
        const bool upright = (to_page.b == 0.0 && to_page.c == 0.0) || (to_page.a == 0.0 && to_page.d == 0.0);
        if (!upright || !(domain[1] > domain[0]) || !(domain[3] > domain[2])) return std::nullopt;
        // Rect wants both lower values first, hence the order 0, 2, 1, 3: the domain [0 2 0 5]
        // becomes the box from (0, 0) to (2, 5).
        const Rect area = transform_rect(to_page, Rect{domain[0], domain[2], domain[1], domain[3]});
        if (rect_has_non_finite(area)) return std::nullopt;
        return area;
    }

    // True when the three channels each stay within the tolerance over the whole range. The
    // negated comparison makes a NaN bound count as not uniform.
    static bool uniform(const ColourRange& range) {
        for (std::size_t i = 0; i < 3; ++i)
            if (!(range.hi[i] - range.lo[i] <= kUniformShadingTolerance)) return false;
        return true;
    }

    // Whether the page's budget for drawn colours still holds one of `space`'s; spends it when it does.
    bool afford_drawn_colour(const DrawnColourSpace& space) {
        const std::uint64_t cost = drawn_cost(space);
        // Compares with what is left instead of adding, so a huge cost cannot wrap around, and the
        // min keeps the subtraction from going below zero. Were the limit 100 with 90 spent, a
        // cost of 15 would be refused, as 10 remain.
        if (cost > kMaxDrawnColourWork - std::min(output_.drawn_colour_work, kMaxDrawnColourWork))
            return false;
        output_.drawn_colour_work += cost;
        return true;
    }

    // How the colour space named in the resources is drawn, read once per page.
    std::shared_ptr<const DrawnColourSpace> drawn_space(std::string_view name) {
        const saprel::PdfObject* space = find_named_resource(resources_, "ColorSpace", name);
        if (space == nullptr) return nullptr;
        // The limit stops new entries but still lets a space already read be found.
        if (output_.drawn_spaces.size() >= kMaxDrawnSpaces && !output_.drawn_spaces.contains(space))
            return nullptr;
        // Looks up and reserves the entry in one step. The space is read on first sight alone, and
        // a null result stays cached like any other.
        auto [at, added] = output_.drawn_spaces.try_emplace(space);
        if (added) at->second = drawn_colour_space(resources_.document(), space);
        return at->second;
    }

    // Handles the colour in layers: the luminance by the space's class, the one by the drawn
    // space, whether the colour is disputed, and for fills what a named pattern adds, which may
    // replace the earlier answers. It relies on the space chosen before by colour_space or a
    // device colour operator.
    void colour_components(std::span<const PdfObject> args, bool fill_side) {
        PaintColourState& c = state_.colour;
        std::vector<double> values;
        bool readable = true;
        for (const PdfObject& arg : args) {
            // One operand that is not a number, such as a pattern's name, leaves both luminances
            // empty; numbers in front of it are not used on their own.
            if (!is_number(arg)) {
                readable = false;
                break;
            }
            values.push_back(static_cast<double>(as_f32(arg)));
        }
        std::optional<double> lum;
        if (readable) {
            lum = colour_luminance(fill_side ? c.fill_space : c.stroke_space, values);
        }
        const std::shared_ptr<const DrawnColourSpace>& drawn =
            fill_side ? c.fill_drawn_space : c.stroke_drawn_space;
        const std::optional<double> profile_lum =
            readable && drawn && afford_drawn_colour(*drawn) ? drawn_luminance(*drawn, values) : std::nullopt;
        (fill_side ? c.fill_profile_luminance : c.stroke_profile_luminance) = profile_lum;
        // How many numbers the space takes, where it is known; a pattern's name is not one of them.
        const ColourSpaceClass space = fill_side ? c.fill_space : c.stroke_space;
        std::optional<std::size_t> takes;
        if (space != ColourSpaceClass::Other) {
            takes = device_components(space);
        } else if (drawn) {
            takes = drawn_components(*drawn);
        }
        // A count that differs from what the space takes, such as three numbers in a CMYK space,
        // makes the colour disputed. This adds to a dispute that the space itself brought along.
        const std::size_t numbers =
            static_cast<std::size_t>(std::count_if(args.begin(), args.end(), is_number));
        const bool pattern_named = !args.empty() && args.back().as_name();
        (fill_side ? c.fill_colour_disputed : c.stroke_colour_disputed) =
            (fill_side ? c.fill_space_disputed : c.stroke_space_disputed) ||
            (takes && !pattern_named && numbers != *takes);
        if (fill_side) {
            c.fill_luminance = lum;
            c.fill_grey_level.reset();
            c.fill_colour = space != ColourSpaceClass::Other && !pattern_named && takes
                                ? device_colour(args, *takes)
                                : std::nullopt;
            // A pattern is named by the last operand.
            const std::optional<std::string_view> pattern =
                args.empty() ? std::nullopt : args.back().as_name();
            // The stroke side draws no conclusions from patterns; a pattern stroke just ends
            // without a known colour.
            c.fill_paints_nothing = pattern && pattern_paints_nothing(resources_, *pattern);
            // A shading pattern paints its colours; one of a single colour paints as that colour does.
            if (pattern && space == ColourSpaceClass::Other) {
                const saprel::PdfObject* object = find_named_resource(resources_, "Pattern", *pattern);
                // The lambda runs solely when the cache has no answer, so naming the same pattern
                // repeatedly samples it once.
                c.fill_pattern_colours =
                    sampled(object, [&] { return pattern_colours(resources_, *pattern); });
                c.fill_shading = pattern_shading(*pattern);
                // A tiling pattern painting one device colour shows as that colour where it paints.
                if (!c.fill_pattern_colours) c.fill_colour = tiling_pattern_colour(resources_, *pattern);
                // A nearly uniform pattern is replaced by the middle of its range: a channel
                // running from 0.50 to 0.52 becomes 0.51, if the tolerance allows that spread.
                // From then on it is judged like a plain RGB fill.
                if (const std::optional<ColourRange>& range = c.fill_pattern_colours;
                    range && uniform(*range)) {
                    DeviceColour mid;
                    mid.count = 3;
                    for (std::size_t i = 0; i < 3; ++i)
                        mid.values[i] = (range->lo[i] + range->hi[i]) / 2.0;
                    c.fill_colour = mid;
                    c.fill_luminance = colour_luminance(ColourSpaceClass::Rgb,
                                                        std::span<const double>(mid.values.data(), 3));
                    c.fill_profile_luminance = c.fill_luminance;
                }
            }
        } else {
            c.stroke_luminance = lum;
            c.stroke_colour = space != ColourSpaceClass::Other && !pattern_named && takes
                                  ? device_colour(args, *takes)
                                  : std::nullopt;
        }
    }

    // --- painting
    // -------------------------------------------------------------------------------------------

    std::optional<double> plain_luminance(const std::optional<double>& lum, bool opaque) const {
        // Hands the luminance back when the paint simply replaces what lies beneath: full alpha,
        // normal blending, no soft mask, an identity transfer, no remapped colours and no
        // specially composited group around it. One failing condition makes it empty.
        const PaintColourState& c = state_.colour;
        if (lum && !colours_remapped_ && opaque && c.blend_normal && c.soft_mask_none &&
            c.transfer_identity && !state_.in_blended_group) {
            return lum;
        }
        return std::nullopt;
    }

    // Whether a mark here may be judged by what it lets through at all.
    bool see_through_judged() const {
        // Inside a group only where the group itself lets what lies beneath show through.
        return state_.highlights_allowed && !colours_remapped_ &&
               !(state_.in_group && !(state_.in_blended_group && lone_group(state_)));
    }

    // A mark of the fill (or the stroke) that lets the text beneath show through.
    bool highlight_mark(bool fill = true) const {
        // Combines the conditions of the surroundings, judged by see_through_judged, with those of
        // the paint itself in paint_shows_through.
        return see_through_judged() && paint_shows_through(state_, fill);
    }

    // The alpha of a fill composited normally with more alpha than a highlight's and less than full.
    std::optional<double> translucent_fill_alpha() const {
        const PaintColourState& c = state_.colour;
        // Inside a group, the paint too is composited plainly within it.
        if (!see_through_judged() || !c.transfer_identity || !c.soft_mask_none ||
            c.blend_class != kBlendNormal || (state_.in_blended_group && !c.fill_opaque))
            return std::nullopt;
        // In a group composited specially this is the group's alpha, not the paint's. That is why
        // the test above wants the paint opaque there: an opaque fill in a group of alpha 0.7
        // shows with 0.7.
        const std::optional<double> alpha = paint_normal_alpha(state_, true);
        if (!alpha || *alpha <= kSeeThroughAlpha || *alpha >= 1.0) return std::nullopt;
        return alpha;
    }

    // Appends a fill record; `clipped` says whether the current clip applies to it.
    void fill_record(Rect box, SharedPolygonSet shape, bool clipped, const FillContext& ctx) {
        PaintRecord r;
        const std::optional<ClipState>& clip = state_.clip;
        std::vector<SharedPolygonSet> clip_shapes;
        bool clip_applied = clipped && clip.has_value();
        if (clip_applied) {
            std::optional<Rect> cut = intersect(box, clip->rect);
            // A fill wholly outside the clip paints nothing and leaves no record.
            if (!cut) {
                return;
            }
            box = *cut;
            clip_shapes = clip->shapes;
        }
        if (shape || !clip_shapes.empty()) {
            r.clip_shapes = std::move(clip_shapes);
        }
        // The box was not cut here, so the exact clip rectangle travels beside it and both remain
        // known to whoever reads the record.
        if (!clip_applied && clip && clip->exact) {
            r.extent = PaintExtent::BoundsInRect;
            r.exact_clip_rect = clip->rect;
        } else if (ctx.complex || (!shape && ctx.path_bounds)) {
            r.extent = PaintExtent::Bounds;
        } else {
            r.extent = PaintExtent::Unknown;
        }
        // A plain rectangle taken out of a complex path is tied to the polygons of the whole path,
        // because under the fill rule another subpath may cut a hole into it.
        if (ctx.complex && !shape) {
            r.path_shapes.push_back(ctx.complex);
        }
        r.path_bounds = ctx.path_bounds;
        r.opaque_luminance = ctx.opaque_luminance;
        r.opaque_colour = ctx.opaque_colour;
        r.group_colour = ctx.group_colour;
        r.shading = ctx.shading;
        r.order_key = order_key();
        r.operation_index = order_head();
        r.shape = std::move(shape);
        r.box = box;
        r.device_fill_luminance = state_.device_fill_luminance;
        r.highlight = ctx.highlight;
        r.translucent_alpha = ctx.translucent_alpha;
        r.fill = true;
        output_.records.push_back(std::move(r));
    }

    // Turns the current path into records. The order matters: the fill is recorded before the
    // stroke that paints over it, and end_path comes last because it applies the pending clip and
    // empties the path.
    void fill(bool closing, bool even_odd, bool then_stroke) {
        finish_subpath(path_, closing);
        const PaintColourState& c = state_.colour;
        FillContext ctx;
        ctx.highlight = highlight_mark();
        // The two marks exclude each other: a fill that already counts as a highlight gets no
        // translucent alpha.
        if (!ctx.highlight) ctx.translucent_alpha = translucent_fill_alpha();
        ctx.opaque_luminance = plain_luminance(c.fill_luminance, c.fill_opaque);
        if (ctx.opaque_luminance) ctx.opaque_colour = c.fill_colour;
        // plain_luminance gives nothing inside such a group, so a colour that is plain within the
        // group is kept apart, and only if it is undisputed.
        if (state_.in_blended_group && !colours_remapped_ && c.blend_normal && c.fill_opaque &&
            c.soft_mask_none && c.transfer_identity && !c.fill_colour_disputed)
            ctx.group_colour = c.fill_colour;
        // The 0.0 merely fills the argument; what counts is whether plain_luminance returns
        // something, that is, whether the fill is composited plainly.
        if (c.fill_shading && plain_luminance(0.0, c.fill_opaque)) ctx.shading = c.fill_shading;

        const PaintPath& p = path_;
        // Here simple means that no polygon set is built for the rectangles: the path has curves
        // or a problem, has too many points, or is a single subpath of fewer than six points. A
        // lone four-sided outline is simple; two rectangles in one path are not.
        bool simple = p.curved || p.problem || p.total_points > kMaxShapePoints ||
                      (p.subpaths.size() <= 1 && (p.subpaths.empty() || p.subpaths.front().size() < 6));
        if (!simple) {
            auto set = std::make_shared<PolygonSet>();
            set->subpaths = p.subpaths;
            set->even_odd = even_odd;
            ctx.complex = std::move(set);
            ctx.path_bounds = p.bounds;
        } else if (p.bounds && !p.curved && !p.problem && p.subpaths.size() >= 2) {
            // Reached by straight-edged paths of several subpaths that exceed kMaxShapePoints:
            // their polygons are not kept, but the overall bounds are.
            ctx.path_bounds = p.bounds;
        }

        // Rectangles painted by the page itself keep their full box, while inside a form they are
        // cut to the clip. The whole-path record further down is cut in both cases.
        bool in_form = !prefix_.empty();
        for (const Rect& r : p.rect_ops) {
            fill_record(r, nullptr, in_form, ctx);
        }
        for (const Rect& r : p.rect_subpaths) {
            fill_record(r, nullptr, in_form, ctx);
        }
        // The whole path, when its rectangles alone do not describe it. A path with a problem (a non-finite
        // point, a limit) is recorded by its box even when it looked like rectangles only.
        if (p.curved || p.non_rect || p.point_limit || p.problem) {
            // Without finite bounds there is no box to record, so the page is marked incomplete
            // instead of dropping the paint silently.
            if (!p.bounds || !finite_rect(*p.bounds)) {
                output_.incomplete = true;
            } else if (p.problem) {
                fill_record(*p.bounds, nullptr, true, ctx);
                output_.incomplete = true;
            } else {
                SharedPolygonSet shape;
                // Above the point limit the record keeps its box but carries no outline.
                if (p.total_points <= kMaxShapePoints) {
                    auto set = std::make_shared<PolygonSet>();
                    set->subpaths = p.subpaths;
                    set->even_odd = even_odd;
                    shape = std::move(set);
                }
                fill_record(*p.bounds, std::move(shape), true, ctx);
            }
        }
        if (then_stroke) {
            stroke();
        }
        end_path();
    }

    // Records the current path's stroke without clearing the path, so fill can call it before
    // end_path. The line width is in user space, which is why the outline needs the CTM in force
    // at this moment.
    void stroke() {
        StrokeOutline outline = stroke_outline(path_, state_.ctm, state_.line_width, state_.miter_limit);
        // Nothing would be painted, so no record is made.
        if (outline.kind == StrokeOutline::Kind::None) {
            return;
        }
        PaintRecord r;
        r.box = outline.box;
        r.shape = outline.shape;
        std::vector<SharedPolygonSet> clip_shapes;
        if (state_.clip) {
            std::optional<Rect> cut = intersect(r.box, state_.clip->rect);
            // The clip is judged against the stroke's box, which includes the line width, so a
            // line just outside the clip can still leave a record.
            if (!cut) {
                return;
            }
            r.box = *cut;
            clip_shapes = state_.clip->shapes;
        }
        if (r.shape || !clip_shapes.empty()) {
            r.clip_shapes = std::move(clip_shapes);
        }
        const PaintColourState& c = state_.colour;
        r.opaque_luminance = plain_luminance(c.stroke_luminance, c.stroke_opaque);
        if (r.opaque_luminance) r.opaque_colour = c.stroke_colour;
        r.extent = PaintExtent::Unknown;
        r.order_key = order_key();
        r.operation_index = order_head();
        // device_fill_luminance follows the fill operators, so a stroke gets a fixed middle value
        // instead of the fill's.
        r.device_fill_luminance = 0.5;
        r.highlight = highlight_mark(false);
        output_.records.push_back(std::move(r));
    }

    void end_path() {
        // Runs after painting, since in PDF a clip operator affects what follows its path and not
        // the paint that ends it.
        if (pending_clip_) {
            ClipUpdate update = apply_pending_clip(state_.clip, path_, *pending_clip_);
            state_.clip = std::move(update.clip);
            // The snapshot must equal state_.clip whenever it is set. Keeping the old one would
            // make the next q save the clip from before this change.
            clip_snapshot_.reset();
            if (update.incomplete) {
                output_.incomplete = true;
            }
            pending_clip_.reset();
        }
        // A path ends with its painting operator; the next one starts from nothing.
        path_ = PaintPath{};
    }

    void shading(std::span<const PdfObject> args) {
        PaintRecord r;
        if (state_.clip) {
            const Rect& cr = state_.clip->rect;
            // sh fills the current clip, so a clip without area paints nothing. The strict,
            // negated test also rejects NaN edges.
            if (!(cr.x1 > cr.x0) || !(cr.y1 > cr.y0)) {
                return;
            }
            r.box = cr;
            if (!state_.clip->shapes.empty()) {
                r.clip_shapes = state_.clip->shapes;
            }
        } else {
            // With no clip known, a very large square takes the place of the unbounded area.
            r.box = Rect{-kUnclippedShadingExtent, -kUnclippedShadingExtent, kUnclippedShadingExtent,
                         kUnclippedShadingExtent};
        }
        r.extent = PaintExtent::Unknown;
        r.order_key = order_key();
        r.operation_index = order_head();
        r.device_fill_luminance = 0.5;
        // A shading paints with the fill alpha; its colours vary, so only a translucent one shows through.
        r.highlight = state_.colour.blend_class == kBlendNormal && highlight_mark();
        // The shading as placed by the CTM, composited plainly.
        const std::optional<std::string_view> name = args.empty() ? std::nullopt : args.front().as_name();
        // Attaches the shading's colours when they show unchanged and the name belongs to this
        // content's own resources. Otherwise the record still stands, just without them.
        if (name && plain_luminance(0.0, state_.colour.fill_opaque) &&
            !found_only_in_ancestor(resources_, "Shading", *name)) {
            const saprel::PdfObject* object = find_named_resource(resources_, "Shading", *name);
            const saprel::Dictionary* dict = shading_dictionary(object);
            // A function-based shading paints its /Domain through its /Matrix alone: the record keeps to
            // that area where it lies upright on the page.
            const std::optional<Rect> area = dict != nullptr ? function_shading_area(*dict) : std::nullopt;
            if (area) {
                // Keeps the part that clip and area share: a clip from 0 to 100 and an area from
                // 50 to 200 leave 50 to 100.
                r.box = Rect{std::max(r.box.x0, area->x0), std::max(r.box.y0, area->y0),
                             std::min(r.box.x1, area->x1), std::min(r.box.y1, area->y1)};
                if (!(r.box.x1 > r.box.x0) || !(r.box.y1 > r.box.y0)) return; // paints nothing here
            }
            // sh places its shading by the current CTM, unlike pattern_shading, which starts from
            // base_ctm_.
            if (std::shared_ptr<const ShadingModel> model = shading_model(object))
                r.shading =
                    std::make_shared<const PlacedShading>(PlacedShading{std::move(model), state_.ctm});
        }
        output_.records.push_back(std::move(r));
    }

    // --- forms
    // ------------------------------------------------------------------------------------------------

    void xobject(std::span<const PdfObject> args) {
        if (args.empty()) {
            return;
        }
        std::optional<std::string_view> name = args[0].as_name();
        if (!name) {
            return;
        }
        // The second argument tells the lookup whether the page still has form operations left to
        // spend.
        FormLookup form = resources_.lookup_form_xobject(*name, output_.form_operations < kMaxFormOperations);
        // Leaves no record and does not make the page incomplete, unlike a form that cannot be
        // used.
        if (form.kind == FormLookup::Kind::NotForm) {
            return;
        }
        if (form.kind == FormLookup::Kind::Unusable || !form.operations) {
            output_.incomplete = true;
            return;
        }
        // The operations that were read are still followed; the mark says that the rest is
        // unknown.
        if (form.cut_at_limit) {
            output_.incomplete = true;
        }
        std::uint64_t count = form.operations->size();
        // Adds without wrapping: a sum that would overflow sticks at the largest value and so
        // fails the limit test below.
        std::uint64_t total = output_.form_operations > std::numeric_limits<std::uint64_t>::max() - count
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : output_.form_operations + count;
        // The stack holds the forms being drawn at this moment, so a form that draws itself,
        // directly or through another, is caught. Drawing the same form twice in a row is fine, as
        // its id is popped in between.
        bool cyclic =
            form.id && std::find(form_stack_.begin(), form_stack_.end(), *form.id) != form_stack_.end();
        // Checked before anything is spent or pushed, so a refused form leaves the budget and the
        // stack unchanged.
        if (depth_ >= kMaxFormDepth || total > kMaxFormOperations || cyclic) {
            output_.incomplete = true;
            return;
        }

        // The form's own matrix acts first and then the caller's CTM.
        Matrix m = matrix_concat(form.matrix, state_.ctm);
        std::optional<ClipState> form_clip = state_.clip;
        if (form.bbox) {
            Rect box = transform_rect(m, *form.bbox);
            if (!finite_rect(box)) {
                // A placement that cannot be located is not followed; its paints are unknown.
                output_.incomplete = true;
                return;
            }
            if (state_.clip) {
                std::optional<Rect> cut = intersect(box, state_.clip->rect);
                if (!cut) {
                    return;
                }
                box = *cut;
            }
            // transform_rect gives an upright box. For a BBox turned by 45 degrees that box is
            // larger than the true clip, so the clip stays exact only for upright or
            // quarter-turned placement under an outer clip that was itself exact.
            bool axis_aligned = (m.b == 0.0 && m.c == 0.0) || (m.a == 0.0 && m.d == 0.0);
            ClipState next;
            next.rect = box;
            if (state_.clip) {
                next.shapes = state_.clip->shapes;
            }
            next.exact = (!state_.clip || state_.clip->exact) && axis_aligned;
            form_clip = std::move(next);
        }
        // Charged once the form is certain to be walked; one lying outside the clip costs nothing.
        output_.form_operations = total;
        // One such form is enough for interpret_page to demote the see-through marks of the whole
        // page.
        if (state_.highlights_allowed && !state_.in_group && !form.has_group && !form.strict_ok) {
            output_.form_not_strict = true;
        }
        if (form.id) {
            form_stack_.push_back(*form.id);
        }
        const PaintColourState& c = state_.colour;
        // The form works on a state of its own, so what it changes is gone when it returns, as if
        // q and Q stood around it.
        PaintState nested;
        nested.colour = c;
        nested.ctm = m;
        nested.clip = std::move(form_clip);
        nested.text_clips = state_.text_clips;
        nested.line_width = state_.line_width;
        nested.miter_limit = state_.miter_limit;
        nested.device_fill_luminance = state_.device_fill_luminance;
        nested.render_mode = state_.render_mode;
        nested.default_spaces_known = colours_remapped_;
        nested.group_alpha = state_.group_alpha;
        if (form.has_group) {
            // The group is composited as a whole with the fill alpha and the soft mask in force here.
            nested.group_alpha = state_.group_alpha && c.fill_alpha
                                     ? std::optional<double>(std::min(*state_.group_alpha, *c.fill_alpha))
                                     : std::nullopt;
            // Overrides the value above, even an unknown one: behind a blank mask the group
            // contributes nothing.
            if (c.soft_mask_blank) nested.group_alpha = 0.0;
        }
        // A group drawn with normal blending, full alpha and no soft mask looks the same as its
        // content painted directly, so it does not count as blending.
        const bool blends = form.has_group && (!c.blend_normal || !(c.soft_mask_none && c.fill_opaque));
        nested.in_blended_group = state_.in_blended_group || blends;
        nested.in_group = state_.in_group || form.has_group;
        nested.highlights_allowed = state_.highlights_allowed;
        std::vector<std::uint64_t> prefix = prefix_;
        // Adding the index of this operation places the form's records exactly where the form is
        // drawn.
        prefix.push_back(index_);
        nested.blended_group = state_.blended_group;
        nested.isolated_group = state_.isolated_group;
        nested.outermost_group = state_.outermost_group;
        if (form.has_group) {
            const bool known =
                c.transfer_identity && c.blend_mode && c.fill_alpha && std::isfinite(*c.fill_alpha);
            // When the compositing is not known the alpha is set to 0, so it means something only
            // together with the known flag.
            const double alpha = known ? std::clamp(*c.fill_alpha, 0.0, 1.0) : 0.0;
            PaintState::OutermostGroup top;
            // A nested group keeps the outermost group's identity and mode, fills in the first
            // inner mode, and multiplies the alphas: 0.5 within 0.5 gives 0.25. One unknown level
            // makes the whole unknown.
            if (const std::shared_ptr<const PaintState::OutermostGroup>& around = state_.outermost_group) {
                top = *around;
                if (!top.inner_mode) top.inner_mode = c.blend_mode.value_or(BlendMode::Normal);
                top.alpha *= alpha;
                top.known = top.known && known;
            } else {
                top = PaintState::OutermostGroup{prefix,        c.blend_mode.value_or(BlendMode::Normal),
                                                 std::nullopt,  alpha,
                                                 form.isolated, known && !state_.in_group};
            }
            nested.outermost_group = std::make_shared<const PaintState::OutermostGroup>(std::move(top));
        }
        if (form.has_group && form.isolated)
            nested.isolated_group = std::make_shared<const std::vector<std::uint64_t>>(prefix);
        if (blends) {
            // Left empty unless this group's compositing is fully known and so is that of the
            // blending groups around it. Once a level is unknown, in_blended_group without
            // blended_group carries that to the deeper ones.
            nested.blended_group.reset();
            if ((!state_.in_blended_group || state_.blended_group) && c.transfer_identity && c.blend_mode &&
                c.fill_alpha && std::isfinite(*c.fill_alpha))
                nested.blended_group =
                    std::make_shared<const PaintState::GroupCompositing>(PaintState::GroupCompositing{
                        *c.blend_mode, std::clamp(*c.fill_alpha, 0.0, 1.0), !c.soft_mask_none, prefix,
                        state_.isolated_group, state_.blended_group});
            {
                // The group's content starts from normal blending at full alpha; the group itself is
                // composited as blended_group says, or some way not known (in_blended_group). A soft mask
                // stays in force: it masks the group as a whole.
                PaintColourState& inside = nested.colour;
                inside.blend_mode = BlendMode::Normal;
                inside.blend_class = kBlendNormal;
                inside.blend_normal = true;
                inside.fill_alpha = 1.0;
                inside.stroke_alpha = 1.0;
                inside.fill_opaque = true;
                inside.stroke_opaque = true;
            }
        }
        // A form without resources of its own looks up its names in those of the content that
        // draws it.
        PaintResources& child = form.resources ? *form.resources : resources_;
        interpret_content(*form.operations, child, std::move(nested), std::move(prefix), depth_ + 1,
                          form_stack_, output_);
        if (form.id) {
            // Undoes the push above. The nested walk removes whatever it pushed, so the last entry
            // is this form's id again.
            form_stack_.pop_back();
        }
    }

    PaintResources& resources_;
    PaintState state_;
    // The operation indexes that lead to this content, outermost first; empty on the page itself.
    std::vector<std::uint64_t> prefix_;
    std::uint64_t depth_;
    // The forms being drawn from the page down to here, shared by the nested walks to detect
    // cycles.
    std::vector<saprel::ObjectId>& form_stack_;
    PaintOutput& output_;
    Matrix base_ctm_; // the content's own space, where its patterns' matrices lead
    bool colours_remapped_ = false;
    std::size_t index_ = 0;
    PaintPath path_;
    // Set by W or W* and consumed by the next end_path.
    std::optional<ClipRule> pending_clip_;
    std::optional<TextClip> text_object_clip_; // the shows of the open text object in a clipping mode
    bool text_clip_overflow_ = false;          // the open text object named too many of them
    std::vector<SavedGeometry> saved_geometry_;
    SharedClip clip_snapshot_; // a copy of state_.clip whenever set
    std::vector<PaintColourState> saved_colours_;
    // How many open q lie past the colour storage limit.
    std::uint64_t colour_overflow_ = 0;
};

// Boxes that merely touch do meet. With a NaN edge the comparisons fail and the answer tends to
// yes, but the caller tests for finite boxes first.
bool boxes_meet(const Rect& s, const Rect& r) {
    return !(s.x1 < r.x0 || s.x0 > r.x1 || s.y1 < r.y0 || s.y0 > r.y1);
}

} // namespace

// Serves the page at depth 0 and, through xobject, each form that is followed. A fresh Interpreter
// starts with an empty path and empty save stacks, and its findings reach the caller through
// output alone.
void interpret_content(std::span<const saprel::ContentOperation> operations, PaintResources& resources,
                       PaintState state, std::vector<std::uint64_t> order_prefix, std::uint64_t depth,
                       std::vector<saprel::ObjectId>& form_stack, PaintOutput& output) {
    Interpreter interpreter(resources, std::move(state), std::move(order_prefix), depth, form_stack, output);
    interpreter.run(operations);
}

std::optional<double> paint_normal_alpha(const PaintState& state, bool fill) {
    const PaintColourState& c = state.colour;
    // Where default colour spaces are in play no alpha is given, which in turn keeps
    // paint_shows_through from accepting the paint.
    if (state.default_spaces_known) return std::nullopt;
    // A group composited normally as a whole lets through what lies beneath it as its alpha says, whatever
    // it paints inside.
    if (state.in_blended_group) {
        const PaintState::GroupCompositing* group = lone_group(state);
        if (group != nullptr && group->mode == BlendMode::Normal) return group->alpha;
        return std::nullopt;
    }
    if (!c.transfer_identity || !c.soft_mask_none || c.blend_class != kBlendNormal) return std::nullopt;
    const std::optional<double>& alpha = fill ? c.fill_alpha : c.stroke_alpha;
    if (!alpha || !std::isfinite(*alpha) || *alpha < 0.0) return std::nullopt;
    // An alpha above 1 counts as full, while a negative one was already turned down as unknown.
    return std::min(*alpha, 1.0);
}

bool translucent_mark_hides(double alpha, const std::array<double, 3>& text,
                            const std::array<double, 3>& backdrop) {
    // An alpha that cannot be used counts as hiding, the same as a full one.
    if (!std::isfinite(alpha) || alpha >= 1.0) return true;
    for (std::size_t i = 0; i < 3; ++i) {
        // What remains of the contrast in one channel. Black text on white under alpha 0.9 leaves
        // 0.1; the text counts as hidden when each channel stays below kVisibleDifference.
        const double left = (1.0 - std::max(alpha, 0.0)) * std::abs(text[i] - backdrop[i]);
        if (left >= kVisibleDifference) return false;
    }
    return true;
}

// Accepts two kinds of paint: one blended normally with a low enough alpha, and one blended with
// Multiply or Darken in a light colour. What is not known counts as not showing through.
bool paint_shows_through(const PaintState& state, bool fill) {
    const PaintColourState& c = state.colour;
    // A known normal alpha settles the question on its own, and the colour is not looked at.
    if (const std::optional<double> alpha = paint_normal_alpha(state, fill))
        return *alpha <= kSeeThroughAlpha;
    if (!c.transfer_identity || !c.soft_mask_none || state.in_blended_group || state.default_spaces_known) {
        return false;
    }
    const std::optional<double>& alpha = fill ? c.fill_alpha : c.stroke_alpha;
    if (!alpha || !std::isfinite(*alpha) || *alpha < 0.0) {
        return false;
    }
    if (c.blend_class == kBlendNormal) {
        return false;
    }
    if (c.blend_class != kBlendMultiply && c.blend_class != kBlendDarken) {
        return false;
    }
    // The lightest channel of the colour, where it is known.
    std::optional<double> lightest;
    // Multiply and Darken do not lighten, so dark text stays dark, and one light channel is enough
    // to set its ground apart: on white, yellow (1, 1, 0) has a lightest channel of 1. Strokes are
    // judged by their luminance instead, and a fill without a usable device colour by its grey
    // level.
    if (!fill) {
        if (c.stroke_space != ColourSpaceClass::Other && !c.stroke_colour_disputed)
            lightest = c.stroke_luminance;
    } else if (c.fill_colour && !c.fill_colour_disputed) {
        const std::array<double, 3> rgb = device_rgb(*c.fill_colour);
        lightest = std::max({rgb[0], rgb[1], rgb[2]});
    } else if (c.fill_grey_level) {
        lightest = c.fill_grey_level;
    }
    return lightest && std::isfinite(*lightest) && *lightest >= kSeeThroughLight && *lightest <= 1.0;
}

// Returns the candidates whose box meets another record that is itself see-through or of unknown
// effect. Two overlapping highlights therefore both lose. Paint order plays no part: records
// before and after the candidate count alike.
std::vector<std::size_t> highlight_conflicts(std::span<const std::size_t> candidates,
                                             std::span<const PaintRecord> records) {
    std::vector<std::size_t> losing;
    for (std::size_t s : candidates) {
        if (s >= records.size()) {
            continue;
        }
        const Rect& sb = records[s].box;
        for (std::size_t r = 0; r < records.size(); ++r) {
            if (r == s) {
                continue;
            }
            const PaintRecord& other = records[r];
            // A plain opaque paint of known luminance has a predictable result under or over a
            // mark, so it causes no conflict.
            if (!other.highlight && !other.translucent_alpha && other.opaque_luminance) {
                continue;
            }
            const Rect& rb = other.box;
            // A box that cannot be located might lie anywhere, so it counts as meeting.
            if (!finite_rect(sb) || !finite_rect(rb) || boxes_meet(sb, rb)) {
                losing.push_back(s);
                // One conflict is enough, and stopping here lists the candidate once.
                break;
            }
        }
    }
    return losing;
}

namespace {

// Runs the interpreter over a page's operations from the initial state and decides which highlight marks
// survive.
PaintOutput interpret_page(std::span<const saprel::ContentOperation> operations, PaintResources& resources,
                           bool keep_text_states) {
    PaintOutput output;
    output.keep_text_states = keep_text_states;
    std::vector<saprel::ObjectId> form_stack;
    // The page starts at depth 0 with an empty prefix, which is how the interpreter tells page
    // content from a form's.
    interpret_content(operations, resources, PaintState{}, {}, 0, form_stack, output);

    std::vector<std::size_t> marked;
    for (std::size_t i = 0; i < output.records.size(); ++i) {
        if (output.records[i].highlight || output.records[i].translucent_alpha) {
            marked.push_back(i);
        }
    }
    // A mark that lets text show through counts as a cover wherever the page is not read as drawn.
    const auto demote = [&output](std::size_t i) {
        output.records[i].highlight = false;
        output.records[i].translucent_alpha.reset();
    };
    if (!marked.empty()) {
        // The page is asked about strictness only when there are marks to decide on and no loosely
        // written form has already settled the answer.
        bool strict_ok = output.form_not_strict ? false : resources.page_content_strict();
        // One doubt about the page as a whole demotes all its marks: something left unread,
        // content that is not strict, a knockout page group, or too many marks to compare
        // pairwise.
        if (output.incomplete || !(strict_ok && resources.page_group_not_knockout()) ||
            marked.size() > kMaxHighlightMarks) {
            for (std::size_t i : marked)
                demote(i);
        } else {
            // The losing list is complete before the first demotion, so demoting one mark does not
            // change the verdict on another.
            for (std::size_t i : highlight_conflicts(marked, output.records))
                demote(i);
        }
    }
    // Neither public function passes output.incomplete on, so the resources are where a caller
    // learns that some paint may be missing.
    if (output.incomplete) {
        resources.mark_paint_incomplete();
    }
    return output;
}

} // namespace

std::vector<PaintRecord> collect_paint_operations(std::span<const saprel::ContentOperation> operations,
                                                  PaintResources& resources) {
    // Asks for no text states, which spares a copy of the whole paint state at each text-showing
    // operator.
    return std::move(interpret_page(operations, resources, false).records);
}

PagePaint collect_page_paint(std::span<const saprel::ContentOperation> operations,
                             PaintResources& resources) {
    // Keeps a state for each text-showing operation, with the same kind of order key as the
    // records, so text and paint can be put in one sequence.
    PaintOutput output = interpret_page(operations, resources, true);
    return PagePaint{std::move(output.records), std::move(output.text_states)};
}

} // namespace redaction_core::content
