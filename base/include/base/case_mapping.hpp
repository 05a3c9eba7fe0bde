#pragma once
// Unicode case mapping of UTF-8 text (full mappings of the root locale, context-sensitive final sigma
// included), not only A to Z.

#include <string>
#include <string_view>

namespace kivora_base {

// The Unicode lower-case form of text. Invalid sequences are first replaced by U+FFFD.
std::string unicode_lower(std::string_view utf8);

} // namespace kivora_base
