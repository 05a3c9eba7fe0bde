/*
 * Checks how a text-showing operator of a PDF page becomes a row of glyphs and gaps with
 * positions, boxes and text. Most tests build a font, wrap it in a text state, lay out strings or
 * operands, and compare advances and boxes with numbers worked out by hand. Layout takes the state
 * as input and returns a show; pushing that show is the separate step that moves the text matrix
 * and records it in the list. Later tests cover which glyphs count as unmapped, where a glyph's
 * text comes from, and that a full layout agrees with the functions that answer for one glyph.
 */
#include "redaction_core/content/glyph_layout.hpp"

#include "saprel/content.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace glyph_layout_test {

namespace {

namespace content = redaction_core::content;
namespace font = redaction_core::font;
using content::Glyph;
using content::LaidOutShow;
using content::Matrix;
using content::Rect;
using content::ShownGlyph;
using content::TextState;
using saprel::PdfObject;

// A simple font with trusted widths A 600, B 700, D 800 and texts for A to D.
font::Font abd_font() {
    font::Font f;
    // Codes absent from the width table take this value: at size 10, the space and C each advance
    // by 5.
    f.default_width = 500;
    f.widths = {{'A', 600}, {'B', 700}, {'D', 800}};
    f.text_map = font::TextMap{{'A', "A"}, {'B', "B"}, {'C', "C"}, {'D', "D"}};
    return f;
}

// The state holds the font passed in by value, so a later change to the caller's font does not
// reach it. Tests that edit a font afterwards must build a new state or assign the state's font
// again.
TextState state_with(font::Font f, double size) {
    TextState s;
    s.font = content::SharedFont(std::move(f));
    s.font_size = size;
    return s;
}

// The text must hold exactly one operator. A different count is reported without stopping the
// test, and with no operation at all the checked access throws.
std::vector<PdfObject> operands_of(std::string_view content_text) {
    auto decoded = saprel::decode_content(content_text);
    EXPECT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->content.operations.size(), 1u);
    return decoded->content.operations.at(0).operands;
}

// Gaps are skipped, so an index here need not match the index in the show: after a gap at glyph 2,
// the third pair belongs to glyph 3.
std::vector<std::pair<double, double>> extents(const LaidOutShow& show) {
    std::vector<std::pair<double, double>> out;
    for (const Glyph& g : show.glyphs) {
        if (const ShownGlyph* s = g.shown()) {
            out.emplace_back(s->bbox.x0, s->bbox.x1);
        }
    }
    return out;
}

TEST(GlyphLayout, TjArrayWithKerningLaysOutPenPositionsAndGaps) {
    TextState state = state_with(abd_font(), 10);
    const auto operands = operands_of("[(AB) -500 (D)] TJ");
    const auto show = content::layout_text_show(state, Matrix::identity(), "TJ", operands);
    ASSERT_TRUE(show.has_value());
    // At size 10 the widths give A 6, B 7 and D 8, and the adjustment adds 5, so 6 + 7 + 5 + 8 =
    // 26.
    EXPECT_DOUBLE_EQ(show->advance, 26);
    ASSERT_EQ(show->glyphs.size(), 4u);
    // A TJ number is subtracted in thousandths of the size, so a negative one moves the pen
    // forward: 500 / 1000 * 10 = 5. The gap takes its own place among the glyphs.
    EXPECT_EQ(show->glyphs[2].gap(), 5.0);
    const std::vector<std::pair<double, double>> expected{{0, 6}, {6, 13}, {18, 26}};
    EXPECT_EQ(extents(*show), expected);
    // Vertical extent: -0.3 to 0.9 of the size.
    EXPECT_DOUBLE_EQ(show->glyphs[0].shown()->bbox.y0, -3);
    EXPECT_DOUBLE_EQ(show->glyphs[0].shown()->bbox.y1, 9);
    EXPECT_EQ(show->glyphs[0].shown()->text, "A");
    EXPECT_EQ(show->position_slack, 0);

    std::vector<content::TextShow> shows;
    // Pushing does two things: it records the show with its operator and index, and it moves the
    // text matrix by the advance, so the next show would start at x 26.
    content::push_text_show(shows, state, 7, "TJ", *show);
    ASSERT_EQ(shows.size(), 1u);
    EXPECT_EQ(shows[0].op_index, 7u);
    EXPECT_EQ(shows[0].operator_, "TJ");
    EXPECT_EQ(state.text_matrix, Matrix::translation(26, 0));
}

