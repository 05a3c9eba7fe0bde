#include "redaction_core/detect/haystack.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace haystack_test {

namespace {

namespace content = redaction_core::content;
namespace detect = redaction_core::detect;
using content::Rect;
using content::TextShow;

// A show at size `size` (horizontal scale 1) built from entries: a string is one glyph with that text,
// a number is a gap of that many ems. Glyph k's box is 10 units wide starting at x + 10k, 10 high.
struct Entry {
    std::string text;
    double gap_ems = 0.0;
    bool is_gap = false;
    bool raw = false; // no Unicode text: the text is the code
};
Entry g(std::string text) {
    return Entry{std::move(text), 0.0, false, false};
}
Entry gap(double ems) {
    return Entry{{}, ems, true, false};
}
Entry raw(std::string code) {
    return Entry{std::move(code), 0.0, false, true};
}

TextShow show(std::vector<Entry> entries, double size = 10, double x = 0, double y = 0,
              std::uint64_t op = 0) {
    TextShow s;
    s.operator_ = "TJ";
    s.font_size = size;
    s.horizontal_scale = 1.0;
    s.op_index = op;
    double pen = x;
    for (const Entry& e : entries) {
        content::Glyph glyph;
        if (e.is_gap) {
            glyph.entry = content::GlyphGap{e.gap_ems * size};
        } else {
            content::ShownGlyph shown;
            shown.code = e.raw ? e.text : std::string("?");
            if (!e.raw) {
                shown.text = e.text;
            }
            shown.bbox = Rect{pen, y, pen + 10, y + 10};
            pen += 10;
            glyph.entry = shown;
        }
        s.glyphs.push_back(std::move(glyph));
    }
    return s;
}

std::string flat(const std::vector<TextShow>& shows) {
    const detect::Haystack h = detect::flatten_page(shows);
    EXPECT_EQ(h.boxes.size(), h.text.size());
    EXPECT_EQ(h.op_indices.size(), h.text.size());
    return h.text;
}

TEST(Haystack, SeparatorsInsideOneShow) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        double size;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"gap of 0.2 em is a word gap", {g("A"), gap(0.2), g("B")}, 10, "A B"},
        {"gap of 0.1 em is nothing", {g("A"), gap(0.1), g("B")}, 10, "AB"},
        {"gap of exactly 0.15 em is nothing", {g("A"), gap(0.15), g("B")}, 10, "AB"},
        {"gap of 5 em is a line change", {g("A"), gap(5), g("B")}, 10, "A\nB"},
        {"gap of exactly 4 em is a word gap", {g("A"), gap(4), g("B")}, 10, "A B"},
        {"gaps add up", {g("A"), gap(0.1), gap(0.1), g("B")}, 10, "A B"},
        {"negative gap is nothing", {g("A"), gap(-3), g("B")}, 10, "AB"},
        {"gap before the first glyph adds nothing", {gap(9), g("A"), g("B")}, 10, "AB"},
        {"size 0 never separates", {g("A"), gap(5), g("B")}, 0, "AB"},
        {"glyph starting with a space", {g("A"), gap(1), g(" B")}, 10, "A B"},
        {"glyph after a space", {g("A "), gap(1), g("B")}, 10, "A B"},
        {"glyph after a tab", {g("A\t"), gap(1), g("B")}, 10, "A\tB"},
        {"vertical tab is not white space", {g("A\v"), gap(1), g("B")}, 10, "A\v B"},
        {"code bytes without text", {raw("A"), gap(1), raw("B")}, 10, "A B"},
        {"empty text still resets the gap", {g("A"), gap(1), g(""), g("B")}, 10, "A B"},
        {"multi-byte text", {g("\xC3\xA9"), gap(0.5), g("x")}, 10, "\xC3\xA9 x"},
    };
    for (const Case& c : cases) {
        // Size 0 shows still need boxes: only the separators depend on the size.
        EXPECT_EQ(flat({show(c.entries, c.size)}), c.expected) << c.name;
    }
}

TEST(Haystack, SeparatorBytesTakeTheFollowingGlyphsBoxAndOperation) {
    const detect::Haystack h =
        detect::flatten_page(std::vector<TextShow>{show({g("A"), gap(1), g("BC")}, 10, 0, 0, 7)});
    ASSERT_EQ(h.text, "A BC");
    EXPECT_EQ(h.boxes[0], (Rect{0, 0, 10, 10}));
    EXPECT_EQ(h.boxes[1], (Rect{10, 0, 20, 10})); // the separator takes B's box
    EXPECT_EQ(h.boxes[2], (Rect{10, 0, 20, 10}));
    EXPECT_EQ(h.boxes[3], (Rect{10, 0, 20, 10})); // both bytes of "BC" share one glyph box
    EXPECT_EQ(h.op_indices, (std::vector<std::uint64_t>{7, 7, 7, 7}));
}

