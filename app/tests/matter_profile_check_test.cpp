// The checks of a matter profile: every refusal with its text, the order in which they are looked for,
// the limits counted in characters, control characters including U+0080 to U+009F, and letter case
// ignored through the full Unicode lowercase mapping (compared with Python's str.lower()).

#include "kivora_lib/matter_profiles/profile_check.hpp"
#include "matter_profile_fixtures.hpp"

#include "testing/child_folder_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace kivora_lib::matter_profiles;
using kivora_test::profile_term;
using kivora_test::sample_profile;

// Appends unit n times and is meant for multi-byte characters, which std::string(n, c) cannot
// repeat. It makes byte length and character count differ: repeat("\xC3\xA9", 121) is 242 bytes
// but 121 characters, so a limit counted in bytes would give other results in the rows below. An n
// of zero gives an empty string.
std::string repeat(std::string_view unit, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += unit;
    return s;
}

// count terms, the first `aliases` of them with one alias each (the last one takes what is left over).
std::vector<Term> terms_with_aliases(std::size_t count, std::size_t aliases) {
    // The numbered texts all differ, so the check for repeated terms stays quiet and a case built
    // here can fail on the total alone: 150 terms with 50 aliases make 200 texts to search for,
    // one more alias makes 201.
    std::vector<Term> terms;
    for (std::size_t i = 0; i < count; ++i)
        terms.push_back(profile_term("term " + std::to_string(i)));
    // With more aliases than terms, std::min sends the surplus to the last term. A call with
    // aliases above zero needs a count of at least 1, because count - 1 is unsigned and would wrap
    // around for an empty list.
    for (std::size_t i = 0; i < aliases; ++i)
        terms[std::min(i, count - 1)].aliases.push_back("alias " + std::to_string(i));
    return terms;
}

// The outcome of check_matter_profile as a text: "" for success.
std::string outcome(const MatterProfile& p) {
    // Success becomes an empty string so that a table can hold passing and refused cases in one
    // column and compare them with a single EXPECT_EQ.
    auto r = check_matter_profile(p);
    return r ? std::string() : r.error().text();
}

// One row of the refusal table: the change is applied to a fresh sample profile, and the outcome
// must equal error word for word.
struct Case {
    // Printed when the row fails; it has no part in the check itself.
    const char* what;
    std::function<void(MatterProfile&)> change;
    std::string error; // "" = passes
};

