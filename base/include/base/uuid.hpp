#pragma once
// Random identifiers in the UUID version 4 form, written in lowercase, and the test of that form.

#include <expected>
#include <string>
#include <string_view>

namespace kivora_base {

// True exactly when text has 36 bytes: "-" at positions 9, 14, 19 and 24 (counting from 1), "4" at
// position 15, one of "89ab" at position 20 and a digit of "0123456789abcdef" everywhere else.
bool is_lowercase_uuid_v4(std::string_view text);

// 16 bytes of the system's random source with the version (0100) and variant (10) bits set, as 32 lowercase
// hex digits with "-" after digits 8, 12, 16 and 20. The error is the random source's.
std::expected<std::string, std::string> random_uuid_v4();

} // namespace kivora_base