TEST(GlyphLayout, AdvanceFormulaWithSpacingScaleAndBoxThroughMatrices) {
    TextState state = state_with(abd_font(), 10);
    state.char_spacing = 1;
    state.word_spacing = 4;
    // The scale is a factor, not a percentage, and it multiplies the glyph width together with
    // both spacings.
    state.horizontal_scale = 0.5;
    state.rise = 2;
    state.text_matrix = Matrix{1, 0, 0, 1, 100, 200};
    const auto show = content::layout_operand(state, Matrix{2, 0, 0, 2, 0, 0}, PdfObject::string("A C"));
    ASSERT_TRUE(show.has_value());
    ASSERT_EQ(show->glyphs.size(), 3u);
    const ShownGlyph& a = *show->glyphs[0].shown();
    const ShownGlyph& space = *show->glyphs[1].shown();
    EXPECT_DOUBLE_EQ(a.advance, (6 + 1) * 0.5);
    // Byte 32 has no width entry, so its 5 comes from the default of 500; the total is (5 + 1 + 4)
    // * 0.5 = 5.
    EXPECT_DOUBLE_EQ(space.advance, (5 + 1 + 4) * 0.5); // word spacing on the byte 32
    // The box of "A" in page space: text space x 0..3.5, y 2-3 .. 2+9, through Tm then a scale of 2.
    EXPECT_EQ(a.bbox, (Rect{200, 2 * (200 + 2 - 3.0), 2 * (100 + 3.5), 2 * (200 + 2 + 9.0)}));
    EXPECT_FALSE(a.unmapped);
    EXPECT_EQ(content::glyph_text(a), "A");
}

TEST(GlyphLayout, CompositeCodesSplitByCodeSpaceRanges) {
    font::Font f;
    f.composite = true;
    f.code_space_ranges = font::identity_code_space();
    f.widths = {{0x4142, 1000}};
    f.text_map = font::TextMap{{0x4142, "x"}};
    TextState state = state_with(f, 10);
    state.word_spacing = 100;
    const auto codes = content::split_codes(state, "ABC");
    // Two-byte ranges take "AB" as 0x4142. The single byte left over is not dropped but becomes a
    // code of its own, so no shown byte is lost.
    ASSERT_EQ(codes.size(), 2u);
    EXPECT_EQ(codes[0].code, "AB");
    EXPECT_EQ(codes[0].value, 0x4142u);
    EXPECT_EQ(codes[1].code, "C");
    // A two-byte 0x0020 gets no word spacing.
    const auto space = content::split_codes(state, std::string("\0 ", 2));
    ASSERT_EQ(space.size(), 1u);
    // Only the width counts: 600 thousandths at size 10 is 6. The word spacing of 100 would show
    // here at once if the code's value, rather than a single byte 32, triggered it.
    EXPECT_DOUBLE_EQ(space[0].advance, 6);

    // Ranges allowing one-byte codes: the byte 32 gets word spacing.
    f.code_space_ranges = {{std::string("\x00", 1), std::string("\x7f")},
                           {std::string("\x80\x00", 2), "\xff\xff"}};
    // A new state is needed because the earlier one still holds the font with two-byte ranges.
    // Here 0x20 falls in the one-byte range and advances 6 + 100, while 0x81 0x01 fits the
    // two-byte range.
    TextState mixed = state_with(f, 10);
    mixed.word_spacing = 100;
    const auto one = content::split_codes(mixed, " \x81\x01");
    ASSERT_EQ(one.size(), 2u);
    EXPECT_DOUBLE_EQ(one[0].advance, 106);
    EXPECT_EQ(one[1].code, "\x81\x01");

    // Composite glyphs without text are unmapped; builtin Unicode never applies.
    const auto show = content::layout_operand(state, Matrix::identity(), PdfObject::string("ABC"));
    // This uses the first state again, so the glyphs are "AB", which has text, and the lone "C",
    // which has none.
    ASSERT_TRUE(show.has_value());
    EXPECT_FALSE(show->glyphs[0].shown()->unmapped);
    EXPECT_TRUE(show->glyphs[1].shown()->unmapped);
    EXPECT_EQ(show->glyphs[1].shown()->builtin_unicode, content::kNoBuiltinUnicode);
}

