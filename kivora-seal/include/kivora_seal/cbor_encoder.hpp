#pragma once
// The encoder of the seal's deterministic CBOR: every head in its shortest form, so that each value has
// exactly one encoding. Its bytes are what the seal hashes, signs and fingerprints.

#include "kivora_seal/cbor_value.hpp"

#include <cstdint>
#include <vector>

namespace kivora_seal {

// Appends one head: the initial byte (major type times 32 plus the additional information) and the
// argument in the shortest form. major_type is 0 to 7.
void write_cbor_head(std::uint8_t major_type, std::uint64_t argument, std::vector<std::uint8_t>& out);

// Appends the encoding of value. Map keys must be strictly ascending: a map that breaks this is a
// programming error (no input reaches the encoder) and stops the process with
// "deterministic CBOR map keys must be strictly ascending".
void encode_cbor(const CborValue& value, std::vector<std::uint8_t>& out);

// The encoding of value in a fresh buffer.
std::vector<std::uint8_t> encode_cbor(const CborValue& value);

} // namespace kivora_seal
