/*
 * Pins down how a JSON pattern file becomes the engine's compiled regex table, and what the loader
 * refuses. The first tests use the shipped JSON: its compiled-in bytes must equal the file in the
 * source tree, and the table load_pii_spec returns is checked by position, so reordering the JSON
 * moves the expected indexes too. Loader rules and refusals run on small inline JSON texts through
 * compile_pii_spec, with errors compared as whole messages. The last test fixes the byte layout of
 * the profile encoders.
 */
#include "redaction_core/detect/pii_patterns.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/json.hpp"
#include "testing/bytes.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace pii_patterns_test {

using namespace redaction_core::detect;

namespace {

using kivora_testing::read_file;

// A one-kind pattern file around the given kind members and pattern members.
std::string one_kind_file(const std::string& kind_members, const std::string& pattern_members) {
    // Non-empty kind members must end in a comma and a space, because "patterns" follows them
    // directly; pattern members become the body of a single object.
    return R"({"kinds": [{"kind": "k", )" + kind_members + R"("patterns": [{)" + pattern_members + "}]}]}";
}

// The result has two layers: the outer one must hold a result and the inner one a match. A search
// that fails outright therefore also gives false, like one that finds nothing.
bool finds(const Regex& regex, std::string_view text, std::size_t start = 0) {
    auto m = regex.find_at(text, start);
    return m && m->has_value();
}

} // namespace

TEST(PiiPatterns, CompiledInBytesAreTheSharedFile) {
    const std::string shipped =
        read_file(std::string(KIVORA_SOURCE_DIR) + "/frontend/src/detect/pii-patterns.json");
    // Without this, an empty read could equal an empty compiled-in text and the comparison would
    // prove nothing.
    ASSERT_FALSE(shipped.empty());
    EXPECT_EQ(pii_patterns_json(), shipped);
}

TEST(PiiPatterns, ShippedFileLoadsEveryFormOfEveryEnginePattern) {
    auto compiled = compile_pii_spec(pii_patterns_json());
    ASSERT_TRUE(compiled) << compiled.error();
    const PiiPatternSet& set = load_pii_spec();
    ASSERT_EQ(set.size(), 23u);
    // Both calls must return the same object, not merely equal ones.
    EXPECT_EQ(&set, &load_pii_spec());

    // One entry per compiled pattern in file order, so a kind with several patterns repeats: index
    // 4 to 6 are the three card patterns.
    const std::vector<std::string> kinds = {
        "email", "ssn",      "ihi", "ihi", "card", "card",  "card",  "tfn",   "tfn",   "abn",   "abn",  "acn",
        "acn",   "medicare", "crn", "crn", "bsb",  "phone", "phone", "phone", "phone", "phone", "phone"};
    // Every pattern's source text, checked against the file read generically.
    auto file = kivora_base::parse_json(pii_patterns_json());
    ASSERT_TRUE(file);
    std::vector<std::string> sources;
    for (const auto& kind : file->find("kinds")->as_array())
        for (const auto& pattern : kind.find("patterns")->as_array()) {
            const auto* flags = pattern.find("flags");
            const bool i = flags != nullptr && flags->as_string().find('i') != std::string::npos;
            // The loader puts the flags in front of the pattern, so the expected text needs the
            // same prefix: "(?i-u)" when the flags contain an i, otherwise "(?-u)".
            sources.push_back((i ? "(?i-u)" : "(?-u)") + pattern.find("re")->as_string());
        }
    // The file lists 26 patterns but the set holds 23. The loop below compares equal indexes, so
    // the three left out must come after the others.
    ASSERT_EQ(sources.size(), 26u);
    for (std::size_t n = 0; n < set.size(); ++n) {
        SCOPED_TRACE(n + 1);
        EXPECT_EQ(set[n].kind, kinds[n]);
        EXPECT_EQ(set[n].full_source, sources[n]);
        EXPECT_GT(set[n].full.program_size(), 0u);
        EXPECT_GT(set[n].relaxed.program_size(), 0u);
        EXPECT_GT(set[n].anchored.program_size(), 0u);
    }
    EXPECT_EQ(set[0].full_source, "(?i-u)[a-z0-9._%+-]+@[a-z0-9.-]+\\.[a-z]{2,}");
    EXPECT_FALSE(set[0].leading_anchor);
    EXPECT_FALSE(set[0].trailing_anchor);
    EXPECT_FALSE(set[20].leading_anchor); // pattern 21
    EXPECT_TRUE(set[20].trailing_anchor);
    EXPECT_TRUE(set[1].leading_anchor && set[1].trailing_anchor);
    // The phone patterns sit at index 17 to 22: the first five are Australian, the last one
    // American.
    for (std::size_t n = 17; n <= 21; ++n)
        EXPECT_EQ(set[n].region, PiiRegion::au) << n + 1;
    EXPECT_EQ(set[22].region, PiiRegion::us);
    EXPECT_EQ(set[0].region, PiiRegion::generic);
    EXPECT_EQ(set[4].checksum, std::optional<std::string>("luhn"));
    EXPECT_EQ(set[4].validator, &validate_luhn);
    EXPECT_FALSE(set[14].checksum); // crn carries no checksum
    EXPECT_EQ(set[14].validator, nullptr);
}

