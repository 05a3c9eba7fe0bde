/*
 * Runs the PII matcher over short texts and checks the kind, place and text of every hit. The
 * helper detect() loads the spec and runs both passes, and summary() reduces the hits to Expected
 * records that can be compared and printed. Offsets refer to the original bytes, while a hit's
 * text leaves out invisible characters, so a span can be longer than its text. The remaining tests
 * cover the counting of overlapping spans, the map from stripped text back to the original, and
 * findings that share one seen set across calls.
 */
#include "redaction_core/detect/pii_matcher.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace pii_matcher_test {

using namespace redaction_core::detect;

namespace {

// Two bytes in UTF-8, and the zero-width space below takes three; the expected offsets depend on
// these lengths. As separate strings they also keep a following digit from being read as part of
// the hex escape.
const std::string kSoftHyphen = "\xC2\xAD";
const std::string kZeroWidthSpace = "\xE2\x80\x8B";

// The span is half-open, [start, end). For an SSN with a soft hyphen inside it is 13 bytes long
// while bytes holds 11.
struct Expected {
    std::string kind;
    std::size_t start;
    std::size_t end;
    std::string bytes;
};

// Returns a value, so it cannot use ASSERT. On an error it records a failure and returns an empty
// list, which means that a case expecting no hits still fails.
std::vector<PiiHit> detect(std::string_view text) {
    auto hits = detect_dual_pass(text, load_pii_spec());
    EXPECT_TRUE(hits) << (hits ? "" : hits.error().message);
    return hits ? *hits : std::vector<PiiHit>{};
}

// Keeps the order of the hits, so comparing summaries checks the order too.
std::vector<Expected> summary(const std::vector<PiiHit>& hits) {
    std::vector<Expected> out;
    for (const PiiHit& h : hits)
        out.push_back({h.kind, h.start, h.end, h.bytes});
    return out;
}

// Lives in the same namespace as Expected so that comparing two vectors finds it by
// argument-dependent lookup.
bool operator==(const Expected& a, const Expected& b) {
    return a.kind == b.kind && a.start == b.start && a.end == b.end && a.bytes == b.bytes;
}

// Lets a failed comparison print readable hits, such as ssn[4,15)'123-45-6789'.
std::ostream& operator<<(std::ostream& os, const Expected& e) {
    return os << e.kind << "[" << e.start << "," << e.end << ")'" << e.bytes << "'";
}

struct MatcherCase {
    const char* name;
    std::string text;
    std::vector<Expected> hits;
};

} // namespace

TEST(PiiMatcher, DualPassCases) {
    const std::string ssn_soft = "123" + kSoftHyphen + "-45-6789";
    const std::vector<MatcherCase> cases = {
        {"plain ssn", "SSN 123-45-6789.", {{"ssn", 4, 15, "123-45-6789"}}},
        {"soft hyphen inside: found by the relaxed pass, span covers it, bytes do not",
         ssn_soft,
         {{"ssn", 0, 13, "123-45-6789"}}},
        {"word byte before, no seam", "A" + ssn_soft, {}},
        {"zero-width space makes the left edge a seam",
         "A" + kZeroWidthSpace + ssn_soft,
         {{"ssn", 4, 17, "123-45-6789"}}},
        {"word byte before the number", "x123-45-6789", {}},
        {"tfn and acn on the same digits",
         "000 000 019",
         {{"tfn", 0, 11, "000 000 019"}, {"acn", 0, 11, "000 000 019"}}},
        {"labelled tfn", "TFN: 123 456 782", {{"tfn", 0, 16, "TFN: 123 456 782"}}},
        {"checksum gate", "123 456 781", {}},
        {"card, Amex and Diners",
         "4111 1111 1111 1111 / 3782 822463 10005 / 3056 930902 5904",
         {{"card", 0, 19, "4111 1111 1111 1111"},
          {"card", 22, 39, "3782 822463 10005"},
          {"card", 42, 58, "3056 930902 5904"}}},
        {"medicare and phone",
         "Medicare 2123 45670 1, call 0412 345 678",
         {{"medicare", 9, 21, "2123 45670 1"}, {"phone", 28, 40, "0412 345 678"}}},
        {"digits never join across a line feed", "123-45-\n6789", {}},
        {"ihi",
         "IHI 8003 6000 0000 0007",
         {{"ihi", 4, 23, "8003 6000 0000 0007"}, {"card", 4, 23, "8003 6000 0000 0007"}}},
        {"welded ssn pieces",
         "123-45-6789123-45-6789",
         {{"ssn", 0, 11, "123-45-6789"}, {"ssn", 11, 22, "123-45-6789"}}},
        {"soft hyphen inside the second welded ssn",
         "123-45-6789123" + kSoftHyphen + "-45-6789",
         {{"ssn", 0, 11, "123-45-6789"}, {"ssn", 11, 24, "123-45-6789"}}},
        {"glued e-mail split at the first listed domain",
         "alice@example.combob@example.org",
         {{"email", 0, 17, "alice@example.com"}, {"email", 17, 32, "bob@example.org"}}},
        {"match already ends in a listed domain",
         "alice@example.com@b.org",
         {{"email", 0, 23, "alice@example.com@b.org"}}},
        {"no listed domain is a prefix",
         "alice@example.zzbob@x.org",
         {{"email", 0, 25, "alice@example.zzbob@x.org"}}},
        {"five glued addresses stay one run",
         "a@x.comb@x.comc@x.comd@x.come@x.com",
         {{"email", 0, 35, "a@x.comb@x.comc@x.comd@x.come@x.com"}}},
        {"four glued addresses split",
         "a@x.comb@x.comc@x.comd@x.com",
         {{"email", 0, 7, "a@x.com"},
          {"email", 7, 14, "b@x.com"},
          {"email", 14, 21, "c@x.com"},
          {"email", 21, 28, "d@x.com"}}},
        {"trailing dot is dropped from the whole run", "x@y.zz@q.", {{"email", 0, 8, "x@y.zz@q"}}},
    };
    for (const MatcherCase& c : cases) {
        // Names the row in any failure, since all rows share the same check.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(summary(detect(c.text)), c.hits);
    }
}

