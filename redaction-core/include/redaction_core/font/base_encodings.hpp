#pragma once
// The standard Latin base encodings of simple fonts: code -> glyph name.

#include <array>
#include <optional>
#include <string_view>

namespace redaction_core::font {

// 256 glyph names indexed by code; an empty name means the code names no glyph.
using EncodingTable = std::array<std::string_view, 256>;

// The glyph name of a code, none where the table names no glyph.
inline std::optional<std::string_view> encoding_glyph(const EncodingTable& table, unsigned char code) {
    if (table[code].empty()) return std::nullopt;
    return table[code];
}

const EncodingTable& standard_encoding();  // StandardEncoding: 149 codes
const EncodingTable& win_ansi_encoding();  // WinAnsiEncoding: every code from 32 to 255
const EncodingTable& mac_roman_encoding(); // MacRomanEncoding: 208 codes

// The table of "StandardEncoding", "WinAnsiEncoding" or "MacRomanEncoding" (exact names); none otherwise.
const EncodingTable* base_encoding_table(std::string_view name);

} // namespace redaction_core::font
