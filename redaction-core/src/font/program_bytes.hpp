#pragma once
// Bounds-checked big-endian reads from font program bytes. Every read answers none when it would leave
// the given bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace redaction_core::font::detail {

using ByteSpan = std::span<const std::uint8_t>;

inline std::optional<std::uint8_t> read_u8(ByteSpan bytes, std::size_t offset) {
    if (offset >= bytes.size()) return std::nullopt;
    return bytes[offset];
}

inline std::optional<std::uint16_t> read_u16(ByteSpan bytes, std::size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < 2) return std::nullopt;
    return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

inline std::optional<std::uint32_t> read_u32(ByteSpan bytes, std::size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < 4) return std::nullopt;
    return (static_cast<std::uint32_t>(bytes[offset]) << 24) |
           (static_cast<std::uint32_t>(bytes[offset + 1]) << 16) |
           (static_cast<std::uint32_t>(bytes[offset + 2]) << 8) | bytes[offset + 3];
}

// True when [offset, offset + length) lies inside the bytes.
inline bool fits(ByteSpan bytes, std::size_t offset, std::size_t length) {
    return offset <= bytes.size() && bytes.size() - offset >= length;
}

} // namespace redaction_core::font::detail
