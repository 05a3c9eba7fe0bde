#pragma once
// The tables of a compact (CFF) font program that the glyph checks read themselves: the first Top DICT
// (charset, encoding and CharStrings offsets), the charset (string id, or CID, of every glyph) and the
// built-in encoding with its supplements. Every read stays inside the program; a table that does not fit
// answers none.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace redaction_core::font {

using CffBytes = std::span<const std::uint8_t>;

// Offsets of the first Top DICT (defaults 0 when the operator is absent).
struct CffTopDict {
    std::int64_t charset_offset = 0;
    std::int64_t encoding_offset = 0;
    std::optional<std::int64_t> charstrings_offset;
    bool cid_keyed = false; // the dictionary has the ROS operator (12 30)
    // String ids of the names and notices the program gives itself: Notice, FullName, FamilyName,
    // Copyright and (CID-keyed) CIDFontName.
    std::vector<std::int64_t> name_strings;
};

// Header size, Name INDEX (skipped), first element of the Top DICT INDEX parsed. None when any of them
// does not fit or the DICT is malformed (reserved byte, cut operand, more than 48 operands).
std::optional<CffTopDict> read_cff_top_dict(CffBytes program);

// Where the program's own names lie (offset, length): every element of the Name INDEX, and the strings of
// the String INDEX that the first Top DICT gives as name_strings. Empty when the header or the INDEXes do
// not fit.
std::vector<std::pair<std::size_t, std::size_t>> cff_name_fields(CffBytes program);

// Where the glyph names of a program that is not CID-keyed lie (offset, length): the strings of the String
// INDEX that its charset gives a glyph, each once. Empty when the tables do not fit.
std::vector<std::pair<std::size_t, std::size_t>> cff_glyph_name_fields(CffBytes program);

// Number of elements of the CharStrings INDEX at the offset; none when the INDEX header does not fit.
std::optional<std::uint16_t> cff_index_count(CffBytes program, std::int64_t offset);

// String id (CID for CID-keyed programs) of each glyph id, glyph 0 always 0. Offset 0 is the ISOAdobe
// charset (glyph i has string id i) when the glyph count is below 230; offsets 1 and 2 (expert charsets)
// and malformed tables give none.
std::optional<std::vector<std::uint16_t>> cff_charset(CffBytes program, std::int64_t offset,
                                                      std::uint32_t glyph_count);

// The program's built-in encoding.
struct CffEncoding {
    enum class Kind : std::uint8_t {
        Standard, // offset 0: StandardEncoding by glyph name
        None,     // offset 1 (expert encoding) or a custom encoding that could not be used
        Custom,   // code -> glyph id
    };
    Kind kind = Kind::None;
    std::array<std::optional<std::uint16_t>, 256> glyphs{}; // Custom only
};

// Formats 0 and 1 with supplements (a supplement's string id is taken to its first glyph in the charset;
// an id not found there, or no charset, drops the custom encoding).
CffEncoding cff_builtin_encoding(CffBytes program, std::int64_t offset,
                                 const std::optional<std::vector<std::uint16_t>>& charset);

} // namespace redaction_core::font
