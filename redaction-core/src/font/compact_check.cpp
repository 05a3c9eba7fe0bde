// Check D: the glyph each code reaches in an embedded compact (Type1C) program - through the PDF
// /Encoding names or the program's own encoding - must exist, and its name must not turn a letter into a
// digit or one digit into another.

#include "redaction_core/font/base_encodings.hpp"
#include "redaction_core/font/cff_program.hpp"
#include "redaction_core/font/font_streams.hpp"
#include "redaction_core/font/glyph_names.hpp"
#include "redaction_core/font/simple_font_check.hpp"

#include "font/font_dict.hpp"
#include "font/font_table_parser.hpp"
#include "font/simple_font_checks.hpp"

#include <map>
#include <string>

namespace redaction_core::font::detail {

void check_compact_program(SimpleCheck& check, const EncodingNames& code_names) {
    const saprel::Stream* file = font_descriptor_stream(check.doc, check.font, "FontFile3");
    if (file == nullptr) return;
    const auto subtype = saprel::dict_get_name(check.doc, file->dict, "Subtype");
    if (!subtype || *subtype != "Type1C") return;
    const FontStreamData data = decode_font_stream(check.doc, *file);
    if (!data.complete()) return;
    const CffBytes program(data.bytes);
    const auto info = read_compact_program(program);
    if (!info) return;
    const auto top = read_cff_top_dict(program);
    if (!top) return;

    const auto charset = cff_charset(program, top->charset_offset, info->glyph_count);
    const CffEncoding encoding = cff_builtin_encoding(program, top->encoding_offset, charset);

    std::map<std::string, std::uint32_t, std::less<>> glyph_ids;
    for (std::uint32_t g = 0; g < info->glyph_names.size(); ++g)
        if (info->glyph_names[g]) glyph_ids.emplace(*info->glyph_names[g], g);
    auto id_of = [&](std::string_view name) -> std::optional<std::uint32_t> {
        const auto found = glyph_ids.find(name);
        if (found == glyph_ids.end()) return std::nullopt;
        return found->second;
    };

    for (std::uint32_t c = 0; c < 256; ++c) {
        if (!check.texts[c]) continue;
        std::optional<std::uint32_t> glyph;
        if (code_names[c]) {
            if (*code_names[c] == ".notdef") {
                check.flags[c] = true;
                continue;
            }
            glyph = id_of(*code_names[c]);
        } else if (encoding.kind == CffEncoding::Kind::Custom) {
            if (encoding.glyphs[c]) glyph = *encoding.glyphs[c];
        } else if (encoding.kind == CffEncoding::Kind::Standard) {
            if (!standard_encoding()[c].empty()) glyph = id_of(standard_encoding()[c]);
        }
        // Glyph 0 is .notdef; an id beyond the program's glyphs draws nothing either.
        if (!glyph || *glyph == 0 || *glyph >= info->glyph_count) {
            check.flags[c] = true;
            continue;
        }
        if (*glyph < info->glyph_names.size() && info->glyph_names[*glyph]) {
            const std::uint32_t u = glyph_name_to_unicode(*info->glyph_names[*glyph]);
            if (is_scalar(u) && digit_confusion(u, *check.texts[c])) check.flags[c] = true;
        }
    }
}

} // namespace redaction_core::font::detail
