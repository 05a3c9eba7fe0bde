#include "redaction_core/font/standard_fonts.hpp"

#include "font/font_tables_data.hpp"

#include <algorithm>
#include <array>

namespace redaction_core::font {

namespace {

constexpr std::array<std::string_view, kStandardFontCount> kNames = {
    "Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
    "Times-Roman", "Times-Bold",     "Times-Italic",      "Times-BoldItalic",
    "Courier",     "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique",
    "Symbol",      "ZapfDingbats",
};

std::size_t index_of(StandardFont font) {
    return static_cast<std::size_t>(font) % kStandardFontCount;
}

} // namespace

std::string_view standard_font_name(StandardFont font) {
    return kNames[index_of(font)];
}

std::optional<StandardFont> standard_font_index(std::string_view subtype, std::string_view base_font) {
    if (subtype != "Type1" && subtype != "MMType1") return std::nullopt;
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (kNames[i] == base_font) return static_cast<StandardFont>(i);
    return std::nullopt;
}

std::span<const GlyphMetrics> standard_font_metrics(StandardFont font) {
    return data::kCore14Metrics[index_of(font)];
}

std::optional<GlyphMetrics> standard_font_glyph_width(StandardFont font, std::string_view glyph_name) {
    const auto table = standard_font_metrics(font);
    const auto it = std::lower_bound(table.begin(), table.end(), glyph_name,
                                     [](const GlyphMetrics& m, std::string_view n) { return m.name < n; });
    if (it == table.end() || it->name != glyph_name) return std::nullopt;
    return *it;
}

const EncodingTable& symbol_builtin_encoding() {
    return data::kSymbolBuiltinEncoding;
}
const EncodingTable& zapf_dingbats_builtin_encoding() {
    return data::kZapfDingbatsBuiltinEncoding;
}

} // namespace redaction_core::font