// With no font set, widths are guesses. Each glyph carries the uncertainty built up before it, and
// then adds one full size times the scale: 12 * 0.5 = 6. Starting from 1, the glyphs get 1, 7 and
// 13, and the show ends at 19.
TEST(GlyphLayout, DefaultFontWidensSlackGlyphByGlyph) {
    TextState state;
    state.font_size = 12;
    state.horizontal_scale = 0.5;
    state.position_slack = 1;
    const auto show = content::layout_operand(state, Matrix::identity(), PdfObject::string("abc"));
    ASSERT_TRUE(show.has_value());
    ASSERT_EQ(show->glyphs.size(), 3u);
    EXPECT_DOUBLE_EQ(show->glyphs[0].shown()->position_slack, 1);
    EXPECT_DOUBLE_EQ(show->glyphs[1].shown()->position_slack, 7);
    EXPECT_DOUBLE_EQ(show->glyphs[2].shown()->position_slack, 13);
    EXPECT_DOUBLE_EQ(show->position_slack, 19);
    // The assumed width is 600 thousandths: 0.6 * 12 * 0.5 = 3.6.
    EXPECT_DOUBLE_EQ(show->glyphs[0].shown()->advance, 3.6);
    EXPECT_FALSE(show->glyphs[0].shown()->text.has_value());
}

TEST(GlyphLayout, InkExtentsWidenTheBoxAndNanIsIgnored) {
    font::Font f = abd_font();
    f.ink_extents = {{'A', {-50, 900}}, {'B', {std::nan(""), std::nan("")}}};
    const TextState state = state_with(f, 10);
    // The pen is at 2 and the advance is 6, giving 2 to 8. Ink from -50 to 900 reaches from 2 -
    // 0.5 to 2 + 9, so the result is the union, 1.5 to 11.
    const content::Extent a = content::glyph_extent(state, 'A', 2, 6);
    EXPECT_DOUBLE_EQ(a.x0, 1.5);
    EXPECT_DOUBLE_EQ(a.x1, 11);
    // NaN ink leaves the plain advance range, 2 to 2 + 7, instead of spreading into the box.
    const content::Extent b = content::glyph_extent(state, 'B', 2, 7);
    EXPECT_DOUBLE_EQ(b.x0, 2);
    EXPECT_DOUBLE_EQ(b.x1, 9);
}

TEST(GlyphLayout, NegativeSizeGivesOrderedBox) {
    const TextState state = state_with(abd_font(), -10);
    // A negative size swaps top and bottom: -0.3 * -10 = 3 and 0.9 * -10 = -9. The advance runs
    // left to -6, yet the box must come out with its lower corner first.
    const Rect box = content::glyph_box(state, Matrix::identity(), 0, -6);
    EXPECT_EQ(box, (Rect{-6, -9, 0, 3}));
}

