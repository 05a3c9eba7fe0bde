#pragma once
// The expansion guard's decoders that count: LZW and run-length decoding that either keep their output
// (for a stage that feeds another) or only count it, zlib inflation counted in 64 KiB steps, and the
// frame size read from a JPEG frame header. None of them produces or keeps more than limit + 1 bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace redaction_core::engine::expansion {

using ByteSpan = std::span<const std::uint8_t>;

// Decoded bytes counted (and, when `keep` is given, appended to it) up to limit + 1; decoding stops as
// soon as the count passes limit. The answer is the count, at most limit + 1.
std::uint64_t lzw_decode_bounded(ByteSpan input, bool early_change, std::uint64_t limit,
                                 std::vector<std::uint8_t>* keep);
std::uint64_t run_length_decode_bounded(ByteSpan input, std::uint64_t limit, std::vector<std::uint8_t>* keep);

enum class InflateOutcome : std::uint8_t { Exceeded, Complete, Stalled, Damaged };

struct InflateCount {
    InflateOutcome outcome = InflateOutcome::Complete;
    std::uint64_t count = 0; // never more than the maximum
};

// Inflates zlib data in steps of 65,536 output bytes into one scratch buffer, counting the output.
InflateCount count_inflated_bounded(ByteSpan data, std::uint64_t maximum);

// X x Y x Nf x max(ceil(P / 8), 1) from the first frame header; none when there is none before the
// start of scan or the markers cannot be followed.
std::optional<std::uint64_t> jpeg_frame_size(ByteSpan data);

} // namespace redaction_core::engine::expansion
