#pragma once
// Character-by-character Unicode helpers (ICU, Unicode 15): stepping through UTF-8, white space,
// invisible format characters, nonspacing marks, letters and numbers, and the full (multi-character)
// case mappings of one code point in the root locale (no Turkish or final-sigma rules).

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kivora_base {

struct Utf8Char {
    char32_t code_point = 0;
    std::size_t length = 0; // bytes taken; at least 1 unless at the end
};

// The character starting at `pos` (pos < text.size()). A byte that does not start a valid sequence is
// taken alone as U+FFFD.
Utf8Char next_utf8_char(std::string_view text, std::size_t pos) noexcept;

// The Unicode White_Space property.
bool is_white_space(char32_t c) noexcept;
// The text without White_Space characters at either end.
std::string_view trim_white_space(std::string_view text) noexcept;
// General category Cf, or the Default_Ignorable_Code_Point property.
bool is_invisible_format(char32_t c) noexcept;
// General category Mn.
bool is_nonspacing_mark(char32_t c) noexcept;
// The Alphabetic property, or a numeric general category (Nd, Nl, No).
bool is_alphabetic_or_numeric(char32_t c) noexcept;

// Full case mappings of one code point (at most three code points each, written to out); the count.
std::size_t full_uppercase(char32_t c, char32_t (&out)[3]) noexcept;
std::size_t full_lowercase(char32_t c, char32_t (&out)[3]) noexcept;

} // namespace kivora_base
