#pragma once
// Readers of the version 1 seal line (format and writer: kivora_seal/seal_v1.hpp). The reader is more
// lenient than the writer: any white space around and between the two words, hexadecimal digits of
// either case, and a line ended by CR LF, LF or the end of the file.

#include "kivora_seal/seal_v1.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace kivora_verify::v1 {

using kivora_seal::SealV1Report;

// The report of the last version 1 line of the file, or nothing when it carries no readable line.
std::optional<SealV1Report> verify_seal_v1(std::span<const std::uint8_t> file);

// Whether the file is to be treated as carrying a version 1 seal: its last v1 line ends the file
// (whatever its words), or its words are a well-formed key that is a curve point and a signature.
bool has_seal_v1_line(std::span<const std::uint8_t> file);

} // namespace kivora_verify::v1
