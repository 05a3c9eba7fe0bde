#pragma once
// The names an embedded font program gives itself, apart from its glyphs and license texts: the 'name'
// records of a TrueType or OpenType program that name the font (family, subfamily, unique id, full name,
// PostScript name, typographic and WWS names), the Name INDEX and the name and notice strings of a CFF
// program (bare, or an OpenType program's 'CFF ' table), and the name in the first line and the /FontName,
// /FullName, /FamilyName and /Notice values in the clear text of a Type 1 program. Every read stays inside
// the program.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace redaction_core::font {

struct NameField {
    std::size_t offset = 0;
    std::size_t length = 0;
    bool utf16 = false; // UTF-16BE text (the Unicode and Windows platforms of a 'name' table)
    // The field names the font; the other 'name' records (copyright, license, designer, sample text...)
    // hold ordinary words and are only scrubbed.
    bool naming = true;
};

// The name fields of a program, and the other records of its 'name' table; empty for anything else.
std::vector<NameField> program_name_fields(std::span<const std::uint8_t> program);

// Overwrites each occurrence of a needle inside a name field with as many 'X' (UTF-16BE: U+0058) as it
// takes, so that every offset and length of the program stays; the checksum of each TrueType or OpenType
// table changed and the font's checksum adjustment are computed again. Answers how many occurrences went.
std::size_t scrub_program_names(std::span<std::uint8_t> program,
                                std::span<const std::span<const std::uint8_t>> needles);

} // namespace redaction_core::font
