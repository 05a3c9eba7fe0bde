#pragma once
// Glyph names to Unicode: the standard Latin names, uniXXXX/uXXXX[XX] forms, ligature names joined with
// underscores, and the math symbol and dingbat glyphs that draw something without carrying text.

#include <cstdint>
#include <string_view>

namespace redaction_core::font {

// Results of a glyph-name lookup: a Unicode scalar value, or one of these three values above 0x10FFFF.
inline constexpr std::uint32_t kNoGlyphMarker = 0x110000;    // the name is .notdef
inline constexpr std::uint32_t kKnownGlyphMarker = 0x110001; // a recognised glyph without text
inline constexpr std::uint32_t kNoValue = 0xFFFFFFFF;        // the name is not recognised

// The name before its first period ("a.sc" -> "a"); a name starting with a period is returned whole.
std::string_view strip_glyph_suffix(std::string_view name);

// One name component without underscores: the glyph lists, then "uni" + 4 or "u" + 4..6 upper-case
// hex digits naming a scalar value.
std::uint32_t glyph_component_to_unicode(std::string_view component);

// A whole glyph name: .notdef, suffix stripping, underscore-joined components, and the ligatures
// ff, fi, fl, ffi, ffl and st; any other text of two or more characters has no value.
std::uint32_t glyph_name_to_unicode(std::string_view name);

// glyph_name_to_unicode, then (for math fonts) the known-glyph marker for symbol glyphs without text.
std::uint32_t symbol_glyph_to_unicode(std::string_view name, bool math_font);

// Keeps a previous value; otherwise the known-glyph marker for the ZapfDingbats names a1 .. a206.
std::uint32_t dingbat_glyph_marker(std::uint32_t previous, std::string_view name);

// Whether readers derive the name from the glyph lists (symbol_glyph_to_unicode for a math font, or a
// ZapfDingbats name), without a suffix: such a name says nothing but the character it draws.
bool is_standard_glyph_name(std::string_view name);

// The value of a glyph of the standard Symbol font, by its name in that font.
std::uint32_t symbol_font_glyph_to_unicode(std::string_view name);

// True for base font names of TeX math and symbol fonts (cmsy, cmex, cmmi, msam, lmmath, ...).
bool is_math_font_name(std::string_view base_font);

} // namespace redaction_core::font
