// Check C: the glyph each code names (PDF /Encoding first, then the program's built-in encoding) must
// exist in the embedded Type 1 program's /CharStrings.

#include "redaction_core/font/font_streams.hpp"
#include "redaction_core/font/type1_program.hpp"

#include "font/font_dict.hpp"
#include "font/simple_font_checks.hpp"

#include <string>

namespace redaction_core::font::detail {

void check_type1_program(SimpleCheck& check, const EncodingNames& code_names) {
    const saprel::Stream* file = font_descriptor_stream(check.doc, check.font, "FontFile");
    if (file == nullptr) return;
    const FontStreamData data = decode_font_stream(check.doc, *file);
    if (!data.complete()) return;
    const auto length1 = saprel::dict_get_integer(check.doc, file->dict, "Length1");
    const auto parts = split_type1_program(data.bytes, length1);
    if (!parts) return;

    const std::vector<std::string_view> tokens = tokenize_type1_cleartext(parts->clear);
    const std::optional<EncodingNames> builtin = type1_builtin_encoding(tokens);

    const std::vector<std::uint8_t> plain = decrypt_type1_private(parts->encrypted);
    const Type1GlyphSet glyphs =
        type1_charstring_names(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
    if (glyphs.all_unknown) {
        check.flag_all_with_text();
        return;
    }
    const bool has_set = !glyphs.names.empty();
    for (std::size_t c = 0; c < 256; ++c) {
        if (!check.texts[c]) continue;
        std::string name = ".notdef";
        if (code_names[c])
            name = *code_names[c];
        else if (builtin && (*builtin)[c])
            name = *(*builtin)[c];
        if (name == ".notdef" || (has_set && !glyphs.names.contains(name))) check.flags[c] = true;
    }
}

} // namespace redaction_core::font::detail