TEST(GlyphLayout, IllFormedShowsLayOutEveryOperandWithSeparators) {
    TextState state = state_with(abd_font(), 10);
    state.horizontal_scale = -1; // the separator uses the magnitude
    const auto operands =
        std::vector<PdfObject>{PdfObject::string("A"), PdfObject::name("X"), PdfObject::string("B")};
    // Tj takes one string, but here both strings are laid out, and the name between them yields no
    // glyph.
    const auto show = content::layout_text_show(state, Matrix::identity(), "Tj", operands);
    ASSERT_TRUE(show.has_value());
    ASSERT_EQ(show->glyphs.size(), 3u);
    // The separator is eight times the size, 8 * 10 * |-1| = 80. It stays positive under the
    // negative scale.
    EXPECT_EQ(show->glyphs[1].gap(), 80.0);
    // The separator marks a break between strings but does not move the pen, so only the two glyph
    // widths count.
    EXPECT_DOUBLE_EQ(show->advance, -6 - 7);
    // The second string starts where the first ended.
    EXPECT_DOUBLE_EQ(show->glyphs[2].shown()->bbox.x1, -6);
    EXPECT_DOUBLE_EQ(show->glyphs[2].shown()->bbox.x0, -13);

    // Nothing to lay out: no answer.
    EXPECT_FALSE(
        content::layout_text_show(state, Matrix::identity(), "Tj", std::vector<PdfObject>{}).has_value());
    // TJ expects an array, yet a bare string still produces glyphs.
    EXPECT_FALSE(content::layout_text_show(state, Matrix::identity(), "TJ",
                                           std::vector<PdfObject>{PdfObject::string("A")})
                     .value()
                     .glyphs.empty());
}

TEST(GlyphLayout, ShowsWithoutCodesAreDroppedButStillMove) {
    TextState state = state_with(abd_font(), 10);
    std::vector<content::TextShow> shows;
    auto empty = content::layout_operand(state, Matrix::identity(), PdfObject::string(""));
    // An empty string still gives an answer, a show without glyphs, unlike an empty operand list,
    // which gives none.
    ASSERT_TRUE(empty.has_value());
    content::push_text_show(shows, state, 0, "Tj", *empty);
    auto gaps = content::layout_text_show(state, Matrix::identity(), "TJ", operands_of("[-1000 -500] TJ"));
    ASSERT_TRUE(gaps.has_value());
    content::push_text_show(shows, state, 1, "TJ", *gaps);
    // Neither show holds a code, so nothing is listed. The matrix still moves by 10 + 5 = 15,
    // which keeps later text in place.
    EXPECT_TRUE(shows.empty());
    EXPECT_EQ(state.text_matrix, Matrix::translation(15, 0));
}

TEST(GlyphLayout, UnmappedRulesInOrder) {
    auto name = std::make_shared<const std::string>("ABCDEF+Font");
    font::Font simple = abd_font();
    font::MissingGlyphs::CodeFlags flags{};
    flags['A'] = true;
    simple.missing_glyphs = font::MissingGlyphs{name, flags};
    EXPECT_TRUE(content::glyph_unmapped(simple, "A", true));
    // The last argument says whether the glyph is painted; the agreement test below passes false
    // for mode 3. The missing-glyph list counts only for painted glyphs.
    EXPECT_FALSE(content::glyph_unmapped(simple, "A", false));
    // Z has no text, but in a simple font that alone does not make it unmapped. It does once the
    // font's text comes from its encoding, as set next.
    EXPECT_FALSE(content::glyph_unmapped(simple, "Z", true));
    simple.text_from_encoding = true;
    EXPECT_TRUE(content::glyph_unmapped(simple, "Z", true));
    simple.tounicode_unreliable = true;
    EXPECT_TRUE(content::glyph_unmapped(simple, "B", true));

    font::Font composite;
    composite.composite = true;
    composite.text_map = font::TextMap{{0x0102, "q"}};
    // A composite font lists missing glyphs as pairs of code length and value, here the two-byte
    // code 0x0304.
    composite.missing_glyphs = font::MissingGlyphs{name, font::MissingGlyphs::CodeSet{{2, 0x0304}}};
    EXPECT_FALSE(content::glyph_unmapped(composite, "\x01\x02", true));
    // An unreliable map is trusted for no code, not even the entries that parsed.
    composite.tounicode_unreliable = true;
    EXPECT_TRUE(content::glyph_unmapped(composite, "\x01\x02", true));
    composite.tounicode_unreliable = false;
    EXPECT_TRUE(content::glyph_unmapped(composite, "\x01\x03", true));
    // Giving 0x0304 a text leaves the missing-glyph list as the only reason for it to be unmapped.
    composite.text_map->emplace(0x0304, "r");
    EXPECT_TRUE(content::glyph_unmapped(composite, "\x03\x04", true));

    // The missing-glyph font name is carried, except under Tr 3.
    TextState state = state_with(abd_font(), 10);
    font::Font with_missing = abd_font();
    with_missing.missing_glyphs = font::MissingGlyphs{name, flags};
    state.font = content::SharedFont(with_missing);
    auto show = content::layout_operand(state, Matrix::identity(), PdfObject::string("AB"));
    // Shared pointers compare by address, so the glyph must carry the font's own name object and
    // not an equal copy.
    EXPECT_EQ(show->glyphs[0].shown()->missing_glyph_font, name);
    EXPECT_EQ(show->glyphs[1].shown()->missing_glyph_font, nullptr);
    state.render_mode_3 = true;
    show = content::layout_operand(state, Matrix::identity(), PdfObject::string("AB"));
    EXPECT_EQ(show->glyphs[0].shown()->missing_glyph_font, nullptr);
    EXPECT_FALSE(show->glyphs[0].shown()->unmapped);
}

