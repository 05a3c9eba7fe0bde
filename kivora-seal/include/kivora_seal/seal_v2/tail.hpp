#pragma once
// Reading the tail line of a version 2 seal.

#include "kivora_seal/seal_v2/records.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace kivora_seal::seal_v2 {

// The tail of the last "\n%%KIVORA-SEAL v2 " marker in the file, or nothing when there is no marker or
// the last one does not begin a well-formed line: two numbers of 1 to 10 digits without a leading zero,
// one space between them, a line feed after them. Earlier markers are ignored even when well-formed.
// Content after the line is answered with ends_file false. Reads only; allocates nothing.
std::optional<SealV2Tail> parse_seal_v2_tail(std::span<const std::uint8_t> file) noexcept;

} // namespace kivora_seal::seal_v2
