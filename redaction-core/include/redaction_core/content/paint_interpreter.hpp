#pragma once
// The paint interpreter: what a content stream paints, where, in which colour and in which order. It runs
// the path, painting, clipping, graphics-state, colour, shading and XObject operators of a parsed
// operation list with a graphics-state stack, follows Form XObjects into their content, and records one
// PaintRecord per painted area. It never draws and never fails: whatever it cannot follow loses precision
// toward covering more, or raises the output's incomplete flag.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "redaction_core/content/drawn_colour.hpp"
#include "redaction_core/content/geometry.hpp"
#include "redaction_core/content/paint_path.hpp"
#include "redaction_core/content/paint_record.hpp"
#include "redaction_core/content/paint_resources.hpp"
#include "redaction_core/content/shading_paint.hpp"
#include "saprel/content.hpp"
#include "saprel/object_id.hpp"

namespace redaction_core::content {

// Limits of one page's interpretation.
inline constexpr std::size_t kMaxSavedColourStates = 256;
inline constexpr std::uint64_t kMaxFormDepth = 5;
inline constexpr std::uint64_t kMaxFormOperations = 2000000;
inline constexpr std::size_t kMaxHighlightMarks = 256;
// Steps spent on one page computing how colours of non-device spaces are drawn (tint transforms, lookup
// tables); past it such colours are taken as unknown.
inline constexpr std::uint64_t kMaxDrawnColourWork = 16777216;
// Distinct such colour spaces read on one page (each holds at most its bounded tables); others are unknown.
inline constexpr std::size_t kMaxDrawnSpaces = 32;
// Most shadings and shading patterns whose colours one content and its forms sample.
inline constexpr std::size_t kMaxSampledShadings = 64;
// Box of a shading painted without a clip.
inline constexpr double kUnclippedShadingExtent = 1000000000.0;

// Most text clips one graphics state keeps, and most shows one text clip names; a text clip past either
// bound is not kept.
inline constexpr std::size_t kMaxTextClips = 16;
inline constexpr std::size_t kMaxTextClipShows = 256;

// The clip that one text object adds at its ET by showing glyphs in a clipping render mode (4 to 7): the
// outlines of those glyphs. It names the shows by their keys (as TextPaintState::order_key); the
// interpreter lays out no glyphs, so it is for callers that do.
struct TextClip {
    std::vector<std::vector<std::uint64_t>> shows;
};
using SharedTextClip = std::shared_ptr<const TextClip>;

// The part of the graphics state that q and Q save on their bounded colour stack.
struct PaintColourState {
    std::optional<double> fill_luminance = 0.0;
    std::optional<double> stroke_luminance = 0.0;
    // Present only while the fill colour was set by a well-formed grey or equal-component RGB operator to a
    // level in [0, 1].
    std::optional<double> fill_grey_level = 0.0;
    // The fill colour while it was set in a device space (g, rg, k, or sc and scn there; black as the
    // initial colour); absent in any other space. Read only by the test for text no reader shows.
    std::optional<DeviceColour> fill_colour = DeviceColour{};
    std::optional<DeviceColour> stroke_colour = DeviceColour{}; // the same for the stroke
    std::optional<double> fill_alpha = 1.0;                     // the /ca in force
    std::optional<double> stroke_alpha = 1.0;                   // the /CA in force
    bool fill_opaque = true;
    bool stroke_opaque = true;
    bool blend_normal = true;
    bool soft_mask_none = true;
    bool soft_mask_blank = false;         // the soft mask in force lets nothing through
    std::optional<Rect> soft_mask_window; // page space: the soft mask in force lets nothing through outside
    bool fill_paints_nothing = false;     // the fill colour is a tiling pattern whose cell paints nothing
    // The colours of the shading pattern in force as the fill colour (pattern_colours), when read. Read
    // only by the test for text no reader shows.
    std::optional<ColourRange> fill_pattern_colours;
    // The shading of that pattern as placed on the page by the pattern's matrix, when read: the colours
    // it paints place by place.
    std::shared_ptr<const PlacedShading> fill_shading;
    bool transfer_identity = true;
    std::uint8_t blend_class = kBlendNormal;                 // as ExtGStateSummary::blend_class (0 to 4)
    std::optional<BlendMode> blend_mode = BlendMode::Normal; // none when not known
    ColourSpaceClass fill_space = ColourSpaceClass::Gray;
    ColourSpaceClass stroke_space = ColourSpaceClass::Gray;
    // For a colour space of class Other that renderers draw through a device space (ICC-based, Indexed,
    // Separation, DeviceN; see drawn_colour.hpp): how it is drawn, and the luminance of the colour last set
    // in it (or of its initial colour) as drawn. Kept apart from the luminances above, which the cover
    // tests read: only the test for text no reader shows uses them, to tell white text in such a space.
    std::shared_ptr<const DrawnColourSpace> fill_drawn_space;
    std::shared_ptr<const DrawnColourSpace> stroke_drawn_space;
    std::optional<double> fill_profile_luminance;
    std::optional<double> stroke_profile_luminance;
    // The colour space in force is a Separation or DeviceN space of the /None colourant alone (see
    // colour_space_marks_nothing); also read only by the test for text no reader shows.
    bool fill_marks_nothing = false;
    bool stroke_marks_nothing = false;
    // Renderers draw the colour in force differently: it was set by sc or scn with as many numbers as the
    // space does not take (some ignore the operator, others read what is there), or the space is an
    // Indexed space whose base is in dispute (indexed_base_disputed). Read only by the test for text no
    // reader shows, which takes such a colour as one some reader may draw white.
    bool fill_colour_disputed = false;
    bool stroke_colour_disputed = false;
    bool fill_space_disputed = false;
    bool stroke_space_disputed = false;
};

// The graphics state a caller hands to interpret_content.
struct PaintState {
    PaintColourState colour;
    std::optional<ClipState> clip;
    // Text clips in force (each narrows the clip further), saved by q as the clip is; paint records do not
    // apply them.
    std::vector<SharedTextClip> text_clips;
    Matrix ctm{};
    double device_fill_luminance = 0.0; // set by g, rg and k only; not saved by q
    double line_width = 1.0;
    double miter_limit = 10.0;
    int render_mode = 0; // the text render mode (Tr), -1 when not one of 0 to 7; saved by q as the rest of
                         // the text state is, and inherited by forms
    bool default_spaces_known = false; // true: colours are taken as remapped without asking the resources
    // The least fill alpha at which an enclosing transparency group is composited (absent when unknown).
    std::optional<double> group_alpha = 1.0;
    bool in_blended_group = false;
    // Inside transparency groups composited otherwise than plainly, how the innermost is composited where
    // that is known: by `mode` at fill alpha `alpha` (and under a soft mask when `soft_masked`), under
    // identity transfer; `key` is the order key of the Do that draws it, `isolated_around` the key of the
    // innermost isolated group around it (null when there is none), and `outer` the next such group around
    // it, known so too (null when there is none). Absent outside such groups and where the groups around are
    // not all known so.
    struct GroupCompositing {
        BlendMode mode = BlendMode::Normal;
        double alpha = 1.0;
        bool soft_masked = false;
        std::vector<std::uint64_t> key;
        std::shared_ptr<const std::vector<std::uint64_t>> isolated_around;
        std::shared_ptr<const GroupCompositing> outer;
    };
    std::shared_ptr<const GroupCompositing> blended_group;
    // The order key of the Do that draws the innermost isolated transparency group around (null outside
    // such groups): what is painted in it blends with nothing painted before the group.
    std::shared_ptr<const std::vector<std::uint64_t>> isolated_group;
    // Inside transparency groups of any kind, the outermost of them as poppler composites it: only what it
    // holds directly (text, or the next group in) is blended with what lies beneath it, deeper groups blend
    // with nothing. `key` is the order key of the Do that draws it, `mode` the mode it is composited by,
    // `inner_mode` the mode the next group in is composited by (none when the paint lies in no deeper
    // group), `alpha` the product of the fill alphas of the groups on the way; `known`: every one of those
    // is known and under identity transfer, and the group is not in one of the caller's. Null outside groups.
    struct OutermostGroup {
        std::vector<std::uint64_t> key;
        BlendMode mode = BlendMode::Normal;
        std::optional<BlendMode> inner_mode;
        double alpha = 1.0;
        bool isolated = false;
        bool known = false;
    };
    std::shared_ptr<const OutermostGroup> outermost_group;
    bool in_group = false;
    bool highlights_allowed = true;
};

// Paint under normal blending with at most this alpha lets what lies beneath show through.
inline constexpr double kSeeThroughAlpha = 0.5;
// Paint multiplied or darkened onto what lies beneath in a colour whose lightest channel is at least this
// leaves dark text beneath it dark on a light mark.
inline constexpr double kSeeThroughLight = 0.65;

// Whether paint of the state's fill (`fill`) or stroke lets the text beneath it show, so that it hides
// nothing: composited on its own terms (no soft mask, identity transfer, no blending group around it, no
// colours remapped by default spaces), and either normally blended with an alpha of at most
// kSeeThroughAlpha, or multiplied or darkened in a known colour whose lightest channel is at least
// kSeeThroughLight (a stroke's colour is known by its luminance alone, which is at most its lightest
// channel).
bool paint_shows_through(const PaintState& state, bool fill);

// The alpha at which paint of the state's fill (`fill`) or stroke is composited normally onto what lies
// beneath, on the terms paint_shows_through asks (its own alpha, or that of the one group around it);
// absent where it is composited otherwise or not known.
std::optional<double> paint_normal_alpha(const PaintState& state, bool fill);

// The least difference of a shown colour component from the one beside it that a reader sees: renderers
// draw black text on white under a normal mark of alpha a with a difference of (1 - a) in each component.
inline constexpr double kVisibleDifference = 0.2;

// Whether a mark composited normally at `alpha` hides text of colour `text` over a backdrop of colour
// `backdrop`: both show as alpha * mark + (1 - alpha) * themselves, so what is left of their difference is
// (1 - alpha) * |text - backdrop| in each component, hidden when below kVisibleDifference in every one.
bool translucent_mark_hides(double alpha, const std::array<double, 3>& text,
                            const std::array<double, 3>& backdrop);

// The graphics state in force at one text-showing operation. Its default_spaces_known tells whether the
// colours there are remapped by default colour spaces (of the content or of any form on the way).
struct TextPaintState {
    // The operation's index in the content, preceded by the indexes of the Do operations that lead to it
    // (as PaintRecord::order_key).
    std::vector<std::uint64_t> order_key;
    PaintState state;
};

struct PaintOutput {
    // Whether to keep the state at the text-showing operations of the content and of the forms it draws.
    bool keep_text_states = false;
    std::vector<TextPaintState> text_states; // in painting order, which is the order of their keys
    std::vector<PaintRecord> records;        // in painting order
    std::uint64_t form_operations = 0;       // operations of form content entered so far
    bool incomplete = false;                 // some paint was not recorded faithfully
    bool form_not_strict = false; // a form that failed the strict lexer was entered where marks were possible
    // Colour spaces read for how they are drawn, by the resolved object that holds them: each is read
    // once for the content and all the forms it draws.
    std::map<const saprel::PdfObject*, std::shared_ptr<const DrawnColourSpace>> drawn_spaces;
    std::uint64_t drawn_colour_work = 0; // steps spent on such colours (see kMaxDrawnColourWork)
    // The colours of shadings and shading patterns read (shading_colours), by the resolved object that
    // holds them: each is sampled once, and at most kMaxSampledShadings of them.
    std::map<const saprel::PdfObject*, std::optional<ColourRange>> shading_colours;
    // Shadings read for where they paint in which colours (read_shading), by the resolved object that
    // holds them; at most kMaxSampledShadings of them.
    std::map<const saprel::PdfObject*, std::shared_ptr<const ShadingModel>> shadings;
};

// Runs the interpreter over a page's (or one content stream's) operations from the initial state, then
// decides which highlight marks survive. When the output is incomplete, the resources' incomplete mark is
// set (the only trace of it this call leaves).
std::vector<PaintRecord> collect_paint_operations(std::span<const saprel::ContentOperation> operations,
                                                  PaintResources& resources);

// collect_paint_operations, with the graphics state in force at each text-showing operation of
// `operations` and of the forms they draw.
struct PagePaint {
    std::vector<PaintRecord> records;
    std::vector<TextPaintState> text_states; // in painting order
};
PagePaint collect_page_paint(std::span<const saprel::ContentOperation> operations, PaintResources& resources);

// Interprets operations from `state`, appending records to `output`. `order_prefix` holds the operation
// indexes of the enclosing Do operations (empty for page content); `form_stack` the ids of the forms being
// interpreted.
void interpret_content(std::span<const saprel::ContentOperation> operations, PaintResources& resources,
                       PaintState state, std::vector<std::uint64_t> order_prefix, std::uint64_t depth,
                       std::vector<saprel::ObjectId>& form_stack, PaintOutput& output);

// The candidate indexes (of marked records) that must lose their mark: those whose box meets the box of
// another record that is itself marked or has no known opaque colour, or has a non-finite coordinate.
std::vector<std::size_t> highlight_conflicts(std::span<const std::size_t> candidates,
                                             std::span<const PaintRecord> records);

} // namespace redaction_core::content
