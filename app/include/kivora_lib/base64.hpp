#pragma once
// Standard base64 (RFC 4648, with padding), used by the desktop shell's command channel to carry bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_lib {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// Strict: the standard alphabet, length a multiple of 4, "=" only as final padding, unused bits zero;
// nothing else (no white space). Nothing for any other text.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

} // namespace kivora_lib