// The layout looks each code up in the font's tables once for all of a glyph's fields; the stand-alone
// per-glyph functions look it up themselves. Over fonts where each table has or lacks the code, the two
// agree on every glyph.
TEST(GlyphLayout, LaidOutGlyphsAgreeWithThePerGlyphFunctions) {
    auto name = std::make_shared<const std::string>("ABCDEF+Font");
    font::MissingGlyphs::CodeFlags flags{};
    flags['B'] = true;
    // Each case starts from a fresh font, so changes do not pile up. A and C have ink boxes, B and
    // D have none, and Z lacks a width and a text as well.
    const auto base = [] {
        font::Font f = abd_font();
        f.ink_boxes = {{'A', font::InkBox{10, -20, 550, 700}}, {'C', font::InkBox{-30, 0, 900, 650}}};
        return f;
    };
    struct Case {
        const char* what;
        std::function<void(font::Font&)> change;
        bool mode_3 = false;
    };
    const std::vector<Case> cases{
        {"own ink boxes, loose", [](font::Font&) {}},
        {"own ink boxes, tight", [](font::Font& f) { f.ink_boxes_tight = true; }},
        {"tight with outlines",
         [](font::Font& f) {
             f.ink_boxes_tight = true;
             // The outline table is empty on purpose of the check below: a glyph with a tight box
             // gets an outline value even though no outline was added for its code.
             f.outlines = std::make_shared<const font::CodeOutlines>();
         }},
        {"a bound for codes without a box",
         [](font::Font& f) {
             f.ink_boxes_tight = true;
             f.ink_bound = font::InkBox{-50, -250, 1000, 900};
         }},
        {"no ink at all", [](font::Font& f) { f.ink_boxes.clear(); }},
        {"missing glyph listed", [&](font::Font& f) { f.missing_glyphs = font::MissingGlyphs{name, flags}; }},
        {"missing glyph listed, mode 3",
         [&](font::Font& f) { f.missing_glyphs = font::MissingGlyphs{name, flags}; }, true},
        {"text from the encoding, C unmapped",
         [](font::Font& f) {
             f.text_from_encoding = true;
             f.text_map->erase('C');
         }},
        {"unreliable text map", [](font::Font& f) { f.tounicode_unreliable = true; }},
        {"no text map",
         [](font::Font& f) {
             f.text_map.reset();
             f.text_from_encoding = true;
         }},
    };
    // This matrix turns as well as scales, so a mix-up of x and y, or a skipped step, would change
    // the boxes.
    const Matrix ctm{0.5, 0.25, -0.25, 0.5, 30, 40};
    for (const Case& c : cases) {
        font::Font f = base();
        c.change(f);
        // The state takes its copy after the change, while the local font remains available for
        // working out the expected values.
        TextState state = state_with(f, 12);
        state.text_matrix = Matrix{1, 0, 0, 1, 72, 700};
        state.rise = 2;
        state.render_mode_3 = c.mode_3;
        const auto show = content::layout_operand(state, ctm, PdfObject::string("ABCDZ"));
        ASSERT_TRUE(show.has_value()) << c.what;
        ASSERT_EQ(show->glyphs.size(), 5u) << c.what;
        for (const Glyph& glyph : show->glyphs) {
            const ShownGlyph& g = *glyph.shown();
            // The cast to an unsigned byte comes first, since a plain char may be signed and a
            // byte from 0x80 up would widen to a huge code.
            const std::uint32_t code = static_cast<std::uint8_t>(g.code.at(0));
            const std::string where = std::string(c.what) + ", code " + g.code;
            EXPECT_EQ(g.unmapped, content::glyph_unmapped(*state.font, g.code, !c.mode_3)) << where;
            // The glyph's own pen and advance are passed back in, so both sides compute the box at
            // the same place.
            EXPECT_EQ(g.ink_box, content::glyph_ink_box(state, ctm, code, g.pen, g.advance)) << where;
            EXPECT_EQ(g.ink_unknown, !content::glyph_ink_text_box(state, code, g.pen)) << where;
            EXPECT_EQ(g.outline.has_value(), f.outlines && f.ink_boxes_tight && f.ink_boxes.contains(code))
                << where;
            const std::string* text = f.text_map ? (f.text_map->contains(code) ? &f.text_map->at(code) : nullptr)
                                                 : nullptr;
            EXPECT_EQ(g.text, text != nullptr ? std::optional<std::string>(*text) : std::nullopt) << where;
            // Only B is flagged in the table above, so the name may appear on that glyph alone,
            // and not in mode 3.
            EXPECT_EQ(g.missing_glyph_font != nullptr, !c.mode_3 && f.missing_glyphs && code == 'B') << where;
        }
    }
}

