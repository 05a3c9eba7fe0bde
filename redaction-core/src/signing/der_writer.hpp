#pragma once
// Writing DER: a value is its tag, its definite length in the shortest form, and its content.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace redaction_core::signing::der {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kInteger = 0x02;
inline constexpr std::uint8_t kOctetString = 0x04;
inline constexpr std::uint8_t kUtcTime = 0x17;
inline constexpr std::uint8_t kGeneralizedTime = 0x18;
inline constexpr std::uint8_t kSequence = 0x30;
inline constexpr std::uint8_t kSet = 0x31;
inline constexpr std::uint8_t kContext0 = 0xA0; // [0], constructed
inline constexpr std::uint8_t kContext1 = 0xA1; // [1], constructed

inline void append_length(Bytes& out, std::size_t length) {
    if (length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
        return;
    }
    std::uint8_t digits[sizeof(std::size_t)];
    std::size_t count = 0;
    for (std::size_t rest = length; rest != 0; rest >>= 8)
        digits[count++] = static_cast<std::uint8_t>(rest & 0xFF);
    out.push_back(static_cast<std::uint8_t>(0x80 | count));
    while (count > 0)
        out.push_back(digits[--count]);
}

inline Bytes value(std::uint8_t tag, std::span<const std::uint8_t> content) {
    Bytes out;
    out.reserve(content.size() + 10);
    out.push_back(tag);
    append_length(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// The concatenation of already encoded values.
inline Bytes join(std::initializer_list<std::span<const std::uint8_t>> parts) {
    Bytes out;
    for (auto part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

inline Bytes constructed(std::uint8_t tag, std::initializer_list<std::span<const std::uint8_t>> parts) {
    return value(tag, join(parts));
}

// A SET OF in DER order: the encodings sorted as octet strings, a shorter one padded with zero bytes.
inline Bytes set_of(std::vector<Bytes> elements) {
    std::sort(elements.begin(), elements.end(), [](const Bytes& a, const Bytes& b) {
        const std::size_t n = std::max(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t x = i < a.size() ? a[i] : 0;
            const std::uint8_t y = i < b.size() ? b[i] : 0;
            if (x != y) return x < y;
        }
        return false;
    });
    Bytes content;
    for (const Bytes& element : elements)
        content.insert(content.end(), element.begin(), element.end());
    return value(kSet, content);
}

} // namespace redaction_core::signing::der
