#pragma once
// CMap programs of fonts: the /ToUnicode code-to-text map, code-space ranges of embedded encoding CMaps,
// and a well-formedness verdict. Nothing here fails; bad input gives fewer entries and a "malformed" verdict.
//
//     auto map = parse_tounicode("1 beginbfchar <41> <0061> endbfchar endcmap");  // map[0x41] == "a"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace redaction_core::font {

struct CMapToken {
    enum class Kind : std::uint8_t { Hex, ArrayOpen, ArrayClose, Number, Word };
    Kind kind;
    std::string hex;          // Hex: the bytes of the string
    std::uint64_t number = 0; // Number: the value, saturated at the largest value
    std::string_view word;    // Word: a slice of the input (letters and digits, starting with a letter)
};

struct CMapTokens {
    std::vector<CMapToken> tokens;
    bool complete = true; // false when a string ran to the end of the data without its closing bracket
};

// Code value -> text (UTF-8).
using TextMap = std::map<std::uint32_t, std::string>;

// Most entries a text map holds, and the widest bfrange entry read (codes high - low).
inline constexpr std::size_t kMaxTextMapEntries = 0x20000;
inline constexpr std::uint32_t kMaxRangeSpan = 0x1FFFF;
// Most code assignments one CMap may ask for in total (ranges repeated over the same codes replace
// entries without growing the map, so the map limit alone does not bound the work).
inline constexpr std::uint64_t kMaxCodeAssignments = 0x100000;

struct CodeSpaceRange {
    std::string low;  // 1 to 4 bytes
    std::string high; // as many bytes as low
};
inline constexpr std::size_t kMaxCodeSpaceRanges = 256;

CMapTokens tokenize_cmap(std::string_view bytes);

// The code-to-text map of a ToUnicode CMap (bfchar and bfrange sections; later entries replace earlier).
TextMap parse_tounicode(std::string_view bytes);

// True when the CMap is cut short, a section holds fewer entries than its count or an entry of the wrong
// form, a section lacks its end keyword, there is no endcmap, or it asks for more code assignments
// than parse_tounicode performs.
bool cmap_is_malformed(std::string_view bytes);

// The ranges of the begincodespacerange sections, at most 256, in order.
std::vector<CodeSpaceRange> read_code_space_ranges(const CMapTokens& tokens);

// The bytes of a character code (1 to 4) read big-endian.
std::uint32_t code_value(std::string_view code_bytes);

} // namespace redaction_core::font
