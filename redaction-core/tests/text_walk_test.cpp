#include "redaction_core/detect/text_walk.hpp"

#include "saprel/content.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace text_walk_test {

namespace {

namespace content = redaction_core::content;
namespace detect = redaction_core::detect;
namespace font = redaction_core::font;
using content::Matrix;
using content::Rect;
using detect::FontMap;
using detect::TextWalk;

std::vector<saprel::ContentOperation> parse(std::string_view text) {
    auto decoded = saprel::decode_content(text);
    EXPECT_TRUE(decoded.has_value()) << text;
    EXPECT_TRUE(decoded->complete) << text;
    return decoded->content.operations;
}

TextWalk walk(std::string_view text, const FontMap& fonts = {}, const Matrix& ctm = Matrix::identity()) {
    const auto ops = parse(text);
    return detect::walk_text_operations(ops, fonts, ctm, detect::default_text_state());
}

// A font whose every code is 1000 units wide and maps to itself.
FontMap em_fonts() {
    font::Font f;
    f.default_width = 1000;
    for (std::uint32_t c = 32; c < 127; ++c) {
        f.widths[c] = 1000;
    }
    f.text_map.emplace();
    for (std::uint32_t c = 32; c < 127; ++c) {
        (*f.text_map)[c] = std::string(1, static_cast<char>(c));
    }
    return FontMap{{"F1", content::SharedFont(std::move(f))}};
}

// Page-space origin of the first glyph of show `k` (bottom-left of a glyph box lies 0.3 em below it).
content::Point origin(const TextWalk& w, std::size_t k, double size) {
    const auto& box = w.shows.at(k).glyphs.at(0).shown()->bbox;
    return content::Point{box.x0, box.y0 + 0.3 * size};
}

TEST(TextWalk, EmptyListGivesEmptyWalk) {
    const TextWalk w = walk("");
    EXPECT_TRUE(w.shows.empty());
    EXPECT_TRUE(w.placements.empty());
    EXPECT_TRUE(w.placement_states.empty());
}

TEST(TextWalk, UnknownFontFallsBackToDefaultFont) {
    const TextWalk w = walk("BT /F1 12 Tf (A) Tj ET");
    ASSERT_EQ(w.shows.size(), 1u);
    const auto& glyph = *w.shows[0].glyphs.at(0).shown();
    EXPECT_DOUBLE_EQ(glyph.advance, 7.2);
    EXPECT_EQ(w.shows[0].op_index, 2u);
    EXPECT_DOUBLE_EQ(w.shows[0].font_size, 12);
    EXPECT_FALSE(glyph.text.has_value());
}

TEST(TextWalk, LineMovesLeadingAndMatrices) {
    const FontMap fonts = em_fonts();
    // TD sets the leading; T*, ' and " move down by it; ET leaves the text matrix alone.
    const TextWalk w = walk("BT /F1 10 Tf 100 700 Td 0 -14 TD (a) Tj T* (b) Tj ET (c) Tj (d) ' 2 1 (e) \" "
                            "BT (f) Tj 1 0 0 1 50 60 Tm (g) Tj ET",
                            fonts);
    ASSERT_EQ(w.shows.size(), 7u);
    EXPECT_EQ(origin(w, 0, 10), (content::Point{100, 686}));
    EXPECT_EQ(origin(w, 1, 10), (content::Point{100, 672}));
    EXPECT_EQ(origin(w, 2, 10), (content::Point{110, 672})); // after ET, continues after "b"
    EXPECT_EQ(origin(w, 3, 10), (content::Point{100, 658}));
    EXPECT_EQ(origin(w, 4, 10), (content::Point{100, 644}));
    // " set Tw 2 and Tc 1 before showing: "e" advances 10 + 1.
    EXPECT_DOUBLE_EQ(w.shows[4].glyphs[0].shown()->advance, 11);
    EXPECT_EQ(origin(w, 5, 10), (content::Point{0, 0}));
    EXPECT_EQ(origin(w, 6, 10), (content::Point{50, 60}));
}

TEST(TextWalk, ScaleRiseAndSpacingOperators) {
    const FontMap fonts = em_fonts();
    const TextWalk w = walk("BT /F1 10 Tf 50 Tz 3 Ts 1 Tc 4 Tw ( a) Tj 0 Tz (b) Tj ET", fonts);
    ASSERT_EQ(w.shows.size(), 2u);
    EXPECT_DOUBLE_EQ(w.shows[0].horizontal_scale, 0.5);
    const auto& space = *w.shows[0].glyphs[0].shown();
    EXPECT_DOUBLE_EQ(space.advance, (10 + 1 + 4) * 0.5);
    EXPECT_DOUBLE_EQ(space.bbox.y0, 0);  // rise 3 - 0.3 * 10
    EXPECT_DOUBLE_EQ(space.bbox.y1, 12); // rise 3 + 0.9 * 10
    EXPECT_DOUBLE_EQ(w.shows[1].glyphs[0].shown()->advance, 0);
}

TEST(TextWalk, RenderModeFlagsFollowTrRules) {
    struct Case {
        const char* ops;
        bool render_mode_3;
        bool invisible;
    };
    // Each case starts from "3 Tr" (both flags set) or "0 Tr" (both clear) to show what is kept.
    const std::vector<Case> cases{
        {"0 Tr 3 Tr", true, true},     {"0 Tr 3.0 Tr", false, true},  {"0 Tr 7 Tr", false, true},
        {"3 Tr 7 Tr", false, true},    {"0 Tr 8 Tr", false, true},    {"0 Tr -1 Tr", false, true},
        {"0 Tr 3.5 Tr", false, true},  {"3 Tr 0 Tr", false, false},   {"3 Tr 2 Tr", false, false},
        {"3 Tr /X Tr", false, true},   {"0 Tr /X Tr", false, false},  {"3 Tr Tr", false, true},
        {"0 Tr 7 /X Tr", false, true}, {"3 Tr 1 2 Tr", false, false},
    };
    for (const Case& c : cases) {
        const TextWalk w = walk(std::string(c.ops) + " /Im Do BT (x) Tj ET");
        ASSERT_EQ(w.placement_states.size(), 1u);
        EXPECT_EQ(w.placement_states[0].render_mode_3, c.render_mode_3) << c.ops;
        EXPECT_EQ(w.placement_states[0].invisible, c.invisible) << c.ops;
        ASSERT_EQ(w.shows.size(), 1u);
        EXPECT_EQ(w.shows[0].invisible, c.invisible) << c.ops;
    }
}

TEST(TextWalk, QRestoresGraphicsStateButNotTextPosition) {
    const FontMap fonts = em_fonts();
    const TextWalk w = walk("BT /F1 10 Tf q /F2 20 Tf 2 0 0 2 0 0 cm (a) Tj Q (b) Tj Q Q (c) Tj ET", fonts);
    ASSERT_EQ(w.shows.size(), 3u);
    EXPECT_DOUBLE_EQ(w.shows[0].font_size, 20);
    EXPECT_DOUBLE_EQ(w.shows[0].glyphs[0].shown()->advance, 12); // default font inside q
    EXPECT_DOUBLE_EQ(w.shows[1].font_size, 10);
    // Tm kept the move of "a" (12 units); the CTM is back to the identity.
    EXPECT_EQ(origin(w, 1, 10), (content::Point{12, 0}));
    EXPECT_EQ(w.shows[1].glyphs[0].shown()->text, "b");
    EXPECT_EQ(origin(w, 2, 10), (content::Point{22, 0}));
}

TEST(TextWalk, TfOperandForms) {
    const FontMap fonts = em_fonts();
    // No operands: size 0, font kept; a lone name: size 0; a non-name first operand: font kept, size op1.
    const TextWalk w = walk("BT /F1 10 Tf Tf (a) Tj /F1 Tf (b) Tj 5 7 Tf (c) Tj /Nope 9 Tf (d) Tj ET", fonts);
    ASSERT_EQ(w.shows.size(), 4u);
    EXPECT_DOUBLE_EQ(w.shows[0].font_size, 0);
    EXPECT_EQ(w.shows[0].glyphs[0].shown()->text, "a");
    EXPECT_DOUBLE_EQ(w.shows[1].font_size, 0);
    EXPECT_DOUBLE_EQ(w.shows[2].font_size, 7);
    EXPECT_DOUBLE_EQ(w.shows[2].glyphs[0].shown()->advance, 7);
    EXPECT_FALSE(w.shows[3].glyphs[0].shown()->text.has_value());
    EXPECT_DOUBLE_EQ(w.shows[3].glyphs[0].shown()->advance, 5.4);
}

TEST(TextWalk, PlacementsRecordUnitSquareCtmAndState) {
    const TextWalk w = walk("q 100 0 0 50 10 20 cm /Im0 Do Q Do (s) Do 0.5 0 0 0.5 cm /F9 12 Tf /Fm1 Do");
    ASSERT_EQ(w.placements.size(), 2u);
    ASSERT_EQ(w.placement_states.size(), 2u);
    EXPECT_EQ(w.placements[0].name, "Im0");
    EXPECT_EQ(w.placements[0].op_index, 2u);
    EXPECT_EQ(w.placements[0].bbox, (Rect{10, 20, 110, 70}));
    EXPECT_EQ(w.placements[0].ctm, (Matrix{100, 0, 0, 50, 10, 20}));
    EXPECT_EQ(w.placements[1].name, "Fm1");
    EXPECT_EQ(w.placements[1].op_index, 8u);
    EXPECT_EQ(w.placements[1].bbox, (Rect{0, 0, 0.5, 0.5}));
    EXPECT_DOUBLE_EQ(w.placement_states[1].font_size, 12);
    // cm with fewer than six operands reads the missing ones as 0.
    const TextWalk short_cm = walk("2 0 0 2 cm /X Do");
    EXPECT_EQ(short_cm.placements.at(0).ctm, (Matrix{2, 0, 0, 2, 0, 0}));
}

TEST(TextWalk, StartingCtmAndStateAreHonoured) {
    const FontMap fonts = em_fonts();
    const auto ops = parse("BT (a) Tj ET");
    content::TextStateSnapshot start = detect::default_text_state();
    start.font = fonts.at("F1");
    start.font_size = 5;
    const TextWalk w = detect::walk_text_operations(ops, fonts, Matrix{1, 0, 0, 1, 300, 400}, start);
    ASSERT_EQ(w.shows.size(), 1u);
    EXPECT_EQ(origin(w, 0, 5), (content::Point{300, 400}));
    EXPECT_EQ(w.shows[0].glyphs[0].shown()->text, "a");
    const auto plain = detect::walk_text_default(ops, fonts);
    EXPECT_EQ(plain.shows.size(), 1u);
}

TEST(TextWalk, RepeatedSavesShareTheFontRecord) {
    // Many q and Do under a large font: every saved state shares one record.
    font::Font big;
    for (std::uint32_t c = 0; c < 100000; ++c) {
        big.widths[c] = 500;
    }
    FontMap fonts{{"Big", content::SharedFont(std::move(big))}};
    std::string text = "/Big 1 Tf ";
    for (int i = 0; i < 20000; ++i) {
        text += "q /X Do ";
    }
    const TextWalk w = walk(text, fonts);
    ASSERT_EQ(w.placement_states.size(), 20000u);
    EXPECT_TRUE(w.placement_states.front().font.same_record(w.placement_states.back().font));
    EXPECT_TRUE(w.placement_states.back().font.same_record(fonts.at("Big")));
}

TEST(TextWalk, StopsAndSaysSoAtTheGlyphLimit) {
    // After two glyphs, a show whose string (plus its operand) could pass the limit by one entry: the walk
    // stops in front of it without laying it out, and records nothing after it.
    std::vector<saprel::ContentOperation> ops = parse("BT (ab) Tj");
    ops.push_back(saprel::new_operation(
        "Tj", saprel::Array{saprel::PdfObject::string(std::string(detect::kMaxWalkGlyphs - 2, 'x'))}));
    ops.push_back(saprel::new_operation("Do", saprel::Array{saprel::PdfObject::name("Im")}));
    const TextWalk w =
        detect::walk_text_operations(ops, {}, Matrix::identity(), detect::default_text_state());
    EXPECT_TRUE(w.incomplete);
    EXPECT_EQ(w.shows.size(), 1u);
    EXPECT_TRUE(w.placements.empty());
    EXPECT_FALSE(walk("BT (ab) Tj /Im Do").incomplete);
}

} // namespace

} // namespace text_walk_test
