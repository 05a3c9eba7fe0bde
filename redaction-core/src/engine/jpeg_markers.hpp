#pragma once
// Reading a JPEG marker sequence as the engine's two walkers do (the expansion guard's frame-size
// estimate and the pipeline's picture-only copy): a marker is 0xFF, any fill bytes (more 0xFF), then its
// code; a segment's length field counts itself and its payload, and the whole segment lies within the
// data. The walkers differ in what they follow: the guard steps over every marker it meets to reach the
// frame header, the pipeline follows only the markers it can copy or drop knowingly.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace redaction_core::engine {

// SOF0 to SOF15: every start-of-frame marker (DHT, JPG and DAC share the range and are no frames).
inline bool is_jpeg_frame_marker(std::uint8_t m) {
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// The marker code at `pos`, which must hold 0xFF; fill bytes are passed over and `pos` is left after the
// code. None when no 0xFF stands at `pos` or the data ends before a code.
inline std::optional<std::uint8_t> read_jpeg_marker(std::span<const std::uint8_t> data, std::size_t& pos) {
    if (pos >= data.size() || data[pos] != 0xFF) return std::nullopt;
    while (pos < data.size() && data[pos] == 0xFF)
        ++pos;
    if (pos >= data.size()) return std::nullopt;
    return data[pos++];
}

// The payload of the segment whose length field stands at `pos` (just after its marker code); `pos` is
// left after the segment. None when the length is below its own two bytes or the segment runs past the
// data.
inline std::optional<std::span<const std::uint8_t>> read_jpeg_segment(std::span<const std::uint8_t> data,
                                                                      std::size_t& pos) {
    if (pos + 2 > data.size()) return std::nullopt;
    const std::size_t length = (std::size_t{data[pos]} << 8) | data[pos + 1];
    if (length < 2 || pos + length > data.size()) return std::nullopt;
    const std::span<const std::uint8_t> payload = data.subspan(pos + 2, length - 2);
    pos += length;
    return payload;
}

} // namespace redaction_core::engine
