#pragma once
// The digest rule of the version 2 seal, shared by minting and verification.
//
// PDF seal: the hash of [0, marker offset) with the region and any excluded range read as zeros.
// JSON seal: the hash of [0, region offset), the JSON text alone, with no ranges.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kivora_seal::seal_v2 {

struct ByteRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// SHA-384 (digest id 1) or SHA-512 (id 2) of file[0, end) with each range read as zeros, fed in one
// streaming pass in ascending order of offsets and zero slices of at most 4,096 bytes. Nothing for
// another digest id, an end beyond the file, or ranges that overflow, overlap or reach past end.
std::optional<std::vector<std::uint8_t>> digest_sealed_bytes(std::span<const std::uint8_t> file,
                                                             std::uint64_t end,
                                                             std::span<const ByteRange> ranges,
                                                             std::uint64_t digest_id);

} // namespace kivora_seal::seal_v2
