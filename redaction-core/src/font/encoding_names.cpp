/*
 * Works out which glyph name a simple font's /Encoding gives each of the 256 codes. A base table
 * is laid down first and /Differences is written over it. A code without a name means the
 * /Encoding leaves it open, and check_compact_program then turns to the program's own encoding; no
 * result at all means the /Encoding could not be read.
 */
#include "redaction_core/font/encoding_names.hpp"

#include "redaction_core/font/base_encodings.hpp"

#include "font/font_dict.hpp"

#include <limits>

namespace redaction_core::font {

namespace {

std::optional<EncodingNames> named_table(std::string_view name) {
    const EncodingTable* table = base_encoding_table(name);
    if (table == nullptr) return std::nullopt;
    EncodingNames names;
    // Codes the table leaves empty become .notdef, so with a base encoding no code is left open.
    for (std::size_t c = 0; c < 256; ++c)
        names[c] = (*table)[c].empty() ? ".notdef" : std::string((*table)[c]);
    return names;
}

} // namespace

std::optional<EncodingNames> encoding_glyph_names(const saprel::PdfDocument& doc,
                                                  const saprel::Dictionary& font) {
    const saprel::PdfObject* encoding = saprel::dict_get_resolved(doc, font, "Encoding");
    if (encoding == nullptr) return EncodingNames{};
    if (const auto name = encoding->as_name()) return named_table(*name);
    const saprel::Dictionary* dict = encoding->as_dictionary();
    if (dict == nullptr) return std::nullopt;
    EncodingNames names;
    if (const saprel::PdfObject* base = saprel::dict_get_resolved(doc, *dict, "BaseEncoding")) {
        const auto base_name = base->as_name();
        if (!base_name) return std::nullopt;
        auto table = named_table(*base_name);
        if (!table) return std::nullopt;
        names = std::move(*table);
    }
    if (const saprel::PdfObject* differences = saprel::dict_get_resolved(doc, *dict, "Differences")) {
        const saprel::Array* array = differences->as_array();
        if (array == nullptr) return std::nullopt;
        // A number sets the code and each name takes the next one: 65 /A /B 97 /a names 65, 66 and
        // 97.
        std::int64_t code = 0;
        for (const saprel::PdfObject& element : *array) {
            const saprel::PdfObject* value = saprel::resolve_value(doc, &element);
            if (value == nullptr) return std::nullopt;
            if (const auto integer = value->as_integer()) {
                code = *integer;
            } else if (const auto name = value->as_name()) {
                if (code >= 0 && code <= 255) names[static_cast<std::size_t>(code)] = std::string(*name);
                // Codes outside 0 to 255 still advance, so -1 /x /y puts y on code 0. The test
                // prevents signed overflow.
                if (code < std::numeric_limits<std::int64_t>::max()) ++code;
            } else {
                // One unusable element rejects the whole encoding, whereas standard_code_names
                // skips it.
                return std::nullopt;
            }
        }
    }
    return names;
}

bool is_mac_or_win_encoding(const saprel::PdfObject* object) {
    if (object == nullptr) return false;
    const auto name = object->as_name();
    return name && (*name == "MacRomanEncoding" || *name == "WinAnsiEncoding");
}

} // namespace redaction_core::font
