#pragma once
// Text that copy and text extraction expose but no reader shows, beyond the invisible render modes:
// glyphs laid out wholly off the page's visible box, wholly outside the clip in force, drawn with a glyph
// of the embedded font that has no outline, filled fully transparent, squeezed below a visible size, or
// painted white where nothing drawn before them lies beneath. A hiding trick of this kind carries text past a check that only reads render modes.

#include <span>

#include "redaction_core/content/geometry.hpp"
#include "redaction_core/content/glyph_layout.hpp"
#include "redaction_core/detect/form_text.hpp"
#include "saprel/content.hpp"
#include "saprel/document.hpp"

namespace redaction_core::inspect {

// A fill alpha below this leaves nothing a reader can see.
inline constexpr double kUnseenFillAlpha = 0.05;
// A fill or stroke whose luminance is at least this is white on the white page.
inline constexpr double kUnseenWhiteLuminance = 0.95;
// A show whose glyphs together span less than this on their longer side, or (with two glyphs or more)
// less than kUnseenThinSide on their shorter side, is too small to be seen.
inline constexpr double kUnseenTinySide = 0.5;
inline constexpr double kUnseenThinSide = 0.25;

// Whether some glyph of the page content's shows (`shows`, laid out from `operations`) or of its forms'
// text runs is drawn where no reader shows it and lies outside every image box (glyph_outside_boxes).
// The colours, fill alpha and clip are followed in the page content only; text inside forms is tested for
// its place on the page, its forms' /BBox clips, its glyphs' outlines and its size.
bool page_draws_unseen_text(const saprel::PdfDocument& doc, saprel::ObjectId page,
                            std::span<const saprel::ContentOperation> operations,
                            std::span<const content::TextShow> shows,
                            std::span<const detect::FormTextRun> form_runs,
                            std::span<const content::Rect> image_boxes);

// Whether an annotation of the page carries text no reader shows: text of an annotation that its /F
// flags hide (Hidden or NoView, every appearance state), or text of the appearance in effect drawn in an
// invisible render mode or outside the appearance's /BBox; text over an image of the same appearance is
// passed over, as for the page.
bool page_annotations_hide_text(const saprel::PdfDocument& doc, saprel::ObjectId page,
                                const detect::SharedLoadedFonts& fonts);

} // namespace redaction_core::inspect