TEST(Haystack, SeparatorsBetweenShows) {
    // First show ends at x = 10; boxes are 10 high unless a case moves the second show.
    struct Case {
        const char* name;
        double x;
        double y;
        double size;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"3 units after: nothing", 13, 0, 10, "AB"},
        {"exactly half the height after: nothing", 15, 0, 10, "AB"},
        {"6 units after: a space", 16, 0, 10, "A B"},
        {"exactly twice the height after: a space", 30, 0, 10, "A B"},
        {"25 units after: a line feed", 35, 0, 10, "A\nB"},
        {"starting to the left on the same line: nothing", -50, 0, 10, "AB"},
        {"vertical overlap of exactly half: same line", 13, 5, 10, "AB"},
        {"vertical overlap below half: a line feed", 13, 5.5, 10, "A\nB"},
        {"no vertical overlap: a line feed", 13, -20, 10, "A\nB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(flat({show({g("A")}, 10, 0, 0, 1), show({g("B")}, c.size, c.x, c.y, 2)}), c.expected)
            << c.name;
    }
}

TEST(Haystack, BetweenShowsUsesTheLargerHeightAndSkipsEmptyShows) {
    // A 20-high show 15 units after a 10-high one: above half of 20 (a space), below twice 20.
    TextShow tall = show({g("B")}, 10, 25, 0, 2);
    tall.glyphs[0].shown()->bbox = Rect{25, -5, 35, 15};
    EXPECT_EQ(flat({show({g("A")}, 10, 0, 0, 1), tall}), "A B");

    // A show whose glyphs have no bytes leaves no trace; the next show is compared with the one before.
    EXPECT_EQ(
        flat({show({g("A")}, 10, 0, 0, 1), show({g("")}, 10, 500, 500, 2), show({g("B")}, 10, 12, 0, 3)}),
        "AB");
    const detect::Haystack h = detect::flatten_page(
        std::vector<TextShow>{show({g("A")}, 10, 0, 0, 1), show({g("B")}, 10, 35, 0, 2)});
    EXPECT_EQ(h.op_indices, (std::vector<std::uint64_t>{1, 2, 2})); // the line feed belongs to show 2
    EXPECT_EQ(h.boxes[1], (Rect{35, 0, 45, 10}));

    // A NaN coordinate is skipped where another one is known; an overlap that stays NaN is none.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    TextShow nan_top = show({g("B")}, 10, 13, 0, 2);
    nan_top.glyphs[0].shown()->bbox.y1 = nan;
    EXPECT_EQ(flat({show({g("A")}, 10, 0, 0, 1), nan_top}), "AB");
    TextShow first_nan = show({g("A")}, 10, 0, 0, 1);
    first_nan.glyphs[0].shown()->bbox.y0 = nan;
    TextShow nan_bottom = show({g("B")}, 10, 13, 0, 2);
    nan_bottom.glyphs[0].shown()->bbox.y0 = nan;
    EXPECT_EQ(flat({first_nan, nan_bottom}), "A\nB");

    EXPECT_TRUE(detect::flatten_page({}).text.empty());
}

TEST(Haystack, FormRunsJoinThePageInDrawingOrder) {
    // Page shows at operations 0 and 9; forms placed by the Do at operation 4 draw two runs, the inner
    // one through a nested Do.
    const std::vector<TextShow> page{show({g("A")}, 10, 0, 0, 0), show({g("D")}, 10, 60, 0, 9)};
    std::vector<detect::FormTextRun> runs;
    runs.push_back({{4, 3, 1}, show({g("C")}, 10, 40, 0, 1), std::nullopt});
    runs.push_back({{4, 2}, show({g("B")}, 10, 20, 0, 2), std::nullopt});
    const detect::Haystack h = detect::flatten_page_with_forms(page, runs);
    EXPECT_EQ(h.text, "A B C D");
    EXPECT_EQ(h.op_indices, (std::vector<std::uint64_t>{0, 4, 4, 4, 4, 9, 9}));

    std::vector<std::uint64_t> keys;
    const auto sources = detect::glyph_sources(page, runs, keys);
    ASSERT_EQ(sources.size(), 4u);
    EXPECT_EQ(sources[1].show, &runs[1].show);
    EXPECT_EQ(sources[2].show, &runs[0].show);
}

TEST(Haystack, CountVisibleUtf16) {
    struct Case {
        std::string bytes;
        std::uint64_t expected;
    };
    const std::vector<Case> cases{
        {"a b\n", 2},
        {"\xF0\x9F\x98\x80", 2},     // U+1F600: two UTF-16 units
        {"\xFF", 1},                 // an invalid byte is one U+FFFD
        {"\xE3\x80\x80", 0},         // U+3000 is white space
        {"\xC2\xA0\xC2\x85\x0B", 0}, // U+00A0, U+0085 and VT are white space
        {"\xE2\x80\x8B", 1},         // U+200B is not White_Space
        {"\xE2\x82", 1},             // a cut sequence is one U+FFFD
        {"", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detect::count_visible_utf16(c.bytes), c.expected) << c.bytes;
    }
}

} // namespace

} // namespace haystack_test
