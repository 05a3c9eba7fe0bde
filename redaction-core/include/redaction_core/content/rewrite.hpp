#pragma once
// The content rewriter: takes the parsed operations of one content stream (a page's content, or the
// content of a Form XObject placed on a page) with the redaction regions that fall on it, and gives a new
// operation list from which what paints inside a region is gone while everything else keeps its place:
//
// - glyphs whose ink boxes (ShownGlyph::ink_box: the advance box with the glyph's own outline box) meet a
//   region are taken out of their text-showing operation, and the width they took is written back as a TJ
//   adjustment so that the glyphs that stay do not move; a text object that clipped to its glyphs and
//   loses them all keeps an empty clip;
// - filled and stroked paths that meet a region are replaced by the parts that stay clear of every
//   region (path_cut.hpp); what cannot be cut exactly is dropped whole;
// - an inline image is kept only when its unit square under the CTM meets no region, no operation with
//   ill-formed operands comes before it, and saprel::encode_content can write it back
//   (saprel::check_inline_image); every other inline image is removed; Do operations are dropped or
//   retargeted as the caller asks;
// - optionally every region is painted over with an opaque black box at the end.
//
// Some content under a region is passed through as it was, and each such operation is listed once in
// `kept_under_region` with its KeptReason, so that the caller can refuse or report the page: an empty
// list is part of what "everything under the regions is gone" means. The reasons, by kept_reason_name:
//
// - "ill-formed text show": a text show whose operands are not the ones the syntax gives it;
// - "clipped path": a path painted after a clip operator;
// - "inside replaced path": a text show, inline image or Do inside a path that is being replaced;
// - "unexamined text show": a text show beyond the text walk's glyph limit;
// - "vertical text show": a text show in vertical writing whose glyphs renderers may place differently;
// - "stroked text show": a text show in a stroking render mode whose outline may reach a region;
// - "type 3 text show": a text show in a Type 3 font with a glyph whose procedure's paint is not known;
// - "after ill-formed operands": any mark at or after an operation with ill-formed operands;
// - "uncertain glyph geometry": a text show in a font whose geometry renderers may see differently;
// - "unrespaceable text show": a text show whose removal cannot be re-spaced;
// - "after uncertain resource": a mark after a resource only an ancestor holds, or a text show after a
//   `gs` whose /Font entry renderers may read differently (a direct font dictionary, a missing or
//   non-number size, a name in place of a font);
// - "shading": a shading (sh);
// - "xobject under region": a Do of an image (or of anything not known to be a form) under a region, or
//   of a form that may draw inside a region (its /BBox through /Matrix and the CTM meets one, and its
//   content, rewritten with the same regions, changed or kept something), neither dropped nor retargeted;
// - "transformed inside path": a path with a cm inside its construction.
//
// Everything but the operations, the fonts and the regions is in RewriteOptions; its defaults rewrite a
// page's content stream from the start of the page with nothing dropped, retargeted or painted over:
//
//     RewriteOptions options;
//     options.draw_boxes = true;
//     options.paint_context = &resources;
//     RewriteOutput out = rewrite_content(std::move(ops), fonts, regions, options);
//     if (!out.kept_under_region.empty()) { /* refuse the page */ }

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "redaction_core/content/geometry.hpp"
#include "redaction_core/content/paint_resources.hpp"
#include "redaction_core/content/text_state.hpp"
#include "redaction_core/detect/text_walk.hpp"
#include "saprel/content.hpp"

namespace redaction_core::content {

// One redaction region as the rewriter receives it.
struct RegionRect {
    std::uint64_t index = 0; // the region's index in the caller's list; copied into every RemovedGlyph
    Rect rect;               // page default user space, x0 <= x1 and y0 <= y1

