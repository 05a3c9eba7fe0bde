#pragma once
// The short printed form of a fingerprint: its first 16 bytes as two-digit lowercase hexadecimal groups
// joined by ":" (47 characters). This is the form shown to users.

#include <cstdint>
#include <span>
#include <string>

namespace kivora_seal {

// digest must hold at least 16 bytes; a shorter one gives the groups of the bytes it has.
std::string format_fingerprint_groups(std::span<const std::uint8_t> digest);

} // namespace kivora_seal
