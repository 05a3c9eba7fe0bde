#include "redaction_core/detect/scan_glyph_flags.hpp"

namespace redaction_core::detect {

void note_glyph_flags(std::span<const content::TextShow> shows, bool& unmapped,
                      std::set<std::string>& font_names) {
    for (const content::TextShow& show : shows) {
        for (const content::Glyph& glyph : show.glyphs) {
            const content::ShownGlyph* shown = glyph.shown();
            if (shown == nullptr) {
                continue;
            }
            if (shown->unmapped) {
                unmapped = true;
            }
            if (shown->missing_glyph_font && content::glyph_text(*shown)) {
                font_names.insert(*shown->missing_glyph_font);
            }
        }
    }
}

bool fonts_unverified(const LoadedFonts& fonts) {
    if (fonts.unresolved) {
        return true;
    }
    for (const auto& [name, font] : fonts.fonts) {
        if (font->encoding_untrusted) {
            return true;
        }
    }
    return false;
}

} // namespace redaction_core::detect
