/*
 * Checks how ToUnicode CMap text is cut into tokens and turned into a map from character codes to
 * UTF-8, and how code space ranges are read from the same tokens. The map and the verdict on
 * malformed text come from separate calls on the same string, because a faulty CMap still yields
 * the entries that could be read. Many cases wrap their sections with cmap(), which supplies the
 * header and the closing endcmap. The last tests cover the caps on map size, total work and number
 * of ranges.
 */
#include "redaction_core/font/tounicode.hpp"

#include <gtest/gtest.h>

#include <string>

namespace redaction_core::font::tounicode_test {
namespace {

// The text ends with endcmap because its absence alone makes a CMap malformed; a test that passes
// a bare section to cmap_is_malformed must therefore add endcmap itself or expect true.
std::string cmap(const std::string& body) {
    return "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
           "/CMapName /Adobe-Identity-UCS def\n"
           "1 begincodespacerange <0000> <FFFF> endcodespacerange\n" +
           body + "\nendcmap CMapName currentdict /CMap defineresource pop end end\n";
}

TEST(CMapTokenizer, TokenKinds) {
    // Seven tokens remain because the comment with its <41>, the << and >> marks and the whole
    // literal string give none. The string ends only at its last parenthesis: the nested pair is
    // balanced and the escaped one does not count.
    const auto t =
        tokenize_cmap("%comment <41>\n<< /Ab1 12 [<4 1 6>] >> (str (nested) \\) ) 99999999999999999999999 x");
    ASSERT_TRUE(t.complete);
    ASSERT_EQ(t.tokens.size(), 7u);
    EXPECT_EQ(t.tokens[0].kind, CMapToken::Kind::Word);
    EXPECT_EQ(t.tokens[0].word, "Ab1");
    EXPECT_EQ(t.tokens[1].number, 12u);
    EXPECT_EQ(t.tokens[2].kind, CMapToken::Kind::ArrayOpen);
    EXPECT_EQ(t.tokens[3].hex, std::string("\x41\x60", 2)); // odd digit count completed with 0
    EXPECT_EQ(t.tokens[4].kind, CMapToken::Kind::ArrayClose);
    // A number too large for 64 bits is held at the maximum instead of wrapping to a small value.
    EXPECT_EQ(t.tokens[5].number, UINT64_MAX);
    EXPECT_EQ(t.tokens[6].word, "x");
    // The one closing parenthesis ends the inner string, so the outer one is still open at the end
    // of the text.
    EXPECT_FALSE(tokenize_cmap("(open (string)").complete);
    EXPECT_FALSE(tokenize_cmap("<0041").complete);
}

TEST(ToUnicode, CharsAndRanges) {
    // Source codes become plain numbers whatever their length, so <01> and <0002> give keys 1 and
    // 2. The array form assigns one destination to each code from 0x20 to 0x22. <D83D> is half a
    // surrogate pair and becomes U+FFFD.
    const std::string text = cmap("2 beginbfchar <01> <0041> <0002> <00660066> endbfchar\n"
                                  "2 beginbfrange <0041> <0043> <0061> <20> <22> [<0041> <0042> <D83DDE00>] "
                                  "endbfrange\n"
                                  "1 beginbfrange <10> <12> <D83DDFFF> endbfrange\n"
                                  "1 beginbfchar <03> <D83D> endbfchar");
    const TextMap map = parse_tounicode(text);
    EXPECT_FALSE(cmap_is_malformed(text));
    const TextMap expected = {
        {0x01, "A"},
        {0x02, "ff"},
        {0x03, "\xEF\xBF\xBD"},
        {0x41, "a"},
        {0x42, "b"},
        {0x43, "c"},
        {0x20, "A"},
        {0x21, "B"},
        {0x22, "\xF0\x9F\x98\x80"},
        // The last unit is increased with 16-bit wrap: DFFF, E000 (now an unpaired high surrogate + E000),
        // ...
        {0x10, "\xF0\x9F\x9F\xBF"},
        {0x11, "\xEF\xBF\xBD\xEE\x80\x80"},
        {0x12, "\xEF\xBF\xBD\xEE\x80\x81"},
    };
    EXPECT_EQ(map, expected);
}

TEST(ToUnicode, ShortArrayIsKeptButMalformed) {
    // The range needs three destinations and the array has two, so code 0x22 stays unmapped.
    const std::string text = cmap("1 beginbfrange <20> <22> [<0041> <0042>] endbfrange");
    EXPECT_EQ(parse_tounicode(text), (TextMap{{0x20, "A"}, {0x21, "B"}}));
    EXPECT_TRUE(cmap_is_malformed(text));
}

TEST(ToUnicode, MalformationVerdicts) {
    struct Case {
        const char* name;
        std::string text;
        bool malformed;
    };
    // The entry count is checked in one direction: fewer entries than announced is a fault, more
    // is not. The too wide range spans 0x20001 codes.
    const Case cases[] = {
        {"well formed", cmap("1 beginbfchar <41> <0061> endbfchar"), false},
        {"fewer entries than counted", cmap("3 beginbfchar <41> <0061> <42> <0062> endbfchar"), true},
        {"more entries than counted", cmap("1 beginbfchar <41> <0061> <42> <0062> endbfchar"), false},
        {"five-byte source", cmap("beginbfchar <0102030405> <0061> endbfchar"), true},
        {"missing end keyword", cmap("beginbfchar <41> <0061> endbfrange"), true},
        {"range high below low", cmap("beginbfrange <43> <41> <0061> endbfrange"), true},
        {"range too wide", cmap("beginbfrange <00000000> <00020000> <0061> endbfrange"), true},
        {"array not closed", cmap("beginbfrange <41> <41> [<0061> 5 endbfrange"), true},
        {"no endcmap", "1 beginbfchar <41> <0061> endbfchar", true},
        {"cut inside a hex string", cmap("1 beginbfchar <41> <0061> endbfchar").substr(0, 150) + "<00", true},
        {"unterminated literal", cmap("(abc"), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cmap_is_malformed(c.text), c.malformed) << c.name;
}

TEST(ToUnicode, EntriesBeforeFaultsStay) {
    EXPECT_EQ(parse_tounicode("3 beginbfchar <41> <0061> <42> <0062> endbfchar"),
              (TextMap{{0x41, "a"}, {0x42, "b"}}));
    // The second pair is cut inside its destination, so code 0x42 is left out.
    EXPECT_EQ(parse_tounicode("beginbfchar <41> <0061> <42> <00"), (TextMap{{0x41, "a"}}));
    // A section ends at the first token that does not fit; later sections are still read.
    EXPECT_EQ(
        parse_tounicode("beginbfchar <41> <0061> 7 <42> <0062> endbfchar beginbfchar <43> <0063> endbfchar"),
        (TextMap{{0x41, "a"}, {0x43, "c"}}));
    // Later entries replace earlier ones; an empty range destination is skipped.
    EXPECT_EQ(
        parse_tounicode("beginbfchar <41> <0061> <41> <0062> endbfchar beginbfrange <41> <42> <> endbfrange"),
        (TextMap{{0x41, "b"}}));
}

TEST(ToUnicode, MapAndWorkLimits) {
    // The first two ranges offer 0x20000 distinct codes. The third starts at 0x20000, and that
    // code must not get in once the map is full.
    const std::string ranges = "beginbfrange <0000> <FFFF> <0041> <00010000> <0001FFFF> <0041> "
                               "<00020000> <00020010> <0041> endbfrange endcmap";
    const TextMap map = parse_tounicode(ranges);
    EXPECT_EQ(map.size(), kMaxTextMapEntries);
    EXPECT_FALSE(map.contains(0x20000));

    // Ranges over the same codes replace entries without growing the map: the work is capped instead.
    std::string repeated = "beginbfrange";
    // Forty ranges of 65536 codes ask for 2621440 assignments, yet the map holds just 65536 keys,
    // so a limit on map size would not stop them.
    for (int i = 0; i < 40; ++i)
        repeated += " <0000> <FFFF> <0041>";
    repeated += " endbfrange endcmap";
    EXPECT_EQ(parse_tounicode(repeated).size(), 0x10000u);
    EXPECT_TRUE(cmap_is_malformed(repeated));
}

TEST(CodeSpace, RangesOfEqualLength) {
    // <00> <FFFF> is dropped because its ends differ in length; the four-byte range comes from the
    // second section, so sections add up.
    const auto tokens =
        tokenize_cmap("2 begincodespacerange <00> <80> <8140> <FEFE> <00> <FFFF> endcodespacerange "
                      "begincodespacerange <00000000> <FFFFFFFF> endcodespacerange");
    const auto ranges = read_code_space_ranges(tokens);
    ASSERT_EQ(ranges.size(), 3u);
    // The length is given explicitly because a string built from the literal alone would end at
    // the zero byte and be empty.
    EXPECT_EQ(ranges[0].low, std::string(1, '\0'));
    EXPECT_EQ(ranges[1].high, "\xFE\xFE");
    EXPECT_EQ(ranges[2].low.size(), 4u);

    std::string many = "begincodespacerange";
    for (int i = 0; i < 300; ++i)
        many += " <00> <FF>";
    EXPECT_EQ(read_code_space_ranges(tokenize_cmap(many)).size(), kMaxCodeSpaceRanges);
}

} // namespace
} // namespace redaction_core::font::tounicode_test
