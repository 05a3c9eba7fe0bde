#pragma once
// Glyph checks of simple fonts (Type1, MMType1, TrueType): code by code, may the glyph the font draws
// differ from the text its text map gives? Codes that may are flagged; the flags become the font's
// missing_glyphs, which makes their glyphs untrusted for layout and verification. Nothing here fails:
// what cannot be read raises no flags, except where a Type 1 program's glyph set cannot be known.

#include "redaction_core/font/font.hpp"
#include "redaction_core/font/tounicode.hpp"

#include "saprel/document.hpp"
#include "saprel/object.hpp"

#include <cstdint>
#include <optional>

namespace redaction_core::font {

// The code point of the code's text when the text map holds exactly one character for it.
std::optional<std::uint32_t> single_char_text(const TextMap& text_map, std::uint32_t code);

// True when both are ASCII digits and differ, or one is an ASCII digit and the other alphabetic (an ASCII
// letter, or from U+00AA upward with the Unicode Alphabetic property). Two letters never count.
bool digit_confusion(std::uint32_t glyph_char, std::uint32_t text_char);

// Runs the checks on the font record under construction (its text map is read); none when the record
// has no text map or no code is flagged, else the 256 flags with the font's /BaseFont name.
std::optional<MissingGlyphs> decode_simple_font(const saprel::PdfDocument& doc,
                                                const saprel::Dictionary& font_dict, const Font& font);

} // namespace redaction_core::font
