#pragma once
// The program checks behind decode_simple_font, one per kind of embedded program. Each only ever sets
// flags of codes that have a one-character text.

#include "redaction_core/font/encoding_names.hpp"
#include "redaction_core/font/font.hpp"

#include "saprel/document.hpp"
#include "saprel/object.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace redaction_core::font::detail {

struct SimpleCheck {
    const saprel::PdfDocument& doc;
    const saprel::Dictionary& font;
    const BuiltinUnicode& builtin;
    std::array<std::optional<std::uint32_t>, 256> texts; // one-character text of each code
    std::array<bool, 256> flags{};

    void flag_all_with_text() {
        for (std::size_t c = 0; c < 256; ++c)
            if (texts[c]) flags[c] = true;
    }
};

// Check B: the TrueType program's cmap subtables and post names.
void check_truetype_program(SimpleCheck& check);
// Check C: the embedded Type 1 program's encoding and CharStrings.
void check_type1_program(SimpleCheck& check, const EncodingNames& code_names);
// Check D: the compact (Type1C) program's encoding, charset and glyph names.
void check_compact_program(SimpleCheck& check, const EncodingNames& code_names);

// decode_simple_font over a builtin_unicode_table the caller has already built for the font.
std::optional<MissingGlyphs> decode_simple_font_with(const saprel::PdfDocument& doc,
                                                     const saprel::Dictionary& font_dict, const Font& font,
                                                     const BuiltinUnicode& builtin);

inline bool is_scalar(std::uint32_t value) {
    return value <= 0x10FFFF;
}

} // namespace redaction_core::font::detail
