#pragma once
// The names and texts an embedded font program holds as text: the 'name' records of a TrueType or OpenType
// program (those that name the font: family, subfamily, unique id, full name, PostScript name, typographic
// and WWS names; and the others: copyright, license, designer, sample text...), the Name INDEX and the name
// and notice strings of a CFF program (bare, or an OpenType program's 'CFF ' table), the name in the first
// line and the /FontName, /FullName, /FamilyName and /Notice values in the clear text of a Type 1 program;
// and the glyph names: the Pascal strings of a 'post' table of version 2.0, the strings a CFF charset gives
// a glyph, the names of a Type 1 program's built-in /Encoding and the keys of its /CharStrings (in the
// eexec part, binary or hexadecimal, or in the binary segments of a PFB program). Every read stays inside
// the program.

#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/needle_index.hpp"

namespace redaction_core::font {

enum class NameFieldKind : std::uint8_t {
    Naming, // names the font
    Text,   // another 'name' record: copyright, license, designer, sample text...
    Glyph,  // a glyph name
};

struct NameField {
    std::size_t offset = 0;
    std::size_t length = 0;
    bool utf16 = false; // UTF-16BE text (the Unicode and Windows platforms of a 'name' table)
    NameFieldKind kind = NameFieldKind::Naming;
    // A glyph name readers derive from the glyph lists (a standard name, uniXXXX, uXXXX[XX], ligatures of
    // them): it says nothing but the character it draws.
    bool standard = false;
    // The offset is one into the decrypted eexec part of a Type 1 program (its four random bytes
    // included), not into the program.
    bool encrypted = false;
};

// The fields of a program; empty for anything that is not a font program.
std::vector<NameField> program_name_fields(std::span<const std::uint8_t> program);

// The text of every field in which a reader may read a word (all but the standard glyph names), decrypted
// where the program holds it encrypted, each followed by a zero byte.
std::vector<std::uint8_t> program_name_text(std::span<const std::uint8_t> program);

// Overwrites each occurrence of a needle inside a field with as many 'X' (UTF-16BE: U+0058) as it takes,
// so that every offset and length of the program stays. A glyph name is renamed so only where that keeps
// every glyph reachable: a standard name, a name in `kept_glyph_names` (one a PDF encoding gives a code,
// by which renderers look the glyph up) and a name whose new spelling another glyph already has (with 'Q',
// 'Z' and 'J' tried after 'X') stay; every field holding the same name is renamed alike (a Type 1
// program's /Encoding and /CharStrings). The checksum of each TrueType or OpenType table changed and the
// font's checksum adjustment are computed again, and a Type 1 program's eexec part encrypted again.
// Answers how many occurrences went.
std::size_t scrub_program_names(std::span<std::uint8_t> program,
                                std::span<const std::span<const std::uint8_t>> needles,
                                const std::set<std::string>& kept_glyph_names = {});

// The needles of scrub_program_names with their index, built once for the many programs of a document.
struct ProgramNeedles {
    explicit ProgramNeedles(std::span<const std::span<const std::uint8_t>> list)
        : needles(list), index(list) {}
    std::span<const std::span<const std::uint8_t>> needles; // the caller keeps them
    kivora_base::NeedleIndex index;
};
std::size_t scrub_program_names(std::span<std::uint8_t> program, const ProgramNeedles& needles,
                                const std::set<std::string>& kept_glyph_names = {});

} // namespace redaction_core::font
