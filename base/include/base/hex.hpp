#pragma once
// Lowercase hexadecimal text of bytes, and its strict reverse.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_base {

// Two lowercase hex digits per byte.
std::string hex_lower(std::span<const std::uint8_t> bytes);
std::string hex_lower(std::string_view bytes);

// The value of one hexadecimal digit (either case), or -1 for any other byte.
int hex_digit_value(char c);

// Whether every byte is one of 0-9 and a-f: the form digests, keys and identifiers are written in, where
// an upper-case digit would be a second spelling of the same value (true for empty text).
bool is_lower_hex(std::string_view text);

// Decodes an even number of hex digits (either case); none for anything else.
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text);

} // namespace kivora_base
