#pragma once
// Glyphs as covers: a glyph paints what its outline fills (and, stroked, a band along the outline as wide
// as the line), so a row of block glyphs, one large glyph or glyphs stroked with a wide line hide the text
// drawn before them as a box does. The covers are made from the outlines of the embedded program, never
// from the glyph's box, so text under the gaps of a glyph that covers only part of it is not hidden.

#include "redaction_core/content/paint_interpreter.hpp"
#include "redaction_core/content/paint_record.hpp"
#include "redaction_core/detect/haystack.hpp"

#include "saprel/content.hpp"

#include <span>
#include <vector>

namespace redaction_core::detect {

// Appends a paint record for each glyph that may hide text drawn before it: a glyph of a font whose
// outlines are known, whose box holds the centre of an earlier glyph's box (a paint that hides at least
// half of a box holds its centre). The paint of each show (colour, render mode, line width, clip) comes
// from a second run of the paint interpreter over `operations`, made only when there is such a glyph.
// Answers false when the glyphs could not all be followed (the page is then unchecked).
bool append_glyph_covers(std::span<const GlyphSource> sources,
                         std::span<const saprel::ContentOperation> operations,
                         content::PaintResources& resources, std::vector<content::PaintRecord>& paints);

} // namespace redaction_core::detect
