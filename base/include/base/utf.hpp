#pragma once
// UTF-8 validation with Rust's Utf8Error texts, lossy decoding, and UTF-16 offsets of UTF-8 text.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kivora_base {

// Where and how UTF-8 validation failed (Rust's std::str::Utf8Error).
struct Utf8Error {
    std::size_t valid_up_to = 0; // bytes before the fault that are valid UTF-8
    // Length of the invalid sequence (1 to 3: the maximal invalid subpart); none when the input ends
    // in the middle of an otherwise valid sequence.
    std::optional<std::size_t> error_len;

    // "invalid utf-8 sequence of N bytes from index I" or "incomplete utf-8 byte sequence from index I".
    std::string message() const;
    friend bool operator==(const Utf8Error&, const Utf8Error&) = default;
};

std::expected<void, Utf8Error> validate_utf8(std::string_view bytes);
std::expected<void, Utf8Error> validate_utf8(std::span<const std::uint8_t> bytes);
bool utf8_is_valid(std::string_view bytes);

// One character of UTF-8 text: its scalar value and byte length, or (valid false, code_point U+FFFD) the
// maximal invalid subpart at that offset (an incomplete sequence at the end included).
struct Utf8Char {
    char32_t code_point = 0;
    std::size_t length = 1; // at least 1
    bool valid = true;
};
// Decodes the character that starts at bytes[offset] (offset < bytes.size()).
Utf8Char decode_utf8_char(std::string_view bytes, std::size_t offset);

// Every maximal invalid subpart (and an incomplete sequence at the end) becomes one U+FFFD, as Rust's
// String::from_utf8_lossy.
std::string utf8_lossy(std::string_view bytes);
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

// UTF-16 offsets. Text is decoded as utf8_lossy does (an invalid subpart is one U+FFFD, one unit).
// Number of UTF-16 code units of the whole text.
std::size_t utf16_length(std::string_view utf8);
// Code units of the characters that start before byte_offset (a character cut by the offset counts
// whole); byte_offset beyond the end is treated as the end.
std::size_t utf16_offset_of_byte(std::string_view utf8, std::size_t byte_offset);
// The byte offset at which the character that starts at UTF-16 offset `units` begins (the text's size
// for the end); none when the offset is past the end or falls between the two units of a surrogate pair.
std::optional<std::size_t> byte_offset_of_utf16(std::string_view utf8, std::size_t units);

// Conversions. Unpaired surrogates become U+FFFD.
std::u16string utf8_to_utf16_lossy(std::string_view utf8);
std::string utf16_to_utf8_lossy(std::u16string_view utf16);
// UTF-16 code units written as bytes (big- or little-endian, no byte-order mark) as UTF-8 text; none for an
// odd number of bytes or an unpaired surrogate.
std::optional<std::string> utf16_bytes_to_utf8_strict(std::span<const std::uint8_t> bytes, bool big_endian);
// The character that starts at byte `pos` (pos < size) decoded as utf8_lossy does (an invalid subpart
// is one U+FFFD); `pos` moves past it.
char32_t next_code_point_lossy(std::string_view utf8, std::size_t& pos);
// Unicode's White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_unicode_white_space(char32_t code_point);

// Appends the UTF-8 form of a Unicode scalar value (surrogates and values above U+10FFFF give U+FFFD).
void append_utf8(std::string& out, char32_t code_point);

} // namespace kivora_base
