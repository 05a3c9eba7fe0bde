// The regular-expression term search through the dispatcher: offsets in UTF-16 units, excused spans and
// the moving offset, hit order, the two caps, the span checks, the argument forms, and a search that dies.

#include "test_support.hpp"

#include "base/json.hpp"
#include "base/json_writer.hpp"
#include "kivora_lib/dispatcher.hpp"
#include "kivora_lib/matter_profiles/term_regex_find.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>

namespace term_regex_find_test {

using namespace kivora_lib;
using namespace kivora_lib::matter_profiles;
using kivora_base::JsonValue;

std::string compact(const JsonValue& v) {
    return kivora_base::write_json_compact(v);
}

class TermRegexFind : public ::testing::Test {
protected:
    TermRegexFind() : commands(t.app, t.pool) { register_term_regex_command(commands); }

    // The answer as compact JSON, or "error: <text>".
    std::string call(const std::string& payload_json) {
        auto payload = kivora_base::parse_json(payload_json);
        EXPECT_TRUE(payload.has_value()) << payload_json;
        kivora_test::AnswerBox box;
        EXPECT_TRUE(commands.invoke_handler(
            Invocation{"term_regex_find", std::move(*payload), "main", true, box.resolver()}));
        auto r = box.wait();
        if (!r) return "error: " + r.error();
        return compact(std::get<JsonValue>(*r));
    }

