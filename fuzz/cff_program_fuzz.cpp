// Embedded compact font programs (/FontFile3 Type1C, CIDFontType0C): the Top DICT, the charset and the
// built-in encoding with its supplements.
#include "redaction_core/font/cff_program.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace redaction_core::font;
    const CffBytes program(data, size);
    const auto top = read_cff_top_dict(program);
    const std::int64_t charset_offset = top ? top->charset_offset : (size > 0 ? data[0] : 0);
    const std::int64_t encoding_offset = top ? top->encoding_offset : (size > 1 ? data[1] : 0);
    std::uint32_t glyphs = 300;
    if (top && top->charstrings_offset)
        if (const auto count = cff_index_count(program, *top->charstrings_offset)) glyphs = *count;
    for (const std::uint32_t count : {glyphs, 1u, 229u, 65536u}) {
        const auto charset = cff_charset(program, charset_offset, count);
        if (charset && (charset->size() != count || (count > 0 && (*charset)[0] != 0))) __builtin_trap();
        const CffEncoding encoding = cff_builtin_encoding(program, encoding_offset, charset);
        if (encoding.kind != CffEncoding::Kind::Custom)
            for (const auto& glyph : encoding.glyphs)
                if (glyph) __builtin_trap();
    }
    return 0;
}
