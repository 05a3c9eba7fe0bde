#pragma once
// Unicode case mapping of UTF-8 text (full mappings of the root locale, context-sensitive final sigma
// included), and the ASCII folding of A to Z alone that file extensions and fixed keywords are compared
// under (every other byte, UTF-8 included, left as it is).

#include <string>
#include <string_view>

namespace kivora_base {

// The Unicode lower-case form of text. Invalid sequences are first replaced by U+FFFD.
std::string unicode_lower(std::string_view utf8);

// A to Z as a to z.
char ascii_lower(char c) noexcept;
std::string ascii_lower(std::string_view text);
// a to z as A to Z.
char ascii_upper(char c) noexcept;
// Whether the texts are equal with A to Z folded.
bool ascii_iequals(std::string_view a, std::string_view b) noexcept;
bool ascii_iends_with(std::string_view text, std::string_view suffix) noexcept;

} // namespace kivora_base
