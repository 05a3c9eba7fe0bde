// Needles from removed glyphs, the matcher built from them and the work budget.

#include "redaction_core/labels/label_matcher.hpp"
#include "redaction_core/labels/needles.hpp"

#include "labels_support.hpp"

#include "base/utf.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace label_needles_test {

namespace {

using labels_test::glyph;
using labels_test::needles_of;
using redaction_core::content::RemovedGlyph;
using redaction_core::content::RemovedOrigin;
using namespace redaction_core::labels;

std::vector<std::string> texts(const std::vector<kivora_base::SecureBytes>& list) {
    std::vector<std::string> out;
    for (const auto& t : list)
        out.emplace_back(t.view());
    return out;
}

using Strings = std::vector<std::string>;

TEST(Needles, EmptyListAndDrawingsOnly) {
    EXPECT_FALSE(removed_text_needles({}).has_value());
    RemovedGlyph drawing;
    drawing.origin = RemovedOrigin::WholeDrawing;
    const std::vector<RemovedGlyph> drawings = {drawing, drawing};
    const auto set = removed_text_needles(drawings);
    ASSERT_TRUE(set.has_value());
    EXPECT_TRUE(set->singles.empty());
    EXPECT_TRUE(set->combinations.empty());
    EXPECT_EQ(set->whole_drawings, 2U);
    EXPECT_EQ(set->textless_glyphs, 0U);
}

// Where the second glyph starts relative to the first one's right edge (em = 10 for 12-high boxes).
TEST(Needles, JoiningRules) {
    struct Case {
        const char* what;
        RemovedGlyph second;
        bool joins;
    };
    RemovedGlyph other_source = glyph("b", 1, 10);
    other_source.source_number = 1;
    RemovedGlyph same_op_far = glyph("b", 0, 500, 100);
    RemovedGlyph same_op_other_source = glyph("b", 0, 10);
    same_op_other_source.source_number = 2;
    const std::vector<Case> cases = {
        {"gap 0.15 em", glyph("b", 1, 11.5), true},
        {"gap 0.16 em", glyph("b", 1, 11.6), false},
        {"overlap 0.5 em", glyph("b", 1, 5), true},
        {"overlap 0.6 em", glyph("b", 1, 4), false},
        {"half height overlap", glyph("b", 1, 10, 706), true},
        {"less than half height overlap", glyph("b", 1, 10, 706.5), false},
        {"same operation, anywhere", same_op_far, true},
        {"same operation, other stream", same_op_other_source, false},
        {"other stream", other_source, false},
    };
    for (const Case& c : cases) {
        const std::vector<RemovedGlyph> glyphs = {glyph("a", 0, 0), c.second};
        const auto set = removed_text_needles(glyphs);
        ASSERT_TRUE(set.has_value());
        EXPECT_EQ(texts(set->singles), c.joins ? Strings{"ab"} : Strings({"a", "b"})) << c.what;
    }
    // A box without height never joins another operation's glyph.
    RemovedGlyph flat = glyph("b", 1, 10);
    flat.rect.y1 = flat.rect.y0;
    const std::vector<RemovedGlyph> glyphs = {glyph("a", 0, 0), flat};
    EXPECT_EQ(texts(removed_text_needles(glyphs)->singles), Strings({"a", "b"}));
}

TEST(Needles, WindowsLinesAndSegments) {
    // Three runs on one line (each its own operation, far apart): three singles, windows 1+2, 1+2+3, 2+3;
    // each window holds "ann" or "lee", so only its words are kept.
    std::vector<RemovedGlyph> three = {glyph("Jo", 0, 0), glyph("Ann", 1, 100), glyph("Lee", 2, 200)};
    auto set = removed_text_needles(three);
    EXPECT_EQ(texts(set->singles), Strings({"jo", "ann", "lee"}));
    EXPECT_TRUE(set->combinations.empty());
    EXPECT_EQ(texts(set->join_words), Strings({"joann", "joannlee", "annlee"}));
    for (const char* label : {"JoAnn", "Ann-Lee", "JOANNLEE", "Jo Ann", "xx JoAnnLee yy"}) {
        MatchBudget budget;
        EXPECT_EQ(match_label_text(label, build_label_matcher(*set), budget), MatchOutcome::Match) << label;
    }
    // Runs of fewer than three letters and digits each keep their windows.
    std::vector<RemovedGlyph> short_runs = {glyph("Jo", 0, 0), glyph("An", 1, 100)};
    set = removed_text_needles(short_runs);
    EXPECT_EQ(texts(set->combinations), Strings({"joan"}));
    EXPECT_TRUE(set->join_words.empty());

    // Five runs on one line also give the whole line.
    std::vector<RemovedGlyph> five;
    for (int i = 0; i < 5; ++i)
        five.push_back(glyph(std::string(1, static_cast<char>('a' + i)), i, i * 100.0));
    set = removed_text_needles(five);
    EXPECT_EQ(texts(set->combinations),
              Strings({"ab", "abc", "abcd", "abcde", "bc", "bcd", "bcde", "cd", "cde", "de"}));

    // Five runs on two lines: no whole line.
    five[3].rect = {300, 600, 310, 612};
    five[4].rect = {400, 600, 410, 612};
    set = removed_text_needles(five);
    EXPECT_EQ(set->combinations.size(), 9U);

    // A textless glyph splits segments; whole drawings and textless glyphs are counted.
    RemovedGlyph textless = glyph("", 1, 100);
    textless.text.reset();
    std::vector<RemovedGlyph> split = {glyph("Jo", 0, 0), textless, glyph("Ann", 2, 200)};
    set = removed_text_needles(split);
    EXPECT_EQ(texts(set->singles), Strings({"jo", "ann"}));
    EXPECT_TRUE(set->combinations.empty());
    EXPECT_EQ(set->textless_glyphs, 1U);

    // Regions in ascending index, whatever the input order; blank runs dropped; combinations deduplicated.
    std::vector<RemovedGlyph> regions = {glyph("Zed", 0, 0, 700, 5), glyph("Amy", 1, 0, 700, 2),
                                         glyph(" ", 2, 100, 700, 2), glyph("Amy", 3, 0, 700, 3),
                                         glyph(" ", 4, 100, 700, 3)};
    set = removed_text_needles(regions);
    EXPECT_EQ(texts(set->singles), Strings({"amy", "amy", "zed"}));
    EXPECT_TRUE(set->combinations.empty()); // "amy " holds "amy"
    EXPECT_EQ(texts(set->join_words), Strings({"amy"}));
}

TEST(Needles, CombinationBoundStopsBuilding) {
    // One segment of 40,000 runs of two letters each (an ideograph and a digit, all different) gives about
    // 120,000 windows, none holding a run of three letters.
    std::vector<RemovedGlyph> glyphs;
    for (int i = 0; i < 40000; ++i) {
        std::string text;
        kivora_base::append_utf8(text, static_cast<char32_t>(0x4E00 + i % 20000));
        text += static_cast<char>('0' + i / 20000);
        glyphs.push_back(glyph(text, static_cast<std::uint64_t>(i), i * 100.0));
    }
    RemovedGlyph drawing;
    drawing.origin = RemovedOrigin::WholeDrawing;
    drawing.region_index = 7; // counted although building stopped before its region
    glyphs.push_back(drawing);
    const auto set = removed_text_needles(glyphs);
    EXPECT_TRUE(set->truncated);
    EXPECT_EQ(set->combinations.size(), kMaxCombinations);
    EXPECT_EQ(set->whole_drawings, 1U);
}

// A page of long runs (a busy page under a large region) gives windows that each hold one of their runs:
// none counts towards the bound, and a label holding a window, or a word spelt across its joins, matches.
TEST(Needles, WindowsHoldingARunDoNotCountTowardsTheBound) {
    std::vector<RemovedGlyph> glyphs;
    for (int i = 0; i < 40000; ++i)
        glyphs.push_back(glyph("Mr w" + std::to_string(1000 + i) + " said", static_cast<std::uint64_t>(i),
                               i * 300.0));
    const auto set = removed_text_needles(glyphs);
    ASSERT_TRUE(set.has_value());
    EXPECT_FALSE(set->truncated);
    EXPECT_TRUE(set->combinations.empty());
    const LabelMatcher matcher = build_label_matcher(*set);
    for (const char* label : {"w1234", "Mr w1234 saidMr w1235 said", "saidmr", "Re: MR W40999 SAID"}) {
        MatchBudget budget;
        EXPECT_EQ(match_label_text(label, matcher, budget), MatchOutcome::Match) << label;
    }
    MatchBudget budget;
    EXPECT_EQ(match_label_text("w99999 sai", matcher, budget), MatchOutcome::NoMatch);
}

TEST(Needles, RepeatedTextCountsOnceTowardsTheBound) {
    // 400 lines of 100 small shows, the same ten words over and over (a page of thousands of TJ shows):
    // about 240,000 windows, lines and line-end joins, but only a few dozen distinct texts.
    std::vector<RemovedGlyph> glyphs;
    for (int line = 0; line < 400; ++line)
        for (int k = 0; k < 100; ++k)
            glyphs.push_back(glyph("w" + std::to_string(k % 10), static_cast<std::uint64_t>(line * 100 + k),
                                   k * 100.0, 760.0 - line * 1.5));
    const auto set = removed_text_needles(glyphs);
    ASSERT_TRUE(set.has_value());
    EXPECT_FALSE(set->truncated);
    EXPECT_LT(set->combinations.size(), 1000U);
    const Strings combinations = texts(set->combinations);
    for (const char* window : {"w9w0", "w3w4w5w6", "w8w9w0"})
        EXPECT_TRUE(std::find(combinations.begin(), combinations.end(), window) != combinations.end())
            << window;
}

TEST(LabelMatcher, WordsFragmentsAndContainment) {
    struct Case {
        const char* needle;
        const char* label;
        MatchOutcome expected;
    };
    const Case cases[] = {
        {"john smith", "Smith family", MatchOutcome::Match},       // shared word
        {"john smith", "JohnSmith2", MatchOutcome::Match},         // compact containment
        {"john smith", "Jo", MatchOutcome::NoMatch},
        {"john smith", "Smit", MatchOutcome::NoMatch},
        {"j", "J. Smith", MatchOutcome::Match},                    // short fragment
        {"j", "Jones", MatchOutcome::NoMatch},
        {"Jonathan Quarrington", "QUARRINGTON, J.", MatchOutcome::Match},
        {"Müller", "Akte MULLER", MatchOutcome::Match},
        {"Straße", "STRASSE", MatchOutcome::Match},
        {"ab", "xaby", MatchOutcome::NoMatch},                     // short needles only match whole words
        {"x-ray", "the XRAY report", MatchOutcome::Match},         // compact form "xray"
    };
    for (const Case& c : cases) {
        const LabelMatcher matcher = build_label_matcher(needles_of({c.needle}));
        MatchBudget budget;
        EXPECT_EQ(match_label_text(c.label, matcher, budget), c.expected) << c.needle << " / " << c.label;
    }
}

// Containment tests every needle that shares its first three bytes with a place of the label, whichever
// of them comes first in order, at any place, in any script.
TEST(LabelMatcher, ContainmentFindsEveryNeedleSharingAStart) {
    const LabelMatcher matcher =
        build_label_matcher(needles_of({"abc-def", "abc-q", "abz.zz", "Καλημέρα", "x-y-z"}));
    const std::pair<const char*, MatchOutcome> cases[] = {
        {"zzabcqzz", MatchOutcome::Match},  // the second of the needles starting "abc"
        {"zzabcdef", MatchOutcome::Match},  // at the label's end
        {"abzz", MatchOutcome::NoMatch},    // "abzzz" is longer than what is left
        {"abzzz", MatchOutcome::Match},
        {"ΧΧΚΑΛΗΜΈΡΑ", MatchOutcome::Match},
        {"ΚΑΛΗΜΈΡ", MatchOutcome::NoMatch},
        {"wxyzw", MatchOutcome::Match},
        {"xy", MatchOutcome::NoMatch},
    };
    for (const auto& [label, expected] : cases) {
        MatchBudget budget;
        EXPECT_EQ(match_label_text(label, matcher, budget), expected) << label;
    }
}

TEST(LabelMatcher, MatcherContents) {
    const LabelMatcher matcher = build_label_matcher(needles_of({"Jo Ann-Lee", "xy", "Jo Ann-Lee", "q"}));
    EXPECT_EQ(texts(matcher.long_compacts), Strings{"joannlee"});
    EXPECT_EQ(matcher.words.size(), 2U); // "ann", "lee"
    EXPECT_TRUE(matcher.words.contains(std::string_view("ann")));
    EXPECT_EQ(matcher.short_compacts.size(), 2U);
    EXPECT_TRUE(matcher.short_compacts.contains(std::string_view("xy")));
}

TEST(LabelMatcher, BudgetIsSpentAndStaysSpent) {
    const LabelMatcher matcher = build_label_matcher(needles_of({"john smith"}));
    MatchBudget small{10, false};
    EXPECT_EQ(match_label_text("abcdefghijk", matcher, small), MatchOutcome::NotChecked);
    EXPECT_EQ(small.remaining, 0U);
    EXPECT_TRUE(small.exhausted);
    EXPECT_EQ(match_label_text("", matcher, small), MatchOutcome::NotChecked);

    // Normalised length and compact length, then each needle compared at a place of the label that starts
    // with its first three bytes: 7 + 7, then "johnsmith" at the "joh" of "xxjohns" (9).
    MatchBudget exact{23, false};
    EXPECT_EQ(match_label_text("xxjohns", matcher, exact), MatchOutcome::NoMatch);
    EXPECT_EQ(exact.remaining, 0U);
    EXPECT_FALSE(exact.exhausted);
    MatchBudget short_by_one{22, false};
    EXPECT_EQ(match_label_text("xxjohns", matcher, short_by_one), MatchOutcome::NotChecked);
    EXPECT_TRUE(short_by_one.exhausted);
    EXPECT_EQ(MatchBudget{}.remaining, 400000000U);
}

// A word drawn out of reading order is still a needle: glyphs are read along their line too.
TEST(Needles, WordsDrawnOutOfOrderAreReadInLineOrder) {
    auto letters = [](const std::string& word, const std::vector<std::pair<std::uint64_t, double>>& placed) {
        std::vector<RemovedGlyph> out;
        for (std::size_t i = 0; i < word.size(); ++i) {
            out.push_back(glyph(std::string(1, word[i]), placed[i].first, placed[i].second));
            out.back().source_number = static_cast<std::uint32_t>(placed[i].first);
        }
        return out;
    };
    struct Case {
        const char* what;
        std::vector<RemovedGlyph> glyphs;
    };
    const std::vector<Case> cases = {
        // One letter comes later, from another font's show.
        {"a fallback letter", letters("secetr", {{0, 0}, {0, 10}, {0, 20}, {0, 40}, {0, 50}, {1, 30}})},
        // Each letter placed on its own, the last first.
        {"last letter first", letters("terces", {{0, 50}, {1, 40}, {2, 30}, {3, 20}, {4, 10}, {5, 0}})},
    };
    for (const Case& c : cases) {
        const auto set = removed_text_needles(c.glyphs);
        ASSERT_TRUE(set) << c.what;
        const Strings combinations = texts(set->combinations);
        EXPECT_NE(std::find(combinations.begin(), combinations.end(), "secret"), combinations.end()) << c.what;
        MatchBudget budget;
        EXPECT_EQ(match_label_text("Re: the secret file", build_label_matcher(*set), budget), MatchOutcome::Match)
            << c.what;
    }
}

// Readers join a word hyphenated or wrapped at a line end, whether one region or one per line removed it:
// the last word of a line joined to the first word of the line below (a line-end hyphen dropped) is a
// needle, and a label holding the whole word matches it.
TEST(Needles, LineEndsJoinAsReadersJoinThem) {
    struct Run {
        std::string text;
        double x;
        double y;
        std::uint64_t region;
        std::uint32_t source = 0;
    };
    struct Case {
        const char* what;
        std::vector<Run> runs;
        std::string joined; // a combination that must (or, with `joins` false, must not) be there
        bool joins = true;
        const char* label = nullptr; // a label that holds the joined text
    };
    const std::vector<Case> cases = {
        {"a hyphenated name, a region per line",
         {{"Kowal-", 480, 700, 0}, {"czyk", 72, 686, 1}},
         "kowalczyk",
         true,
         "Kowalczyk"},
        {"a wrapped address",
         {{"jan.kowalczyk@", 440, 700, 0}, {"example.com", 72, 686, 1}},
         "jan.kowalczyk@example.com",
         true,
         "mailto:JAN.KOWALCZYK@EXAMPLE.COM"},
        {"a wrapped number",
         {{"850101", 500, 700, 0}, {"12345", 72, 686, 1}},
         "85010112345",
         true,
         "ID 85010112345"},
        {"words around the break, one region",
         {{"Dear Jan Kowal-", 400, 700, 0}, {"czyk wrote", 72, 686, 0}},
         "kowalczyk",
         true,
         "Kowalczyk"},
        {"whole runs joined",
         {{"Dear Jan Kowal-", 400, 700, 0}, {"czyk wrote", 72, 686, 0}},
         "dear jan kowalczyk wrote"},
        {"a soft hyphen", {{"Kowal\u00AD", 480, 700, 0}, {"czyk", 72, 686, 1}}, "kowalczyk"},
        {"a line far below", {{"Kowal-", 480, 700, 0}, {"czyk", 72, 300, 1}}, "kowalczyk", false},
        {"a line above", {{"Kowal-", 480, 686, 0}, {"czyk", 72, 700, 1}}, "kowalczyk", false},
        {"another content stream", {{"Kowal-", 480, 700, 0}, {"czyk", 72, 686, 1, 1}}, "kowalczyk", false},
    };
    for (const Case& c : cases) {
        std::vector<RemovedGlyph> glyphs;
        for (std::size_t i = 0; i < c.runs.size(); ++i) {
            const Run& r = c.runs[i];
            glyphs.push_back(glyph(r.text, i, r.x, r.y, r.region));
            glyphs.back().source_number = r.source;
        }
        const auto set = removed_text_needles(glyphs);
        ASSERT_TRUE(set) << c.what;
        const Strings combinations = texts(set->combinations);
        EXPECT_EQ(std::find(combinations.begin(), combinations.end(), c.joined) != combinations.end(),
                  c.joins)
            << c.what;
        if (c.label == nullptr) continue;
        MatchBudget budget;
        EXPECT_EQ(match_label_text(c.label, build_label_matcher(*set), budget), MatchOutcome::Match)
            << c.what;
    }
}

} // namespace

} // namespace label_needles_test
