// UTF-8 validation texts and lossy decoding; the expected texts and counts were produced by Rust's
// std::str::from_utf8, String::from_utf8_lossy and encode_utf16 on the same bytes.
#include "base/utf.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace utf_test {

namespace {

using namespace kivora_base;

// One input with what four functions must make of it, so that validation, lossy text and UTF-16
// length are held to the same view of the same bytes.
struct Case {
    std::string_view bytes;
    std::string_view validation; // "OK" or the error text
    std::string_view lossy;
    // Counted on the lossy text: a replacement character is one unit, a four-byte character two.
    std::size_t utf16_units;
};

TEST(Utf8, ValidatesAndDecodesLossilyAsRust) {
    // A sequence is "incomplete" when the input ends while it could still become valid, and
    // "invalid" once a byte rules that out: e2 82 at the end is incomplete, e2 82 78 is invalid
    // with length 2. Example for the units: 78, f0 90 80 80, ff, fe gives 1 + 2 + 1 + 1 = 5. The
    // last row passes its length because a view built from the bare literal would stop at the zero
    // byte.
    const Case cases[] = {
        {"", "OK", "", 0},
        {"\x61\x62\x63", "OK", "\x61\x62\x63", 3},
        {"\xff", "invalid utf-8 sequence of 1 bytes from index 0", "\xef\xbf\xbd", 1},
        {"\x61\x80\x62", "invalid utf-8 sequence of 1 bytes from index 1", "\x61\xef\xbf\xbd\x62", 3},
        {"\x61\x62\xc3", "incomplete utf-8 byte sequence from index 2", "\x61\x62\xef\xbf\xbd", 3},
        {"\xc3\xa9", "OK", "\xc3\xa9", 1},
        {"\xc3\x28", "invalid utf-8 sequence of 1 bytes from index 0", "\xef\xbf\xbd\x28", 2},
        {"\xe2\x82", "incomplete utf-8 byte sequence from index 0", "\xef\xbf\xbd", 1},
        {"\xe2\x82\x78", "invalid utf-8 sequence of 2 bytes from index 0", "\xef\xbf\xbd\x78", 2},
        {"\xe2\x82\xac", "OK", "\xe2\x82\xac", 1},
        {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0",
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", 3},
        {"\xed\x9f\xbf", "OK", "\xed\x9f\xbf", 1},
        {"\xf0\x9f\x98\x80", "OK", "\xf0\x9f\x98\x80", 2},
        {"\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 0", "\xef\xbf\xbd", 1},
        {"\xf0\x9f\x98\x78", "invalid utf-8 sequence of 3 bytes from index 0", "\xef\xbf\xbd\x78", 2},
        {"\xf0\x8f\xbf\xbf", "invalid utf-8 sequence of 1 bytes from index 0",
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", 4},
        {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0",
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", 4},
        {"\xf5\x80", "invalid utf-8 sequence of 1 bytes from index 0", "\xef\xbf\xbd\xef\xbf\xbd", 2},
        {"\xc0\x80", "invalid utf-8 sequence of 1 bytes from index 0", "\xef\xbf\xbd\xef\xbf\xbd", 2},
        {"\xc1\xbf", "invalid utf-8 sequence of 1 bytes from index 0", "\xef\xbf\xbd\xef\xbf\xbd", 2},
        {"\x6f\x6b\xe0\xa0", "incomplete utf-8 byte sequence from index 2", "\x6f\x6b\xef\xbf\xbd", 3},
        {"\x6f\x6b\xe0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 2",
         "\x6f\x6b\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", 5},
        {"\x78\xf0\x90\x80\x80\xff\xfe", "invalid utf-8 sequence of 1 bytes from index 5",
         "\x78\xf0\x90\x80\x80\xef\xbf\xbd\xef\xbf\xbd", 5},
        {"\xef\xbf\xbd", "OK", "\xef\xbf\xbd", 1},
        {std::string_view("\x7f\x00", 2), "OK", std::string_view("\x7f\x00", 2), 2},
    };
    for (const auto& c : cases) {
        const auto v = validate_utf8(c.bytes);
        EXPECT_EQ(v ? std::string("OK") : v.error().message(), c.validation);
        EXPECT_EQ(utf8_is_valid(c.bytes), c.validation == "OK");
        EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
        EXPECT_EQ(utf16_length(c.bytes), c.utf16_units);
    }
}

// valid_up_to counts the good bytes before the fault, here the two of "ab". error_len is the size
// of the bad sequence, and is empty when the input merely ends too early, so callers must test it
// before use.
TEST(Utf8, ErrorFieldsMatchRustUtf8Error) {
    const auto e = validate_utf8(std::string_view("ab\xe2\x82x"));
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().valid_up_to, 2u);
    EXPECT_EQ(e.error().error_len, 2u);
    const auto incomplete = validate_utf8(std::string_view("ab\xe2\x82"));
    EXPECT_EQ(incomplete.error().valid_up_to, 2u);
    EXPECT_FALSE(incomplete.error().error_len.has_value());
}

TEST(Utf16, MapsBetweenByteAndUtf16Offsets) {
    // "a" (1 byte, 1 unit), "é" (2, 1), "中" (3, 1), "😀" (4, 2), "z".
    const std::string_view text = "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80z";
    struct Pair {
        std::size_t byte;
        std::size_t unit;
    };
    // Character boundaries, where both directions must agree. The four-byte character starts at
    // byte 6, unit 3 and ends at byte 10, unit 5, so unit 4 has no row.
    const Pair pairs[] = {{0, 0}, {1, 1}, {3, 2}, {6, 3}, {10, 5}, {11, 6}};
    for (const auto& p : pairs) {
        EXPECT_EQ(utf16_offset_of_byte(text, p.byte), p.unit) << p.byte;
        EXPECT_EQ(byte_offset_of_utf16(text, p.unit), p.byte) << p.unit;
    }
    EXPECT_EQ(utf16_offset_of_byte(text, 2), 2u); // inside "é": the character counts whole
    // A byte offset past the end is clamped to the full length of 6 units, whereas the opposite
    // direction refuses a unit past the end.
    EXPECT_EQ(utf16_offset_of_byte(text, 99), 6u);
    EXPECT_FALSE(byte_offset_of_utf16(text, 4).has_value()); // between the two halves of 😀
    EXPECT_FALSE(byte_offset_of_utf16(text, 7).has_value()); // past the end
}

TEST(Utf16, ConvertsBothWaysReplacingUnpairedSurrogates) {
    // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give 0xD83D and its lower ten,
    // 0x200, give 0xDE00.
    EXPECT_EQ(utf8_to_utf16_lossy("a\xf0\x9f\x98\x80"), (std::u16string{u'a', 0xD83D, 0xDE00}));
    EXPECT_EQ(utf16_to_utf8_lossy(std::u16string{u'a', 0xD83D, 0xDE00}), "a\xf0\x9f\x98\x80");
    // The letter between the two halves breaks the pair, so each half becomes its own U+FFFD and
    // the letter survives.
    EXPECT_EQ(utf16_to_utf8_lossy(std::u16string{0xD83D, u'x', 0xDE00}), "\xef\xbf\xbdx\xef\xbf\xbd");
    EXPECT_EQ(utf8_to_utf16_lossy("\xff"), std::u16string(1, 0xFFFD));
}

TEST(Utf16, StrictDecodingOfBytesRefusesOddLengthsAndUnpairedSurrogates) {
    using Bytes = std::vector<std::uint8_t>;
    struct Row {
        Bytes big_endian; // the same units are read little-endian with each pair of bytes swapped
        // nullopt means refused. Empty input is not refused: it gives an empty string, so the two
        // results must stay distinct.
        std::optional<std::string> text;
    };
    // DB FF DF FF is the highest pair and decodes to U+10FFFF, the last code point. The refused
    // rows show that one unpaired surrogate rejects the whole input, with no replacement character
    // put in.
    const Row rows[] = {
        {{}, std::string()},
        {{0x00, 0x61, 0x00, 0xE9, 0x20, 0xAC}, std::string("a\xc3\xa9\xe2\x82\xac")},
        {{0xD8, 0x3D, 0xDE, 0x00, 0x00, 0x21}, std::string("\xf0\x9f\x98\x80!")},
        {{0xDB, 0xFF, 0xDF, 0xFF}, std::string("\xf4\x8f\xbf\xbf")},
        {{0x00, 0x61, 0x00}, std::nullopt},                   // odd length
        {{0xD8, 0x3D}, std::nullopt},                         // a high surrogate at the end
        {{0xD8, 0x3D, 0x00, 0x61}, std::nullopt},             // a high surrogate before a letter
        {{0xD8, 0x3D, 0xD8, 0x3D, 0xDE, 0x00}, std::nullopt}, // two high surrogates
        {{0xDE, 0x00, 0xD8, 0x3D}, std::nullopt},             // a low surrogate first
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.big_endian));
        EXPECT_EQ(kivora_base::utf16_bytes_to_utf8_strict(row.big_endian, true), row.text);
        Bytes little = row.big_endian;
        // Stops before a lone last byte, so the odd-length row keeps its odd length and must be
        // refused in this order too.
        for (std::size_t i = 0; i + 1 < little.size(); i += 2)
            std::swap(little[i], little[i + 1]);
        EXPECT_EQ(kivora_base::utf16_bytes_to_utf8_strict(little, false), row.text);
    }
}

} // namespace

