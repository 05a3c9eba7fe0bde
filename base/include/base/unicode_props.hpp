#pragma once
// Character-by-character Unicode helpers (ICU, Unicode 15): trimming white space, nonspacing marks,
// letters and numbers, and the full (multi-character) case mappings of one code point in the root locale
// (no Turkish or final-sigma rules).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/secure_buffer.hpp"

namespace kivora_base {

// Stepping through UTF-8 is decode_utf8_char (base/utf.hpp), the White_Space property
// is_unicode_white_space (base/utf.hpp), and invisible characters (Cf or Default_Ignorable_Code_Point)
// is_invisible_character (base/invisible.hpp): one definition each for the whole program.

// The text without White_Space characters at either end.
std::string_view trim_white_space(std::string_view text) noexcept;
// General category Mn.
bool is_nonspacing_mark(char32_t c) noexcept;
// The Alphabetic property, or a numeric general category (Nd, Nl, No).
bool is_alphabetic_or_numeric(char32_t c) noexcept;

// Full case mappings of one code point (at most three code points each, written to out); the count.
std::size_t full_uppercase(char32_t c, char32_t (&out)[3]) noexcept;
std::size_t full_lowercase(char32_t c, char32_t (&out)[3]) noexcept;

// The text in NFKC_Casefold form, as readers' search compares text: compatibility forms as their plain
// letters (full-width, ligatures, superscripts), case folded, default-ignorable code points removed.
// Invalid UTF-8 counts as U+FFFD. The text may be removed text: the result and every working buffer are
// wiped.
SecureBytes nfkc_casefold(std::string_view utf8);

} // namespace kivora_base
