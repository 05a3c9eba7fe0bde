#pragma once
// The decoder of the seal's deterministic CBOR. It accepts only canonical bytes (shortest heads,
// strictly ascending unsigned map keys, nothing outside the subset), so a seal that verifies has no
// second encoding that would verify too. Decoded byte strings are views into the input, which must
// outlive every value decoded from it.

#include "kivora_seal/cbor_value.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace kivora_verify::v2 {

// Deepest nesting accepted; the top-level item is at depth 1.
inline constexpr std::uint32_t kCborMaxDepth = 4;

// Decodes exactly one item spanning the whole input, or answers the reason in a fixed English text.
std::expected<kivora_seal::CborValue, std::string> decode_cbor(std::span<const std::uint8_t> input);

// Decodes one item at offset (advanced past it on success) whose nesting depth is depth.
std::expected<kivora_seal::CborValue, std::string> decode_cbor_item(std::span<const std::uint8_t> input,
                                                                    std::size_t& offset, std::uint32_t depth);

} // namespace kivora_verify::v2
