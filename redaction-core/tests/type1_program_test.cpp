/*
 * Follows a Type 1 font program from its raw bytes to its built-in encoding and glyph names. The
 * program is split into clear text and an encrypted part; the clear text is tokenised and searched
 * for /Encoding, while the other part is decrypted and searched for /CharStrings. Short strings
 * test the tokenisers, number parsing and hex helpers, and fixture fonts test the whole path, with
 * one font in both hex and binary form. Clear-text tokens are string views, so the text has to
 * stay alive as long as they are used.
 */
#include "redaction_core/font/type1_program.hpp"

#include "font_fixtures.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace redaction_core::font::type1_program_test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Tokens = std::vector<std::string_view>;

std::string as_string(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// The PFB file without its segment headers, and the length of its clear text.
std::pair<Bytes, std::int64_t> pfb_to_binary(const Bytes& pfb) {
    // A segment is the byte 0x80, a type, a four-byte little-endian length and then the data. Type
    // 3 marks the end and has no data, so the loop stops there.
    Bytes out;
    std::int64_t clear = 0;
    std::size_t pos = 0;
    while (pos + 6 <= pfb.size() && pfb[pos] == 0x80 && pfb[pos + 1] != 3) {
        const std::size_t len =
            pfb[pos + 2] | (pfb[pos + 3] << 8) | (pfb[pos + 4] << 16) | (pfb[pos + 5] << 24);
        // Only a text segment at the very start counts as clear text; the text segment with the
        // trailing zeros comes later, when out is no longer empty.
        if (pfb[pos + 1] == 1 && out.empty()) clear = static_cast<std::int64_t>(len);
        out.insert(out.end(), pfb.begin() + static_cast<std::ptrdiff_t>(pos + 6),
                   pfb.begin() + static_cast<std::ptrdiff_t>(pos + 6 + len));
        pos += 6 + len;
    }
    return {out, clear};
}

TEST(Type1Tokens, ClearTextTokeniser) {
    // The comments disappear up to their line end, so the /Encoding inside one is not seen. A
    // string becomes "()" whatever it holds, and <41> becomes three tokens. The second slash of
    // //c stays with the name and the first stands alone. Reading stops at eexec, which is not
    // returned.
    const std::string text =
        "%!PS\n/FontName /Ab def % note /Encoding\n/FullName (x (y) \\) z) readonly def\n"
        "[1 2]{3}<41> /a/b//c currentfile eexec garbage";
    const Tokens expected{"/FontName", "/Ab", "def", "/FullName", "()", "readonly",   "def", "[",
                          "1",         "2",   "]",   "{",         "3",  "}",          "<",   "41",
                          ">",         "/a",  "/b",  "/",         "/c", "currentfile"};
    EXPECT_EQ(tokenize_type1_cleartext(text), expected);
    // An unterminated string ends the clear text.
    EXPECT_EQ(tokenize_type1_cleartext("a (open b c"), (Tokens{"a"}));
    // The length of 7 keeps the text after the zero byte, which separates tokens just as tab and
    // form feed do.
    EXPECT_EQ(tokenize_type1_cleartext(std::string("a\0b\tc\fd", 7)), (Tokens{"a", "b", "c", "d"}));
}

TEST(Type1Tokens, NextTokenSpans) {
    // This function returns a span of the text and keeps a string whole with its parentheses.
    // Passing the end of one token as the next start position walks through the text.
    const std::string text = "  (a(b)c) x";
    PsToken t = next_ps_token(text, 0);
    ASSERT_EQ(t.kind, PsToken::Kind::Token);
    EXPECT_EQ(text.substr(t.begin, t.end - t.begin), "(a(b)c)");
    t = next_ps_token(text, t.end);
    EXPECT_EQ(text.substr(t.begin, t.end - t.begin), "x");
    EXPECT_EQ(next_ps_token(text, t.end).kind, PsToken::Kind::End);
    // The escaped parenthesis does not close the string, which is reported as a kind of its own
    // and not as the end of the text.
    EXPECT_EQ(next_ps_token("(a\\)", 0).kind, PsToken::Kind::UnterminatedString);
    EXPECT_EQ(next_ps_token("% only a comment", 0).kind, PsToken::Kind::End);
}

TEST(Type1Tokens, ParsePsUnsigned) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> value;
    };
    // A number may be written as base#digits with a base from 2 to 36, so 8#17 is 8 + 7 = 15. A
    // digit outside the base, a missing digit, a minus sign or a value above 32 bits gives no
    // value instead of a partial one.
    const Case cases[] = {{"0", 0},
                          {"255", 255},
                          {"+5", 5},
                          {"-5", std::nullopt},
                          {"+", std::nullopt},
                          {"", std::nullopt},
                          {"8#17", 15},
                          {"16#ff", 255},
                          {"16#FF", 255},
                          {"36#z", 35},
                          {"2#102", std::nullopt},
                          {"1#0", std::nullopt},
                          {"37#1", std::nullopt},
                          {"8#", std::nullopt},
                          {"4294967295", 4294967295u},
                          {"4294967296", std::nullopt},
                          {"1.5", std::nullopt},
                          {"12a", std::nullopt}};
    for (const Case& c : cases)
        EXPECT_EQ(parse_ps_unsigned(c.text), c.value) << c.text;
}

