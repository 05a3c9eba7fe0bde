#include "redaction_core/font/simple_font_check.hpp"

#include "redaction_core/font/builtin_unicode.hpp"
#include "redaction_core/font/font_streams.hpp"

#include "base/utf.hpp"

#include "font/font_dict.hpp"
#include "font/simple_font_checks.hpp"

#include <unicode/uchar.h>

#include <algorithm>

namespace redaction_core::font {

namespace {

bool is_ascii_digit(std::uint32_t c) {
    return c >= '0' && c <= '9';
}

bool is_alphabetic(std::uint32_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    return c >= 0xAA && c <= 0x10FFFF && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

} // namespace

std::optional<std::uint32_t> single_char_text(const TextMap& text_map, std::uint32_t code) {
    const auto found = text_map.find(code);
    if (found == text_map.end()) return std::nullopt;
    const std::string& text = found->second;
    if (text.empty() || text.size() > 4 || !kivora_base::utf8_is_valid(text)) return std::nullopt;
    const auto lead = static_cast<unsigned char>(text[0]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (length != text.size()) return std::nullopt;
    if (length == 1) return lead;
    std::uint32_t cp = lead & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    return cp;
}

bool digit_confusion(std::uint32_t glyph_char, std::uint32_t text_char) {
    const bool g_digit = is_ascii_digit(glyph_char);
    const bool t_digit = is_ascii_digit(text_char);
    if (g_digit && t_digit) return glyph_char != text_char;
    if (g_digit) return is_alphabetic(text_char);
    if (t_digit) return is_alphabetic(glyph_char);
    return false;
}

std::optional<MissingGlyphs> decode_simple_font(const saprel::PdfDocument& doc,
                                                const saprel::Dictionary& font_dict, const Font& font) {
    if (!font.text_map) return std::nullopt;
    return detail::decode_simple_font_with(doc, font_dict, font, builtin_unicode_table(doc, font_dict));
}

std::optional<MissingGlyphs> detail::decode_simple_font_with(const saprel::PdfDocument& doc,
                                                             const saprel::Dictionary& font_dict,
                                                             const Font& font,
                                                             const BuiltinUnicode& builtin) {
    if (!font.text_map) return std::nullopt;
    detail::SimpleCheck check{doc, font_dict, builtin, {}, {}};
    for (std::uint32_t c = 0; c < 256; ++c)
        check.texts[c] = single_char_text(*font.text_map, c);

    const auto subtype = saprel::dict_get_name(doc, font_dict, "Subtype");
    const bool type1 = subtype && (*subtype == "Type1" || *subtype == "MMType1");
    const bool has_font_file = font_descriptor_stream(doc, font_dict, "FontFile") != nullptr;

    // Check A: digits of the built-in encoding against the text.
    if (type1 && has_font_file) {
        for (std::size_t c = 0; c < 256; ++c)
            if (check.texts[c] && detail::is_scalar(builtin[c]))
                check.flags[c] = digit_confusion(builtin[c], *check.texts[c]);
    }
    if (subtype && *subtype == "TrueType") detail::check_truetype_program(check);
    if (type1) {
        if (const auto code_names = encoding_glyph_names(doc, font_dict)) {
            if (has_font_file) detail::check_type1_program(check, *code_names);
            if (font_descriptor_stream(doc, font_dict, "FontFile3") != nullptr)
                detail::check_compact_program(check, *code_names);
        }
    }
    if (std::none_of(check.flags.begin(), check.flags.end(), [](bool f) { return f; })) return std::nullopt;

    const auto base_font = saprel::dict_get_name(doc, font_dict, "BaseFont");
    std::string name;
    if (base_font && kivora_base::utf8_is_valid(*base_font)) name = std::string(*base_font);
    MissingGlyphs result;
    result.font_name = std::make_shared<const std::string>(std::move(name));
    result.codes = check.flags;
    return result;
}

} // namespace redaction_core::font
