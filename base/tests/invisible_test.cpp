/*
 * Tests the removal of invisible characters from UTF-8 text together with the bookkeeping that
 * leads back to the source. A table of small texts checks the folded bytes, the source offset of
 * each and the places where something was removed. A second test rebuilds the expected character
 * class from the system's Unicode data files and compares it with the classifier over the code
 * space, skipping itself when either file cannot be opened.
 */
#include "base/invisible.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace invisible_test {

using kivora_base::fold_invisible;
using kivora_base::fold_invisible_text;
using kivora_base::FoldedText;
using kivora_base::is_invisible_character;

namespace {

struct FoldCase {
    const char* name;
    std::string input;
    std::string folded;
    // For each folded byte, its byte index in the input: in "a", U+200B, "bc" the b is folded byte
    // 1 but source byte 4, as the removed character took three bytes.
    std::vector<std::size_t> offsets;
    // Indexes into the folded text before which something was removed. One at the end equals the
    // folded length, as 2 for "ab" followed by U+2060.
    std::vector<std::size_t> seams;
};

} // namespace

TEST(FoldInvisible, KeepsSourceOffsetsAndSeams) {
    const std::vector<FoldCase> cases = {
        {"zero-width space",
         "a\xE2\x80\x8B"
         "bc",
         "abc",
         {0, 4, 5},
         {1}},
        {"two adjacent leave one seam",
         "a\xE2\x80\x8B\xC2\xAD"
         "b",
         "ab",
         {0, 6},
         {1}},
        {"invisible at the end", "ab\xE2\x81\xA0", "ab", {0, 1}, {2}},
        {"invisible at the start", "\xEF\xBB\xBFx", "x", {3}, {0}},
        {"soft hyphen removed, space kept", "1\xC2\xAD 2", "1 2", {0, 3, 4}, {1}},
        {"invalid byte copied, folding goes on",
         "\xFF"
         "a\xE2\x80\x8D"
         "b",
         "\xFF"
         "ab",
         {0, 1, 5},
         {2}},
        {"truncated sequence is not a format character", "a\xE2\x80", "a\xE2\x80", {0, 1, 2}, {}},
        {"variation selector and tag character",
         "x\xEF\xB8\x8F"
         "y\xF3\xA0\x80\x81",
         "xy",
         {0, 4},
         {1, 2}},
        {"empty", "", "", {}, {}},
    };
    for (const FoldCase& c : cases) {
        SCOPED_TRACE(c.name);
        const FoldedText f = fold_invisible(c.input);
        EXPECT_EQ(f.folded, c.folded);
        EXPECT_EQ(f.offsets, c.offsets);
        EXPECT_EQ(f.seams, c.seams);
        EXPECT_EQ(fold_invisible_text(c.input), c.folded);
    }
}

// The class against the Unicode 15.0 character database (Debian's unicode-data), read independently:
// general category Cf from UnicodeData.txt and Default_Ignorable_Code_Point from DerivedCoreProperties.txt.
TEST(FoldInvisible, ClassMatchesTheUnicodeDatabase) {
    std::ifstream data("/usr/share/unicode/UnicodeData.txt");
    std::ifstream derived("/usr/share/unicode/DerivedCoreProperties.txt");
    if (!data || !derived) GTEST_SKIP() << "unicode-data is not installed";
    std::vector<bool> expected(0x110000, false);
    std::string line;
    std::uint32_t range_first = 0;
    while (std::getline(data, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string part; std::getline(ss, part, ';');)
            f.push_back(part);
        if (f.size() < 3) continue;
        const auto cp = static_cast<std::uint32_t>(std::stoul(f[0], nullptr, 16));
        // The database gives a large block as two lines, one named First and one named Last, so
        // the start is held until the closing line supplies the end.
        if (f[1].ends_with("First>")) {
            range_first = cp;
            continue;
        }
        const std::uint32_t first = f[1].ends_with("Last>") ? range_first : cp;
        if (f[2] == "Cf")
            for (std::uint32_t c = first; c <= cp; ++c)
                expected[c] = true;
    }
    while (std::getline(derived, line)) {
        if (line.find("; Default_Ignorable_Code_Point") == std::string::npos || line.starts_with("#"))
            continue;
        const std::string range = line.substr(0, line.find(' '));
        const auto dots = range.find("..");
        // Without dots the search gives npos, and substr then returns the whole field, so a lone
        // code point is its own start.
        const auto first = static_cast<std::uint32_t>(std::stoul(range.substr(0, dots), nullptr, 16));
        const auto last = dots == std::string::npos
                              ? first
                              : static_cast<std::uint32_t>(std::stoul(range.substr(dots + 2), nullptr, 16));
        for (std::uint32_t c = first; c <= last; ++c)
            expected[c] = true;
    }
    std::size_t mismatches = 0;
    for (std::uint32_t c = 0; c < 0x110000; ++c) {
        // Surrogates are not characters, and valid UTF-8 never encodes them.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        // The increment runs on mismatches only: each one is counted, but just the first five are
        // printed, so a wrong table does not flood the log.
        if (is_invisible_character(c) != expected[c] && ++mismatches <= 5)
            ADD_FAILURE() << std::hex << "U+" << c;
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_TRUE(is_invisible_character(0xFE0F));
    EXPECT_TRUE(is_invisible_character(0xE0001));
    EXPECT_TRUE(is_invisible_character(0x2060));
    EXPECT_FALSE(is_invisible_character(' '));
}

} // namespace invisible_test
