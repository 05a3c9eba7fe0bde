/*
 * Tests how a list of search terms is compiled to regexes, which lists are refused and with what
 * message, and how the compiled regexes match UTF-8 text. A list is refused as a whole, and an
 * error about one term names its zero-based index. The flag beside each pattern turns on
 * case-sensitive matching. The last test covers the table that turns UTF-8 byte offsets into
 * UTF-16 ones.
 */
#include "redaction_core/detect/term_regex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace term_regex_test {

using namespace redaction_core::detect;

namespace {

// Folds success and failure into one string, so a test can compare against either the exact
// message or "(compiled)".
std::string error_text(const std::vector<RegexTerm>& terms) {
    auto r = build_term_regex(terms);
    return r ? std::string("(compiled)") : term_regex_error_display(r.error());
}

std::vector<RegexTerm> repeat(const RegexTerm& t, std::size_t n) {
    return std::vector<RegexTerm>(n, t);
}

std::string times(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

} // namespace

TEST(TermRegex, LimitsAndRefusals) {
    auto ok = build_term_regex(repeat({"abc", true}, 200));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->size(), 200u);
    EXPECT_EQ(error_text(repeat({"abc", true}, 201)), "too many regex terms: 201 (limit 200)");
    EXPECT_TRUE(build_term_regex({})->empty());

    // The limit counts characters, not bytes: 512 of these take 1024 bytes and still compile.
    const std::string umlaut = "\xC3\xBC"; // two bytes, one character
    EXPECT_EQ(error_text({{times(umlaut, 512), false}}), "(compiled)");
    EXPECT_EQ(error_text({{times(umlaut, 513), false}}),
              "regex term 0: pattern is 513 characters (limit 512 characters)");
    EXPECT_EQ(error_text({{"a", false}, {"b", false}, {"", false}}), "regex term 2: pattern is empty");

    // The valid term in front puts the offending one at index 1, which shows that the message
    // reports the real position. Patterns that can match nothing are refused even if they could
    // also match text, as `a*` can; `x*y` below is fine because it needs the "y".
    for (const char* empty : {"\\b", "a*", "^", "(?:x)?", "$", "\\s*"})
        EXPECT_EQ(error_text({{"ok", true}, {empty, true}}),
                  "regex term 1: pattern can match the empty string")
            << empty;
    for (const char* fine : {"a+", "\\d{3}", "x*y"})
        EXPECT_EQ(error_text({{fine, true}}), "(compiled)") << fine;

    // Only the prefix and the presence of some detail are checked, so the wording of the syntax
    // error may change freely.
    const std::string unbalanced = error_text({{"(ab", true}});
    EXPECT_TRUE(unbalanced.starts_with("regex term 0: ")) << unbalanced;
    EXPECT_GT(unbalanced.size(), std::string("regex term 0: ").size());

    // A compiled program over 1 MiB is refused like a syntax error.
    const std::string huge = error_text({{"(?:(?:(?:abcd){50}){50}){50}", true}});
    // The pattern text is far below the 512-character limit, but its repeats unfold to 4 * 50 * 50
    // * 50 = 500,000 characters, so it is the compiled size that gets it refused.
    EXPECT_TRUE(huge.starts_with("regex term 0: ")) << huge;
}

TEST(TermRegex, ErrorMessages) {
    using namespace term_error;
    // The errors are built by hand, which also covers messages that the other tests do not
    // provoke. Fields within a row hold different numbers, so swapping two of them in a message
    // would show.
    const std::vector<std::pair<TermRegexError, std::string>> rows = {
        {TooManyTerms{201, 200}, "too many regex terms: 201 (limit 200)"},
        {EmptyPattern{2}, "regex term 2: pattern is empty"},
        {PatternTooLong{0, 513, 512}, "regex term 0: pattern is 513 characters (limit 512 characters)"},
        {Compile{"missing closing parenthesis", 4}, "regex term 4: missing closing parenthesis"},
        {EmptyMatchPattern{1}, "regex term 1: pattern can match the empty string"},
        {EmptyMatchAtPage{3, 7}, "regex term 3: produced an empty match at page 7"},
        {TooManyMatches{100000}, "more than 100000 regex matches; narrow the patterns"},
        {TooManyExcusedMatches{10000},
         "more than 10000 regex matches inside exclusions; narrow the patterns or the exclusions"},
        {ExclusionPagesMismatch{3, 2},
         "exclusion spans were given for 3 pages but only 2 pages were searched"},
        {ExclusionSpanOutOfRange{1, 5, 9}, "exclusion span 5..9 on page 1 is not a span of that page's text"},
    };
    for (const auto& [error, text] : rows)
        EXPECT_EQ(term_regex_error_display(error), text);
}

TEST(TermRegex, UnicodeCaseFoldingAndClasses) {
    // The literals are split after the escapes because a hex escape takes in every hex digit that
    // follows, and the "b", "e" and "B" of the word would be read as part of it.
    auto terms = build_term_regex({{"\xC3\xBC"
                                    "ber",
                                    false},
                                   {"\xC3\x9C"
                                    "BER",
                                    false},
                                   {"\xC3\xBC"
                                    "ber",
                                    true},
                                   {"\\w+", true},
                                   {"\\bcaf\xC3\xA9\\b", true}});
    ASSERT_TRUE(terms);
    // A search has two layers of result: the outer one says whether it ran, the inner one whether
    // it found something. This helper returns true only when both hold.
    const auto finds = [](const Regex& r, std::string_view text) {
        auto m = r.find_at(text, 0);
        return m && m->has_value();
    };
    EXPECT_TRUE(finds((*terms)[0], "\xC3\x9C"
                                   "BER"));
    EXPECT_TRUE(finds((*terms)[1], "\xC3\xBC"
                                   "ber"));
    EXPECT_FALSE(finds((*terms)[2], "\xC3\x9C"
                                    "BER"));
    // \w is Unicode-aware: the whole word with its accented letter is one match.
    auto word = (*terms)[3].find_at("caf\xC3\xA9!", 0);
    ASSERT_TRUE(word && *word);
    // Match ends are byte offsets: three ASCII letters plus two bytes for the accented one make 5,
    // with the "!" left out.
    EXPECT_EQ((*word)->end, 5u);
    EXPECT_TRUE(finds((*terms)[4], "un caf\xC3\xA9."));
    // The accented letter counts as a word character for `\b` too, so there is no boundary between
    // it and the "s".
    EXPECT_FALSE(finds((*terms)[4], "caf\xC3\xA9s"));
    // Ill-formed input never matches and never fails.
    auto bad = (*terms)[0].find_at("\xFF\xFE"
                                   "\xC3\xBC"
                                   "ber",
                                   0);
    ASSERT_TRUE(bad);
    // The search gets past the two invalid bytes and finds the well-formed word behind them.
    EXPECT_TRUE(bad->has_value());
}

TEST(TermRegex, Utf16OffsetTable) {
    // The table has one entry per byte plus one for the end. Bytes 0, 1, 3 and 7 start characters
    // and hold 0, 1, 2 and 4, the emoji taking two UTF-16 units; the final 5 is the total length.
    // Bytes inside a character hold 0, so look up character starts or the end only.
    EXPECT_EQ(utf16_offset_table("a\xC3\xA9\xF0\x9F\x98\x80"
                                 "b"),
              (std::vector<std::uint32_t>{0, 1, 0, 2, 0, 0, 0, 4, 5}));
    EXPECT_EQ(utf16_offset_table(""), (std::vector<std::uint32_t>{0}));
}

} // namespace term_regex_test