    friend bool operator==(const RegionRect&, const RegionRect&) = default;
};

// What a removed-glyph record stands for: a glyph taken out of a text-showing operation, or a drawing
// removed whole (an XObject invocation the engine dropped; such records carry no text).
enum class RemovedOrigin : std::uint8_t { TextShow, WholeDrawing };

// One glyph taken out of a text-showing operation.
struct RemovedGlyph {
    std::string code;                          // the character code's bytes
    std::optional<std::string> text;           // glyph_text of the glyph
    std::optional<std::uint32_t> form_ordinal; // always empty here; set by callers that rewrite forms
    std::uint64_t operation_index = 0;         // the text-showing operation in the input list
    Rect rect;                                 // the glyph's page-space box
    std::uint64_t region_index = 0;            // index of the first region (in list order) the box meets
    // Which content stream the glyph was shown in: the rewriter leaves 0; callers that rewrite several
    // streams give each its own number.
    std::uint32_t source_number = 0;
    RemovedOrigin origin = RemovedOrigin::TextShow;
    // Whether the output is searched for the glyph's text although it has no code: text cut from a form
    // whose original leaves the file. The rewriter leaves it false.
    bool text_searched = false;

    friend bool operator==(const RemovedGlyph&, const RemovedGlyph&) = default;
};

// Why an operation that meets a region was written out unchanged.
enum class KeptReason : std::uint8_t {
    // A text show whose operands are not exactly the ones its operator takes; some of its laid-out glyphs
    // meet a region.
    IllFormedTextShow,
    // A path painted after W or W* (the clip is kept, and so is the paint) that meets a region.
    ClippedPath,
    // A text show meeting a region, an inline image, or a Do standing between the first construction
    // operation and the painting operator of a path that was replaced: it is copied ahead of the
    // replacement geometry, unchanged, and no removal, drop or retarget applies to it.
    InsideReplacedPath,
    // A text show after the point where the text walk stopped at its glyph limit: its glyphs were never
    // laid out, so whether they meet a region is unknown (no region index).
    UnexaminedTextShow,
    // A text show in a font of vertical writing, while there are regions, whose glyphs renderers may place
    // elsewhere than the layout: the font's code-to-CID mapping or vertical metrics are not known or read
    // alike, or the horizontal scale is not 100% or the size is negative (renderers apply them to the
    // position vector differently). Glyphs whose boxes meet a region are still removed.
    VerticalTextShow,
    // A text show in a render mode that may stroke the glyph outlines, while there are regions, whose ink
    // boxes grown by the stroke's outset (half the line width scaled by the CTM and the miter limit) meet a
    // region: its ink may lie under a region that no glyph box meets. Glyphs whose boxes meet a region are
    // still removed; the region index is the first region a box meets, none when no box meets one.
    StrokedTextShow,
    // A text show in a Type 3 font, while there are regions, with a glyph whose procedure's paint is not
    // known (font::trace_type3_ink: it shows text, paints a shading, strokes with an inherited line width,
    // cannot be read...) or whose /FontMatrix renderers apply otherwise than the layout: that glyph may
    // draw anywhere, so the show is listed whatever the boxes meet (with the first region they meet, if
    // any). Glyphs whose boxes meet a region are still removed.
    Type3TextShow,
    // A text show, path painting operator, sh, Do or inline image at or after an operation whose operands
    // are ill-formed (strict_lex::has_ill_formed_operands), while there are regions: renderers disagree on
    // such operands, so where it draws is unknown (no region index).
    AfterIllFormedOperands,
    // A text show, while there are regions, whose glyphs renderers may draw elsewhere than the layout
    // places them: the font's ink is unknown (no outlines, standard metrics or /FontBBox), the font names
    // no loaded font, or its dictionary reads differently between renderers (font::Font
    // ::geometry_uncertain). Glyphs whose boxes meet a region are still removed.
    UncertainGlyphGeometry,
    // A text show with glyphs under a region whose removal cannot be re-spaced (font size or horizontal
    // scale 0 while the removed glyphs advance the pen): taking them out would move the glyphs after
    // them, so it is written out unchanged.
    UnrespaceableTextShow,
    // While there are regions, a mark after a resource that renderers and this reader see differently: a
    // `gs` or `Tf` whose name is found only in an ancestor's resources (renderers use the nearest
    // /Resources as a whole and skip or substitute it) makes every later mark listed; a `gs` whose
    // dictionary selects a font (/Font) that the walk cannot apply as renderers do (ext_gstate_font.hpp),
    // or any `gs` when there are no resources, makes every later text show listed (no region index).
    AfterUncertainResource,
    // A shading (sh) that may paint inside a region and could not be drawn again around it: no clip is
    // known to bound it, it is drawn under a rotated or skewed CTM, or it stands inside a path.
    ShadingPaint,
    // A Do that is neither dropped nor retargeted and may draw inside a region: an image whose unit square
    // under the CTM meets one; a form whose extent (/BBox through /Matrix and the CTM; unknown without a
    // /BBox) meets one and whose content, rewritten in place with the same regions, would change or keep
    // something (forms nest at most 4 deep and 1,000,000 of their operations are read for one rewrite;
    // beyond that, or for a form that draws itself, the form is not proven); without resources, any Do.
    XObjectUnderRegion,
    // A path painted after a cm that stands inside its construction: renderers map each point with the
    // transformation current when it was added, so the painted path is not where it is modelled; it is
    // written out unchanged (no region index).
    TransformedInsidePath,
};

// "ill-formed text show", "clipped path", "inside replaced path", "unexamined text show",
// "vertical text show", "stroked text show", "type 3 text show", "after ill-formed operands",
// "uncertain glyph geometry", "unrespaceable text show", "after uncertain resource", "shading",
// "xobject under region", "transformed inside path".
std::string_view kept_reason_name(KeptReason reason);

// One operation written out unchanged although it paints, or may paint, inside a region.
struct KeptOperation {
    std::uint64_t operation_index = 0;
    KeptReason reason = KeptReason::IllFormedTextShow;
    // The first region (its RegionRect index) that the operation, or the path it stands in, meets.
    std::optional<std::uint64_t> region_index;

