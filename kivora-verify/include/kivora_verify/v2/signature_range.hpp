#pragma once
// Checking the excluded range of a PDF seal: it must be exactly the hexadecimal digits of a PDF
// signature's /Contents value, framed by a fixed-width /ByteRange whose second range runs to the very end
// of the sealed file, so that the seal covers everything of the PDF signature but those digits.

#include "kivora_seal/seal_v2/records.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kivora_verify::v2 {

// Nothing when the range and its framing are acceptable; otherwise the fixed text of the first rule
// that fails. marker_offset is the tail line's offset; the region is [region_offset, + region_length).
std::optional<std::string> check_signature_value_range(std::span<const std::uint8_t> file,
                                                       std::uint64_t marker_offset,
                                                       std::uint64_t region_offset,
                                                       std::uint64_t region_length,
                                                       const kivora_seal::seal_v2::ExcludedRange& range);

} // namespace kivora_verify::v2
