#pragma once
// The 14 standard Type 1 fonts: identification by name and their built-in metrics (Adobe Core 14 AFM
// data, widths and glyph bounding boxes in 1/1000 em).

#include "redaction_core/font/base_encodings.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace redaction_core::font {

// Fixed indexes of the standard fonts.
enum class StandardFont : std::uint8_t {
    Helvetica = 0,
    HelveticaBold = 1,
    HelveticaOblique = 2,
    HelveticaBoldOblique = 3,
    TimesRoman = 4,
    TimesBold = 5,
    TimesItalic = 6,
    TimesBoldItalic = 7,
    Courier = 8,
    CourierBold = 9,
    CourierOblique = 10,
    CourierBoldOblique = 11,
    Symbol = 12,
    ZapfDingbats = 13,
};
inline constexpr std::size_t kStandardFontCount = 14;

struct GlyphMetrics {
    std::string_view name;
    std::uint16_t width;  // advance width WX
    std::int16_t llx;     // left edge of the glyph bounding box
    std::int16_t urx;     // right edge of the glyph bounding box
    std::int16_t lly = 0; // bottom edge of the glyph bounding box
    std::int16_t ury = 0; // top edge of the glyph bounding box
};

// The font's PostScript name ("Helvetica-Bold", ...).
std::string_view standard_font_name(StandardFont font);

// The standard font a /Subtype and /BaseFont name: the subtype must be Type1 or MMType1 and the base
// font one of the 14 names exactly (no subset prefix, alias or change of case).
std::optional<StandardFont> standard_font_index(std::string_view subtype, std::string_view base_font);

// The metrics record of a glyph of a standard font, none when the font does not list the name.
std::optional<GlyphMetrics> standard_font_glyph_width(StandardFont font, std::string_view glyph_name);

// Every metrics record of a standard font, sorted bytewise by glyph name.
std::span<const GlyphMetrics> standard_font_metrics(StandardFont font);

// The built-in encodings of Symbol (189 codes) and ZapfDingbats (202 codes).
const EncodingTable& symbol_builtin_encoding();
const EncodingTable& zapf_dingbats_builtin_encoding();

} // namespace redaction_core::font