TEST(PiiPatterns, EngineRegexesMatchBytesWithUnicodeOff) {
    const PiiPatternSet& set = load_pii_spec();
    // \d is ASCII only: an Arabic-Indic digit run is no ssn; \b treats a non-ASCII letter as a non-word byte.
    const std::string arabic = "\xD9\xA1\xD9\xA2\xD9\xA3-45-6789";
    EXPECT_FALSE(finds(set[1].full, arabic));
    // The literal is split because a hex escape takes in all hex digits that follow, so "\xA9123"
    // would be read as one escape.
    const std::string after_letter = "\xC3\xA9"
                                     "123-45-6789";
    auto m = set[1].full.find_at(after_letter, 0);
    ASSERT_TRUE(m && *m);
    // Offsets count bytes: the letter before the number takes two, so the match starts at 2.
    EXPECT_EQ((*m)->start, 2u);
    // Case folding of ASCII only; the labelled TFN matches whatever the case of its label.
    EXPECT_TRUE(finds(set[8].full, "Tax File No. 123 456 782"));
    EXPECT_TRUE(finds(set[0].full, "Alice@Example.COM"));
    // A search from an offset sees the byte before it as \b context.
    EXPECT_FALSE(finds(set[1].full, "x123-45-6789", 1));
    // The anchored form only accepts the whole text.
    EXPECT_TRUE(set[1].anchored.match_at("123-45-6789", 0)->has_value());
    // A trailing newline must not be forgiven, as an end anchor in some regex dialects would do.
    EXPECT_FALSE(set[1].anchored.match_at("123-45-6789\n", 0)->has_value());
}

TEST(PiiPatterns, LabelSetHoldsEveryKindsLabel) {
    // "ID" and "date" match no kind in the compiled table, so the labels cover more than the
    // engine's own patterns.
    const PiiLabelSet expected = {"ABN", "ACN", "BSB",  "CRN",  "ID",    "IHI",  "Medicare",
                                  "SSN", "TFN", "card", "date", "email", "phone"};
    EXPECT_EQ(pii_pattern_labels(), expected);
    // JSON that parses but has the wrong shape gives an empty set; text that does not parse is an
    // error.
    auto none = collect_pii_labels(R"({"kinds": 5})");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_FALSE(collect_pii_labels("{"));
}