TEST(Type1Tokens, HexHelpers) {
    EXPECT_EQ(hex_pair_to_byte('4', '1'), 0x41);
    EXPECT_EQ(hex_pair_to_byte('f', 'F'), 0xFF);
    EXPECT_EQ(hex_pair_to_byte('g', '0'), std::nullopt);
    // Five hex digits are kept and every other character is skipped. They pair up as 41 and 6A,
    // and the odd 7 is dropped, not completed with a zero.
    const std::string text = "4 1\nzz6A-7";
    const Bytes digits = collect_hex_digits(Bytes(text.begin(), text.end()));
    EXPECT_EQ(as_string(digits), "416A7");
    EXPECT_EQ(decode_hex_pairs(digits), (Bytes{0x41, 0x6A}));
    // Tokens after an encoding's definition matter if they could change it: a put or a
    // StandardEncoding counts as a change, while ordinary closing words do not.
    EXPECT_FALSE(encoding_untouched_after(Tokens{"dup", "put"}));
    EXPECT_FALSE(encoding_untouched_after(Tokens{"StandardEncoding"}));
    EXPECT_TRUE(encoding_untouched_after(Tokens{"currentdict", "end", "currentfile"}));
}

TEST(Type1Program, EexecHexAndBinaryDecryptAlike) {
    const Bytes pfa = font_test::fixture_bytes("t1custom.pfa");
    const Bytes pfb = font_test::fixture_bytes("t1custom.pfb");
    // No clear-text length is given, so the split has to come from the data itself: the eexec word
    // in the hex form, the segment headers in the binary one.
    const auto hex_parts = split_type1_program(pfa, std::nullopt);
    const auto pfb_parts = split_type1_program(pfb, std::nullopt);
    ASSERT_TRUE(hex_parts && pfb_parts);
    // The clear part keeps eexec and its line end, so the encrypted part begins with the first
    // byte after them.
    EXPECT_TRUE(hex_parts->clear.ends_with("eexec\n") || hex_parts->clear.ends_with("eexec\r\n"));
    const auto from_hex = decrypt_type1_private(hex_parts->encrypted);
    const auto from_binary = decrypt_type1_private(pfb_parts->encrypted);
    ASSERT_GE(from_binary.size(), 100u);
    // The hex section also holds the 512 zeros and cleartomark, which decrypt to noise behind closefile.
    ASSERT_GE(from_hex.size(), from_binary.size());
    EXPECT_TRUE(std::equal(from_binary.begin(), from_binary.end(), from_hex.begin()));
    // The text starts directly at "dup", so the four lead bytes of the encrypted part are already
    // gone.
    EXPECT_TRUE(as_string(from_binary).starts_with("dup /Private"));

    // The same program with /Length1 giving the clear-text length.
    const auto [binary, length1] = pfb_to_binary(pfb);
    // With the segment headers removed, the given length has to mark where the encrypted bytes
    // begin. The rest may run longer than in the segmented form, so the results are compared only
    // over the shorter one.
    const auto by_length = split_type1_program(binary, length1);
    ASSERT_TRUE(by_length);
    EXPECT_TRUE(pfb_parts->clear.starts_with(by_length->clear));
    EXPECT_TRUE(by_length->clear.ends_with("eexec\n") || by_length->clear.ends_with("eexec\r\n"));
    const auto from_length1 = decrypt_type1_private(by_length->encrypted);
    ASSERT_GE(from_length1.size(), from_binary.size());
    EXPECT_TRUE(std::equal(from_binary.begin(), from_binary.end(), from_length1.begin()));

    const std::string no_eexec = "%!PS-AdobeFont-1.0: X\n/Encoding StandardEncoding def\n";
    EXPECT_FALSE(split_type1_program(Bytes(no_eexec.begin(), no_eexec.end()), std::nullopt));
    Bytes bad_segment = pfb;
    // With the low three length bytes at 0xFF, the segment claims at least 16777215 bytes.
    bad_segment[2] = 0xFF, bad_segment[3] = 0xFF, bad_segment[4] = 0xFF; // longer than the data
    EXPECT_FALSE(split_type1_program(bad_segment, std::nullopt));
    // The marker byte is right, but 5 is not a known segment type.
    EXPECT_FALSE(split_type1_program(Bytes{0x80, 0x05, 0, 0, 0, 0}, std::nullopt));
}

