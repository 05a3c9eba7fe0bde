#pragma once
// Text that copy and text extraction expose but no reader shows, beyond the invisible render modes:
// glyphs laid out wholly off the page's visible box, wholly outside the clip in force (a path clip, or the
// outlines of text shown in a clipping render mode), drawn with a glyph of the embedded font that has no
// outline, painted fully transparent or under a soft mask that lets nothing through, squeezed below a
// visible size, painted white where nothing drawn before them lies beneath, or filled in the colour of
// the fill beneath them; in the page's content, in the forms it draws and in its annotations' appearances
// alike; and text over an image (`images`, the placements with their drawing-order keys) where the image
// shows one flat black or white beneath it that the text, blended onto it, shows as too. A hiding trick
// of this kind carries text past a check that only reads render modes.

#include <optional>
#include <span>
#include <vector>

#include "redaction_core/content/geometry.hpp"
#include "redaction_core/content/glyph_layout.hpp"
#include "redaction_core/detect/form_text.hpp"
#include "saprel/content.hpp"
#include "saprel/document.hpp"

namespace redaction_core::inspect {

// A fill or stroke alpha below this leaves nothing a reader can see.
inline constexpr double kUnseenFillAlpha = 0.05;
// A fill or stroke whose luminance is at least this is white on the white page.
inline constexpr double kUnseenWhiteLuminance = 0.95;
// Filled text whose device colour lies this close, in every component, to that of the fill beneath it
// shows as nothing against it.
inline constexpr double kUnseenColourTolerance = 0.05;
// The share of a glyph's box that such a fill must hold.
inline constexpr double kUnseenSameColourCover = 0.9;
// A show whose glyphs together span less than this on their longer side, or (with two glyphs or more)
// less than kUnseenThinSide on their shorter side, is too small to be seen.
inline constexpr double kUnseenTinySide = 0.5;
inline constexpr double kUnseenThinSide = 0.25;
// Glyphs squeezed so that each one's box is less than this share as wide as it is high (or as high as it is
// wide, for turned text), all of a show of two or more, cannot be read: text at 1% horizontal scaling.
inline constexpr double kUnseenSqueeze = 0.05;

// Whether some glyph of the page content's shows (`shows`, laid out from `operations`) or of its forms'
// text runs is drawn where no reader shows it and lies outside every image box (glyph_outside_boxes).
// The graphics state is followed into the forms, nested ones too, as a renderer draws them (the state at
// each Do inherited, the form's /Matrix and /BBox applied), so text in a form is tested as page text is:
// its place on the page, the clips in force, its glyphs' outlines, its size, its fill and stroke alpha,
// that of any transparency group around it and the soft mask, and white paint where nothing but white was
// drawn before it.
bool page_draws_unseen_text(const saprel::PdfDocument& doc, saprel::ObjectId page,
                            std::span<const saprel::ContentOperation> operations,
                            std::span<const content::TextShow> shows,
                            std::span<const detect::FormTextRun> form_runs,
                            std::span<const content::Rect> image_boxes,
                            std::span<const detect::PlacedImage> images = {});

// For each of the page content's shows (`shows`, as page_draws_unseen_text takes them), whether it draws
// some glyph where no reader shows it by the tests of page_draws_unseen_text, or is drawn in an invisible
// render mode outside every image box; none when the paint around them could not all be recorded.
std::optional<std::vector<bool>> page_shows_unseen(const saprel::PdfDocument& doc, saprel::ObjectId page,
                                                   std::span<const saprel::ContentOperation> operations,
                                                   std::span<const content::TextShow> shows,
                                                   std::span<const detect::FormTextRun> form_runs,
                                                   std::span<const content::Rect> image_boxes,
                                                   std::span<const detect::PlacedImage> images = {});

// Whether an annotation of the page carries text no reader shows: text of an annotation that its /F
// flags hide (Hidden or NoView, every appearance state), or text of the normal appearance in effect that
// is drawn in an invisible render mode or fails one of the page tests above. That appearance is placed on
// the page as a renderer places it (its /BBox after its /Matrix fitted to the /Rect) and starts from the
// default graphics state; the page's content (`operations`) lies beneath it, and text over an image of
// the page (`image_boxes`) or of the appearance is passed over. The other appearance states of a visible
// annotation (/D, /R, the states /AS does not select) are left out: checkboxes draw their glyphs there.
bool page_annotations_hide_text(const saprel::PdfDocument& doc, saprel::ObjectId page,
                                const detect::SharedLoadedFonts& fonts,
                                std::span<const saprel::ContentOperation> operations,
                                std::span<const content::Rect> image_boxes);

} // namespace redaction_core::inspect