TEST(PiiPatterns, LoaderRulesAndRefusals) {
    // flags "xi" is case-insensitive, "" is not; regions default to the kind's, then to "generic".
    auto set = compile_pii_spec(R"({"kinds": [{"kind": "k", "region": "au", "patterns": [
        {"re": "\\babc\\b", "flags": "xi", "unknown": 1}, {"re": "abc", "flags": "", "region": "us"}]},
        {"kind": "j", "patterns": [{"re": "z"}]},
        {"kind": "d", "surfaces": ["desktop"], "patterns": [{"re": "(?<!x)y"}]},
        {"kind": "e", "surfaces": ["desktop", "engine"], "patterns": [{"re": "q", "surfaces": ["desktop"]}, {"re": "w"}]}]})");
    ASSERT_TRUE(set) << set.error();
    // Two patterns from k, one from j, none from the desktop-only d, and just "w" from e, whose
    // "q" narrows its surfaces to desktop: 2 + 1 + 0 + 1 = 4.
    ASSERT_EQ(set->size(), 4u);
    EXPECT_EQ((*set)[0].full_source, "(?i-u)\\babc\\b");
    EXPECT_TRUE(finds((*set)[0].full, "ABC"));
    EXPECT_EQ((*set)[0].region, PiiRegion::au);
    EXPECT_EQ((*set)[1].full_source, "(?-u)abc");
    EXPECT_FALSE(finds((*set)[1].full, "ABC"));
    EXPECT_EQ((*set)[1].region, PiiRegion::us);
    EXPECT_EQ((*set)[2].region, PiiRegion::generic);
    EXPECT_EQ((*set)[3].full_source, "(?-u)w");

    struct Refusal {
        std::string file;
        std::string message;
    };
    // Unknown names, a \b in mid-pattern, bad regex syntax, duplicate keys and missing members
    // each refuse the whole file. The raw strings hold JSON escapes and the messages C++ escapes,
    // so both spell \d\b-\d.
    const std::vector<Refusal> refusals = {
        {one_kind_file(R"("checksum": "x", )", R"("re": "1")"), "unknown checksum 'x' for kind 'k'"},
        {one_kind_file(R"("region": "eu", )", R"("re": "1")"), "unknown region 'eu' for kind 'k'"},
        {one_kind_file("", R"("re": "1", "region": "nz")"), "unknown region 'nz' for kind 'k'"},
        {one_kind_file("", R"("re": "\\d\\b-\\d")"),
         "pattern for kind 'k' ('\\d\\b-\\d') has a \\b anchor that is not at the very start/end — "
         "detect_dual_pass's pass-2 boundary relaxation only strips/relaxes EDGE anchors; a mid-pattern \\b "
         "needs its own review before this assumption can be extended to it"},
        {one_kind_file("", R"("re": "(")"), "bad regex for kind 'k': missing closing parenthesis"},
        {one_kind_file("", R"("re": "1", "re": "2")"), "pii-patterns.json must parse"},
        {R"({"kinds": [{"kind": "k", "kind": "k", "patterns": []}]})", "pii-patterns.json must parse"},
        {R"({"kinds": [{"patterns": []}]})", "pii-patterns.json must parse"},
        {R"({"kinds": [{"kind": "k", "patterns": [{"flags": "i"}]}]})", "pii-patterns.json must parse"},
        {R"({"comment": []})", "pii-patterns.json must parse"},
    };
    for (const Refusal& r : refusals) {
        auto result = compile_pii_spec(r.file);
        ASSERT_FALSE(result) << r.file;
        EXPECT_EQ(result.error(), r.message);
    }
}

TEST(PiiPatterns, ProfileEncoders) {
    std::string buffer;
    profile_field_u32(buffer, "ab");
    profile_count_u32(buffer, 3);
    profile_count_u32(buffer, 0xA1B2C3D4u);
    // The length is explicit because the text holds zero bytes: 4 + 2 for the length-prefixed
    // "ab", then 4 + 4 for the two big-endian counts, 14 in all. "ab" stands apart since both
    // letters are hex digits.
    EXPECT_EQ(buffer, std::string("\x00\x00\x00\x02"
                                  "ab"
                                  "\x00\x00\x00\x03"
                                  "\xA1\xB2\xC3\xD4",
                                  14));
}

} // namespace pii_patterns_test