TEST(Type1Program, KnownEexecVector) {
    // Encrypting "abcd" + plain with key 55665 and decrypting gives the plain text back.
    const std::string plain = "1234dup /Private";
    Bytes cipher;
    std::uint16_t r = 55665;
    for (unsigned char p : plain) {
        // Each byte is combined with the high byte of the key, and the next key depends on the
        // cipher byte, so decryption can rebuild the same keys. For the first byte, 55665 is
        // 0xD971 and '1' is 0x31, which gives 0x31 ^ 0xD9 = 0xE8.
        const auto c = static_cast<std::uint8_t>(p ^ (r >> 8));
        cipher.push_back(c);
        r = static_cast<std::uint16_t>((c + r) * 52845u + 22719u);
    }
    // The first call returns all the bytes, with the lead bytes "1234"; the second drops those
    // four.
    EXPECT_EQ(as_string(eexec_decrypt(cipher)), plain);
    EXPECT_EQ(as_string(decrypt_type1_private(cipher)), "dup /Private");
}

TEST(Type1Program, BuiltinEncodingForms) {
    const auto custom = split_type1_program(font_test::fixture_bytes("t1custom.pfb"), std::nullopt);
    ASSERT_TRUE(custom);
    const auto custom_tokens = tokenize_type1_cleartext(custom->clear);
    const auto names = type1_builtin_encoding(custom_tokens);
    ASSERT_TRUE(names);
    EXPECT_EQ((*names)[49], "one");
    EXPECT_EQ((*names)[65], "A");
    // 8#103 is 64 + 3 = 67.
    EXPECT_EQ((*names)[67], "l"); // code written as 8#103
    // A code without a glyph has no value; the name .notdef is not reported for it.
    EXPECT_EQ((*names)[50], std::nullopt);

    const auto standard = split_type1_program(font_test::fixture_bytes("t1standard.pfb"), std::nullopt);
    ASSERT_TRUE(standard);
    const auto standard_tokens = tokenize_type1_cleartext(standard->clear);
    const auto standard_names = type1_builtin_encoding(standard_tokens);
    ASSERT_TRUE(standard_names);
    // Code 39 tells StandardEncoding apart from ASCII, where it is the straight apostrophe.
    EXPECT_EQ((*standard_names)[39], "quoteright");

    const auto twice = split_type1_program(font_test::fixture_bytes("t1twice.pfb"), std::nullopt);
    ASSERT_TRUE(twice);
    const auto twice_tokens = tokenize_type1_cleartext(twice->clear);
    EXPECT_FALSE(type1_builtin_encoding(twice_tokens));

    // The loop sets codes 0 to 255 to .notdef before single codes are assigned. The same loop
    // filling with /space is refused below, since unassigned codes would then have a glyph.
    const std::string prologue = "/Encoding 256 array 0 1 255 {1 index exch /.notdef put} for ";
    struct Case {
        std::string text;
        bool usable;
    };
    // An array is usable when each entry has a code up to 255 and a name with its slash, a def
    // closes the list and no later token changes the encoding. A readonly before def is accepted
    // after an array but not after StandardEncoding.
    const Case cases[] = {
        {prologue + "dup 65 /A put readonly def", true},
        {prologue + "dup 65 /A put def", true},
        {prologue + "dup 256 /A put def", false},
        {prologue + "dup 65 A put def", false},
        {prologue + "dup 65 /A put", false},
        {prologue + "dup 65 /A put def Encoding 66 /B put", false},
        {prologue + "dup 65 /A put def dup 66 /B put", false},
        {"/Encoding 256 array 0 1 255 {1 index exch /space put} for def", false},
        {"/Encoding StandardEncoding readonly def", false},
        {"Encoding StandardEncoding def", false},
    };
    for (const Case& c : cases) {
        const auto tokens = tokenize_type1_cleartext(c.text);
        EXPECT_EQ(type1_builtin_encoding(tokens).has_value(), c.usable) << c.text;
    }
    // Entries apply in order, so the later /.notdef removes the A from code 65.
    const std::string cleared = prologue + "dup 65 /A put dup 65 /.notdef put def";
    const auto cleared_names = type1_builtin_encoding(tokenize_type1_cleartext(cleared));
    ASSERT_TRUE(cleared_names);
    EXPECT_EQ((*cleared_names)[65], std::nullopt);
}

