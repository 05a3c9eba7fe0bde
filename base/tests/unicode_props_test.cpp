// Stepping through UTF-8, white space, and the per-character properties and case maps.

#include "base/invisible.hpp"
#include "base/unicode_props.hpp"
#include "base/utf.hpp"

#include <gtest/gtest.h>

#include <string_view>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace unicode_props_test {

namespace {

// Stepping as the label code does: decode_utf8_char (one decoder for the program). An ill-formed
// sequence is one U+FFFD for its maximal invalid subpart.
TEST(UnicodeProps, StepsThroughUtf8) {
    struct Case {
        std::string_view text;
        char32_t code_point;
        std::size_t length;
    };
    const Case cases[] = {
        {"A", U'A', 1},
        {"\xC3\xA9", 0xE9, 2},
        {"\xE2\x80\x8B", 0x200B, 3},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\xC0\xAF", 0xFFFD, 1},         // overlong
        {"\xE0\x80\xAF", 0xFFFD, 1},     // overlong
        {"\xED\xA0\x80", 0xFFFD, 1},     // surrogate
        {"\xF4\x90\x80\x80", 0xFFFD, 1}, // above U+10FFFF
        {"\xE2\x80", 0xFFFD, 2},         // cut short: the maximal subpart
        {"\x80", 0xFFFD, 1},             // continuation byte alone
    };
    for (const Case& c : cases) {
        const auto ch = kivora_base::decode_utf8_char(c.text, 0);
        EXPECT_EQ(ch.code_point, c.code_point) << c.text;
        EXPECT_EQ(ch.length, c.length) << c.text;
    }
}

TEST(UnicodeProps, PropertiesAndCaseMaps) {
    EXPECT_EQ(kivora_base::trim_white_space("\xE2\x80\x83 a b\t\xC2\xA0"), "a b");
    EXPECT_EQ(kivora_base::trim_white_space("\xE2\x80\x8B"), "\xE2\x80\x8B"); // zero-width space is not white
    EXPECT_TRUE(kivora_base::is_invisible_character(0x200B));
    EXPECT_TRUE(kivora_base::is_invisible_character(0xAD));
    EXPECT_TRUE(kivora_base::is_invisible_character(0x34F)); // combining grapheme joiner: ignorable, Mn
    EXPECT_FALSE(kivora_base::is_invisible_character(U'a'));
    EXPECT_TRUE(kivora_base::is_nonspacing_mark(0x301));
    EXPECT_FALSE(kivora_base::is_nonspacing_mark(U'e'));

    char32_t out[3];
    ASSERT_EQ(kivora_base::full_uppercase(0xDF, out), 2U); // ß -> SS
    EXPECT_EQ(out[0], U'S');
    ASSERT_EQ(kivora_base::full_lowercase(0x130, out), 2U); // İ -> i + combining dot (root locale)
    EXPECT_EQ(out[0], U'i');
    EXPECT_EQ(out[1], 0x307);
    ASSERT_EQ(kivora_base::full_uppercase(0x390, out), 3U); // ΐ -> Ϊ́ spelled out
    ASSERT_EQ(kivora_base::full_lowercase(0x3A3, out), 1U); // Σ alone -> σ
    EXPECT_EQ(out[0], 0x3C3);
}

// Compatibility forms fold to the letters readers' search finds them by.
TEST(UnicodeProps, NfkcCasefold) {
    struct Case {
        std::string_view input;
        std::string_view folded;
    };
    const Case cases[] = {
        {"Plain ASCII 12", "plain ascii 12"},
        {"\xEF\xBC\xB1\xEF\xBD\x95", "qu"},             // full-width Ｑｕ
        {"\xEF\xAC\x81le", "file"},                       // fi ligature
        {"Gro\xC3\x9F", "gross"},                          // ß
        {"Jo\xE2\x80\x8Bhn\xC2\xAD", "john"},             // zero-width space, soft hyphen
        {"\xF0\x9D\x90\x89\xE2\x85\xA0", "ji"},           // mathematical bold J, Roman numeral one
        {"a\xFFz", "a\xEF\xBF\xBDz"},                      // an ill-formed byte is U+FFFD
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kivora_base::nfkc_casefold(c.input).view(), c.folded) << c.input;
}

} // namespace

} // namespace unicode_props_test
