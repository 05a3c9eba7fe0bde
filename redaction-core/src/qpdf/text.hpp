#pragma once
// Reading qpdf's byte output as text.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace redaction_core::qpdf::detail {

inline std::string_view as_chars(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Decodes UTF-8, replacing each invalid sequence (maximal subpart) with U+FFFD; valid text is unchanged.
std::string utf8_lossy(std::string_view bytes);

// The lossy text lower-cased for phrase matching. ASCII letters are lowered, and so is the one character
// outside ASCII whose lower case is an ASCII letter (U+212A KELVIN SIGN -> "k"); all other characters
// keep their bytes, which cannot change whether an ASCII phrase occurs.
std::string lossy_lower(std::string_view bytes);

// True when bytes are well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The text between double quotes, with quotes, backslashes and control characters escaped and every
// byte that is not part of valid UTF-8 written as \xNN.
std::string quoted_debug(std::string_view bytes);


} // namespace redaction_core::qpdf::detail
