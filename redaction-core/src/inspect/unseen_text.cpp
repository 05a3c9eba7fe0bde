#include "redaction_core/inspect/unseen_text.hpp"

#include "base/unicode_props.hpp"
#include "base/utf.hpp"
#include "redaction_core/analysis/annotations.hpp"
#include "redaction_core/analysis/page_box.hpp"
#include "redaction_core/content/box_grid.hpp"
#include "redaction_core/content/form_dict.hpp"
#include "redaction_core/content/paint_cover.hpp"
#include "redaction_core/content/paint_interpreter.hpp"
#include "redaction_core/content/paint_resources.hpp"
#include "redaction_core/content/shading_paint.hpp"
#include "redaction_core/detect/paint_resource_context.hpp"
#include "redaction_core/inspect/comment_annotations.hpp"
#include "redaction_core/inspect/glyph_outside_boxes.hpp"
#include "redaction_core/inspect/image_cells.hpp"
#include "saprel/resolve.hpp"
#include "saprel/walks.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace redaction_core::inspect {

namespace {

using content::ColourSpaceClass;
using content::device_rgb;
using content::Rect;
// A place in the drawing order: the operation's index in the page's (or the annotations') content, then
// its index inside each form on the way.
using Key = std::span<const std::uint64_t>;

bool key_before(Key a, Key b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// The glyph's box with its ink, widened by its position slack: where it may be drawn at most.
Rect reach(const content::ShownGlyph& glyph) {
    Rect box = glyph.bbox;
    if (!content::rect_has_non_finite(glyph.ink_box)) box = content::rect_hull(box, glyph.ink_box);
    const double slack = std::isfinite(glyph.position_slack) ? std::max(glyph.position_slack, 0.0)
                                                             : std::numeric_limits<double>::infinity();
    return Rect{box.x0 - slack, box.y0 - slack, box.x1 + slack, box.y1 + slack};
}

// A glyph drawn as a bar whose text holds a letter or a digit: the page shows the bar, a copy the letter.
bool barred(const content::ShownGlyph& glyph) {
    if (!glyph.paints_bar) return false;
    const std::optional<std::string> text = content::glyph_text(glyph);
    if (!text) return false;
    for (std::size_t at = 0; at < text->size();) {
        if (kivora_base::is_alphabetic_or_numeric(kivora_base::next_code_point_lossy(*text, at))) return true;
    }
    return false;
}

bool white(const std::optional<double>& luminance) {
    return luminance && *luminance >= kUnseenWhiteLuminance;
}

bool clear(const std::optional<double>& alpha) {
    return alpha && *alpha < kUnseenFillAlpha;
}

// Every paint of the render mode (the fill, the stroke, or both) passes `test`, given the fill's value
// and the stroke's; false for a mode that paints nothing.
template <class Test>
bool every_paint(int mode, const std::optional<double>& fill, const std::optional<double>& stroke,
                 Test test) {
    const bool fills = mode == 0 || mode == 2 || mode == 4 || mode == 6;
    const bool strokes = mode == 1 || mode == 2 || mode == 5 || mode == 6;
    return (fills || strokes) && (!fills || test(fill)) && (!strokes || test(stroke));
}

// Every colour the render mode paints the glyphs with is white.
bool painted_white(const content::PaintState& state) {
    const content::PaintColourState& c = state.colour;
    // In an ICC-based space, the luminance of the device space its profile stands in for; a colour
    // renderers draw differently counts as white, as some of them may draw it so.
    const auto luminance = [](ColourSpaceClass space, const std::optional<double>& device,
                              const std::optional<double>& profile, bool disputed) -> std::optional<double> {
        if (disputed) return 1.0;
        return space == ColourSpaceClass::Other ? profile : device;
    };
    return every_paint(
        state.render_mode,
        luminance(c.fill_space, c.fill_luminance, c.fill_profile_luminance, c.fill_colour_disputed),
        luminance(c.stroke_space, c.stroke_luminance, c.stroke_profile_luminance, c.stroke_colour_disputed),
        white);
}

// The fill colour of the text state and the colour of the paint beneath are drawn alike: both device
// colours that come out within kUnseenColourTolerance of each other in RGB, whatever space each was set
// in; or, where the text's colour is known only by the lightness a renderer draws it with (a Separation,
// DeviceN, ICC-based, Indexed or Lab space), both black or both white within that tolerance.
bool drawn_alike(const content::PaintColourState& text, const content::PaintRecord& beneath) {
    if (text.fill_colour_disputed || !beneath.opaque_luminance) return false;
    if (text.fill_colour && beneath.opaque_colour) {
        const std::array<double, 3> a = device_rgb(*text.fill_colour);
        const std::array<double, 3> b = device_rgb(*beneath.opaque_colour);
        for (std::size_t i = 0; i < 3; ++i)
            if (!(std::abs(a[i] - b[i]) <= kUnseenColourTolerance)) return false;
        return true;
    }
    const std::optional<double> drawn =
        text.fill_space == ColourSpaceClass::Other ? text.fill_profile_luminance : text.fill_luminance;
    if (!drawn) return false;
    const double under = *beneath.opaque_luminance;
    return (*drawn <= kUnseenColourTolerance && under <= kUnseenColourTolerance) ||
           (*drawn >= 1.0 - kUnseenColourTolerance && under >= 1.0 - kUnseenColourTolerance);
}

// Composited on its own terms: no soft mask, identity transfer, no blending group around it and no
// default colour space remapping its colours.
bool composited_alone(const content::PaintState& state) {
    const content::PaintColourState& colour = state.colour;
    return colour.soft_mask_none && colour.transfer_identity && !state.in_blended_group &&
           !state.default_spaces_known;
}

// Composited plainly: normal blending, and composited alone.
bool plain(const content::PaintState& state) {
    return state.colour.blend_normal && composited_alone(state);
}

// The render mode fills the glyphs and nothing else (0, or 4 which also clips).
bool fills_only(const content::PaintState& state) {
    return state.render_mode == 0 || state.render_mode == 4;
}

// One colour as far as it is known: each RGB channel somewhere in [lo, hi].
struct ColourBounds {
    std::array<double, 3> lo{0.0, 0.0, 0.0};
    std::array<double, 3> hi{1.0, 1.0, 1.0};
};

ColourBounds exactly(const std::array<double, 3>& rgb) {
    return ColourBounds{rgb, rgb};
}

// A colour known by the lightness a renderer draws it with: black or white when it is within
// kUnseenColourTolerance of either, any colour otherwise.
ColourBounds by_luminance(const std::optional<double>& luminance) {
    if (luminance && *luminance <= kUnseenColourTolerance) return exactly({0.0, 0.0, 0.0});
    if (luminance && *luminance >= 1.0 - kUnseenColourTolerance) return exactly({1.0, 1.0, 1.0});
    return ColourBounds{};
}

// How the text's paint is composited onto the paint beneath it, where that is known: blended with it by
// `text_mode`, what that left blended with the same paint again by each of `group_modes` in turn, and the
// result composited onto it at `alpha` (the alphas of the groups around, applied on top of the text's own).
// Outside transparency groups, and over paint in the text's own group, the text's own mode alone. Inside
// groups composited by known modes, over paint from outside them, a group that is not isolated blends what
// it holds with that paint by its mode (the text's own, or an inner group's) before its own mode composites
// the result; an isolated one blends it with nothing, so that it keeps its own colour. A soft mask, the
// text's own or a group's, only lessens the alpha: paint that leaves what lies beneath as it was at its full
// alpha leaves it so at any.
struct Compositing {
    content::BlendMode text_mode = content::BlendMode::Normal;
    std::vector<content::BlendMode> group_modes; // the innermost group's first
    double alpha = 1.0;
};

// The paint beneath, of order key `beneath` (none: no paint), lies in the group drawn by the Do of order key
// `key`.
bool lies_in(std::optional<Key> beneath, const std::vector<std::uint64_t>& key) {
    return beneath && beneath->size() >= key.size() && std::equal(key.begin(), key.end(), beneath->begin());
}

// As MuPDF composites the groups. `beneath` is the order key of the last paint beneath the text, when there
// is one; `within_group`: that paint is judged inside the text's own group, by the text's own mode.
std::optional<Compositing> as_groups_composite(const content::PaintState& state, std::optional<Key> beneath,
                                               bool within_group) {
    const content::PaintColourState& c = state.colour;
    if (!c.transfer_identity || state.default_spaces_known || !c.blend_mode) return std::nullopt;
    if (within_group) return Compositing{*c.blend_mode, {}, 1.0};
    // The mode `mode` blends by where the innermost isolated group around is `isolated`: none, when the
    // paint beneath does not lie in that group.
    const auto blends_by = [&](const std::shared_ptr<const std::vector<std::uint64_t>>& isolated,
                               content::BlendMode mode) {
        return isolated && !lies_in(beneath, *isolated) ? content::BlendMode::Normal : mode;
    };
    Compositing how{blends_by(state.isolated_group, *c.blend_mode), {}, 1.0};
    if (!state.in_blended_group) return how;
    if (!state.blended_group) return std::nullopt;
    for (const content::PaintState::GroupCompositing* group = state.blended_group.get(); group != nullptr;
         group = group->outer.get()) {
        // Over paint inside the groups (the outermost holds whatever the inner ones do), not judged.
        if (group->outer == nullptr && lies_in(beneath, group->key)) return std::nullopt;
        how.group_modes.push_back(blends_by(group->isolated_around, group->mode));
        how.alpha *= group->alpha;
    }
    return how;
}

// As poppler composites the groups: what the outermost group holds directly (the text, or the next group in)
// is blended with the paint beneath by its mode, unless the group is isolated, and the group composited onto
// that paint by its own; deeper groups blend what they hold with nothing.
std::optional<Compositing> as_poppler_composites(const content::PaintState& state,
                                                 std::optional<Key> beneath) {
    const content::PaintColourState& c = state.colour;
    const std::shared_ptr<const content::PaintState::OutermostGroup>& top = state.outermost_group;
    if (!top || !top->known || !c.transfer_identity || state.default_spaces_known || !c.blend_mode ||
        lies_in(beneath, top->key))
        return std::nullopt;
    const content::BlendMode held =
        top->isolated ? content::BlendMode::Normal : top->inner_mode.value_or(*c.blend_mode);
    return Compositing{held, {top->mode}, top->alpha};
}

// The ways renderers composite the text's paint onto the paint beneath, where they are known (one, or one
// each where groups are nested and they differ).
std::vector<Compositing> compositings(const content::PaintState& state, std::optional<Key> beneath,
                                      bool within_group = false) {
    std::vector<Compositing> ways;
    if (std::optional<Compositing> how = as_groups_composite(state, beneath, within_group))
        ways.push_back(std::move(*how));
    if (!within_group) {
        if (std::optional<Compositing> how = as_poppler_composites(state, beneath))
            ways.push_back(std::move(*how));
    }
    return ways;
}

// The colour paint beneath of colour `beneath` shows once paint of colour `source` is composited onto it as
// `how` says, at `alpha` in all.
std::array<double, 3> shown_colour(const Compositing& how, const std::array<double, 3>& beneath,
                                   const std::array<double, 3>& source, double alpha) {
    std::array<double, 3> blended = content::blend_colour(how.text_mode, beneath, source);
    for (const content::BlendMode mode : how.group_modes)
        blended = content::blend_colour(mode, beneath, blended);
    return content::composite_over(content::BlendMode::Normal, beneath, blended, alpha);
}

// Every step of the compositing computes each channel from the same channel alone.
bool separable(const Compositing& how) {
    return content::blend_separable(how.text_mode) &&
           std::ranges::all_of(how.group_modes,
                               [](content::BlendMode mode) { return content::blend_separable(mode); });
}

// Paint of colour `source` composited as `how` says leaves every backdrop as it was (white multiplied or
// darkening, black screened, lightening, differenced or dodged, mid grey as a hard or soft light): each
// channel, tried across its whole range, comes out within kUnseenColourTolerance of itself at full alpha.
bool keeps_every_backdrop(const Compositing& how, const std::array<double, 3>& source) {
    if (!separable(how)) return false;
    constexpr int kSteps = 16;
    for (int step = 0; step <= kSteps; ++step) {
        const double level = static_cast<double>(step) / kSteps;
        const std::array<double, 3> backdrop{level, level, level};
        const std::array<double, 3> shown = shown_colour(how, backdrop, source, 1.0);
        for (std::size_t i = 0; i < 3; ++i) {
            if (!(std::abs(shown[i] - level) <= kUnseenColourTolerance)) return false;
        }
    }
    return true;
}

// The colours a shading placed on the page paints across `box`; none where they are not known or it leaves
// some of the box unpainted.
std::optional<ColourBounds> shading_bounds(const content::PlacedShading& shading, const Rect& box,
                                           std::uint64_t& work) {
    const std::optional<content::ColourRange> range = content::shading_colours_in(shading, box, work);
    if (!range) return std::nullopt;
    return ColourBounds{range->lo, range->hi};
}

// The fill colour of the text state across the glyph's `box`, and its stroke colour, as far as they are
// known.
ColourBounds fill_bounds(const content::PaintColourState& c, const Rect& box, std::uint64_t& work) {
    if (c.fill_colour_disputed) return ColourBounds{};
    if (c.fill_colour) return exactly(device_rgb(*c.fill_colour));
    if (c.fill_shading) {
        if (const std::optional<ColourBounds> there = shading_bounds(*c.fill_shading, box, work))
            return *there;
    }
    if (c.fill_pattern_colours) return ColourBounds{c.fill_pattern_colours->lo, c.fill_pattern_colours->hi};
    return by_luminance(c.fill_space == ColourSpaceClass::Other ? c.fill_profile_luminance
                                                                : c.fill_luminance);
}
ColourBounds stroke_bounds(const content::PaintColourState& c) {
    if (c.stroke_colour_disputed) return ColourBounds{};
    if (c.stroke_colour) return exactly(device_rgb(*c.stroke_colour));
    return by_luminance(c.stroke_space == ColourSpaceClass::Other ? c.stroke_profile_luminance
                                                                  : c.stroke_luminance);
}

// The colours a renderer shows where paint of colour `paint` (alpha `alpha` in all) is composited onto the
// colour `beneath` as `how` says: exactly, for one colour; for a range, the bounds of those of its bounds
// under modes that grow with the paint's colour in each channel; none otherwise.
std::optional<ColourBounds> shown_over(const Compositing& how, const ColourBounds& paint, double alpha,
                                       const std::array<double, 3>& beneath) {
    using content::BlendMode;
    const bool one_colour = std::ranges::equal(paint.lo, paint.hi);
    const auto grows = [](BlendMode mode) {
        return mode == BlendMode::Normal || mode == BlendMode::Multiply || mode == BlendMode::Screen ||
               mode == BlendMode::Darken || mode == BlendMode::Lighten;
    };
    if (!one_colour && !(grows(how.text_mode) && std::ranges::all_of(how.group_modes, grows)))
        return std::nullopt;
    const std::array<double, 3> lo = shown_colour(how, beneath, paint.lo, alpha);
    const std::array<double, 3> hi = shown_colour(how, beneath, paint.hi, alpha);
    ColourBounds out;
    for (std::size_t i = 0; i < 3; ++i) {
        out.lo[i] = std::min(lo[i], hi[i]);
        out.hi[i] = std::max(lo[i], hi[i]);
    }
    return out;
}

// The colours of the opaque paint beneath across the glyph's `box`, as far as they are known: a fill's one
// colour, or the colours a shading (or a fill with a shading pattern) paints there; none when they are not
// known.
std::optional<ColourBounds> beneath_bounds(const content::PaintRecord& beneath, const Rect& box,
                                           std::uint64_t& work) {
    if (beneath.shading) {
        const Rect under{std::max(box.x0, beneath.box.x0), std::max(box.y0, beneath.box.y0),
                         std::min(box.x1, beneath.box.x1), std::min(box.y1, beneath.box.y1)};
        return shading_bounds(*beneath.shading, under, work);
    }
    if (!beneath.opaque_luminance) return std::nullopt;
    return beneath.opaque_colour ? exactly(device_rgb(*beneath.opaque_colour))
                                 : by_luminance(beneath.opaque_luminance);
}

// Every paint of the text's render mode across the glyph's `box`, blended as the graphics state says onto
// the opaque paint beneath, shows as that paint does: within kUnseenColourTolerance of it in every channel,
// whatever of the text's colour is not known, wherever the paint beneath takes any of its colours there (a
// shading's range across the box). Text in a colour renderers draw differently is never taken as hidden
// here. `work` bounds the sampling of shadings.
bool shows_as_beneath(const content::PaintState& state, const content::PaintRecord& beneath, const Rect& box,
                      Key text, std::uint64_t& work) {
    // Paint beneath that is opaque within the text's own group and drawn by the same content (the same form,
    // reached the same way) is what the text is blended onto, by its own mode, inside that group; whatever
    // the groups around then do, they do alike where the text is and where it is not. A knockout group is
    // taken alike: a renderer that blends the text onto the box there shows nothing of it.
    const Key under_key(beneath.order_key);
    const bool within_group = state.in_blended_group && beneath.group_colour && !text.empty() &&
                              under_key.size() == text.size() &&
                              std::equal(text.begin(), text.end() - 1, under_key.begin());
    const std::optional<ColourBounds> under =
        within_group ? exactly(device_rgb(*beneath.group_colour)) : beneath_bounds(beneath, box, work);
    if (!under) return false;
    const int mode = state.render_mode;
    const bool fills = mode == 0 || mode == 2 || mode == 4 || mode == 6;
    const bool strokes = mode == 1 || mode == 2 || mode == 5 || mode == 6;
    // The fill's colours are sampled once (a shading's sampling counts towards the page's bound), when a way
    // of compositing first needs them.
    std::optional<ColourBounds> fill;
    const auto fill_once = [&]() -> const ColourBounds& {
        if (!fill) fill = fill_bounds(state.colour, box, work);
        return *fill;
    };
    // Hidden as one of the renderers composites the text.
    const auto hidden_as = [&](const Compositing& how) {
        const bool channels_apart = separable(how);
        const auto hidden = [&](const ColourBounds& paint, const std::optional<double>& alpha) {
            if (!alpha || !std::isfinite(*alpha)) return false;
            for (std::size_t i = 0; i < 3; ++i) {
                // A colour known only by lightness is no single colour beneath, and a mode that mixes the
                // channels is judged over one colour only.
                if ((!beneath.shading || !channels_apart) &&
                    !(under->hi[i] - under->lo[i] <= kUnseenColourTolerance))
                    return false;
            }
            // Across the range of the colours beneath, channel by channel (each channel of a separable mode
            // depends on that channel alone).
            constexpr int kSteps = 8;
            for (int step = 0; step <= kSteps; ++step) {
                const double t = static_cast<double>(step) / kSteps;
                std::array<double, 3> at{};
                for (std::size_t i = 0; i < 3; ++i)
                    at[i] = under->lo[i] + t * (under->hi[i] - under->lo[i]);
                const std::optional<ColourBounds> shown =
                    shown_over(how, paint, std::clamp(*alpha, 0.0, 1.0) * how.alpha, at);
                if (!shown) return false;
                for (std::size_t i = 0; i < 3; ++i) {
                    if (!(std::abs(shown->lo[i] - at[i]) <= kUnseenColourTolerance &&
                          std::abs(shown->hi[i] - at[i]) <= kUnseenColourTolerance))
                        return false;
                }
            }
            return true;
        };
        return (fills || strokes) && (!fills || hidden(fill_once(), state.colour.fill_alpha)) &&
               (!strokes || hidden(stroke_bounds(state.colour), state.colour.stroke_alpha));
    };
    return std::ranges::any_of(compositings(state, under_key, within_group), hidden_as);
}

// Every paint of the render mode leaves whatever lies beneath as it was, blended as the graphics state
// says: white is then shown where nothing was painted, any colour where paint covers the glyph (`covered`,
// the last paint beneath it).
bool keeps_backdrop(const content::PaintState& state, const Rect& box, std::uint64_t& work,
                    const content::PaintRecord* covered) {
    const int mode = state.render_mode;
    const bool fills = mode == 0 || mode == 2 || mode == 4 || mode == 6;
    const bool strokes = mode == 1 || mode == 2 || mode == 5 || mode == 6;
    if (!fills && !strokes) return false;
    const auto ways =
        compositings(state, covered != nullptr ? std::optional<Key>(covered->order_key) : std::nullopt);
    if (ways.empty()) return false;
    // A shading's sampling counts towards the page's bound: the fill is read only where it is judged.
    const std::optional<ColourBounds> fill =
        fills ? std::optional<ColourBounds>(fill_bounds(state.colour, box, work)) : std::nullopt;
    const ColourBounds stroke = stroke_bounds(state.colour);
    // As one of the renderers composites the text.
    const auto keeps_as = [&](const Compositing& how) {
        const auto keeps = [&](const ColourBounds& paint) {
            if (!std::ranges::equal(paint.lo, paint.hi) || !keeps_every_backdrop(how, paint.lo)) return false;
            return covered != nullptr || std::all_of(paint.lo.begin(), paint.lo.end(),
                                                     [](double v) { return v >= kUnseenWhiteLuminance; });
        };
        return (!fills || keeps(*fill)) && (!strokes || keeps(stroke));
    };
    return std::ranges::any_of(ways, keeps_as);
}

// Drawn so that nothing shows: every paint of the render mode with so little alpha (or a fill with a
// pattern that paints nothing), or a transparency group around the text with so little, or under a soft
// mask that lets nothing through.
bool transparent(const content::PaintState& state) {
    const content::PaintColourState& colour = state.colour;
    // A space of the /None colourant marks nothing while it is in force (a device colour operator
    // replaces it).
    const bool fill_none = colour.fill_marks_nothing && colour.fill_space == ColourSpaceClass::Other;
    const bool stroke_none = colour.stroke_marks_nothing && colour.stroke_space == ColourSpaceClass::Other;
    const std::optional<double> fill =
        colour.fill_paints_nothing || fill_none ? std::optional<double>(0.0) : colour.fill_alpha;
    const std::optional<double> stroke = stroke_none ? std::optional<double>(0.0) : colour.stroke_alpha;
    return every_paint(state.render_mode, fill, stroke, clear) || clear(state.group_alpha) ||
           state.colour.soft_mask_blank;
}

// The text only fills, with a shading pattern whose colours across the glyph's `box` are all white.
bool pattern_white_here(const content::PaintState& state, const Rect& box, std::uint64_t& work) {
    if (!fills_only(state) || !state.colour.fill_shading || state.colour.fill_colour_disputed) return false;
    const std::optional<ColourBounds> there = shading_bounds(*state.colour.fill_shading, box, work);
    return there && std::all_of(there->lo.begin(), there->lo.end(),
                                [](double v) { return v >= kUnseenWhiteLuminance; });
}

// The glyphs that show something, by the same rule as the invisible-text test (no boxes: every glyph
// that shows something).
std::vector<const content::ShownGlyph*> counted_glyphs(const content::TextShow& show) {
    std::vector<const content::ShownGlyph*> out;
    for (const content::Glyph& glyph : show.glyphs) {
        const content::ShownGlyph* shown = glyph.shown();
        if (shown != nullptr && glyph_outside_boxes({}, *shown)) out.push_back(shown);
    }
    return out;
}

// A box smaller than a reader can draw: its longer side below kUnseenTinySide, or (`thin_counts`) its
// shorter side below kUnseenThinSide.
bool too_small_box(const Rect& box, bool thin_counts) {
    if (content::rect_has_non_finite(box)) return false;
    const double longer = std::max(box.x1 - box.x0, box.y1 - box.y0);
    const double shorter = std::min(box.x1 - box.x0, box.y1 - box.y0);
    return longer < kUnseenTinySide || (thin_counts && shorter < kUnseenThinSide);
}

// Every glyph of the show (two or more) is squeezed past reading along one side.
bool squeezed(std::span<const content::ShownGlyph* const> glyphs) {
    return glyphs.size() >= 2 &&
           std::all_of(glyphs.begin(), glyphs.end(), [](const content::ShownGlyph* glyph) {
               const Rect& b = glyph->bbox;
               if (content::rect_has_non_finite(b)) return false;
               const double w = b.x1 - b.x0;
               const double h = b.y1 - b.y0;
               return std::min(w, h) < kUnseenSqueeze * std::max(w, h);
           });
}

// The show's glyphs together are smaller than a reader can draw, or squeezed past reading.
bool too_small(std::span<const content::ShownGlyph* const> glyphs) {
    Rect all = Rect::empty();
    for (const content::ShownGlyph* glyph : glyphs)
        all = content::rect_hull(all, glyph->bbox);
    return !glyphs.empty() && (too_small_box(all, glyphs.size() >= 2) || squeezed(glyphs));
}

// The clip window keeps nothing of the box a reader could see: they do not meet, or the window is too
// small to show anything.
bool shut_out(const Rect& window, const Rect& box) {
    return !content::rects_intersect(box, window) || too_small_box(window, true);
}

// What one content and the forms it draws paint, with the graphics state at each of their text shows.
struct Painted {
    content::PagePaint paint;
    bool incomplete = false;                      // some paint was not recorded faithfully
    mutable std::optional<content::BoxGrid> grid; // over the records' boxes, made when first asked for
    mutable std::vector<std::size_t> near;

    // The graphics state in force at the text-showing operation at `key`.
    const content::PaintState* state_at(Key key) const {
        const std::vector<content::TextPaintState>& states = paint.text_states;
        const auto found =
            std::lower_bound(states.begin(), states.end(), key, [](const content::TextPaintState& s, Key k) {
                return key_before(s.order_key, k);
            });
        return found != states.end() && std::ranges::equal(found->order_key, key) ? &found->state : nullptr;
    }

    // The last paint under the box before `before` is a plainly composited fill, drawn in the colour the
    // text of `colour` is drawn in (within kUnseenColourTolerance, whatever space each was set in), whose
    // box holds kUnseenSameColourCover of the glyph's box and whose area covers it: text of that colour
    // shows as nothing there (the part of a glyph's box left out is its font's room for descenders, as a
    // highlight behind the line leaves it).
    bool same_colour_beneath(const content::PaintColourState& colour, const Rect& box, Key before) const {
        const content::PaintRecord* fill = covering_fill_beneath(box, before);
        return fill != nullptr && drawn_alike(colour, *fill);
    }

    // The last paint under the box before `before`, whatever it is; none when there is none or the paint was
    // not all recorded.
    const content::PaintRecord* last_beneath(const Rect& box, Key before) const {
        if (incomplete) return nullptr;
        if (!grid) {
            std::vector<Rect> boxes(paint.records.size());
            std::transform(paint.records.begin(), paint.records.end(), boxes.begin(),
                           [](const content::PaintRecord& record) { return record.box; });
            grid.emplace(boxes);
        }
        // The records in their order: of two drawn by one operation, the first met is kept.
        const content::PaintRecord* last = nullptr;
        grid->candidates(box, near);
        for (const std::size_t i : near) {
            const content::PaintRecord& record = paint.records[i];
            if (!content::rects_intersect(record.box, box) || !key_before(record.order_key, before)) continue;
            if (last == nullptr || key_before(last->order_key, record.order_key)) last = &record;
        }
        return last;
    }

    // The last paint under the box before `before`, when it is a plainly composited fill or stroke (or a
    // shading whose colours were read, or a fill opaque within its transparency group) whose box holds
    // kUnseenSameColourCover of the box and whose area covers it; else none.
    const content::PaintRecord* covering_fill_beneath(const Rect& box, Key before) const {
        const content::PaintRecord* last = last_beneath(box, before);
        // A stroke counts by its outline.
        const bool covers = last != nullptr &&
                            ((last->opaque_luminance && (last->fill || last->shape)) || last->shading ||
                             (last->group_colour && last->fill)) &&
                            content::box_overlap_fraction(box, last->box) >= kUnseenSameColourCover &&
                            content::shape_covers_box(*last, box);
        return covers ? last : nullptr;
    }

    // Nothing but white paint lies under the box: of all the paint, or of the paint drawn before `before`.
    bool nothing_beneath(const Rect& box, std::optional<Key> before) const {
        if (incomplete) return false;
        for (const content::PaintRecord& record : paint.records) {
            if (before && !key_before(record.order_key, *before)) continue;
            if (!content::rects_intersect(record.box, box)) continue;
            if (!record.opaque_luminance || *record.opaque_luminance < kUnseenWhiteLuminance) return false;
        }
        return true;
    }
};

Painted interpret(std::span<const saprel::ContentOperation> operations,
                  detect::PaintResourceContext& context) {
    Painted out;
    out.paint = content::collect_page_paint(operations, context);
    out.incomplete = context.marked();
    return out;
}

// A Painted made when first asked for.
class PaintOnce {
public:
    explicit PaintOnce(std::function<Painted()> make) : make_(std::move(make)) {}

    const Painted& get() {
        if (!value_) value_ = make_();
        return *value_;
    }

private:
    std::function<Painted()> make_;
    std::optional<Painted> value_;
};

// The page's own content and its forms, painted when first asked for.
PaintOnce page_paint(const saprel::PdfDocument& doc, saprel::ObjectId page,
                     std::span<const saprel::ContentOperation> operations) {
    return PaintOnce([&doc, page, operations] {
        detect::PaintResourceContext context = detect::load_page_resources(doc, page);
        return interpret(operations, context);
    });
}

// The shows of one content and of its forms by their keys, indexed when first asked for.
class ShowIndex {
public:
    ShowIndex(std::span<const content::TextShow> shows, std::span<const detect::FormTextRun> runs)
        : shows_(shows), runs_(runs) {}

    const content::TextShow* find(Key key) {
        if (!built_) build();
        const auto found = std::lower_bound(entries_.begin(), entries_.end(), key,
                                            [](const Entry& e, Key k) { return key_before(e.key, k); });
        return found != entries_.end() && std::ranges::equal(found->key, key) ? found->show : nullptr;
    }

private:
    struct Entry {
        std::vector<std::uint64_t> key;
        const content::TextShow* show;
    };

    void build() {
        built_ = true;
        for (const content::TextShow& show : shows_)
            entries_.push_back({{show.op_index}, &show});
        for (const detect::FormTextRun& run : runs_)
            entries_.push_back({run.path, &run.show});
        std::sort(entries_.begin(), entries_.end(),
                  [](const Entry& a, const Entry& b) { return key_before(a.key, b.key); });
    }

    std::span<const content::TextShow> shows_;
    std::span<const detect::FormTextRun> runs_;
    std::vector<Entry> entries_;
    bool built_ = false;
};

// The tests for text a reader does not show, for the shows of one page (`shows` and `runs`, the shows of
// the content under test and of its forms, are where text clips are looked up).
class UnseenTest {
public:
    UnseenTest(const saprel::PdfDocument& doc, saprel::ObjectId page, std::span<const Rect> image_boxes,
               std::span<const content::TextShow> shows, std::span<const detect::FormTextRun> runs,
               std::span<const detect::PlacedImage> images = {})
        : doc_(doc), image_boxes_(image_boxes), images_(images), index_(shows, runs) {
        if (const auto box = engine::read_page_box(doc, page))
            visible_ = Rect{box->x0, box->y0, box->x1, box->y1};
    }

    // Of a show's counted glyphs: glyphs off the page, outside the forms' /BBox clips (`form_clip`), without
    // an outline, a letter or digit drawn as a bar, or too small.
    bool placed_unseen(std::span<const content::ShownGlyph* const> glyphs,
                       const std::optional<Rect>& form_clip) const {
        if (too_small(glyphs)) return any_outside_images(glyphs);
        for (const content::ShownGlyph* glyph : glyphs) {
            const bool clipped = form_clip && shut_out(*form_clip, reach(*glyph));
            if ((clipped || glyph->blank || barred(*glyph) || off_page(*glyph)) &&
                glyph_outside_boxes(image_boxes_, *glyph))
                return true;
        }
        return false;
    }

    // Also glyphs clipped away, transparent, or white where nothing but white was drawn beneath. `paint`
    // holds the state at the show (found by its `key`) and the paint drawn around it; `under`, when given,
    // was drawn wholly before `paint` (the page beneath its annotations).
    bool drawn_unseen(const content::TextShow& show, Key key, const std::optional<Rect>& form_clip,
                      PaintOnce& paint, PaintOnce* under) {
        // The show's counted glyphs, found once for both tests.
        const std::vector<const content::ShownGlyph*> glyphs = counted_glyphs(show);
        if (placed_unseen(glyphs, form_clip)) return true;
        const content::PaintState* state = paint.get().state_at(key);
        if (state == nullptr) return false;
        for (const content::ShownGlyph* glyph : glyphs) {
            if (!glyph_outside_boxes(image_boxes_, *glyph)) {
                // Over an image: hidden where the image shows one flat colour beneath it that the text,
                // blended onto it, shows as.
                if (!glyph->paints_white && shows_as_image_beneath(*state, *glyph, key, paint.get()))
                    return true;
                continue;
            }
            const Rect box = reach(*glyph);
            if (state->clip && shut_out(state->clip->rect, box)) return true;
            // A clip path keeps nothing of the box, judged by its own rule (the hole of an even-odd clip).
            if (state->clip && std::any_of(state->clip->shapes.begin(), state->clip->shapes.end(),
                                           [&](const content::SharedPolygonSet& shape) {
                                               return shape && content::box_outside_polygon_set(*shape, box);
                                           }))
                return true;
            // The soft mask in force lets nothing through outside its window.
            if (state->colour.soft_mask_window && shut_out(*state->colour.soft_mask_window, box)) return true;
            for (const content::SharedTextClip& clip : state->text_clips) {
                if (clip && outside_text_clip(*clip, box)) return true;
            }
            if (transparent(*state)) return true;
            // White (or a colour some reader may draw white) under a mode that keeps every backdrop.
            const std::vector<Compositing> ways = compositings(*state, std::nullopt);
            if (painted_white(*state) && std::ranges::any_of(ways, [](const Compositing& how) {
                    return keeps_every_backdrop(how, {1.0, 1.0, 1.0});
                }))
                return true;
            // Filled text over a fill of its own colour.
            if (plain(*state) && fills_only(*state) && !glyph->paints_white &&
                paint.get().same_colour_beneath(state->colour, box, key))
                return true;
            if (!glyph->paints_white &&
                keeps_backdrop(*state, box, shading_work_, paint.get().covering_fill_beneath(box, key)))
                return true;
            // Text whose fill and stroke, blended onto the fill beneath, show as that fill does.
            if (!glyph->paints_white) {
                const content::PaintRecord* beneath = paint.get().covering_fill_beneath(box, key);
                if (beneath != nullptr && shows_as_beneath(*state, *beneath, box, key, shading_work_))
                    return true;
            }
            // A Type 3 glyph that paints in white of its own choosing shows as white text does, and so does
            // text filled with a shading pattern that is white where it lies.
            // On the bare page every blend mode shows the text's own colour.
            if ((plain(*state) || !ways.empty()) &&
                (painted_white(*state) || glyph->paints_white ||
                 pattern_white_here(*state, box, shading_work_)) &&
                paint.get().nothing_beneath(box, key) &&
                (under == nullptr || under->get().nothing_beneath(box, std::nullopt)))
                return true;
        }
        return false;
    }

private:
    // The image drawn last before `key` whose box holds the glyph's, with nothing painted over it beneath
    // the glyph, shows one flat black or white under it, and the text's paint shows as that colour there.
    bool shows_as_image_beneath(const content::PaintState& state, const content::ShownGlyph& glyph, Key key,
                                const Painted& paint) {
        const detect::PlacedImage* last = nullptr;
        for (const detect::PlacedImage& image : images_) {
            if (!key_before(image.key, key) ||
                content::box_overlap_fraction(glyph.bbox, image.box) < kUnseenSameColourCover)
                continue;
            if (last == nullptr || key_before(last->key, image.key)) last = &image;
        }
        if (last == nullptr || !last->id) return false;
        const content::PaintRecord* later = paint.last_beneath(glyph.bbox, key);
        if (paint.incomplete || (later != nullptr && key_before(last->key, later->order_key))) return false;
        const auto [found, added] = image_cells_.try_emplace(last, std::nullopt);
        if (added) found->second.emplace(doc_, last->box, last->ctm, last->id);
        const std::optional<GreyRange> under = found->second->under(glyph.bbox);
        if (!under || under->greatest - under->least > kUnseenColourTolerance * 255.0) return false;
        content::PaintRecord beneath;
        beneath.order_key = last->key;
        beneath.opaque_luminance = (under->least + under->greatest) / 510.0;
        return shows_as_beneath(state, beneath, glyph.bbox, key, shading_work_);
    }

    // What a text clip keeps, as far as the tests need it: whether its shows drew any glyph (a text object
    // that drew none clips nothing), the hull of the reach of its glyphs with an outline, and those reaches
    // themselves while there are few of them.
    struct TextClipWindow {
        bool known = true; // false: some show of the clip cannot be found; it narrows nothing
        bool drew = false;
        Rect hull = Rect::empty();
        std::vector<Rect> reaches;
        bool all_reaches = true; // `reaches` holds every one
    };

    const TextClipWindow& text_clip_window(const content::TextClip& clip) {
        const auto [found, added] = text_clip_windows_.try_emplace(&clip);
        TextClipWindow& window = found->second;
        if (!added) return window;
        for (const std::vector<std::uint64_t>& key : clip.shows) {
            const content::TextShow* show = index_.find(key);
            if (show == nullptr) {
                window.known = false;
                return window;
            }
            for (const content::Glyph& glyph : show->glyphs) {
                const content::ShownGlyph* shown = glyph.shown();
                if (shown == nullptr) continue;
                window.drew = true;
                // A space or a glyph without an outline adds nothing to the clip.
                if (shown->blank || !glyph_outside_boxes({}, *shown)) continue;
                const Rect box = reach(*shown);
                window.hull = content::rect_hull(window.hull, box);
                if (window.reaches.size() < kMaxTextClipReaches) {
                    window.reaches.push_back(box);
                } else {
                    window.all_reaches = false;
                }
            }
        }
        return window;
    }

    // The box lies outside the glyph outlines the text clip keeps: it meets the reach of none of them.
    bool outside_text_clip(const content::TextClip& clip, const Rect& box) {
        const TextClipWindow& window = text_clip_window(clip);
        if (!window.known || !window.drew) return false;
        if (!content::rects_intersect(window.hull, box)) return true;
        return window.all_reaches &&
               std::none_of(window.reaches.begin(), window.reaches.end(),
                            [&](const Rect& r) { return content::rects_intersect(r, box); });
    }

    bool off_page(const content::ShownGlyph& glyph) const {
        return visible_ && !content::rects_intersect(reach(glyph), *visible_);
    }

    bool any_outside_images(std::span<const content::ShownGlyph* const> glyphs) const {
        return std::any_of(glyphs.begin(), glyphs.end(), [&](const content::ShownGlyph* glyph) {
            return glyph_outside_boxes(image_boxes_, *glyph);
        });
    }

    // Most glyph reaches a text clip's window keeps; past them, only its hull is tested.
    static constexpr std::size_t kMaxTextClipReaches = 64;

    const saprel::PdfDocument& doc_;
    std::span<const Rect> image_boxes_;
    std::span<const detect::PlacedImage> images_;
    std::map<const detect::PlacedImage*, std::optional<ImageCells>> image_cells_; // read when first asked for
    ShowIndex index_;
    std::map<const content::TextClip*, TextClipWindow> text_clip_windows_;
    std::optional<Rect> visible_;
    std::uint64_t shading_work_ = content::kMaxShadingWork; // function steps left for sampling shadings
};

// The appearance streams to read: every one of a hidden annotation, else the normal appearance in effect.
std::vector<saprel::PdfObject> appearances_to_read(const saprel::PdfDocument& doc,
                                                   const saprel::Dictionary& annot, bool hidden) {
    std::vector<saprel::PdfObject> out;
    const saprel::Dictionary* ap = saprel::dict_get_dictionary(doc, annot, "AP");
    if (ap == nullptr) return out;
    const std::optional<std::string_view> state = saprel::dict_get_name(doc, annot.find("AS"));
    for (const char* key : {"N", "D", "R"}) {
        if (!hidden && std::string_view(key) != "N") continue;
        const saprel::PdfObject* entry = ap->find(key);
        if (entry == nullptr) continue;
        const saprel::PdfObject* resolved = saprel::resolve_reference(doc, *entry);
        if (resolved == nullptr) continue;
        if (resolved->as_stream() != nullptr) {
            out.push_back(*entry);
        } else if (const saprel::Dictionary* states = resolved->as_dictionary()) {
            for (const auto& [name, appearance] : *states) {
                if (hidden || (state && name == *state)) out.push_back(appearance);
            }
        }
    }
    return out;
}

// Where a visible annotation's appearance lands on the page: its /BBox, after its /Matrix, fitted to the
// annotation's /Rect. An appearance that cannot be fitted (no usable /Rect, /BBox or /Matrix, or a /BBox of
// no area) shows nothing, so it is drawn at a single point, where every glyph is too small to see.
content::Matrix appearance_placement(const saprel::PdfDocument& doc, const saprel::Dictionary& annot,
                                     const saprel::PdfObject& appearance) {
    const saprel::PdfObject* resolved = saprel::resolve_reference(doc, appearance);
    const saprel::Stream* stream = resolved != nullptr ? resolved->as_stream() : nullptr;
    const auto rect = saprel::dict_get_finite_numbers(doc, annot, "Rect", 4);
    if (stream != nullptr && rect) {
        const auto bbox = content::form_bbox(doc, stream->dict);
        const auto matrix = content::form_matrix(doc, stream->dict);
        const Rect place = content::normalized_rect(Rect{(*rect)[0], (*rect)[1], (*rect)[2], (*rect)[3]});
        if (bbox && matrix) {
            if (const auto fit = content::appearance_fit(*bbox, *matrix, place)) return *fit;
        }
        return content::Matrix{0.0, 0.0, 0.0, 0.0, place.x0, place.y0};
    }
    return content::Matrix{0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
}

// Appearance forms drawn as one content of their own: `q <placement> cm /Ak Do Q` for the k-th, through
// a resource level that names them.
struct AppearanceContent {
    saprel::Dictionary xobjects;
    std::vector<saprel::ContentOperation> operations;
    std::vector<detect::XObjectPlacement> placements;

    void add(const saprel::PdfObject& appearance, const content::Matrix& placement) {
        const std::string name = "A" + std::to_string(placements.size());
        xobjects.set(name, appearance);
        saprel::Array matrix;
        for (const double v : {placement.a, placement.b, placement.c, placement.d, placement.e, placement.f})
            matrix.push_back(saprel::PdfObject::real(static_cast<float>(v)));
        detect::XObjectPlacement placed;
        placed.name = name;
        placed.op_index = operations.size() + 2;
        placed.bbox = content::transform_rect(placement, Rect{0.0, 0.0, 1.0, 1.0});
        placed.ctm = placement;
        placements.push_back(std::move(placed));
        operations.push_back({"q", {}});
        operations.push_back({"cm", std::move(matrix)});
        operations.push_back({"Do", {saprel::PdfObject::name(name)}});
        operations.push_back({"Q", {}});
    }

    std::vector<saprel::Dictionary> levels() const {
        saprel::Dictionary level;
        level.set("XObject", saprel::PdfObject(xobjects));
        return {std::move(level)};
    }
};

// The text of the appearances, walked from the default text state.
detect::FormText walk_appearances(const saprel::PdfDocument& doc, const AppearanceContent& content,
                                  const detect::SharedLoadedFonts& fonts) {
    detect::FormText forms(doc, std::make_shared<detect::FormCache>());
    const std::vector<content::TextStateSnapshot> states(content.placements.size(),
                                                         detect::default_text_state());
    detect::walk_form_text(forms, content.levels(), fonts, content.placements, states, {}, 0);
    return forms;
}

bool any_counted_outside(const content::TextShow& show, std::span<const Rect> boxes) {
    const auto glyphs = counted_glyphs(show);
    return std::any_of(glyphs.begin(), glyphs.end(),
                       [&](const content::ShownGlyph* glyph) { return glyph_outside_boxes(boxes, *glyph); });
}

} // namespace

bool page_annotations_hide_text(const saprel::PdfDocument& doc, saprel::ObjectId page,
                                const detect::SharedLoadedFonts& fonts,
                                std::span<const saprel::ContentOperation> operations,
                                std::span<const Rect> image_boxes) {
    const auto page_dict = saprel::lookup_dictionary(doc, page);
    if (!page_dict) return false;
    const saprel::Array* annots = page_annots_array(doc, **page_dict);
    if (annots == nullptr) return false;
    AppearanceContent hidden;
    AppearanceContent shown;
    for (std::uint64_t k = 0; k < annots->size(); ++k) {
        const saprel::Dictionary* annot = saprel::dict_get_dictionary(doc, (*annots)[k]);
        if (annot == nullptr) continue;
        const bool is_hidden = engine::annotation_hidden_by_flags(doc, *annot);
        for (const saprel::PdfObject& appearance : appearances_to_read(doc, *annot, is_hidden)) {
            if (is_hidden) {
                hidden.add(appearance, content::Matrix::identity());
            } else {
                shown.add(appearance, appearance_placement(doc, *annot, appearance));
            }
        }
    }

    // Any text of an annotation its flags hide.
    if (!hidden.placements.empty()) {
        const detect::FormText forms = walk_appearances(doc, hidden, fonts);
        for (const detect::FormTextRun& run : forms.runs) {
            if (any_counted_outside(run.show, forms.image_boxes)) return true;
        }
    }
    if (shown.placements.empty()) return false;

    // Text of the appearances in effect that a reader does not show: invisible by its render mode, or by the
    // page tests, the page's content lying beneath every appearance.
    const detect::FormText forms = walk_appearances(doc, shown, fonts);
    if (forms.runs.empty()) return false;
    std::vector<Rect> boxes(image_boxes.begin(), image_boxes.end());
    boxes.insert(boxes.end(), forms.image_boxes.begin(), forms.image_boxes.end());
    UnseenTest test(doc, page, boxes, {}, forms.runs);
    PaintOnce painted([&] {
        detect::PaintResourceContext context(doc, shown.levels(), forms.form_cache,
                                             detect::PaintResourceContext::Kind::Form, std::nullopt, false,
                                             true);
        return interpret(shown.operations, context);
    });
    PaintOnce under = page_paint(doc, page, operations);
    for (const detect::FormTextRun& run : forms.runs) {
        if (run.show.invisible ? any_counted_outside(run.show, boxes)
                               : test.drawn_unseen(run.show, run.path, run.clip, painted, &under))
            return true;
    }
    return false;
}

bool page_draws_unseen_text(const saprel::PdfDocument& doc, saprel::ObjectId page,
                            std::span<const saprel::ContentOperation> operations,
                            std::span<const content::TextShow> shows,
                            std::span<const detect::FormTextRun> form_runs, std::span<const Rect> image_boxes,
                            std::span<const detect::PlacedImage> images) {
    UnseenTest test(doc, page, image_boxes, shows, form_runs, images);
    PaintOnce paint = page_paint(doc, page, operations);
    for (const content::TextShow& show : shows) {
        const std::array<std::uint64_t, 1> key{show.op_index};
        if (!show.invisible && test.drawn_unseen(show, key, std::nullopt, paint, nullptr)) return true;
    }
    for (const detect::FormTextRun& run : form_runs) {
        if (!run.show.invisible && test.drawn_unseen(run.show, run.path, run.clip, paint, nullptr))
            return true;
    }
    return false;
}

std::optional<std::vector<bool>> page_shows_unseen(const saprel::PdfDocument& doc, saprel::ObjectId page,
                                                   std::span<const saprel::ContentOperation> operations,
                                                   std::span<const content::TextShow> shows,
                                                   std::span<const detect::FormTextRun> form_runs,
                                                   std::span<const Rect> image_boxes,
                                                   std::span<const detect::PlacedImage> images) {
    UnseenTest test(doc, page, image_boxes, shows, form_runs, images);
    PaintOnce paint = page_paint(doc, page, operations);
    if (paint.get().incomplete) return std::nullopt;
    std::vector<bool> unseen(shows.size(), false);
    for (std::size_t k = 0; k < shows.size(); ++k) {
        const content::TextShow& show = shows[k];
        const std::array<std::uint64_t, 1> key{show.op_index};
        unseen[k] = show.invisible ? any_counted_outside(show, image_boxes)
                                   : test.drawn_unseen(show, key, std::nullopt, paint, nullptr);
    }
    return unseen;
}

} // namespace redaction_core::inspect
