#pragma once
// Standard base64 (RFC 4648, with padding): the desktop shell's command channel and the stored time-stamp
// tokens carry bytes in it.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_base {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// Strict: the standard alphabet, length a multiple of 4, "=" only as final padding, unused bits zero;
// nothing else (no white space). Nothing for any other text.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// The same, with a description of the first fault: "Invalid input length.", "Invalid symbol N, offset K.",
// "Invalid padding.", "Invalid last symbol N, offset K." (N the byte's value, K its offset in the text).
std::expected<std::vector<std::uint8_t>, std::string> base64_decode_described(std::string_view text);

} // namespace kivora_base
