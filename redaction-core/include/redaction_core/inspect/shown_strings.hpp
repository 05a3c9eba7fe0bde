#pragma once
// Where a decoded content stream writes the strings its text-showing operators (Tj, ', ", TJ) show: the
// byte span of each string as written, delimiters included, and the bytes it reads as. A byte search
// that finds removed text in a content stream can then tell an occurrence written inside a shown string
// from one anywhere else (a comment, another operator's operand), whatever form the shown strings take.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace redaction_core::inspect {

struct ShownString {
    std::size_t begin = 0; // the opening delimiter
    std::size_t end = 0;   // one past the closing delimiter
    std::string bytes;     // the string as read (escapes and hexadecimal digits decoded)

    friend bool operator==(const ShownString&, const ShownString&) = default;
};

// The shown strings in stream order; none when the stream cannot be read token by token without doubt:
// an inline image (its data is not tokens), a string or hexadecimal string that does not close or holds
// what readers read differently, or an unbalanced or mismatched array or dictionary. A string inside a
// dictionary is never shown: no text-showing operator draws a dictionary's values.
std::optional<std::vector<ShownString>> shown_strings(std::string_view content);

} // namespace redaction_core::inspect
