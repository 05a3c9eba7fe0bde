#pragma once
// Glyph names of a TrueType 'post' table by glyph id.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace redaction_core::font {

// The naming part of a 'post' table as the font-table parser reads it: one name index per glyph id
// (below 258: a standard Macintosh glyph name; 258 and above: custom_names[index - 258]).
struct PostTable {
    std::vector<std::uint16_t> name_indexes;
    std::vector<std::string> custom_names;
};

// The standard Macintosh glyph name of an index below 258 (".notdef", ".null", "nonmarkingreturn", ...).
std::string_view mac_glyph_name(std::uint16_t index);

// The name of a glyph id; none beyond the glyph count or for a custom index out of range.
std::optional<std::string_view> post_glyph_name(const PostTable& post, std::uint32_t glyph_id);

// Adds glyph_name_to_unicode of each named glyph in [first, last) to `out` when it is a scalar value.
void post_glyph_code_points(const PostTable& post, std::uint32_t first, std::uint32_t last,
                            std::set<std::uint32_t>& out);

// Adds the name of each named glyph in [first, last) to `out`.
void post_glyph_names(const PostTable& post, std::uint32_t first, std::uint32_t last,
                      std::set<std::string>& out);

} // namespace redaction_core::font