    friend bool operator==(const KeptOperation&, const KeptOperation&) = default;
};

struct RewriteOutput {
    std::vector<saprel::ContentOperation> operations;
    // In the order of the text-showing operations and, within one, in glyph order.
    std::vector<RemovedGlyph> removed_glyphs;
    // Glyphs whose region verdict changes when moved sideways by their position slack.
    std::uint64_t slack_flips = 0;
    // The output differs from the input.
    bool changed = false;
    // Operations that meet a region but were written out unchanged, in operation order, one entry each.
    std::vector<KeptOperation> kept_under_region;
    // The cut pieces of some path did not fit the cut allowance (kMaxCutOperations) and were left out:
    // more paint than necessary is gone, none under a region was kept.
    bool cut_limit_reached = false;
};

using DroppedOperations = std::unordered_set<std::uint64_t>;
// Operation index -> XObject resource name (bytes, no slash).
using XObjectRetargets = std::unordered_map<std::uint64_t, std::string>;

// Everything rewrite_content takes besides the operations, the fonts and the regions.
struct RewriteOptions {
    // Paint every region over with an opaque black box after the content (inside a q/Q of their own).
    bool draw_boxes = false;
    // Operations left out of the output (Do operations the caller removes).
    DroppedOperations dropped_operations{};
    // Do operations written with another XObject name.
    XObjectRetargets xobject_retargets{};
    // Resolves the names of `gs` operations (their line width and miter limit) and tells form XObjects
    // from images; null makes every `gs` unresolved, so that strokes near a region are cut with the widest
    // outset, and no Do is known to draw a form.
    const PaintResources* paint_context = nullptr;
    // The transformation and text state in force at the start of the stream.
    Matrix initial_ctm = Matrix::identity();
    TextStateSnapshot initial_state = detect::default_text_state();
};

// Rewrites one content stream. `operations` is consumed. Never fails, and never writes a non-finite
// number: a Real operand that is infinite (a value beyond float range in the input) is written as the
// largest float of its sign, a NaN as 0.
RewriteOutput rewrite_content(std::vector<saprel::ContentOperation> operations, const detect::FontMap& fonts,
                              std::span<const RegionRect> regions, const RewriteOptions& options = {});

} // namespace redaction_core::content
