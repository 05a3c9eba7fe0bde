/*
 * Tests how listed check ids are looked up in a report, how audit entries become view entries with
 * a narrower page number, and how labels_present evidence rows are appended. The lookup cases
 * start as JSON text and go through the parser first; the other two tests build audit values
 * directly. The tests share no state, so their order does not matter.
 */
#include "base/json.hpp"
#include "kivora_audit/audit_v2/assessment.hpp"
#include "kivora_audit/report_view/check_result.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace check_vocabulary_test {

namespace rv = kivora_seal::report_view;
namespace a2 = kivora_seal::audit_v2;

namespace {

kivora_base::JsonValue json(std::string_view text) {
    auto parsed = kivora_base::parse_json(text);
    // EXPECT_TRUE records the failure with the offending text but does not stop, so the next line
    // must still return something instead of dereferencing an empty result.
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed ? *parsed : kivora_base::JsonValue();
}

TEST(CheckVocabulary, FindListedCheckIdAnswersTheFirstListedIdTheReportHolds) {
    const std::array<std::string_view, 3> ids{"kivora.check.b", "kivora.check.a", "kivora.check.c"};
    // The report's own order does not matter: the list's order does.
    const std::string holds_a_and_b =
        R"({"release_check":{"checks":[{"id":"kivora.check.a"},{"id":"kivora.check.b"}]}})";
    struct Case {
        std::string report;
        std::optional<std::string_view> first;
        std::vector<std::string_view> all;
    };
    // A numeric id is skipped while its neighbour kivora.check.c still matches. Checks that are an
    // object, absent, or outside release_check give nullopt and an empty list, not an error.
    for (const Case& c : std::vector<Case>{
             {holds_a_and_b, "kivora.check.b", {"kivora.check.b", "kivora.check.a"}},
             {R"({"release_check":{"checks":[{"id":"kivora.check.c"},{"id":7}]}})",
              "kivora.check.c",
              {"kivora.check.c"}},
             {R"({"release_check":{"checks":[{"id":"kivora.check.z"}]}})", std::nullopt, {}},
             {R"({"release_check":{"checks":{"id":"kivora.check.a"}}})", std::nullopt, {}},
             {R"({"release_check":{}})", std::nullopt, {}},
             {R"({"checks":[{"id":"kivora.check.a"}]})", std::nullopt, {}},
         }) {
        const auto report = json(c.report);
        EXPECT_EQ(rv::find_listed_check_id(ids, report), c.first) << c.report;
        EXPECT_EQ(rv::listed_check_ids(ids, report), c.all) << c.report;
    }
}

TEST(CheckVocabulary, EntryPagesConvertUpToThirtyTwoBitsAndFailWholeBeyond) {
    const auto entry = [](std::string reason, std::uint64_t page) {
        a2::Entry e;
        e.reason_code = std::move(reason);
        e.page = page;
        return e;
    };
    // 4294967295 is 2^32 - 1, the largest value 32 unsigned bits hold, so it must come through
    // unchanged.
    const std::vector<a2::Entry> fits{entry("MANUAL", 0), entry("OCR|FOI", 4294967295u)};
    const auto converted = rv::convert_entry_pages(fits);
    ASSERT_TRUE(converted.has_value());
    EXPECT_EQ(*converted, (std::vector<rv::EntryPage>{{"MANUAL", 0}, {"OCR|FOI", 4294967295u}}));
    // One page past the limit refuses the whole batch: the valid pages 1 and 2 around it are not
    // returned as a partial result.
    const std::vector<a2::Entry> beyond{entry("MANUAL", 1), entry("MANUAL", 4294967296u), entry("MANUAL", 2)};
    const auto refused = rv::convert_entry_pages(beyond);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "entry page is out of range");
    EXPECT_TRUE(rv::convert_entry_pages({}).has_value());
}

TEST(CheckVocabulary, LabelsPresentRowsTakeAtMostTheCountGiven) {
    const std::vector<std::optional<std::uint64_t>> pages{std::nullopt, 2, 5};
    struct Case {
        std::size_t count;
        std::size_t rows;
    };
    // The rows added are min(count, 3): a count of 10 stops at the three pages that exist. They
    // follow the item already in the vector, hence the 1 + k below, and a nullopt page still gets
    // its row.
    for (const Case c : {Case{0, 0}, Case{2, 2}, Case{3, 3}, Case{10, 3}}) {
        std::vector<a2::Evidence> evidence{a2::evidence_item("inspection_completed")};
        a2::push_labels_present_rows(evidence, pages, c.count);
        ASSERT_EQ(evidence.size(), 1 + c.rows) << c.count;
        for (std::size_t k = 0; k < c.rows; ++k)
            EXPECT_EQ(evidence[1 + k], a2::evidence_item("labels_present", pages[k])) << c.count;
    }
}

} // namespace
} // namespace check_vocabulary_test