TEST(GlyphLayout, GlyphTextFallsBackToTrustedBuiltinUnicode) {
    ShownGlyph g;
    g.code = "\x80";
    EXPECT_EQ(content::glyph_text(g), std::nullopt);
    // Valid code points come back as UTF-8, so 0x20AC becomes three bytes. Surrogates such as
    // 0xD800 and values from 0x110000 up are no characters and give no text.
    const std::vector<std::pair<std::uint32_t, std::optional<std::string>>> cases{
        {0x41, "A"},
        {0xE9, "\xC3\xA9"},
        {0x20AC, "\xE2\x82\xAC"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0xD800, std::nullopt},
        {0x110000, std::nullopt},
        {0x110001, std::nullopt},
        {content::kNoBuiltinUnicode, std::nullopt}};
    for (const auto& [cp, expected] : cases) {
        g.builtin_unicode = cp;
        g.unmapped = false;
        EXPECT_EQ(content::glyph_text(g), expected) << cp;
        g.unmapped = true;
        EXPECT_EQ(content::glyph_text(g), std::nullopt) << cp;
    }
    // The loop leaves the glyph unmapped, which is what makes this a test of mapped text on an
    // untrusted glyph.
    g.text = "fi"; // mapped text wins, even when the glyph is not trusted
    EXPECT_EQ(content::glyph_text(g), "fi");
    EXPECT_EQ(content::glyph_text(Glyph{content::GlyphGap{3}}), std::nullopt);

    // A simple font's builtin value reaches the glyph unless the font's ToUnicode map is unreliable.
    font::Font f = abd_font();
    f.builtin_unicode.emplace();
    // Every code starts at the marker for no value, so only C has a builtin character.
    f.builtin_unicode->fill(content::kNoBuiltinUnicode);
    (*f.builtin_unicode)['C'] = 0x43;
    TextState state = state_with(f, 10);
    auto show = content::layout_operand(state, Matrix::identity(), PdfObject::string("C"));
    EXPECT_EQ(show->glyphs[0].shown()->builtin_unicode, 0x43u);
    f.tounicode_unreliable = true;
    // The state still holds the earlier font, so the changed one has to be assigned before the new
    // layout.
    state.font = content::SharedFont(f);
    show = content::layout_operand(state, Matrix::identity(), PdfObject::string("C"));
    EXPECT_EQ(show->glyphs[0].shown()->builtin_unicode, content::kNoBuiltinUnicode);
}

} // namespace

} // namespace glyph_layout_test
