#pragma once
// Glyphs as covers: a glyph paints what its outline fills (and, stroked, a band along the outline as wide
// as the line), so a row of block glyphs, one large glyph or glyphs stroked with a wide line hide the text
// drawn before them as a box does. The covers are made from the outlines of the embedded program, never
// from the glyph's box, so text under the gaps of a glyph that covers only part of it is not hidden. A
// glyph whose filled shape the file does not hold (a font that is not embedded, drawn in whatever substitute
// the reader picks; a Type 3 glyph, whose procedure is known only by the box it paints in) is no proof
// either way: text under it is neither called covered nor passed as shown, but named for review.

#include "redaction_core/content/paint_interpreter.hpp"
#include "redaction_core/content/paint_record.hpp"
#include "redaction_core/detect/haystack.hpp"

#include "saprel/content.hpp"

#include <span>
#include <vector>

namespace redaction_core::detect {

// What append_glyph_covers could tell.
struct GlyphCoverResult {
    // The glyphs could all be followed (else the page is unchecked).
    bool complete = true;
    // A glyph whose filled shape is not known (a font that is not embedded, a Type 3 glyph) fills over
    // earlier text: whether that text shows depends on what the program showing the page draws for it.
    bool unknown_shape_over_text = false;
};

// The graphics state at the show of the key among states in painting order; none when the interpreter
// recorded none there.
const content::PaintState* state_at(std::span<const content::TextPaintState> states,
                                    std::span<const std::uint64_t> key);

// Appends a paint record for each glyph that may hide text drawn before it: a glyph of a font whose
// outlines are known, whose box holds the centre of an earlier glyph's box (a paint that hides at least
// half of a box holds its centre). The paint of each show (colour, render mode, line width, clip) comes
// from a second run of the paint interpreter over `operations`, made only when there is such a glyph. A
// glyph whose fill is not known adds no record; over earlier text (other than its own code drawn again by
// the same font at the same size) it is answered as unknown_shape_over_text.
// `appearance_states` holds the paint state at each show of `sources` that `operations` does not draw
// (annotation appearances drawn after the page), in key order after the page's.
GlyphCoverResult append_glyph_covers(std::span<const GlyphSource> sources,
                                     std::span<const saprel::ContentOperation> operations,
                                     content::PaintResources& resources,
                                     std::vector<content::PaintRecord>& paints,
                                     std::span<const content::TextPaintState> appearance_states = {});

} // namespace redaction_core::detect