// Each row starts from a profile that passes (the first row proves it) and changes it just before
// the check, so a refusal can be traced to that change. Rows come in pairs around a limit, such as
// 120 and 121 characters, and rows with two faults at once pin down which one is reported.
TEST(MatterProfileCheck, RefusalsAndTheirTexts) {
    const std::string regex_reason_empty = "the pattern can match the empty string";
    const Case cases[] = {
        {"the sample", [](MatterProfile&) {}, ""},
        {"wrong schema", [](MatterProfile& p) { p.schema = "kivora.matter-profile/v2"; },
         "the profile's schema is not \"kivora.matter-profile/v1\""},
        {"wrong schema and bad name report the schema",
         [](MatterProfile& p) {
             // Both fields are wrong here, and the expected text speaks of the schema, so the
             // schema has to be looked at before the name.
             p.schema = "";
             p.name = "";
         },
         "the profile's schema is not \"kivora.matter-profile/v1\""},
        {"uppercase id", [](MatterProfile& p) { p.id = "3F2A9C1E-7B4D-4E8F-9A01-23456789ABCD"; },
         "the profile id is not a lowercase UUID v4"},
        {"empty id", [](MatterProfile& p) { p.id = ""; }, "the profile id is not a lowercase UUID v4"},
        {"name of 120 characters", [](MatterProfile& p) { p.name = std::string(120, 'n'); }, ""},
        {"name of 120 four-byte characters",
         [](MatterProfile& p) { p.name = repeat("\xF0\x9F\x98\x80", 120); }, ""},
        {"name of 121 characters", [](MatterProfile& p) { p.name = std::string(121, 'n'); },
         "the profile name must be 1 to 120 characters with no control characters"},
        {"name of 121 two-byte characters", [](MatterProfile& p) { p.name = repeat("\xC3\xA9", 121); },
         "the profile name must be 1 to 120 characters with no control characters"},
        {"empty name", [](MatterProfile& p) { p.name = ""; },
         "the profile name must be 1 to 120 characters with no control characters"},
        {"name with a tab", [](MatterProfile& p) { p.name = "a\tb"; },
         "the profile name must be 1 to 120 characters with no control characters"},
        {"name with U+0085",
         [](MatterProfile& p) {
             // The literal is split because a hex escape takes in every hex digit that follows:
             // "\x85b" would be read as one oversized escape and not as the byte 0x85 and the
             // letter b.
             p.name = "a\xC2\x85"
                      "b";
         },
         "the profile name must be 1 to 120 characters with no control characters"},
        {"name with DEL", [](MatterProfile& p) { p.name = "a\x7F"; },
         "the profile name must be 1 to 120 characters with no control characters"},
        {"name with U+00A0 and U+00A1", [](MatterProfile& p) { p.name = "a\xC2\xA0\xC2\xA1"; }, ""},
        {"uppercase salt", [](MatterProfile& p) { p.salt[0] = 'A'; },
         "the profile salt must be exactly 64 lowercase hex characters"},
        {"short salt", [](MatterProfile& p) { p.salt.pop_back(); },
         "the profile salt must be exactly 64 lowercase hex characters"},
        {"150 terms and 50 aliases", [](MatterProfile& p) { p.terms = terms_with_aliases(150, 50); }, ""},
        {"150 terms and 51 aliases", [](MatterProfile& p) { p.terms = terms_with_aliases(150, 51); },
         "the profile searches for 201 terms and aliases; the limit is 200"},
        {"201 exclusions",
         [](MatterProfile& p) {
             // The sample brings an exclusion of its own, so the list is emptied first; otherwise
             // the message would count more than the 201 added here.
             p.exclusions.clear();
             // Numbered texts keep the entries different, so the row cannot be refused for a
             // repeated exclusion instead.
             for (int i = 0; i < 201; ++i)
                 p.exclusions.push_back("exclusion " + std::to_string(i));
         },
         "the profile has 201 exclusions; the limit is 200"},
        {"empty term", [](MatterProfile& p) { p.terms[1].text = ""; }, "a term has no text"},
        {"empty alias", [](MatterProfile& p) { p.terms[0].aliases.push_back(""); }, "an alias has no text"},
        {"empty exclusion", [](MatterProfile& p) { p.exclusions.push_back(""); }, "an exclusion has no text"},
        {"term of 200 characters", [](MatterProfile& p) { p.terms[0].text = std::string(200, 't'); }, ""},
        {"term of 200 four-byte characters",
         [](MatterProfile& p) { p.terms[0].text = repeat("\xF0\x9F\x98\x80", 200); }, ""},
        {"term of 201 characters", [](MatterProfile& p) { p.terms[0].text = std::string(201, 't'); },
         "a term is longer than 200 characters"},
        {"term of 201 two-byte characters",
         [](MatterProfile& p) { p.terms[0].text = repeat("\xC3\xA9", 201); },
         "a term is longer than 200 characters"},
        {"length before control characters",
         [](MatterProfile& p) { p.terms[0].text = "\t" + std::string(200, 't'); },
         "a term is longer than 200 characters"},
        {"term with a line feed", [](MatterProfile& p) { p.terms[0].text = "a\nb"; },
         "a term contains a control character"},
        {"label of 64 characters", [](MatterProfile& p) { p.terms[0].label = std::string(64, 'l'); }, ""},
        {"label of 65 characters", [](MatterProfile& p) { p.terms[0].label = std::string(65, 'l'); },
         "a label is longer than 64 characters"},
        {"label with U+009F", [](MatterProfile& p) { p.terms[0].label = "x\xC2\x9F"; },
         "a label contains a control character"},
        {"alias of 201 characters",
         [](MatterProfile& p) { p.terms[0].aliases.push_back(std::string(201, 'a')); },
         "a alias is longer than 200 characters"},
        {"alias with U+0080", [](MatterProfile& p) { p.terms[0].aliases.push_back("\xC2\x80"); },
         "a alias contains a control character"},
        {"exclusion of 201 characters",
         [](MatterProfile& p) { p.exclusions.push_back(std::string(201, 'e')); },
         "a exclusion is longer than 200 characters"},
        {"exclusion with U+0085", [](MatterProfile& p) { p.exclusions.push_back("a\xC2\x85"); },
         "a exclusion contains a control character"},
        {"alias ACME of another term",
         [](MatterProfile& p) {
             // The clash runs from the text of one term to an alias of another. The message quotes
             // the later entry in its own spelling, "ACME", not the "Acme" that came first.
             p.terms = {profile_term("Acme"), profile_term("Other", {"ACME"})};
         },
         "\"ACME\" appears more than once among the terms and aliases (letter case is ignored)"},
        {"a term repeating an earlier alias",
         [](MatterProfile& p) {
             // The reverse direction: the alias "Beta" belongs to the first term and the second
             // term's text repeats it. Terms and aliases therefore share one set, walked term by
             // term, and again the later spelling is quoted.
             p.terms = {profile_term("x", {"Beta"}), profile_term("BETA")};
         },
         "\"BETA\" appears more than once among the terms and aliases (letter case is ignored)"},
        {"a term equal to an exclusion", [](MatterProfile& p) { p.exclusions = {"acme corp"}; }, ""},
        {"repeated exclusion",
         [](MatterProfile& p) {
             // Exclusions are compared among themselves, ignoring case. They do not share the set
             // of the terms, as the row above shows, where an exclusion equal to a term passes.
             p.exclusions = {"Press Release", "PRESS release"};
         },
         "the exclusion \"PRESS release\" appears more than once (letter case is ignored)"},
        {"regex \\b", [](MatterProfile& p) { p.terms[1].text = "\\b"; },
         "the regular expression \"\\b\" cannot be used: the pattern can match the empty string"},
        {"regex a*", [](MatterProfile& p) { p.terms[1].text = "a*"; },
         "the regular expression \"a*\" cannot be used: the pattern can match the empty string"},
        {"regex [", [](MatterProfile& p) { p.terms[1].text = "["; },
         "the regular expression \"[\" cannot be used: missing terminating ] for character class"},
        {"regex [ marked whole word",
         [](MatterProfile& p) {
             // The second term of the sample is a regular expression. This one is broken and also
             // marked whole word; the expected text is about whole word, so that rule has to be
             // applied before the pattern is compiled.
             p.terms[1].text = "[";
             p.terms[1].whole_word = true;
         },
         "the regular expression \"[\" is marked whole word; whole word does not apply to a regular "
         "expression "
         "(write \\b in the pattern instead)"},
        {"aliases of a regular-expression term are not patterns",
         [](MatterProfile& p) {
             // Both texts are refused as the text of this very term in the rows above. They pass
             // as its aliases, which shows that an alias is taken literally even when its term is
             // a regular expression.
             p.terms[1].aliases = {"[", "a*"};
         },
         ""},
        {"a plain term that is no pattern", [](MatterProfile& p) { p.terms[0].text = "a*["; }, ""},
        {"codes A.b-1_2 and empty",
         [](MatterProfile& p) {
             // Covers the characters a code may hold after its first one (letters of both cases,
             // digits, dot, hyphen and underscore) and shows that an empty code passes too. A
             // hyphen in first place is refused by a later row.
             p.terms[0].code = "A.b-1_2";
             p.terms[1].code = "";
         },
         ""},
        {"code of 64 bytes", [](MatterProfile& p) { p.terms[0].code = std::string(64, 'c'); }, ""},
        {"code beginning with a hyphen", [](MatterProfile& p) { p.terms[0].code = "-x"; },
         "the code \"-x\" is not a valid code id"},
        {"code of 65 bytes", [](MatterProfile& p) { p.terms[0].code = std::string(65, 'c'); },
         "the code \"" + std::string(65, 'c') + "\" is not a valid code id"},
        {"code with a non-ASCII letter", [](MatterProfile& p) { p.terms[0].code = "b\xC3\xA9"; },
         "the code \"b\xC3\xA9\" is not a valid code id"},
        {"default code with a space", [](MatterProfile& p) { p.defaults.code = "b 6"; },
         "the code \"b 6\" is not a valid code id"},
        {"unlabelled BlackBox", [](MatterProfile& p) { p.defaults.unlabelled = "BlackBox"; },
         "defaults.unlabelled must be \"blackbox\""},
        {"unlabelled empty", [](MatterProfile& p) { p.defaults.unlabelled = ""; },
         "defaults.unlabelled must be \"blackbox\""},
    };
    // The sample is built anew for each row, so a change made by one row cannot reach the next.
    for (const Case& c : cases) {
        MatterProfile p = sample_profile();
        c.change(p);
        // An EXPECT and not an ASSERT, so one failing row does not hide the results of the rows
        // after it.
        EXPECT_EQ(outcome(p), c.error) << c.what;
    }
}

