#include "base/case_mapping.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace ascii_case_test {

namespace {

using kivora_base::ascii_iends_with;
using kivora_base::ascii_iequals;
using kivora_base::ascii_lower;
using kivora_base::ascii_upper;

TEST(AsciiCase, FoldsAToZAsUnicodeDoesAndLeavesEveryOtherByte) {
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        if (b < 0x80) {
            EXPECT_EQ(std::string(1, ascii_lower(c)), kivora_base::unicode_lower(std::string(1, c))) << b;
            EXPECT_EQ(ascii_upper(c), static_cast<char>(std::toupper(b))) << b; // the "C" locale
        } else {
            EXPECT_EQ(ascii_lower(c), c) << b;
            EXPECT_EQ(ascii_upper(c), c) << b;
        }
    }
    // Letters outside A to Z keep their case: "É", the dotted capital I, the Kelvin sign.
    EXPECT_EQ(ascii_lower("REPORT.PDF \xC3\x89 \xC4\xB0 \xE2\x84\xAA"),
              "report.pdf \xC3\x89 \xC4\xB0 \xE2\x84\xAA");
}

TEST(AsciiCase, ComparesAndMatchesEndingsWithAToZFolded) {
    struct Case {
        std::string a;
        std::string b;
        bool equal;
    };
    const Case cases[] = {
        {"pdf", "PDF", true},
        {"Pdf", "pDf", true},
        {"pdf", "pdfx", false},
        {"", "", true},
        {"[", "{", false},
        {"@", "`", false},               // neighbours of A-Z and a-z
        {"\xC3\x89", "\xC3\xA9", false}, // "É" and "é": not ASCII
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal) << c.a << " " << c.b;
        EXPECT_EQ(ascii_iequals(c.b, c.a), c.equal) << c.a << " " << c.b;
    }
    EXPECT_TRUE(ascii_iends_with("/tmp/Report.PDF", ".pdf"));
    EXPECT_TRUE(ascii_iends_with(".pdf", ".PDF"));
    EXPECT_FALSE(ascii_iends_with("pdf", ".pdf"));
    EXPECT_FALSE(ascii_iends_with("/tmp/report.pdf.txt", ".pdf"));
}

} // namespace

} // namespace ascii_case_test
