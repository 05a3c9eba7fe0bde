/*
 * Gathers signs that the text read from a page may differ from what its glyphs draw.
 * note_glyph_flags goes through the shown glyphs and compares each mapped text with the character
 * the font itself names, while fonts_unverified asks the same question of the loaded fonts as a
 * whole. The output flags are only ever set and the names only added, so one set of variables can
 * gather results over several calls.
 */
#include "redaction_core/detect/scan_glyph_flags.hpp"

#include "base/unicode_props.hpp"
#include "base/utf.hpp"

#include <optional>
#include <string_view>

namespace redaction_core::detect {

namespace {

// The text is exactly one letter or digit: that character.
std::optional<char32_t> single_alphanumeric(std::string_view text) {
    std::size_t at = 0;
    if (text.empty()) return std::nullopt;
    const char32_t c = kivora_base::next_code_point_lossy(text, at);
    // Decoding has moved `at` behind the first character, so any remainder, as in a ligature
    // mapped to "fi", means there is no single character to compare.
    if (at != text.size() || !kivora_base::is_alphabetic_or_numeric(c)) return std::nullopt;
    return c;
}

} // namespace

void note_glyph_flags(std::span<const content::TextShow> shows, bool& unmapped,
                      std::set<std::string>& font_names, bool& map_disagrees) {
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
            const char32_t named = shown->builtin_unicode;
            // Values above 0x10FFFF are not Unicode code points and take no part in the
            // comparison.
            if (shown->text && named <= 0x10FFFF && kivora_base::is_alphabetic_or_numeric(named)) {
                const std::optional<char32_t> read = single_alphanumeric(*shown->text);
                // Small capitals and the like name the other case of the letter they draw.
                const auto fold = [](char32_t c) { return c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c; };
                // Only A to Z are folded: "a" against "A" agrees, "B" against "A" disagrees.
                if (read && fold(*read) != fold(named)) map_disagrees = true;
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