// A pattern whose probe reaches the engine's resource limits is refused, never taken for a pattern that
// cannot match the empty string.
TEST(MatterProfileCheck, PatternThatExhaustsTheEngineIsRefused) {
    // 2^30 ways for the empty groups to fail before the "b" on every probe text.
    MatterProfile p = sample_profile();
    // The lookahead asks for a "b" at the very place where an "a" must follow, so this pattern can
    // match nothing at all. The engine cannot find that out within its limit, since each of the 30
    // groups doubles the ways to try, and the check has to pass on the engine's error instead of
    // reading it as "no empty match".
    p.terms[1].text = "(?=(?:|){30}b)a";
    EXPECT_EQ(outcome(p), "the regular expression \"(?=(?:|){30}b)a\" cannot be used: match limit exceeded");
}

// Runs check_codes_known, which adds the comparison with the device's codes to the checks of the
// table above. Codes are compared with letter case, unlike terms: "C1" is unknown where "c1"
// exists.
TEST(MatterProfileCheck, KnownCodes) {
    const std::vector<std::string> known = {"c1", "c2"};
    struct KnownCase {
        const char* term_code;
        const char* default_code;
        // The codes that exist on the device. An empty list still accepts a profile whose codes
        // are all empty, as the second row shows.
        std::vector<std::string> known;
        std::string error;
    };
    // The term's code and the default code are both looked up: in the row with "c1" and "c9" the
    // term passes and the default is refused. In the last row "-c" is malformed and also unknown,
    // and the answer is about its form.
    const KnownCase cases[] = {
        {"c1", "c2", known, ""},
        {"", "", {}, ""},
        {"c3", "", known, "the code \"c3\" does not exist on this device"},
        {"C1", "", known, "the code \"C1\" does not exist on this device"},
        {"c1", "c9", known, "the code \"c9\" does not exist on this device"},
        {"c1", "", {}, "the code \"c1\" does not exist on this device"},
        // The profile's own checks come first.
        {"-c", "", known, "the code \"-c\" is not a valid code id"},
    };
    for (const KnownCase& c : cases) {
        MatterProfile p = sample_profile();
        // The codes of both sample terms and of the defaults are overwritten, so a code that the
        // sample brings along cannot cause the refusal in place of the row's own.
        p.terms[0].code = c.term_code;
        p.terms[1].code = "";
        p.defaults.code = c.default_code;
        auto r = check_codes_known(p, c.known);
        EXPECT_EQ(r ? std::string() : r.error().text(), c.error) << c.term_code << " " << c.default_code;
    }
}