TEST(PiiMatcher, LongCardRuns) {
    const std::string a = "4111111111111111", b = "5555555555554444", c = "4012888888881881";
    auto hits = detect(a + b);
    ASSERT_EQ(hits.size(), 2u);
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas.
    EXPECT_EQ(summary(hits), (std::vector<Expected>{{"card", 0, 16, a}, {"card", 16, 32, b}}));
    EXPECT_EQ(detect(a + b + c).size(), 3u);
    // Runs of 31, 33 and 64 digits. The first two do not divide into 16-digit cards; the last is
    // four valid cards, yet is refused, while the three above are accepted.
    for (const std::string& run : {(a + b).substr(1), a + b + "1", a + b + c + a}) {
        SCOPED_TRACE(run.size());
        EXPECT_TRUE(detect(run).empty());
    }
    // One chunk failing Luhn refuses the run.
    EXPECT_TRUE(detect(a + "5555555555554445").empty());
}

TEST(PiiMatcher, JoinRefusalAndOrdering) {
    // Without the zero-width space the first address reads "a@b.com": widening it would join the two
    // addresses found on either side, so neither the widened match nor the glued-run split is kept.
    EXPECT_EQ(summary(detect("a@b.co" + kZeroWidthSpace + "m@c.org")),
              (std::vector<Expected>{{"email", 0, 6, "a@b.co"}, {"email", 9, 16, "m@c.org"}}));
    // Output sorted by start whatever produced the hits.
    auto mixed = detect("b@x.com 123-45-6789 alice@example.combob@example.org 4111111111111111");
    // Starting at 1 keeps i - 1 in range. An empty list would pass this loop, so the count below
    // is needed as well.
    for (std::size_t i = 1; i < mixed.size(); ++i)
        EXPECT_LE(mixed[i - 1].start, mixed[i].start);
    // Two plain hits, two addresses from the glued run, and one card.
    EXPECT_EQ(mixed.size(), 5u);
}

TEST(PiiMatcher, CountSeparateHits) {
    // Deliberately out of order, with [0,5) and [3,8) overlapping; those two count as one hit.
    const std::vector<ByteSpan> spans = {{10, 12}, {0, 5}, {3, 8}, {30, 40}};
    // The overlapping pair counts once and [10,12) once, giving 2.
    EXPECT_EQ(count_separate_hits(spans, 0, 20), 2u);
    EXPECT_EQ(count_separate_hits(spans, 5, 10), 1u); // [3,8) overlaps, [10,12) does not
    // Touching is not overlapping: [10,12) ends where the window starts and [30,40) starts where
    // it ends.
    EXPECT_EQ(count_separate_hits(spans, 12, 30), 0u);
    EXPECT_EQ(count_separate_hits(spans, 0, 100), 3u);
}

TEST(PiiMatcher, StrippedTextMapsBack) {
    const StrippedText s = strip_invisible_characters("12" + kSoftHyphen + "3\xFF");
    EXPECT_EQ(s.folded, "123\xFF");
    // One entry for each kept byte, giving its original offset. The "3" maps to 4 because the soft
    // hyphen took bytes 2 and 3, and the ill-formed \xFF is kept, at 5.
    EXPECT_EQ(s.offsets, (std::vector<std::size_t>{0, 1, 4, 5}));
    // A seam is an index into the folded text, not the original: something was removed just before
    // folded byte 2.
    EXPECT_EQ(s.seams, (std::vector<std::size_t>{2}));
}

TEST(PiiMatcher, CollectFindingsOncePerSeenSet) {
    PiiSeenSet seen;
    std::vector<PiiFinding> findings;
    ASSERT_TRUE(
        collect_pii_findings("mail bob@example.org", "metadata:XMP", load_pii_spec(), seen, findings));
    // The same seen set and output list are passed again, so the repeated address is not reported
    // for the form field and the new findings are appended.
    ASSERT_TRUE(collect_pii_findings("again bob@example.org and 000 000 019", "form-field", load_pii_spec(),
                                     seen, findings));
    EXPECT_EQ(findings, (std::vector<PiiFinding>{{"metadata:XMP", "email", "bob@example.org"},
                                                 {"form-field", "tfn", "000 000 019"},
                                                 {"form-field", "acn", "000 000 019"}}));
    // Ill-formed UTF-8 inside a hit becomes U+FFFD in the finding's text.
    std::vector<PiiFinding> more;
    PiiSeenSet fresh;
    ASSERT_TRUE(collect_pii_findings("x\xFFy@example.org", "attachment", load_pii_spec(), fresh, more));
    // Must stop the test on a mismatch, because the next line indexes the first element.
    ASSERT_EQ(more.size(), 1u);
    EXPECT_EQ(more[0].text, "y@example.org");
}

} // namespace pii_matcher_test
