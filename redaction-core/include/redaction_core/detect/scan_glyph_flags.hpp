#pragma once
// What the detection scans note about the glyphs and fonts they read: glyphs whose text cannot be
// trusted, fonts whose drawn shapes may show other characters than their text, and font maps that were
// unresolved or hold a font whose encoding cannot be verified.

#include "redaction_core/content/glyph_layout.hpp"
#include "redaction_core/detect/page_fonts.hpp"

#include <set>
#include <span>
#include <string>

namespace redaction_core::detect {

// Sets `unmapped` when some shown glyph carries the unmapped flag; adds the font name of every glyph
// with Unicode text that carries one. Sets `map_disagrees` when a glyph's text is one letter or digit and
// the glyph the font names for its code is another: the text map says one thing, the page shows another.
void note_glyph_flags(std::span<const content::TextShow> shows, bool& unmapped,
                      std::set<std::string>& font_names, bool& map_disagrees);

// The map was unresolved, or holds a font whose encoding (code-space ranges) cannot be verified.
bool fonts_unverified(const LoadedFonts& fonts);

} // namespace redaction_core::detect
