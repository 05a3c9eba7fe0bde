#include "redaction_core/font/builtin_unicode.hpp"

#include "redaction_core/font/base_encodings.hpp"
#include "redaction_core/font/font_streams.hpp"
#include "redaction_core/font/glyph_names.hpp"
#include "redaction_core/font/standard_fonts.hpp"
#include "redaction_core/font/truetype_tables.hpp"
#include "redaction_core/font/type1_program.hpp"

#include "font/font_dict.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace redaction_core::font {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// How glyph names of this font become values.
struct NameReader {
    bool math = false;
    bool dingbats = false;
    bool symbol_font = false;

    std::uint32_t operator()(std::string_view name) const {
        std::uint32_t value = symbol_glyph_to_unicode(name, math);
        if (dingbats) value = dingbat_glyph_marker(value, name);
        if (symbol_font && value == kNoValue) value = symbol_font_glyph_to_unicode(name);
        return value;
    }
};

BuiltinUnicode no_values() {
    BuiltinUnicode table;
    table.fill(kNoValue);
    return table;
}

BuiltinUnicode from_table(const EncodingTable& names, const NameReader& read) {
    BuiltinUnicode table = no_values();
    for (std::size_t c = 0; c < 256; ++c)
        if (!names[c].empty()) table[c] = read(names[c]);
    return table;
}

// The /Encoding of a Type 1 program whose clear text defines exactly one: "StandardEncoding def" or the
// "dup code /name put" groups that follow it.
std::optional<BuiltinUnicode> type1_program_values(const saprel::PdfDocument& doc,
                                                   const saprel::Dictionary& font, const NameReader& read) {
    const saprel::Stream* file = font_descriptor_stream(doc, font, "FontFile");
    if (file == nullptr) return std::nullopt;
    const FontStreamData data = decode_font_stream(doc, *file);
    if (!data.complete()) return std::nullopt;
    std::string_view text(reinterpret_cast<const char*>(data.bytes.data()), data.bytes.size());
    if (text.size() >= 6 && static_cast<unsigned char>(text[0]) == 0x80 && text[1] == 0x01)
        text.remove_prefix(6);
    if (!text.starts_with("%!PS-AdobeFont") && !text.starts_with("%!FontType1")) return std::nullopt;
    const std::vector<std::string_view> tokens = tokenize_type1_cleartext(text);
    std::optional<std::size_t> at;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i] != "/Encoding") continue;
        if (at) return std::nullopt;
        at = i;
    }
    if (!at) return std::nullopt;
    if (*at + 2 < tokens.size() && tokens[*at + 1] == "StandardEncoding" && tokens[*at + 2] == "def")
        return from_table(standard_encoding(), read);
    BuiltinUnicode table = no_values();
    for (std::size_t i = *at + 1; i < tokens.size() && tokens[i] != "def"; ++i) {
        if (tokens[i] != "dup" || i + 3 >= tokens.size() || tokens[i + 3] != "put") continue;
        const auto code = parse_ps_unsigned(tokens[i + 1]);
        const std::string_view name = tokens[i + 2];
        if (!code || *code > 255 || name.size() < 2 || name.front() != '/') continue;
        table[*code] = read(name.substr(1));
        i += 3;
    }
    return table;
}

// A symbolic Wingdings/Webdings TrueType program: codes its (3,0) subtable maps draw a glyph without text.
std::optional<BuiltinUnicode> symbol_truetype_values(const saprel::PdfDocument& doc,
                                                     const saprel::Dictionary& font) {
    const saprel::Stream* file = font_descriptor_stream(doc, font, "FontFile2");
    if (file == nullptr) return std::nullopt;
    const FontStreamData data = decode_font_stream(doc, *file);
    if (!data.complete()) return std::nullopt;
    const auto subtable = find_cmap_subtable(data.bytes, 3, 0);
    if (!subtable) return std::nullopt;
    BuiltinUnicode table = no_values();
    for (std::uint32_t c = 0; c < 256; ++c) {
        for (const std::uint32_t offset : {0x0000u, 0xF000u, 0xF100u, 0xF200u}) {
            if (cmap_lookup(*subtable, c + offset)) {
                table[c] = kKnownGlyphMarker;
                break;
            }
        }
    }
    return table;
}