TEST(Type1Program, CharStringNames) {
    const auto parts = split_type1_program(font_test::fixture_bytes("t1custom.pfa"), std::nullopt);
    ASSERT_TRUE(parts);
    const Bytes plain = decrypt_type1_private(parts->encrypted);
    const Type1GlyphSet set = type1_charstring_names(as_string(plain));
    EXPECT_FALSE(set.all_unknown);
    EXPECT_EQ(set.names, (std::set<std::string>{".notdef", "A", "one", "l"}));

    // Binary charstrings may hold any byte, "/" and "(" included: "n RD" skips them.
    const std::string binary = "/CharStrings 2 dict dup begin /a 5 RD (/x{( ND /b 3 -| /y) ND end closefile";
    // The five bytes after "RD " are (/x{( and the three after "-| " are /y). Read as tokens, they
    // would add the names x and y or open a string that swallows the rest.
    EXPECT_EQ(type1_charstring_names(binary).names, (std::set<std::string>{"a", "b"}));
    // The names are given up as unknown when /CharStrings occurs a second time, even inside
    // braces, or when a string never ends. Text after closefile is not read, so a /CharStrings
    // there does no harm.
    const struct {
        const char* text;
        bool all_unknown;
    } cases[] = {
        {"/CharStrings 1 dict dup begin /a 1 RD x ND end /CharStrings", true},
        {"{ /CharStrings } /CharStrings 1 dict dup begin /a 1 RD x ND end", true},
        {"/CharStrings 1 dict dup begin /a (open", true},
        {"/CharStrings 1 dict dup begin /a 1 RD x ND end closefile /CharStrings", false},
        {"no glyphs here", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(type1_charstring_names(c.text).all_unknown, c.all_unknown) << c.text;
    // No names together with all_unknown being false means that no glyphs were found, which
    // callers can tell apart from a program that could not be read.
    EXPECT_TRUE(type1_charstring_names("no glyphs here").names.empty());
    // A count running past the end stops at the end.
    EXPECT_EQ(type1_charstring_names("/CharStrings begin /a 99999 RD xyz").names,
              (std::set<std::string>{"a"}));
}

} // namespace
} // namespace redaction_core::font::type1_program_test