// The times have a check of their own, apart from check_matter_profile, and its error is a plain
// string and not an object with text().
TEST(MatterProfileCheck, ProfileTimes) {
    // Forms that RFC 3339 allows though they are easy to turn down: a leap day, lowercase t and z,
    // a fraction of 13 digits, a leap second with seconds at 60, and the offset -00:00.
    const char* valid[] = {"2024-02-29T12:00:00Z", "2024-02-29t12:00:00.123456789+01:00",
                           "2024-02-29T12:00:00.1234567891234z", "1990-12-31T23:59:60Z",
                           "2024-06-01T00:00:00-00:00"};
    // Each entry breaks one rule: 29 February in a common year, a space for the T, hour 24, a
    // month of one digit, a missing offset, a dot with no digits, no text at all, a fraction
    // without an offset, and a trailing space.
    const char* invalid[] = {"2023-02-29T00:00:00Z",
                             "2024-01-01 00:00:00Z",
                             "2024-01-01T24:00:00Z",
                             "2024-1-01T00:00:00Z",
                             "2024-01-01T00:00:00",
                             "2024-01-01T00:00:00.Z",
                             "",
                             "2024-01-01T00:00:00.1234567891",
                             "2024-01-01T00:00:00Z "};
    // Both fields get the same text, so a refusal of either one fails the case.
    for (const char* t : valid) {
        MatterProfile p = sample_profile();
        p.created_at = t;
        p.updated_at = t;
        EXPECT_TRUE(check_profile_times(p).has_value()) << t;
    }
    // The fields are broken one at a time, since the message names the field. The profile is reset
    // in between; a bad created_at left over from the first half could be the one reported in the
    // second.
    for (const char* t : invalid) {
        MatterProfile p = sample_profile();
        p.created_at = t;
        EXPECT_EQ(check_profile_times(p).error(), "the profile's created_at is not an RFC 3339 time") << t;
        p = sample_profile();
        p.updated_at = t;
        EXPECT_EQ(check_profile_times(p).error(), "the profile's updated_at is not an RFC 3339 time") << t;
    }
}

