#pragma once
// The parts of a TrueType/OpenType program that font checks read themselves: the table directory, the
// 'cmap' subtables of formats 0, 4, 6 and 12, the glyph names of a 'post' table and the glyph count of
// 'maxp'. Every read stays inside the program and its table; anything that does not fit answers none.
//
//     auto sub = find_cmap_subtable(program, 3, 1);          // Windows Unicode BMP
//     if (sub) glyph = cmap_lookup(*sub, U'A');               // non-zero glyph id or none

#include "redaction_core/font/post_names.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace redaction_core::font {

using ProgramBytes = std::span<const std::uint8_t>;

// Where a table lies inside the program.
struct TableSpan {
    std::size_t offset = 0;
    std::size_t length = 0;
};

// The table directory lookup: the program starts with 00 01 00 00 or "true", holds 1 to 64 table
// records that fit, and the first record with the 4-byte tag gives an offset and length inside the program.
std::optional<TableSpan> sfnt_table(ProgramBytes program, std::string_view tag);

// One 'cmap' subtable: a view of the program's bytes from the subtable start, cut to its usable length
// (valid as long as the program bytes are).
struct CmapSubtable {
    ProgramBytes bytes;
    std::uint16_t format = 0;
};

// The first encoding record of the 'cmap' table (1 to 32 records) with the given platform and encoding
// ids whose subtable has format 0, 4, 6 or 12 and a length field above 5; the usable length is the
// smaller of that length and the bytes left in the table.
std::optional<CmapSubtable> find_cmap_subtable(ProgramBytes program, std::uint16_t platform_id,
                                               std::uint16_t encoding_id);

// The glyph id the subtable maps a character code to; none for glyph 0, an unmapped code, or a read
// outside the subtable. Format 4 accepts 1 to 8192 segments, format 12 1 to 100,000 groups.
std::optional<std::uint32_t> cmap_lookup(const CmapSubtable& subtable, std::uint32_t code);

// The naming part of the 'post' table: version 1 (the 258 standard Macintosh names for glyphs 0 to 257)
// or version 2 (one name index per glyph and the custom names behind them, as many as fit). Other
// versions, or no 'post' table of at least 4 bytes, give none.
std::optional<PostTable> read_post_table(ProgramBytes program);

// numGlyphs of the 'maxp' table (big-endian u16 at offset 4); none without a table that holds it.
std::optional<std::uint16_t> maxp_glyph_count(ProgramBytes program);

} // namespace redaction_core::font
