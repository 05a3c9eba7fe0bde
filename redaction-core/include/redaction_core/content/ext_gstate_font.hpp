#pragma once
// The fonts that graphics-state parameter dictionaries select: `/GS gs` with /Font [font size] in the
// dictionary sets the font and size as `Tf` would, in poppler and MuPDF alike. The text walk applies what
// is resolved here; a dictionary whose /Font cannot be read the way every renderer reads it is left out,
// and the caller lists the text that follows it.

#include <span>
#include <string_view>

#include "redaction_core/content/paint_resources.hpp"
#include "redaction_core/detect/text_walk.hpp"
#include "saprel/content.hpp"

namespace redaction_core::content {

// The font a /Font entry of an ExtGState dictionary selects: exactly two elements, a reference to a font
// dictionary and a finite number. A direct dictionary, a missing or non-numeric size, or anything else
// gives none.
std::optional<detect::ExtGStateFont> ext_gstate_font(const saprel::PdfDocument& doc,
                                                    const saprel::PdfObject& font_entry);

// For every `gs` of the operations whose name the nearest resource dictionary (the first level) holds and
// whose dictionary has a /Font entry that ext_gstate_font reads: the font and size it selects. Each
// dictionary and each font is read once.
detect::ExtGStateFonts ext_gstate_fonts(const PaintResources& resources,
                                        std::span<const saprel::ContentOperation> operations);

// The same reading from a resource dictionary given directly (`resources`, the nearest one of the content;
// null when it has none). `unread` tells that some dictionary a `gs` names has a /Font entry that
// ext_gstate_font cannot read: text after it may be drawn in a font the walk does not know.
struct ExtGStateFontSelection {
    detect::ExtGStateFonts fonts;
    bool unread = false;
};
ExtGStateFontSelection select_ext_gstate_fonts(const saprel::PdfDocument& doc,
                                               const saprel::Dictionary* resources,
                                               std::span<const saprel::ContentOperation> operations);

} // namespace redaction_core::content
