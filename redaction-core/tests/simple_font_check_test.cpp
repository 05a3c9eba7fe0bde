/*
 * Compares what an embedded font program draws for each character code with what the font's text
 * map says the code reads as. A code is flagged when its glyph is missing or when a digit is mixed
 * up with another digit or a letter. The first tests cover the helpers for that comparison and for
 * reading /Encoding. The fixture tests then build a font dictionary and program inside a FontDoc,
 * run decode_simple_font with a text map and compare the flagged codes as a set.
 */
#include "redaction_core/font/simple_font_check.hpp"

#include "redaction_core/font/encoding_names.hpp"

#include "font_doc.hpp"
#include "font_fixtures.hpp"
#include "testing/pdf_builder.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace redaction_core::font::simple_font_check_test {
namespace {

using font_test::FontDoc;
using font_test::pdf_dict;

TEST(DigitConfusion, Table) {
    struct Case {
        std::uint32_t glyph, text;
        bool confused;
    };
    // Confusion needs an ASCII digit on one side and a different ASCII digit or a letter on the
    // other, in either order. Letters include accented and CJK ones (0xE9, 0x4E00), but the
    // Arabic-Indic digit 0x0663 and punctuation do not count. 0x110001 lies above the last code
    // point, 0x10FFFF, so it is no character even beside a digit.
    const Case cases[] = {
        {'1', 'l', true},  {'l', '1', true},    {'1', '7', true},   {'I', 'L', false},
        {'1', '1', false}, {'5', 0xE9, true},   {'1', 0xAA, true},  {'1', 0x0663, false},
        {'1', '.', false}, {'0', 0x4E00, true}, {'a', 0xE9, false}, {0x110001, '1', false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(digit_confusion(c.glyph, c.text), c.confused) << std::hex << c.glyph << " " << c.text;
}

TEST(SingleCharText, OneCharacterOnly) {
    // The length is counted in characters, not bytes: C3 A9 decodes to (0x03 << 6) | 0x29 = 0xE9.
    // Code 6 holds a sequence cut after its first byte, code 7 an overlong form that UTF-8
    // forbids, and code 8 is not in the map; all three give no character, as do the empty and the
    // two-letter text.
    const TextMap map{{1, "A"},    {2, "\xC3\xA9"},    {3, "ff"}, {4, ""}, {5, "\xF0\x9F\x98\x80"},
                      {6, "\xC3"}, {7, "\xE0\x80\x80"}};
    EXPECT_EQ(single_char_text(map, 1), 0x41u);
    EXPECT_EQ(single_char_text(map, 2), 0xE9u);
    EXPECT_EQ(single_char_text(map, 3), std::nullopt);
    EXPECT_EQ(single_char_text(map, 4), std::nullopt);
    EXPECT_EQ(single_char_text(map, 5), 0x1F600u);
    EXPECT_EQ(single_char_text(map, 6), std::nullopt);
    EXPECT_EQ(single_char_text(map, 7), std::nullopt);
    EXPECT_EQ(single_char_text(map, 8), std::nullopt);
}

TEST(EncodingGlyphNames, FormsOfTheEncodingEntry) {
    FontDoc d;
    const auto names = [&](const std::string& entries) {
        return encoding_glyph_names(d.doc, pdf_dict("<< /Type /Font " + entries + " >>"));
    };
    const auto none = names("");
    // A font without /Encoding is read successfully and simply names no code, while an encoding
    // that cannot be understood gives no result at all.
    ASSERT_TRUE(none);
    EXPECT_TRUE(std::all_of(none->begin(), none->end(), [](const auto& n) { return !n; }));

    const auto win = names("/Encoding /WinAnsiEncoding");
    ASSERT_TRUE(win);
    EXPECT_EQ((*win)[65], "A");
    EXPECT_EQ((*win)[128], "Euro");
    EXPECT_EQ((*win)[127], "bullet");
    // WinAnsi names nothing below 32, and such a code reads as .notdef. That differs from a font
    // with no base encoding, where an unnamed code stays empty.
    EXPECT_EQ((*win)[0], ".notdef");
    EXPECT_FALSE(names("/Encoding /Foo"));

    // A number sets the current code and each name then moves it up by one, so x lands on 65 and y
    // on 66. Code 300 is outside the 256 entries, so z must be dropped without making the whole
    // encoding fail.
    const std::string diffs = d.add("[65 /x /y 300 /z -1 /w /v]");
    const auto mac = names("/Encoding << /BaseEncoding /MacRomanEncoding /Differences " + diffs + " >>");
    ASSERT_TRUE(mac);
    EXPECT_EQ((*mac)[65], "x");
    EXPECT_EQ((*mac)[66], "y");
    // Codes that /Differences does not touch keep the name from the base encoding.
    EXPECT_EQ((*mac)[219], "currency");
    EXPECT_EQ((*mac)[0], "v"); // /w at -1 stores nothing, then the code advances to 0

    const auto bare = names("/Encoding << /Differences [32 /space] >>");
    ASSERT_TRUE(bare);
    EXPECT_EQ((*bare)[32], "space");
    // With no /BaseEncoding the other codes stay empty and are not filled from a default table,
    // which leaves them open to the font program's built-in encoding.
    EXPECT_EQ((*bare)[65], std::nullopt);

    // A wrongly typed or unknown part makes the whole encoding unreadable; it is not skipped in
    // favour of the remaining entries.
    EXPECT_FALSE(names("/Encoding << /Differences [65 (A)] >>"));
    EXPECT_FALSE(names("/Encoding << /Differences 5 >>"));
    EXPECT_FALSE(names("/Encoding << /BaseEncoding 5 >>"));
    EXPECT_FALSE(names("/Encoding << /BaseEncoding /Foo >>"));
    EXPECT_FALSE(names("/Encoding 5"));

    const saprel::PdfObject win_name = saprel::PdfObject::name("WinAnsiEncoding");
    const saprel::PdfObject mac_name = saprel::PdfObject::name("MacRomanEncoding");
    const saprel::PdfObject standard = saprel::PdfObject::name("StandardEncoding");
    // Same characters as the accepted name, but a string object: the object's type counts as well
    // as its text.
    const saprel::PdfObject text = saprel::PdfObject::string("WinAnsiEncoding");
    EXPECT_TRUE(is_mac_or_win_encoding(&win_name));
    EXPECT_TRUE(is_mac_or_win_encoding(&mac_name));
    EXPECT_FALSE(is_mac_or_win_encoding(&standard));
    EXPECT_FALSE(is_mac_or_win_encoding(&text));
    EXPECT_FALSE(is_mac_or_win_encoding(nullptr));
}

// Flagged codes of a check result, in order.
std::set<int> flagged(const std::optional<MissingGlyphs>& result) {
    std::set<int> codes;
    // No result and a result without flags both become the empty set, so a test that expects an
    // empty set does not tell the two apart.
    if (!result) return codes;
    const auto& flags = std::get<MissingGlyphs::CodeFlags>(result->codes);
    for (int c = 0; c < 256; ++c)
        if (flags[c]) codes.insert(c);
    return codes;
}

// Sets only the text map; everything else in the Font keeps its default.
Font with_text(const TextMap& map) {
    Font font;
    font.text_map = map;
    return font;
}

// gtest makes a new fixture object for each test, so every test starts with its own document. The
// helpers add the stream and descriptor to d and return the font dictionary as text, which must be
// used with the same d because it refers to those objects.
class SimpleFontCheck : public ::testing::Test {
protected:
    FontDoc d;

    // A Type1 font with an embedded program under `file_key` and more font entries.
    std::string type1_font(const std::string& file_key, const std::string& file_ref,
                           const std::string& entries = "") {
        const std::string descriptor =
            d.add("<< /Type /FontDescriptor /Flags 32 /" + file_key + " " + file_ref + " >>");
        return "<< /Type /Font /Subtype /Type1 /BaseFont /Fixture /FontDescriptor " + descriptor + " " +
               entries + " >>";
    }
    // In the PDF descriptor, flag value 4 marks a symbolic font and 32 a nonsymbolic one; the
    // tests use this to choose how codes are looked up in the program.
    std::string truetype_font(const std::string& program, int flags, const std::string& entries = "") {
        const std::string file = d.add_stream("<< >>", font_test::fixture_bytes(program));
        const std::string descriptor =
            d.add("<< /Type /FontDescriptor /Flags " + std::to_string(flags) + " /FontFile2 " + file + " >>");
        return "<< /Type /Font /Subtype /TrueType /BaseFont /Fixture /FontDescriptor " + descriptor + " " +
               entries + " >>";
    }
    std::set<int> check(const std::string& font_dict, const TextMap& map) {
        return flagged(decode_simple_font(d.doc, pdf_dict(font_dict), with_text(map)));
    }
};

TEST_F(SimpleFontCheck, NoTextMapGivesNoResult) {
    const std::string file = d.add_stream("<< >>", font_test::fixture_bytes("t1custom.pfb"));
    // Calls decode_simple_font directly because check() would always put a text map into the Font.
    EXPECT_FALSE(decode_simple_font(d.doc, pdf_dict(type1_font("FontFile", file)), Font{}));
}

TEST_F(SimpleFontCheck, Type1DigitsAndCharStrings) {
    // Built-in encoding: 49 one, 65 A, 66 B, 67 l; CharStrings: .notdef A one l.
    for (const char* program : {"t1custom.pfb", "t1custom.pfa"}) {
        // The binary and the ASCII form of the program have to give the same flags, so each
        // expectation runs on both.
        const std::string file = d.add_stream("<< >>", font_test::fixture_bytes(program));
        const std::string font = type1_font("FontFile", file);
        // 49 draws "one" but reads "l"; 66 names B, which the program lacks.
        EXPECT_EQ(check(font, {{49, "l"}, {65, "A"}, {66, "B"}, {67, "l"}}), (std::set<int>{49, 66}))
            << program;
        EXPECT_EQ(check(font, {{49, "1"}, {65, "A"}}), (std::set<int>{})) << program;
        // Letters are never compared with letters; ligature texts are never flagged.
        EXPECT_EQ(check(font, {{65, "L"}, {49, "ff"}}), (std::set<int>{})) << program;
        // A code with no name anywhere is .notdef.
        EXPECT_EQ(check(font, {{70, "F"}}), (std::set<int>{70})) << program;
    }
    const auto pfb = font_test::fixture_bytes("t1custom.pfb");
    const std::string packed = kivora_testing::deflate_bytes(std::string(pfb.begin(), pfb.end()));
    const std::string file = d.add_stream("<< /Filter /FlateDecode >>", packed);
    // The differences lie over the built-in encoding: 65 becomes .notdef and 67 changes from l to
    // B, which the program lacks, so both are flagged. 49 keeps its built-in name one and reads
    // "1", so it is not. The compressed stream also shows that the program is decoded before it is
    // read.
    const std::string font = type1_font("FontFile", file, "/Encoding << /Differences [65 /.notdef 67 /B] >>");
    EXPECT_EQ(check(font, {{65, "A"}, {67, "l"}, {49, "1"}}), (std::set<int>{65, 67}));
}

TEST_F(SimpleFontCheck, Type1EncodingDefinedTwice) {
    const std::string file = d.add_stream("<< >>", font_test::fixture_bytes("t1twice.pfb"));
    // With two definitions the built-in encoding is not relied on, so 65 has no name and counts as
    // missing. The next case names A through /Differences and passes, which shows that the glyphs
    // themselves are still read.
    EXPECT_EQ(check(type1_font("FontFile", file), {{65, "A"}}), (std::set<int>{65}));
    EXPECT_EQ(check(type1_font("FontFile", file, "/Encoding << /Differences [65 /A] >>"), {{65, "A"}}),
              (std::set<int>{}));
    // An encoding that cannot be read ends checks C and D.
    EXPECT_EQ(check(type1_font("FontFile", file, "/Encoding /Foo"), {{65, "A"}}), (std::set<int>{}));
}

TEST_F(SimpleFontCheck, Type1ProgramThatCannotBeUsed) {
    // No eexec: check C ends without flags; a program cut at the decode limit is not used at all.
    const std::string plain =
        d.add_stream("<< >>", "%!PS-AdobeFont-1.0: X\n/Encoding StandardEncoding def\n");
    EXPECT_EQ(check(type1_font("FontFile", plain), {{65, "A"}, {66, "B"}}), (std::set<int>{}));
    // The raw bytes are a valid program in which 49 reading "l" would be flagged, as in the Type1
    // test above. The empty set shows that they are not used when the filter cannot be applied.
    const std::string unknown_filter =
        d.add_stream("<< /Filter /Crypt >>", font_test::fixture_bytes("t1custom.pfb"));
    EXPECT_EQ(check(type1_font("FontFile", unknown_filter), {{49, "l"}}), (std::set<int>{}));
}

TEST_F(SimpleFontCheck, SymbolicTrueTypeThroughThirdPartySubtable) {
    // (3,0) maps only U+F041, to glyph 36 named A.
    const std::string font = truetype_font("symbolic.ttf", 4);
    // Code 0x41 is found at 0xF000 + 0x41 = 0xF041, where symbolic fonts keep their codes. Reading
    // it as "4" sets the letter A against a digit and is flagged; 0x42 would need U+F042, which is
    // not mapped, so its glyph is missing.
    EXPECT_EQ(check(font, {{0x41, "A"}}), (std::set<int>{}));
    EXPECT_EQ(check(font, {{0x41, "4"}}), (std::set<int>{0x41}));
    EXPECT_EQ(check(font, {{0x42, "B"}}), (std::set<int>{0x42}));
}

TEST_F(SimpleFontCheck, NamedTrueTypeThroughUnicodeSubtable) {
    // (3,1): A B one l seven; post also names L.
    const std::string font = truetype_font("unicode.ttf", 32, "/Encoding /WinAnsiEncoding");
    EXPECT_EQ(check(font, {{0x6C, "l"}, {0x31, "1"}, {0x41, "A"}}), (std::set<int>{}));
    // 0x6C draws l but reads "1", and 0x31 draws one but reads "7". 0x37 draws seven and reads
    // "7", so it stays unflagged.
    EXPECT_EQ(check(font, {{0x6C, "1"}, {0x31, "7"}, {0x37, "7"}}), (std::set<int>{0x6C, 0x31}));
    // L has no cmap entry but a post name; C has neither.
    EXPECT_EQ(check(font, {{0x4C, "L"}, {0x43, "C"}}), (std::set<int>{0x43}));
    const std::string notdef = truetype_font(
        "unicode.ttf", 32, "/Encoding << /BaseEncoding /WinAnsiEncoding /Differences [49 /.notdef] >>");
    // The cmap does have a glyph for "1", but the .notdef from /Differences takes precedence over
    // it.
    EXPECT_EQ(check(notdef, {{0x31, "1"}, {0x41, "A"}}), (std::set<int>{0x31}));
    // Without (3,1) the (1,0) subtable is reached through the Mac Roman code of the character.
    const std::string mac = truetype_font("mac.ttf", 32, "/Encoding /WinAnsiEncoding");
    EXPECT_EQ(check(mac, {{0x41, "A"}, {0x31, "1"}}), (std::set<int>{}));
    // The flag proves that the glyph one was really reached through the (1,0) subtable, since a
    // check that found nothing to compare would also pass the case above.
    EXPECT_EQ(check(mac, {{0x31, "7"}}), (std::set<int>{0x31}));
}

TEST_F(SimpleFontCheck, CompactProgramEncodings) {
    // The stream's /Subtype states the kind of program under /FontFile3, so it is a parameter: the
    // same bytes can be declared as different kinds.
    auto font_with = [&](const char* program, const std::string& subtype, const std::string& entries = "") {
        const std::string file =
            d.add_stream("<< /Subtype /" + subtype + " >>", font_test::fixture_bytes(program));
        return type1_font("FontFile3", file, entries);
    };
    // Glyphs: .notdef A B one l space.
    const std::string standard = font_with("standard.cff", "Type1C");
    EXPECT_EQ(check(standard, {{65, "A"}, {32, " "}, {49, "1"}}), (std::set<int>{}));
    // 49 draws one but reads "l", and 67 names C, which is not among the glyphs.
    EXPECT_EQ(check(standard, {{49, "l"}, {67, "C"}}), (std::set<int>{49, 67}));
    // 66 now draws one while it reads "B", a digit against a letter; 67 is .notdef. /Differences
    // therefore overrides the program's own encoding.
    EXPECT_EQ(check(font_with("standard.cff", "Type1C", "/Encoding << /Differences [66 /one 67 /.notdef] >>"),
                    {{66, "B"}, {67, "C"}}),
              (std::set<int>{66, 67}));

    // Expert encoding: no built-in encoding, so only PDF encoding entries reach glyphs.
    EXPECT_EQ(check(font_with("expert.cff", "Type1C"), {{65, "A"}}), (std::set<int>{65}));
    EXPECT_EQ(check(font_with("expert.cff", "Type1C", "/Encoding << /Differences [65 /A] >>"), {{65, "A"}}),
              (std::set<int>{}));

    // Custom encoding: 0x41 A, 0x42 one, 0x43 l.
    const std::string custom = font_with("custom.cff", "Type1C");
    // 0x42 draws one but reads "B", and 0x44 has no entry in the custom encoding. 0x41 and 0x43
    // draw what they read.
    EXPECT_EQ(check(custom, {{0x41, "A"}, {0x42, "B"}, {0x43, "l"}, {0x44, "D"}}),
              (std::set<int>{0x42, 0x44}));

    // Only Type1C programs are read.
    EXPECT_EQ(check(font_with("standard.cff", "OpenType"), {{67, "C"}}), (std::set<int>{}));
    // Bytes that the font-table parser refuses end the check.
    const std::string junk = d.add_stream("<< /Subtype /Type1C >>", "not a font program");
    EXPECT_EQ(check(type1_font("FontFile3", junk), {{67, "C"}}), (std::set<int>{}));
}

TEST_F(SimpleFontCheck, ResultCarriesBaseFontName) {
    const std::string file = d.add_stream("<< >>", font_test::fixture_bytes("t1custom.pfb"));
    // Code 70 has no name in this program, so the result carries at least one flag for holds() to
    // find.
    auto result = decode_simple_font(d.doc, pdf_dict(type1_font("FontFile", file)), with_text({{70, "F"}}));
    ASSERT_TRUE(result && result->font_name);
    EXPECT_EQ(*result->font_name, "Fixture");
    EXPECT_TRUE(result->holds(1, 70));
    // The first argument counts too: 70 is held together with 1 but not with 2.
    EXPECT_FALSE(result->holds(2, 70));

    const std::string descriptor = d.add("<< /FontFile " + file + " >>");
    saprel::Dictionary dict = pdf_dict("<< /Subtype /Type1 /FontDescriptor " + descriptor + " >>");
    // BaseFont is set on the parsed dictionary so that the raw byte 0xFF gets into the name. That
    // byte never occurs in UTF-8, and the font name then comes back present but empty, with the
    // flags still reported.
    dict.set("BaseFont", saprel::PdfObject::name("Bad\xFF"));
    result = decode_simple_font(d.doc, dict, with_text({{70, "F"}}));
    ASSERT_TRUE(result && result->font_name);
    EXPECT_EQ(*result->font_name, "");
}

} // namespace
} // namespace redaction_core::font::simple_font_check_test
