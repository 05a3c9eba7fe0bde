/*
 * Checks hex encoding and decoding on fixed byte strings, then walks all 256 char values to hold
 * the single-digit lookup to the decoder and the lower-case test to the lookup, so that the
 * functions cannot drift apart in which characters they accept.
 */
#include "base/hex.hpp"

#include <gtest/gtest.h>

#include <string>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace hex_test {

namespace {

TEST(Hex, EncodesLowercaseAndDecodesEitherCase) {
    const std::vector<std::uint8_t> bytes{0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(kivora_base::hex_lower(bytes), "000fa5ff");
    EXPECT_EQ(kivora_base::hex_decode("000FA5ff"), bytes);
}

TEST(Hex, RefusesOddLengthAndNonDigits) {
    for (const char* bad : {"0", "abc", "0g", " 00", "0x00"})
        EXPECT_FALSE(kivora_base::hex_decode(bad).has_value()) << bad;
    EXPECT_EQ(kivora_base::hex_decode(""), std::vector<std::uint8_t>{});
}

TEST(Hex, DigitValueAgreesWithDecode) {
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        // The leading 0 makes the decoded byte equal to the digit's own value: "0f" gives 15,
        // while a character that is not a digit gives no result, which the lookup reports as -1.
        const auto decoded = kivora_base::hex_decode(std::string{'0', ch});
        EXPECT_EQ(kivora_base::hex_digit_value(ch), decoded ? static_cast<int>((*decoded)[0]) : -1) << c;
    }
}

TEST(Hex, LowerCaseTestTakesOnlyWhatEncodingWrites) {
    std::string every;
    for (int c = 0; c < 256; ++c)
        every.push_back(static_cast<char>(c));
    EXPECT_TRUE(kivora_base::is_lower_hex(kivora_base::hex_lower(every)));
    EXPECT_TRUE(kivora_base::is_lower_hex(""));
    for (const char* bad : {"A", "00F0", "0g", " 0", "0x00", "ff\n"})
        EXPECT_FALSE(kivora_base::is_lower_hex(bad)) << bad;
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        EXPECT_EQ(kivora_base::is_lower_hex(std::string(1, ch)),
                  kivora_base::hex_digit_value(ch) >= 0 && !(ch >= 'A' && ch <= 'F'))
            << c;
    }
}

} // namespace

} // namespace hex_test