TEST(Utf8, StepsThroughCodePointsAndTellsWhiteSpace) {
    // "a", U+00E9, an invalid byte, a cut three-byte sequence: each invalid subpart is one U+FFFD.
    const std::string text = "a\xC3\xA9\xFF\xE2\x82";
    std::vector<char32_t> seen;
    // The loop has no step of its own: next_code_point_lossy moves i past what it read. It must
    // advance on bad bytes as well, or the loop would not end. Here i goes 0, 1, 3, 4, 6.
    for (std::size_t i = 0; i < text.size();) {
        seen.push_back(kivora_base::next_code_point_lossy(text, i));
    }
    EXPECT_EQ(seen, (std::vector<char32_t>{U'a', 0xE9, 0xFFFD, 0xFFFD}));

    // Includes both ends of the ranges 09 to 0D and 2000 to 200A, where an off-by-one would show.
    for (const char32_t c : {0x09, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F,
                             0x3000}) {
        // Cast to an integer because C++20 deletes the output of char32_t to a narrow stream.
        EXPECT_TRUE(kivora_base::is_unicode_white_space(c)) << static_cast<std::uint32_t>(c);
    }
    // 08 and 0E lie just outside the first range and 200B just after the second. 200B, 180E and
    // FEFF look blank or invisible but do not have the White_Space property.
    for (const char32_t c : {0x08, 0x0E, 0x200B, 0x180E, 0xFEFF, 0x41}) {
        EXPECT_FALSE(kivora_base::is_unicode_white_space(c)) << static_cast<std::uint32_t>(c);
    }
}

} // namespace utf_test