// Provides the folder dir_, which the test hands to run_profile_oracle for its exchange with
// Python.
class MatterProfileLowercase : public kivora_testing::ChildFolderTest {
protected:
    MatterProfileLowercase() : ChildFolderTest("kivora-profile-lower") {}
};

// The lowercase mapping agrees with Python's str.lower(), and two texts clash exactly when Python's
// lowercase forms are equal.
TEST_F(MatterProfileLowercase, AgreesWithPython) {
    const std::vector<std::string> texts = {
        "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",                                  // ΟΔΟΣ
        "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", // ΟΔΟΣ ΟΔΟΣ
        "\xCE\xA3",                                                          // Σ alone
        "\xCE\x91\xCE\xA3.",                                                 // ΑΣ.
        "STRASSE",
        "\xE1\xBA\x9E",    // capital sharp s
        "\xC4\xB0stanbul", // İstanbul
        "\xC7\x85",        // Dž titlecase
        "\xE2\x85\xAB",    // Roman numeral twelve
        "\xC3\x80\xC3\x89\xC3\x8E x",
    };
    // Pairs for the clash check. Python finds the first, the fourth and the last pair equal; the
    // second and third differ, so the loop at the end meets both outcomes.
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"}, // ΟΔΟΣ / οδος (final sigma)
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83"}, // ΟΔΟΣ / οδοσ
        {"STRASSE", "stra\xC3\x9F"
                    "e"},             // STRASSE / straße
        {"\xE1\xBA\x9E", "\xC3\x9F"}, // ẞ / ß
        {"ACME", "acme"},
    };
    // The order of the requests is the index used below: first the texts, then the two halves of
    // each pair. Pair k therefore sits at texts.size() + 2k and the place after it; with 10 texts,
    // pair 1 is at 12 and 13.
    std::vector<kivora_base::JsonValue> requests;
    for (const std::string& t : texts)
        requests.push_back(kivora_test::oracle_request("lower", "text", t));
    for (const auto& [a, b] : pairs)
        for (const std::string& t : {a, b})
            requests.push_back(kivora_test::oracle_request("lower", "text", t));
    auto answers = kivora_test::run_profile_oracle(dir_, requests);
    // Has to stop the test, because the lines below dereference the answers.
    ASSERT_TRUE(answers.has_value()) << "python3 must run the reference script";
    // An answer is itself a JSON string, so it is parsed before the comparison; i counts in the
    // order of the requests.
    auto lowered = [&](std::size_t i) { return kivora_base::parse_json((*answers)[i])->as_string(); };
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(profile_lowercase(texts[i]), lowered(i)) << texts[i];
    // Python agrees that a final capital sigma lowercases to the final sigma and that a sharp s is no
    // double s.
    EXPECT_EQ(lowered(texts.size()), lowered(texts.size() + 1));
    // The lowercase of the capital word ends in the final sigma, while the second text already
    // holds the ordinary one, which lowercasing leaves alone.
    EXPECT_NE(lowered(texts.size() + 2), lowered(texts.size() + 3));
    EXPECT_NE(lowered(texts.size() + 4), lowered(texts.size() + 5));
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        // Python decides what is expected, not a column in the table: equal lowercase forms must
        // be refused as a repeat, different ones must pass.
        const bool same = lowered(texts.size() + 2 * k) == lowered(texts.size() + 2 * k + 1);
        MatterProfile p = sample_profile();
        // The first text stands as a term and the second as an alias of another term, so the
        // refusal quotes the second.
        p.terms = {profile_term(pairs[k].first), profile_term("other", {pairs[k].second})};
        EXPECT_EQ(outcome(p),
                  same ? "\"" + pairs[k].second +
                             "\" appears more than once among the terms and aliases (letter case is "
                             "ignored)"
                       : "")
            << pairs[k].first << " " << pairs[k].second;
    }
}

} // namespace
