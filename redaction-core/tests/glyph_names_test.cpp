/*
 * Checks how PostScript glyph names turn into Unicode values, from single names up to names looked
 * up by glyph index in a font's post table. The lookups answer with a code point or a reserved
 * value: kNoValue when the name gives no text, kNoGlyphMarker for .notdef, and kKnownGlyphMarker
 * for a recognised shape without known text. Suffix removal and component lookup are tested on
 * their own as well as through the general lookup. The tests share no state, so their order does
 * not matter.
 */
#include "redaction_core/font/glyph_names.hpp"
#include "redaction_core/font/post_names.hpp"

#include <gtest/gtest.h>

#include <string>

namespace redaction_core::font::glyph_names_test {
namespace {

struct NameCase {
    std::string_view name;
    std::uint32_t value;
};

TEST(GlyphNames, GlyphNameToUnicode) {
    // Hex digits must be upper case, so uni20AC is read and uni20ac is not. Surrogates, values
    // above 10FFFF and a u followed by three or seven digits give no value. A name of several
    // parts needs one code point for the joined text: uni00660069 spells f and i, which is the
    // ligature 0xFB01, while uni00410042 spells A and B and has none.
    const NameCase cases[] = {
        {"A", 0x41},
        {"Euro", 0x20AC},
        {"Delta", 0x2206},
        {"Omega", 0x2126},
        {"mu", 0xB5},
        {"fi", 0xFB01},
        {"zero", 0x30},
        {"Zcaron", 0x17D},
        {"uni20AC", 0x20AC},
        {"uni20ac", kNoValue},
        {"u1F600", 0x1F600},
        {"u1f600", kNoValue},
        {"uD800", kNoValue},
        {"u110000", kNoValue},
        {"u10FFFF", 0x10FFFF},
        {"u123", kNoValue},
        {"u1234567", kNoValue},
        {"uniD83D", kNoValue},
        {"uni00410042", kNoValue},
        {"uni00660069", 0xFB01},
        {"uni0041.sc", 0x41},
        {"f_f_i", 0xFB03},
        {"f_i.liga", 0xFB01},
        {"s_t", 0xFB06},
        {"f_f_f", kNoValue},
        {"f_", kNoValue},
        {"_", kNoValue},
        {"A_B_C_D", kNoValue},
        {"a.sc", 0x61},
        {".notdef", kNoGlyphMarker},
        {".null", kNoValue},
        {"", kNoValue},
        {"alpha", 0x3B1},
        {"a12", kNoValue},
        {"Alpha", kNoValue},
        {"space.alt.2", 0x20},
    };
    for (const auto& c : cases)
        EXPECT_EQ(glyph_name_to_unicode(c.name), c.value) << c.name;
}

TEST(GlyphNames, ComponentAndSuffix) {
    EXPECT_EQ(strip_glyph_suffix("a.sc"), "a");
    EXPECT_EQ(strip_glyph_suffix(".notdef"), ".notdef");
    EXPECT_EQ(strip_glyph_suffix("a..b"), "a");
    EXPECT_EQ(glyph_component_to_unicode("f_i"), 0xFB01u); // list 2 holds the joined name itself
    EXPECT_EQ(glyph_component_to_unicode("uni0041"), 0x41u);
    EXPECT_EQ(glyph_component_to_unicode("unix0041"), kNoValue);
}

TEST(GlyphNames, SymbolMarkersNeedTheMathFlag) {
    EXPECT_EQ(symbol_glyph_to_unicode("parenleftBigg", true), kKnownGlyphMarker);
    EXPECT_EQ(symbol_glyph_to_unicode("parenleftBigg", false), kNoValue);
    EXPECT_EQ(symbol_glyph_to_unicode("braceex", true), kKnownGlyphMarker);
    EXPECT_EQ(symbol_glyph_to_unicode("integraldisplay", true), kKnownGlyphMarker);
    EXPECT_EQ(symbol_glyph_to_unicode("nabla.alt", true), kKnownGlyphMarker);
    EXPECT_EQ(symbol_glyph_to_unicode("dagger", true), 0x2020u); // known text wins
    EXPECT_EQ(symbol_glyph_to_unicode("parenleftHuge", true), kNoValue);
    EXPECT_EQ(symbol_glyph_to_unicode("bracketleft", false), 0x5Bu);
}

TEST(GlyphNames, DingbatMarkers) {
    // The accepted numbers run from a1 to a206, so a0 and a207 fall just outside. The marker only
    // fills a gap: a first argument other than kNoValue comes back unchanged, as 0x41 does below.
    EXPECT_EQ(dingbat_glyph_marker(kNoValue, "a12"), kKnownGlyphMarker);
    EXPECT_EQ(dingbat_glyph_marker(kNoValue, "a206"), kKnownGlyphMarker);
    EXPECT_EQ(dingbat_glyph_marker(kNoValue, "a207"), kNoValue);
    EXPECT_EQ(dingbat_glyph_marker(kNoValue, "a0"), kNoValue);
    EXPECT_EQ(dingbat_glyph_marker(kNoValue, "a1000"), kNoValue);
    EXPECT_EQ(dingbat_glyph_marker(kNoValue, "a1.alt"), kKnownGlyphMarker);
    EXPECT_EQ(dingbat_glyph_marker(0x41, "a12"), 0x41u);
    EXPECT_EQ(dingbat_glyph_marker(kNoGlyphMarker, "x"), kNoGlyphMarker);
}

TEST(GlyphNames, SymbolFontAndMathFontNames) {
    EXPECT_EQ(symbol_font_glyph_to_unicode("Alpha"), 0x391u);
    EXPECT_EQ(symbol_font_glyph_to_unicode("mu"), 0x3BCu); // Greek mu in the Symbol font, not the micro sign
    EXPECT_EQ(symbol_font_glyph_to_unicode("bracelefttp.x"), 0xF8F1u);
    EXPECT_EQ(symbol_font_glyph_to_unicode("A"), kNoValue);
    EXPECT_TRUE(is_math_font_name("CMSY10"));
    EXPECT_TRUE(is_math_font_name("LMMath-Regular"));
    EXPECT_TRUE(is_math_font_name("stmary10"));
    // Matching begins at the first character, so a subset prefix hides the font name; a caller has
    // to strip it first.
    EXPECT_FALSE(is_math_font_name("ABCDEF+CMSY10"));
    EXPECT_FALSE(is_math_font_name("cms"));
    EXPECT_FALSE(is_math_font_name("Helvetica"));
}

TEST(PostNames, StandardAndCustomNames) {
    // Indices 0 to 257 select standard Macintosh names, and 258 is subtracted from higher ones to
    // index the custom list. Glyph 4 holds 258 and gets custom name 0, f_f_i; glyph 6 holds 260
    // and asks for custom name 2, but the list has only two entries.
    const PostTable post{{0, 1, 3, 36, 258, 259, 260}, {"f_f_i", "uni20AC.alt"}};
    EXPECT_EQ(post_glyph_name(post, 0), ".notdef");
    EXPECT_EQ(post_glyph_name(post, 2), "space");
    EXPECT_EQ(post_glyph_name(post, 3), "A");
    EXPECT_EQ(post_glyph_name(post, 4), "f_f_i");
    EXPECT_EQ(post_glyph_name(post, 6), std::nullopt); // custom index beyond the names
    EXPECT_EQ(post_glyph_name(post, 7), std::nullopt); // beyond the glyph count
    EXPECT_EQ(mac_glyph_name(257), "dcroat");

    std::set<std::uint32_t> points;
    post_glyph_code_points(post, 0, 100, points);
    EXPECT_EQ(points, (std::set<std::uint32_t>{0x20, 0x41, 0x20AC, 0xFB03}));
    std::set<std::string> names;
    // The end of the range is exclusive: glyphs 1, 2 and 3 are collected, and glyph 4 with f_f_i
    // is not.
    post_glyph_names(post, 1, 4, names);
    EXPECT_EQ(names, (std::set<std::string>{".null", "space", "A"}));
}

} // namespace
} // namespace redaction_core::font::glyph_names_test
