#pragma once
// Writing the envelope of a version 2 seal: {1: core bytes, 2: [{1: algorithm, 2: signature}, ...]} in
// deterministic CBOR, the legs in the order of the suite.

#include "kivora_seal/seal_v2/records.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace kivora_seal::seal_v2 {

std::vector<std::uint8_t> encode_seal_v2_envelope(std::span<const std::uint8_t> core,
                                                  std::span<const SealLeg> legs);

} // namespace kivora_seal::seal_v2
