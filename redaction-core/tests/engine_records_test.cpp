/*
 * Checks the small record types of the engine and the functions over them: error texts, the
 * overall pass decision, finding codes, wiping of removed text, and label classification. Most
 * tests run a table of inputs against exact results, because the texts, codes and limits are
 * themselves what is being fixed. The glyph tests instead follow records through append, move and
 * wipe, and check that only the intended part changes.
 */
#include "redaction_core/analysis/records.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace engine_records_test {

namespace {

using namespace redaction_core;
using namespace redaction_core::engine;

TEST(EngineRecords, ErrorMessagesArePrefixAndTextExactly) {
    struct Case {
        EngineError error;
        std::string shown;
    };
    // The prefix stands even when the text is empty, so "io error: " keeps its trailing space.
    const Case cases[] = {
        {EngineError::qpdf("x"), "qpdf sidecar failed: x"},
        {EngineError::verify("x"), "verification could not run: x"},
        {EngineError::pdf("x"), "pdf parse/edit failed: x"},
        {EngineError::io("No such file or directory"), "io error: No such file or directory"},
        {EngineError::io(""), "io error: "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(engine_error_display(c.error), c.shown);
    EXPECT_EQ(format_pdf_edit_error("t"), "pdf parse/edit failed: t");
    // Two functions build this message, and both must give the same words for the same text.
    EXPECT_EQ(format_pdf_edit_error("the file's cross-reference chain could not be read"),
              engine_error_display(EngineError::pdf("the file's cross-reference chain could not be read")));
}

// Either of the two flags meets the metadata condition, but neither being set fails it. A single
// finding or a single failing entry is then enough to fail the whole, while an empty entry list
// passes.
TEST(EngineRecords, AllPassedNeedsMetadataNoFindingAndEveryEntryPassing) {
    const AuditEntry pass{0, {1, 2, 3, 4}, "t", "R", Verification::pass()};
    const AuditEntry fail{1, {1, 2, 3, 4}, "t", "R", Verification::fail("text remains")};
    const EngineFinding finding{std::nullopt, "m", EngineFindingKind::GlyphPositionEstimated};
    struct Case {
        bool preserve;
        bool scrubbed;
        std::vector<EngineFinding> findings;
        std::vector<AuditEntry> entries;
        bool expected;
    };
    const Case cases[] = {
        {false, false, {}, {pass}, false},     {false, true, {}, {pass}, true},
        {true, false, {}, {pass}, true},       {true, true, {finding}, {pass}, false},
        {true, true, {}, {pass, fail}, false}, {false, true, {}, {}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(all_passed(c.preserve, c.scrubbed, c.findings, c.entries), c.expected);
}

TEST(EngineRecords, FindingCodesAreDistinctAndReadBack) {
    std::set<std::string_view> seen;
    // The cast below relies on the kinds being numbered from 0 without gaps up to the count.
    // Insertion into the set reports false for a code already seen, which catches two kinds
    // sharing one code.
    for (std::size_t i = 0; i < kEngineFindingKindCount; ++i) {
        const auto kind = static_cast<EngineFindingKind>(i);
        const std::string_view code = engine_finding_code(kind);
        EXPECT_TRUE(code.starts_with("engine_")) << code;
        EXPECT_TRUE(seen.insert(code).second) << code;
        EXPECT_EQ(engine_finding_kind_from_code(code), kind);
    }
    // The loop would still pass if a code were renamed, so some codes and category names are also
    // compared with literal text.
    EXPECT_EQ(engine_finding_code(EngineFindingKind::FullPageMediaBoxUnreadable),
              "engine_full_page_media_box_unreadable");
    EXPECT_EQ(engine_finding_code(EngineFindingKind::HiddenContentLabels), "engine_hidden_content_labels");
    EXPECT_EQ(engine_finding_kind_from_code("engine_unknown"), std::nullopt);
    EXPECT_EQ(hidden_content_category_name(8), "labels");
    EXPECT_EQ(hidden_content_category_name(9), "redacted-text-in-strings");
    EXPECT_EQ(hidden_content_category_name(10), std::nullopt);
}

TEST(EngineRecords, WipeZeroesEveryRemovedByteAndKeepsRecordsAndLengths) {
    std::vector<RemovedGlyph> glyphs(3);
    glyphs[0].code = "S";
    glyphs[0].text = "S";
    // The length is given because a plain literal would end at its leading zero byte. This glyph
    // also has no text, to check that wiping leaves it absent and does not turn it into an empty
    // string.
    glyphs[1].code = std::string("\x00\x41", 2);
    glyphs[2].code = "a code long enough to live outside the string object";
    glyphs[2].text = "a text long enough to live outside the string object, too";
    // Two lengths are stored per glyph, code then text, with 0 for absent text. The loop after the
    // wipe reads them back in the same order, so its two steps of k must stay in step with this
    // one.
    std::vector<std::size_t> lengths;
    for (const auto& g : glyphs) {
        lengths.push_back(g.code.size());
        lengths.push_back(g.text ? g.text->size() : 0);
    }
    wipe_removed_text(glyphs);
    ASSERT_EQ(glyphs.size(), 3u);
    std::size_t k = 0;
    for (const auto& g : glyphs) {
        EXPECT_EQ(g.code.size(), lengths[k++]);
        EXPECT_EQ(g.text ? g.text->size() : 0, lengths[k++]);
        EXPECT_TRUE(std::all_of(g.code.begin(), g.code.end(), [](char c) { return c == 0; }));
        if (g.text) {
            EXPECT_TRUE(std::all_of(g.text->begin(), g.text->end(), [](char c) { return c == 0; }));
        }
    }
    EXPECT_FALSE(glyphs[1].text.has_value());
}

TEST(EngineRecords, RemovedGlyphListKeepsRecordsUntilWiped) {
    RemovedGlyphList list;
    std::vector<RemovedGlyph> page(2);
    page[0].code = "x";
    page[1].code = "y";
    page[1].text = "y";
    list.append(page);
    // Appending the same page again needs append to leave its argument intact: 2 + 2 gives 4
    // records, and index 3 is the second copy of page[1], with its text.
    list.append(page);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[3].text, "y");
    RemovedGlyphList moved = std::move(list);
    EXPECT_EQ(moved.size(), 4u);
    // Assigning an empty list over a full one must drop the four old records.
    moved = RemovedGlyphList{};
    EXPECT_TRUE(moved.empty());
}

TEST(EngineRecords, LabelOutcomes) {
    struct Case {
        std::string text;
        double size;
        LabelOutcome expected;
    };
    // The lower size limit is tested on the raw number and the upper one after rounding. 3.99999
    // would pass if it were rounded to 4 first, while 1000.00004 rounds down to 1000 and passes,
    // and 1000.00005 goes over. Text of 256 letters fits and 257 does not.
    const Case cases[] = {
        {"", 12, LabelOutcome::Skipped},
        {"REDACTED", 12, LabelOutcome::Applied},
        {"caf\xC3\xA9", 12, LabelOutcome::Applied},      // WinAnsi holds e-acute
        {"\xE2\x82\xAC", 12, LabelOutcome::Applied},     // and the euro sign
        {"\xE4\xB8\xAD", 12, LabelOutcome::Unencodable}, // not a WinAnsi character
        {std::string(256, 'a'), 12, LabelOutcome::Applied},
        {std::string(257, 'a'), 12, LabelOutcome::Unencodable},
        {"x", 3.99999, LabelOutcome::Overflow}, // below 4 before rounding
        {"x", 4, LabelOutcome::Applied},
        {"x", 1000.00004, LabelOutcome::Applied}, // 1000 after rounding
        {"x", 1000.00005, LabelOutcome::Overflow},
        {"x", std::nan(""), LabelOutcome::Overflow},
    };
    LabelCounts counts;
    for (const Case& c : cases) {
        EXPECT_EQ(classify_label(c.text, c.size), c.expected) << c.text.size() << " " << c.size;
        counts.add(classify_label(c.text, c.size));
    }
    // The counts are applied, unencodable and overflow, in that order. They add up to 11 of the 12
    // cases, because the skipped empty label is not counted.
    EXPECT_EQ(counts, (LabelCounts{6, 2, 3}));
}

} // namespace

} // namespace engine_records_test