    kivora_test::TestApp t;
    Dispatcher commands;
};

std::string hit(int term, int page, int start, int end, bool excused) {
    return "{\"term\":" + std::to_string(term) + ",\"page\":" + std::to_string(page) +
           ",\"start_utf16\":" + std::to_string(start) + ",\"end_utf16\":" + std::to_string(end) +
           ",\"excused\":" + (excused ? "true" : "false") + "}";
}

struct Case {
    const char* name;
    std::string payload;
    std::string answer;
};

TEST_F(TermRegexFind, AnswersTable) {
    const Case cases[] = {
        {"no terms", R"({"terms":[],"pages":["abc"]})", "[]"},
        {"no pages", R"({"terms":[{"pattern":"a","case_sensitive":false}],"pages":[]})", "[]"},
        {"a character outside the BMP counts two units, not four bytes",
         R"({"terms":[{"pattern":"b","case_sensitive":true}],"pages":["😀b"]})",
         "[" + hit(0, 0, 2, 3, false) + "]"},
        {"an excused match moves one character, so the longer match leaving the span is found",
         R"({"terms":[{"pattern":"ab|b\\w+","case_sensitive":true}],"pages":["abcd"],"excused":[[{"start_utf16":0,"end_utf16":2}]]})",
         "[" + hit(0, 0, 0, 2, true) + "," + hit(0, 0, 1, 4, false) + "]"},
        {"a match not excused moves to its end",
         R"({"terms":[{"pattern":"ab|b\\w+","case_sensitive":true}],"pages":["abcd"]})",
         "[" + hit(0, 0, 0, 2, false) + "]"},
        {"a span exactly over the match excuses it; one character short does not",
         R"({"terms":[{"pattern":"cat","case_sensitive":true}],"pages":["a cat","a cat"],"excused":[[[2,5]],[[3,5]]]})",
         "[" + hit(0, 0, 2, 5, true) + "," + hit(0, 1, 2, 5, false) + "]"},
        {"fewer span lists than pages: the later pages have none; null means none",
         R"({"terms":[{"pattern":"x","case_sensitive":true}],"pages":["x","x"],"excused":[[[0,1]]]})",
         "[" + hit(0, 0, 0, 1, true) + "," + hit(0, 1, 0, 1, false) + "]"},
        {"excused null", R"({"terms":[["x",true]],"pages":["x"],"excused":null})",
         "[" + hit(0, 0, 0, 1, false) + "]"},
        {"two terms on the same text are ordered by term; pages come first whatever the term order",
         R"({"terms":[{"pattern":"Smith","case_sensitive":true},{"pattern":"smith","case_sensitive":false},{"pattern":"zz","case_sensitive":false}],"pages":["Smith zz","zz Smith"]})",
         "[" + hit(0, 0, 0, 5, false) + "," + hit(1, 0, 0, 5, false) + "," + hit(2, 0, 6, 8, false) + "," +
             hit(2, 1, 0, 2, false) + "," + hit(0, 1, 3, 8, false) + "," + hit(1, 1, 3, 8, false) + "]"},
        {"case-insensitive unless case_sensitive",
         R"({"terms":[{"pattern":"smith","case_sensitive":true},{"pattern":"smith","case_sensitive":false}],"pages":["SMITH"]})",
         "[" + hit(1, 0, 0, 5, false) + "]"},
        {"word boundaries are Unicode-aware and judge by the characters before the offset",
         R"({"terms":[{"pattern":"\\bÉcole\\b","case_sensitive":false},{"pattern":"\\bb","case_sensitive":true}],"pages":["l'école ab b"]})",
         "[" + hit(0, 0, 2, 7, false) + "," + hit(1, 0, 11, 12, false) + "]"},
        {"other members of a term are ignored",
         R"({"terms":[{"pattern":"q","case_sensitive":true,"note":1}],"pages":["q"]})",
         "[" + hit(0, 0, 0, 1, false) + "]"},
        // Failures.
        {"empty pattern", R"({"terms":[["a",true],["",true]],"pages":["a"]})",
         "error: regex term 1: pattern is empty"},
        {"a pattern that can match the empty string is refused before any page",
         R"({"terms":[["a*",true]],"pages":["aaa"]})",
         "error: regex term 0: pattern can match the empty string"},
        {"an empty match that still occurs on a page names the term and page",
         R"j({"terms":[["q",true],["(?<=x)",true]],"pages":["a","ax"]})j",
         "error: regex term 1: produced an empty match at page 1"},
        {"more span lists than pages", R"({"terms":[],"pages":["abcde"],"excused":[[],[]]})",
         "error: exclusion spans were given for 2 pages but only 1 pages were searched"},
        {"a span beyond the page text", R"({"terms":[],"pages":["abcde"],"excused":[[[3,9]]]})",
         "error: exclusion span 3..9 on page 0 is not a span of that page's text"},
        {"a span ending before its start", R"({"terms":[],"pages":["abcde"],"excused":[[[4,2]]]})",
         "error: exclusion span 4..2 on page 0 is not a span of that page's text"},
        {"a span counts UTF-16 units", R"({"terms":[],"pages":["😀"],"excused":[[[0,2]]]})", "[]"},
        {"a negative offset is refused before the search",
         R"({"terms":[],"pages":["a"],"excused":[[[-1,1]]]})",
         "error: invalid args `excused` for command `term_regex_find`: invalid value: integer `-1`, expected "
         "u64"},
        {"terms are required", R"({"pages":["a"]})",
         "error: invalid args `terms` for command `term_regex_find`: command term_regex_find missing "
         "required key terms"},
        {"a term without its flag", R"({"terms":[{"pattern":"a"}],"pages":["a"]})",
         "error: invalid args `terms` for command `term_regex_find`: missing field `case_sensitive`"},
    };
    for (const Case& c : cases) {
        const std::string answer = call(c.payload);
        // Missing-field texts carry a position; compare the stable part.
        EXPECT_EQ(answer.substr(0, c.answer.size()), c.answer) << c.name;
    }
}

// The caps, on the search the command runs (a 100,000-hit answer is large to build and read back).
TermRegexRequest repeated_page(std::size_t n, bool excused) {
    TermRegexRequest r{{{"a", true}}, {std::string(n, 'a')}, {}};
    if (excused) r.excused = {{Span16{0, n}}};
    return r;
}

TEST(TermRegexFindSearch, AnswersExactlyTheHitLimitAndFailsOneBeyond) {
    auto at_limit = find_term_regex_hits(repeated_page(kMaxRegexHits, false));
    ASSERT_TRUE(at_limit.has_value()) << at_limit.error();
    EXPECT_EQ(at_limit->size(), kMaxRegexHits);
    EXPECT_EQ(at_limit->back(), (RegexHit{0, 0, kMaxRegexHits - 1, kMaxRegexHits, false}));
    auto beyond = find_term_regex_hits(repeated_page(kMaxRegexHits + 1, false));
    ASSERT_FALSE(beyond.has_value());
    EXPECT_EQ(beyond.error(), "more than 100000 regex matches; narrow the patterns");
}

TEST(TermRegexFindSearch, FailsPastTheExcusedLimit) {
    auto at_limit = find_term_regex_hits(repeated_page(kMaxExcusedRegexHits, true));
    ASSERT_TRUE(at_limit.has_value()) << at_limit.error();
    EXPECT_EQ(at_limit->size(), kMaxExcusedRegexHits);
    auto beyond = find_term_regex_hits(repeated_page(kMaxExcusedRegexHits + 1, true));
    ASSERT_FALSE(beyond.has_value());
    EXPECT_EQ(beyond.error(),
              "more than 10000 regex matches inside exclusions; narrow the patterns or the exclusions");
}

// Many pages, searched side by side: the caps count over the pages in page order and the first failure in
// that order is the answer, whichever page finishes first.
TEST(TermRegexFindSearch, ManyPagesFailAsThePagesInOrderWould) {
    // count pages of n "a"s each (the last one with `more` more), each all excused when asked; a span
    // past its page's end on one page when asked.
    auto pages = [](std::size_t count, std::size_t n, bool excused, std::optional<std::size_t> bad_span,
                    std::size_t more = 0) {
        TermRegexRequest r{{{"a", true}}, std::vector<std::string>(count, std::string(n, 'a')), {}};
        r.pages.back() += std::string(more, 'a');
        if (excused || bad_span)
            r.excused.assign(count, excused ? std::vector<Span16>{Span16{0, n}} : std::vector<Span16>{});
        if (excused) r.excused.back() = {Span16{0, n + more}};
        if (bad_span) r.excused[*bad_span] = {Span16{0, n + 1}};
        return r;
    };
    const std::string too_many = "more than 100000 regex matches; narrow the patterns";
    const std::string too_many_excused =
        "more than 10000 regex matches inside exclusions; narrow the patterns or the exclusions";
    struct Case {
        const char* name;
        TermRegexRequest request;
        std::string error; // empty: answered
        std::size_t hits;
    };
    const Case cases[] = {
        {"exactly the hit limit over 200 pages", pages(200, 500, false, {}), "", kMaxRegexHits},
        {"one page beyond it", pages(201, 500, false, {}), too_many, 0},
        {"the limit reached before a later page's bad span", pages(200, 600, false, 199), too_many, 0},
        {"an early bad span before the limit", pages(200, 600, false, 3),
         "exclusion span 0..601 on page 3 is not a span of that page's text", 0},
        {"exactly the excused limit over 100 pages", pages(100, 100, true, {}), "", kMaxExcusedRegexHits},
        {"one excused hit beyond it", pages(100, 100, true, {}, 1), too_many_excused, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TermRegexRequest& request = c.request;
        auto found = find_term_regex_hits(request);
        if (!c.error.empty()) {
            ASSERT_FALSE(found.has_value());
            EXPECT_EQ(found.error(), c.error);
            continue;
        }
        ASSERT_TRUE(found.has_value()) << found.error();
        ASSERT_EQ(found->size(), c.hits);
        const std::uint64_t n = request.pages[0].size();
        EXPECT_EQ(found->front(), (RegexHit{0, 0, 0, 1, c.request.excused.size() > 0}));
        EXPECT_EQ(found->back(),
                  (RegexHit{0, request.pages.size() - 1, n - 1, n, c.request.excused.size() > 0}));
        EXPECT_TRUE(std::is_sorted(found->begin(), found->end(), [](const RegexHit& a, const RegexHit& b) {
            return std::tie(a.page, a.start_utf16) < std::tie(b.page, b.start_utf16);
        }));
    }
}

// A whole search has a time of its own and can be cancelled: many pages of text that make each attempt slow
// stop at the first look at the clock past the limit, or at the cancel, on whichever page is searched.
TEST(TermRegexFindSearch, AWholeSearchStopsAtItsTimeOrWhenCancelled) {
    const auto cancelled = std::make_shared<std::atomic<bool>>(true);
    const struct {
        const char* name;
        std::chrono::steady_clock::duration limit;
        std::shared_ptr<const std::atomic<bool>> cancel;
        std::string answer;
    } cases[] = {
        {"no time left", std::chrono::steady_clock::duration::zero(), nullptr,
         std::string(kTermRegexTooLong)},
        {"cancelled", kTermRegexSearchLimit, cancelled, std::string(kTermRegexCancelled)},
    };
    for (const auto& c : cases) {
        TermRegexRequest request{
            {{"(a|aa)+b", true}}, std::vector<std::string>(64, std::string(4096, 'a')), {}};
        request.time_limit = c.limit;
        request.cancelled = c.cancel;
        auto found = find_term_regex_hits(request);
        ASSERT_FALSE(found.has_value()) << c.name;
        EXPECT_EQ(found.error(), c.answer) << c.name;
    }
    // The command's cancel stops a search under way: a search that waits for it answers the cancel.
    kivora_test::TestApp t;
    Dispatcher commands(t.app, t.pool);
    std::promise<void> started;
    register_term_regex_command(
        commands, [&](const TermRegexRequest& r) -> std::expected<std::vector<RegexHit>, std::string> {
            started.set_value();
            while (!r.cancelled->load())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return std::unexpected(std::string(kTermRegexCancelled));
        });
    kivora_test::AnswerBox box;
    ASSERT_TRUE(commands.invoke_handler(Invocation{"term_regex_find",
                                                   *kivora_base::parse_json(R"({"terms":[],"pages":[]})"),
                                                   "main", true, box.resolver()}));
    started.get_future().wait();
    kivora_test::AnswerBox cancel;
    ASSERT_TRUE(commands.invoke_handler(Invocation{"cancel_term_regex_find", kivora_base::JsonValue::object(),
                                                   "main", true, cancel.resolver()}));
    EXPECT_TRUE(cancel.wait().has_value());
    auto r = box.wait();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), kTermRegexCancelled);
}

TEST(TermRegexFindCommand, ASearchThatDiesAnswersItsReason) {
    kivora_test::TestApp t;
    Dispatcher commands(t.app, t.pool);
    register_term_regex_command(
        commands, [](const TermRegexRequest&) -> std::expected<std::vector<RegexHit>, std::string> {
            throw std::runtime_error("pool shut down");
        });
    kivora_test::AnswerBox box;
    ASSERT_TRUE(commands.invoke_handler(Invocation{"term_regex_find",
                                                   *kivora_base::parse_json(R"({"terms":[],"pages":[]})"),
                                                   "main", true, box.resolver()}));
    auto r = box.wait();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "the regex search stopped unexpectedly: pool shut down");
}

} // namespace term_regex_find_test
