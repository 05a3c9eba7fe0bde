// Hostile input for the matcher and the search terms: large haystacks of near-matches finish, and a
// search that reaches a backtracking or memory limit is an error, never "no match".
#include "redaction_core/detect/pii_matcher.hpp"
#include "redaction_core/detect/term_regex.hpp"

#include <gtest/gtest.h>

#include <string>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace pii_hostile_test {

using namespace redaction_core::detect;

namespace {

std::string fill(std::string_view unit, std::size_t size) {
    std::string s;
    s.reserve(size + unit.size());
    while (s.size() < size)
        s += unit;
    return s;
}

} // namespace

TEST(PiiHostile, SixteenMebibytesOfNearMatchesFinish) {
    // Every shape one digit or one character short of a hit, with invisible characters so that the
    // stripped-text passes run too.
    const std::string unit = "123-45-678 4111 1111 1111 111 a@b.c 000 000 01 0412 345 67 tfn:12 345 678 "
                             "9\xC2\xAD"
                             "8-7 1234567890123456789012345678901\n";
    const std::string haystack = fill(unit, 16u << 20);
    auto hits = detect_dual_pass(haystack, load_pii_spec());
    ASSERT_TRUE(hits) << hits.error().message;
    EXPECT_TRUE(hits->empty()) << (*hits)[0].kind << " " << (*hits)[0].bytes;
}

TEST(PiiHostile, NestedQuantifierTermsReportTheLimit) {
    // 200 terms of exponential backtracking shapes; each passes the compiler (none matches empty), and
    // every search over the hostile text stops at the step limit with an error.
    const char* const shapes[] = {"(a+)+$",    "(a|aa)+$", "(a|a?)+b",   "(\\w+\\s?)+$",
                                  "((a+)*)+c", "(a*)*b",   "(?:a+a+)+x", "(.*a){20}z"};
    std::vector<RegexTerm> terms;
    for (std::size_t i = 0; terms.size() < kMaxRegexTerms; ++i) {
        std::string pattern = shapes[i % std::size(shapes)];
        if (i >= std::size(shapes)) pattern = "(?:" + pattern + ")q{0," + std::to_string(i) + "}";
        terms.push_back({pattern, i % 2 == 0});
    }
    auto compiled = build_term_regex(terms);
    ASSERT_TRUE(compiled) << term_regex_error_display(compiled.error());
    ASSERT_EQ(compiled->size(), 200u);

    const std::string hostile = fill("a", 4096) + "!";
    std::size_t limited = 0;
    for (const Regex& regex : *compiled) {
        auto found = regex.find_at(hostile, 0);
        if (!found) {
            ++limited;
            EXPECT_FALSE(found.error().message.empty());
        } else {
            EXPECT_FALSE(found->has_value()) << regex.source(); // never a wrong answer
        }
    }
    EXPECT_GT(limited, 50u);

    // The interpreter (anchored matching does not use the JIT) stops at its limits too.
    auto anchored = (*compiled)[0].match_at(hostile, 0);
    ASSERT_FALSE(anchored);
}

TEST(PiiHostile, ForEachMatchStopsAtTheFirstLimit) {
    auto regex = Regex::compile("(a|aa)+$", {RegexMode::text, false});
    ASSERT_TRUE(regex);
    std::size_t seen = 0;
    auto done = for_each_match(*regex, fill("a", 5000) + "!", [&](const RegexMatch&) { ++seen; });
    EXPECT_FALSE(done);
    EXPECT_EQ(seen, 0u);
}

} // namespace pii_hostile_test
