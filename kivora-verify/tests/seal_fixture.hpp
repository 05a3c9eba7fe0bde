#pragma once
// Sealed files for the verifier's tests: a small PDF-shaped document whose seal region is a stream's
// data, minted with fixed keys, and hand-made seals whose core and legs a test can change.

#include "kivora_seal/cbor_value.hpp"
#include "kivora_seal/seal_v2/keys.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace seal_fixture {

using Bytes = std::vector<std::uint8_t>;
using kivora_seal::CborValue;

// Keys derived once from a fixed seed.
const kivora_seal::seal_v2::SealKeys& keys();

// A document with the placeholder and the tail line, not yet minted; region_offset is set.
struct Unminted {
    Bytes bytes;
    std::uint64_t region_offset = 0;
    std::uint64_t sealed_len = 0;
};
Unminted unminted_pdf(std::size_t body_size = 4096);

// The document above, minted with mint_seal_v2 (no excluded range, no report).
Bytes sealed_pdf(std::size_t body_size = 4096);

// A hand-made seal: suite (keys and legs follow it: algorithm 1 and 2 get real keys and signatures, any
// other a few bytes), and edit_core applied to the core map before it is encoded and signed.
Bytes custom_seal(const std::vector<std::uint64_t>& suite,
                  const std::function<void(CborValue::Map&)>& edit_core = {});

// The region of a sealed file (from its tail) and its envelope bytes.
std::span<const std::uint8_t> envelope_of(std::span<const std::uint8_t> sealed);

// The signed message of a sealed PDF and the signature of the leg of the given algorithm.
Bytes signed_message_of(std::span<const std::uint8_t> sealed);
Bytes leg_signature_of(std::span<const std::uint8_t> sealed, std::uint64_t algorithm);

// Sets or replaces one entry of a core map, keeping keys ascending.
void set_entry(CborValue::Map& map, std::uint64_t key, CborValue value);

Bytes to_bytes(std::string_view text);

} // namespace seal_fixture