// The text readers give a Type 3 glyph whose name no glyph list reads but which is "a" and the decimal code
// it stands at (bitmap fonts name their glyphs so): the code's own character, as each reader reads a name
// of this form and, failing that, the code itself. A number that is not the code leaves no text: the
// readers then disagree.
std::uint32_t numbered_type3_glyph(std::string_view name, std::int64_t code) {
    if (name.size() < 2 || name.size() > 4 || name.front() != 'a' || (name[1] == '0' && name.size() > 2))
        return kNoValue;
    std::int64_t number = 0;
    for (const char c : name.substr(1)) {
        if (c < '0' || c > '9') return kNoValue;
        number = number * 10 + (c - '0');
    }
    if (number != code) return kNoValue;
    return code == 0 ? 0xFFFD : static_cast<std::uint32_t>(code);
}

} // namespace

BuiltinUnicode builtin_unicode_table(const saprel::PdfDocument& doc, const saprel::Dictionary& font) {
    const auto subtype = saprel::dict_get_name(doc, font, "Subtype").value_or("");
    const std::string_view base_font = detail::base_font_name(doc, font);
    const std::string base_lower = lower(base_font);
    const auto standard = standard_font_index(subtype, base_font);
    NameReader read;
    read.math = is_math_font_name(base_font);
    read.dingbats = base_lower.find("dingbats") != std::string::npos;
    read.symbol_font = standard == StandardFont::Symbol;

    const saprel::PdfObject* encoding = saprel::dict_get_resolved(doc, font, "Encoding");
    const saprel::Dictionary* encoding_dict = encoding ? encoding->as_dictionary() : nullptr;
    std::optional<std::string_view> encoding_name = encoding ? encoding->as_name() : std::nullopt;
    if (encoding_dict != nullptr) encoding_name = saprel::dict_get_name(doc, *encoding_dict, "BaseEncoding");

    std::optional<BuiltinUnicode> base;
    if (subtype == "Type1" || subtype == "MMType1") base = type1_program_values(doc, font, read);
    if (!base && subtype == "TrueType") {
        const saprel::Dictionary* descriptor = detail::font_descriptor(doc, font);
        const std::int64_t flags =
            descriptor ? saprel::dict_get_integer(doc, *descriptor, "Flags").value_or(0) : 0;
        const bool symbolic = (flags & 4) != 0;
        if (symbolic && (base_lower.find("wingdings") != std::string::npos ||
                         base_lower.find("webdings") != std::string::npos))
            base = symbol_truetype_values(doc, font);
    }
    if (!base && !encoding_name && standard) {
        const EncodingTable& names = *standard == StandardFont::Symbol ? symbol_builtin_encoding()
                                     : *standard == StandardFont::ZapfDingbats
                                         ? zapf_dingbats_builtin_encoding()
                                         : standard_encoding();
        base = from_table(names, read);
    }
    BuiltinUnicode table = base.value_or(no_values());

    if (encoding_name)
        if (const EncodingTable* named = base_encoding_table(*encoding_name))
            table = from_table(*named, read);
    if (encoding_dict != nullptr) {
        if (const saprel::Array* differences = saprel::dict_get_array(doc, *encoding_dict, "Differences")) {
            std::int64_t code = 0;
            for (const saprel::PdfObject& element : *differences) {
                const saprel::PdfObject* value = saprel::resolve_value(doc, &element);
                if (value == nullptr) continue;
                if (const auto integer = value->as_integer()) {
                    code = *integer;
                } else if (const auto name = value->as_name()) {
                    if (code >= 0 && code < 256) {
                        std::uint32_t v = symbol_glyph_to_unicode(*name, read.math);
                        if (v == kNoGlyphMarker) v = kKnownGlyphMarker;
                        if (read.symbol_font && v == kNoValue) v = symbol_font_glyph_to_unicode(*name);
                        if (subtype == "Type3" && v == kNoValue) v = numbered_type3_glyph(*name, code);
                        table[static_cast<std::size_t>(code)] = v;
                    }
                    if (code < INT64_MAX) ++code;
                }
            }
        }
    }
    return table;
}

} // namespace redaction_core::font
