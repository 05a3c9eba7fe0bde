/*
 * Pins down the built-in data for the standard PDF fonts: their names, glyph widths and horizontal
 * extents, and the tables that turn character codes into glyph names. Entry counts catch lost
 * rows, and spot values catch wrong ones. The two Latin tables are also checked against a source
 * outside the library, by converting each byte with iconv and comparing the result with the
 * character its glyph name stands for. That last test needs an iconv that knows CP1252 and
 * MACINTOSH.
 */
#include "redaction_core/font/base_encodings.hpp"
#include "redaction_core/font/glyph_names.hpp"
#include "redaction_core/font/standard_fonts.hpp"

#include <gtest/gtest.h>

#include <iconv.h>

#include <algorithm>
#include <set>

namespace redaction_core::font::standard_fonts_test {
namespace {

TEST(StandardFonts, IndexByExactName) {
    EXPECT_EQ(standard_font_index("Type1", "Helvetica"), StandardFont::Helvetica);
    EXPECT_EQ(standard_font_index("MMType1", "ZapfDingbats"), StandardFont::ZapfDingbats);
    EXPECT_EQ(standard_font_index("Type1", "Courier-BoldOblique"), StandardFont::CourierBoldOblique);
    EXPECT_EQ(standard_font_index("TrueType", "Helvetica"), std::nullopt);
    EXPECT_EQ(standard_font_index("Type1", "Arial"), std::nullopt);
    EXPECT_EQ(standard_font_index("Type1", "helvetica"), std::nullopt);
    // The match is on the whole name, so a subset prefix, a different case or a lookalike such as
    // Arial does not count as a standard font. The font type must fit as well: TrueType is refused
    // even with the right name.
    EXPECT_EQ(standard_font_index("Type1", "ABCDEF+Helvetica"), std::nullopt);
    for (std::size_t i = 0; i < kStandardFontCount; ++i) {
        // The cast relies on the enumerators running from 0 to kStandardFontCount - 1 without
        // gaps.
        const auto font = static_cast<StandardFont>(i);
        EXPECT_EQ(standard_font_index("Type1", standard_font_name(font)), font);
    }
}

TEST(StandardFonts, TablesAreCompleteAndSorted) {
    for (std::size_t i = 0; i < kStandardFontCount; ++i) {
        const auto font = static_cast<StandardFont>(i);
        const auto table = standard_font_metrics(font);
        // Symbol and ZapfDingbats have glyph sets of their own; all the other fonts have 315
        // glyphs each.
        const std::size_t expected = font == StandardFont::Symbol         ? 190
                                     : font == StandardFont::ZapfDingbats ? 202
                                                                          : 315;
        EXPECT_EQ(table.size(), expected) << standard_font_name(font);
        EXPECT_TRUE(
            std::is_sorted(table.begin(), table.end(),
                           [](const GlyphMetrics& a, const GlyphMetrics& b) { return a.name < b.name; }));
        // Looks up every row by its own name. The sort check lets equal neighbours pass, but two
        // rows with one name and different widths would fail here, because the lookup can return
        // only one of them.
        for (const auto& m : table)
            ASSERT_EQ(standard_font_glyph_width(font, m.name)->width, m.width);
    }
}

TEST(StandardFonts, SpotMetrics) {
    struct Spot {
        StandardFont font;
        std::string_view glyph;
        std::uint16_t width;
        std::int16_t llx, urx;
    };
    // The italic f starts at -147 and ends at 424, beyond its width of 278, so the extents must be
    // signed and must not be clamped to the width. The space draws nothing and has 0 for both.
    const Spot spots[] = {
        {StandardFont::Helvetica, "space", 278, 0, 0},    {StandardFont::Helvetica, "A", 667, 14, 654},
        {StandardFont::Courier, "A", 600, 3, 597},        {StandardFont::TimesRoman, "A", 722, 15, 706},
        {StandardFont::HelveticaBold, "W", 944, 16, 929}, {StandardFont::Symbol, "Alpha", 722, 4, 684},
        {StandardFont::ZapfDingbats, "a1", 974, 35, 939}, {StandardFont::TimesItalic, "f", 278, -147, 424},
    };
    for (const auto& s : spots) {
        const auto m = standard_font_glyph_width(s.font, s.glyph);
        ASSERT_TRUE(m) << s.glyph;
        EXPECT_EQ(m->width, s.width) << s.glyph;
        EXPECT_EQ(m->llx, s.llx) << s.glyph;
        EXPECT_EQ(m->urx, s.urx) << s.glyph;
    }
    // Alpha is a glyph of Symbol, so a name known to one font must not be found through another.
    EXPECT_EQ(standard_font_glyph_width(StandardFont::Helvetica, "Alpha"), std::nullopt);
    EXPECT_EQ(standard_font_glyph_width(StandardFont::Helvetica, ""), std::nullopt);
}

// An empty name marks a code without a glyph.
std::size_t named_codes(const EncodingTable& table) {
    return static_cast<std::size_t>(
        std::count_if(table.begin(), table.end(), [](auto n) { return !n.empty(); }));
}

TEST(BaseEncodings, CountsAndNotes) {
    EXPECT_EQ(named_codes(standard_encoding()), 149u);
    // 224 is every code from 32 to 255, because WinAnsi also gives its unused codes a name,
    // bullet.
    EXPECT_EQ(named_codes(win_ansi_encoding()), 224u);
    EXPECT_EQ(named_codes(mac_roman_encoding()), 208u);
    EXPECT_EQ(named_codes(symbol_builtin_encoding()), 189u);
    EXPECT_EQ(named_codes(zapf_dingbats_builtin_encoding()), 202u);

    const auto& win = win_ansi_encoding();
    EXPECT_EQ(win[128], "Euro");
    for (int code : {127, 129, 141, 143, 144, 157})
        EXPECT_EQ(win[code], "bullet") << code;
    EXPECT_EQ(win[160], "space");
    EXPECT_EQ(win[173], "hyphen");
    EXPECT_EQ(win[39], "quotesingle");
    EXPECT_EQ(mac_roman_encoding()[219], "currency");
    EXPECT_EQ(mac_roman_encoding()[202], "space");
    EXPECT_EQ(standard_encoding()[39], "quoteright");
    EXPECT_EQ(standard_encoding()[96], "quoteleft");
    // The table holds an empty name at 127, and encoding_glyph turns that into no value.
    EXPECT_EQ(encoding_glyph(standard_encoding(), 127), std::nullopt);
    EXPECT_EQ(symbol_builtin_encoding()[0x61], "alpha");
    EXPECT_EQ(zapf_dingbats_builtin_encoding()[0x21], "a1");

    // Compares addresses, so the lookup must return the shared table itself and not a copy.
    EXPECT_EQ(base_encoding_table("WinAnsiEncoding"), &win_ansi_encoding());
    EXPECT_EQ(base_encoding_table("StandardEncoding"), &standard_encoding());
    EXPECT_EQ(base_encoding_table("MacRomanEncoding"), &mac_roman_encoding());
    EXPECT_EQ(base_encoding_table("MacExpertEncoding"), nullptr);
    EXPECT_EQ(base_encoding_table("winansiencoding"), nullptr);
}

// The character a single byte stands for in an iconv character set, none when it has none.
std::optional<std::uint32_t> iconv_char(const char* charset, unsigned char byte) {
    // Naming the byte order keeps iconv from writing a byte order mark, which would take four more
    // output bytes and break the length check below.
    iconv_t cd = iconv_open("UTF-32LE", charset);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    char in[1] = {static_cast<char>(byte)};
    unsigned char out[8] = {};
    char* inp = in;
    char* outp = reinterpret_cast<char*>(out);
    std::size_t in_left = 1, out_left = sizeof out;
    const auto r = iconv(cd, &inp, &in_left, &outp, &out_left);
    iconv_close(cd);
    // One character takes 4 of the 8 output bytes and leaves 4; any other remainder means that the
    // byte did not give exactly one character.
    if (r == static_cast<std::size_t>(-1) || out_left != 4) return std::nullopt;
    // Joins the bytes lowest first: 0x80 in CP1252 gives AC 20 00 00, so 0xAC | 0x20 << 8 =
    // 0x20AC. The last byte is widened first so that its shift cannot reach the sign bit of int.
    return out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<std::uint32_t>(out[3]) << 24);
}

// Independent check of the Latin tables: each glyph name stands for the character that the system's
// code page conversion gives for the same byte.
TEST(BaseEncodings, AgreeWithSystemCodePages) {
    const std::set<int> win_specials = {127, 129, 141, 143, 144, 157, 160, 173};
    for (int code = 32; code < 256; ++code) {
        if (win_specials.contains(code)) continue;
        const auto expected = iconv_char("CP1252", static_cast<unsigned char>(code));
        ASSERT_TRUE(expected) << code;
        EXPECT_EQ(glyph_name_to_unicode(win_ansi_encoding()[code]), *expected) << code;
    }
    int mac_checked = 0;
    for (int code = 32; code < 256; ++code) {
        const auto name = mac_roman_encoding()[code];
        if (name.empty() || code == 202 || code == 219) continue;
        const auto expected = iconv_char("MACINTOSH", static_cast<unsigned char>(code));
        ASSERT_TRUE(expected) << code;
        EXPECT_EQ(glyph_name_to_unicode(name), *expected) << code << " " << name;
        ++mac_checked;
    }
    // 208 named codes less the skipped 202 and 219 make 206. Without this count, a table with
    // empty names would skip its way through the loop and pass.
    EXPECT_EQ(mac_checked, 206);
}

} // namespace
} // namespace redaction_core::font::standard_fonts_test
