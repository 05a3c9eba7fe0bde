// Matter profile fingerprints, compared with a Python computation written from the message format alone,
// what they cover and ignore, and the check a redaction run passes before it produces anything.

#include "kivora_lib/data_files.hpp"
#include "kivora_lib/matter_profiles/fingerprint.hpp"
#include "kivora_lib/matter_profiles/profile_store.hpp"
#include "matter_profile_fixtures.hpp"
#include "store_test_support.hpp"
#include "test_support.hpp"

#include "testing/child_folder_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace kivora_lib::matter_profiles;
using kivora_test::kProfileId;
using kivora_test::profile_term;
using kivora_test::sample_profile;

// The salt and defaults stay as in the sample, so the message still has its tag and its fixed
// parts. With no terms and no exclusions it is 64 bytes long, which two tests here build on.
MatterProfile empty_profile() {
    MatterProfile p = sample_profile();
    p.terms.clear();
    p.exclusions.clear();
    return p;
}

// Unwraps the result so tests can compare plain strings. On an error the text "" comes back and
// would count as different from a real fingerprint, so the expectation here is what makes such a
// test fail. The macro evaluates f.error() only on failure, which matters because error() must not
// be called on a result that holds a value.
std::string fingerprint(const MatterProfile& p) {
    auto f = profile_fingerprint_hex(p);
    EXPECT_TRUE(f.has_value()) << f.error();
    return f.value_or("");
}

class MatterProfileFingerprint : public kivora_testing::ChildFolderTest {
protected:
    MatterProfileFingerprint() : ChildFolderTest("kivora-profile-fp") {}
};

// Sends the same profiles as JSON to the Python reference and compares its answers with the C++
// results by position. The order of the push_back calls is therefore part of the test: 0 is the
// empty profile, 1 the sample, 2 the flag, 3 the label, 4 the code, 5 the reordered one and 6 the
// rich one. A new profile belongs at the end, or the indexes in the last checks must move too.
TEST_F(MatterProfileFingerprint, EqualsTheReferenceComputation) {
    std::vector<MatterProfile> profiles;
    profiles.push_back(empty_profile());
    profiles.push_back(sample_profile());
    MatterProfile flag = sample_profile();
    flag.terms[0].whole_word = true;
    profiles.push_back(flag);
    MatterProfile label = sample_profile();
    label.terms[0].label = "client";
    profiles.push_back(label);
    MatterProfile code = sample_profile();
    code.terms[0].code = "B6";
    profiles.push_back(code);
    MatterProfile reordered = sample_profile();
    std::reverse(reordered.terms.begin(), reordered.terms.end());
    std::reverse(reordered.terms[1].aliases.begin(), reordered.terms[1].aliases.end());
    profiles.push_back(reordered);
    MatterProfile rich = sample_profile();
    rich.terms.push_back(profile_term("b"));
    // Non-ASCII text makes byte and character counts differ: "Zo\xC3\xAB" is four bytes but three
    // characters. Both sides must take lengths from the same unit or their messages part here.
    rich.terms.push_back(profile_term("ab", {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "Zo\xC3\xAB", "zz"}));
    // A hex escape in a C++ literal runs on over every hex digit that follows. It ends properly
    // here because "t" is not one; a letter from a to f in its place would be swallowed.
    rich.exclusions = {"zeta", "Alpha", "\xC3\xA9t\xC3\xA9"};
    rich.defaults.code = "FOIA.b-6";
    profiles.push_back(rich);

    std::vector<kivora_base::JsonValue> requests;
    for (const MatterProfile& p : profiles)
        requests.push_back(kivora_test::oracle_request("fingerprint", "profile", profile_json(p)));
    // This request goes last, so its answer sits at index profiles.size(), just behind the
    // fingerprints. It asks for the length of the message instead of its digest.
    requests.push_back(
        kivora_test::oracle_request("message_length", "profile", profile_json(empty_profile())));

    auto answers = kivora_test::run_profile_oracle(dir_, requests);
    // The loop below dereferences answers, so this has to be a fatal assertion.
    ASSERT_TRUE(answers.has_value()) << "python3 must run the reference script";
    for (std::size_t i = 0; i < profiles.size(); ++i)
        EXPECT_EQ(fingerprint(profiles[i]), (*answers)[i]) << i;
    EXPECT_EQ((*answers)[profiles.size()], "64");
    EXPECT_EQ(fingerprint_message(empty_profile()).size(), 64u);
    // A flag, one letter's case in a label or code each change it; the order of terms does not.
    EXPECT_NE((*answers)[1], (*answers)[2]);
    EXPECT_NE((*answers)[1], (*answers)[3]);
    EXPECT_NE((*answers)[1], (*answers)[4]);
    // These last checks compare the reference's answers with one another. The loop above has
    // already tied each of them to the C++ result.
    EXPECT_EQ((*answers)[1], (*answers)[5]);
}

// Each case starts from a fresh sample, applies one change and asks whether the result still
// equals base. Name, id, times and schema text stay outside the fingerprint, as does the order of
// terms and aliases, while letter case counts everywhere it is tried.
TEST(MatterProfileFingerprintCover, WhatChangesItAndWhatDoesNot) {
    const std::string base = fingerprint(sample_profile());
    struct Case {
        const char* what;
        std::function<void(MatterProfile&)> change;
        // True when the fingerprint is expected to differ from base.
        bool changes;
    };
    const Case cases[] = {
        {"terms reordered", [](MatterProfile& p) { std::swap(p.terms[0], p.terms[1]); }, false},
        {"aliases reordered",
         [](MatterProfile& p) { std::swap(p.terms[0].aliases[0], p.terms[0].aliases[1]); }, false},
        {"renamed", [](MatterProfile& p) { p.name = "Something else"; }, false},
        {"other times",
         [](MatterProfile& p) {
             p.created_at = "2020-01-01T00:00:00Z";
             p.updated_at = "2021-01-01T00:00:00Z";
         },
         false},
        {"other id", [](MatterProfile& p) { p.id = kivora_test::kOtherProfileId; }, false},
        {"other schema text", [](MatterProfile& p) { p.schema = "x"; }, false},
        {"term case", [](MatterProfile& p) { p.terms[0].text = "acme Corp"; }, true},
        {"alias case", [](MatterProfile& p) { p.terms[0].aliases[0] = "Acme"; }, true},
        {"case_sensitive", [](MatterProfile& p) { p.terms[0].case_sensitive = true; }, true},
        {"whole_word", [](MatterProfile& p) { p.terms[0].whole_word = true; }, true},
        {"regex", [](MatterProfile& p) { p.terms[1].regex = false; }, true},
        {"label case", [](MatterProfile& p) { p.terms[0].label = "client"; }, true},
        {"code case", [](MatterProfile& p) { p.terms[0].code = "B6"; }, true},
        {"defaults.code", [](MatterProfile& p) { p.defaults.code = "b6"; }, true},
        {"defaults.unlabelled", [](MatterProfile& p) { p.defaults.unlabelled = "Blackbox"; }, true},
        {"exclusion case", [](MatterProfile& p) { p.exclusions[0] = "acme Corp press release"; }, true},
        {"a duplicate term kept", [](MatterProfile& p) { p.terms.push_back(p.terms[0]); }, true},
        {"an alias moved to another term",
         [](MatterProfile& p) {
             // The copy must come before the pop, since it reads the alias that the pop destroys.
             // The profile holds the same texts before and after, so the case shows that the
             // fingerprint covers which term an alias belongs to.
             p.terms[1].aliases.push_back(p.terms[0].aliases.back());
             p.terms[0].aliases.pop_back();
         },
         true},
        {"another salt", [](MatterProfile& p) { p.salt[63] = 'e'; }, true},
    };
    for (const Case& c : cases) {
        MatterProfile p = sample_profile();
        c.change(p);
        EXPECT_EQ(fingerprint(p) != base, c.changes) << c.what;
    }
    // The table has no case for the order of exclusions, so two orders of the same three texts are
    // compared with each other here.
    MatterProfile a = sample_profile();
    a.exclusions = {"one", "two", "three"};
    MatterProfile b = a;
    b.exclusions = {"three", "one", "two"};
    EXPECT_EQ(fingerprint(a), fingerprint(b));

    MatterProfile bad = sample_profile();
    // The length is right, so only the check of the characters can refuse this salt.
    bad.salt = std::string(64, 'G');
    EXPECT_EQ(profile_fingerprint_hex(bad).error(),
              "the profile salt must be exactly 64 lowercase hex characters");
}

// Term encodings begin with the text's length, so "b" sorts before "ab".
TEST(MatterProfileFingerprintCover, ShorterTextsSortFirst) {
    // Plain alphabetical order, like the order given here, would put "ab" first. Comparing
    // encodings puts "b" first, because its length byte 1 is below the 2 of "ab".
    MatterProfile p = empty_profile();
    p.terms = {profile_term("ab"), profile_term("b")};
    const std::string message = fingerprint_message(p);
    // A length is eight bytes, most significant first, so "b" takes 8 + 1 = 9 bytes and "ab" 8 + 2
    // = 10. The explicit count is needed because a string built from the bare literal would stop
    // at its first zero byte. An octal escape takes up to three digits, so text starting with 0 to
    // 7 could not follow \1 directly.
    const std::string b_encoding = std::string("\0\0\0\0\0\0\0\1b", 9);
    const std::string ab_encoding = std::string("\0\0\0\0\0\0\0\2ab", 10);
    EXPECT_EQ(message.substr(0, 24), std::string("kivora/matter-profile/1\0", 24));
    // The first term starts at 32: the 24 bytes of the tag, its closing zero included, and eight
    // more bytes.
    EXPECT_EQ(message.substr(32, 9), b_encoding);
    EXPECT_LT(message.find(b_encoding), message.find(ab_encoding));
}

TEST(MatterProfileFingerprintCover, ParseFingerprintHex) {
    // Four digits and sixty more make 64, which is 32 bytes, so index 31 is the last one.
    const std::string good = "00ff" + std::string(60, 'a');
    auto bytes = parse_fingerprint_hex(good);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ((*bytes)[0], 0x00);
    EXPECT_EQ((*bytes)[1], 0xff);
    EXPECT_EQ((*bytes)[31], 0xaa);
    // Uppercase digits are accepted here, unlike in a salt or in the fingerprints a run recorded.
    EXPECT_TRUE(parse_fingerprint_hex(std::string(64, 'A')).has_value());
    // An odd count or a foreign letter fails as hex. Text that decodes well but to the wrong size
    // gets the other error: 62 digits give 31 bytes, 66 give 33, and the empty text gives none.
    const std::pair<std::string, std::string> refused[] = {
        {std::string(63, 'a'), "matter profile fingerprint is not hex"},
        {std::string(63, 'a') + "g", "matter profile fingerprint is not hex"},
        {std::string(62, 'a'), "matter profile fingerprint is not 32 bytes"},
        {std::string(66, 'a'), "matter profile fingerprint is not 32 bytes"},
        {"", "matter profile fingerprint is not 32 bytes"},
    };
    for (const auto& [text, error] : refused)
        EXPECT_EQ(parse_fingerprint_hex(text).error(), error) << text;
}

// Each test starts with the sample profile stored under folder() and a request that matches it,
// then changes one or the other.
class MatterProfileRun : public kivora_testing::ChildFolderTest {
protected:
    MatterProfileRun() : ChildFolderTest("kivora-profile-run") {}
    // The base class is set up first because the profile is written below its dir_. A fatal
    // failure here makes the test body be skipped.
    void SetUp() override {
        ChildFolderTest::SetUp();
        ASSERT_TRUE(write_profile_file(folder(), sample_profile(), false).has_value());
    }
    fs::path folder() const { return dir_ / "profiles"; }
    // The values are positional, so they follow the order of the struct's members: the 3 is
    // exclusions_applied and the nullopt is expect, meaning no recorded fingerprints to compare
    // with.
    MatterProfileRunRequest request() const {
        const MatterProfile p = sample_profile();
        return {p.id, p.terms, p.exclusions, 3, std::nullopt};
    }
    // Turns the outcome into text: "" means the run was accepted, otherwise it is the exact
    // refusal.
    std::string refusal(const MatterProfileRunRequest& r) const {
        auto facts = verify_matter_profile_run_in(folder(), r);
        return facts ? std::string() : facts.error();
    }
};

TEST_F(MatterProfileRun, TheStoredTermsInAnyOrderAreNotEdited) {
    MatterProfileRunRequest r = request();
    std::reverse(r.terms.begin(), r.terms.end());
    std::reverse(r.terms[1].aliases.begin(), r.terms[1].aliases.end());
    auto effective = effective_profile_fingerprints(folder(), r.id, r.terms, r.exclusions);
    ASSERT_TRUE(effective.has_value()) << effective.error();
    EXPECT_FALSE(effective->edited);
    EXPECT_EQ(effective->fingerprint, fingerprint(sample_profile()));
    EXPECT_EQ(effective->effective_fingerprint, effective->fingerprint);

    auto facts = verify_matter_profile_run_in(folder(), r);
    ASSERT_TRUE(facts.has_value()) << facts.error();
    // The run facts hold the fingerprint as bytes and the effective result holds it as hex, so the
    // hex is parsed before comparing.
    EXPECT_EQ(facts->fingerprint, *parse_fingerprint_hex(effective->fingerprint));
    EXPECT_EQ(facts->effective_fingerprint, facts->fingerprint);
    EXPECT_EQ(facts->exclusions_applied, 3u);

    // Edited terms: the effective fingerprint is that of the stored profile with these terms.
    r.terms.pop_back();
    // The request now lacks a term that the stored file still has, which is what sets edited.
    effective = effective_profile_fingerprints(folder(), r.id, r.terms, r.exclusions);
    ASSERT_TRUE(effective.has_value()) << effective.error();
    EXPECT_TRUE(effective->edited);
    MatterProfile edited = sample_profile();
    edited.terms = r.terms;
    EXPECT_EQ(effective->effective_fingerprint, fingerprint(edited));
}

// In the table an empty error means the request must pass. The limit on excluded occurrences is
// inclusive: 1,000,000 is accepted and 1,000,001 refused.
TEST_F(MatterProfileRun, Refusals) {
    const MatterProfile stored = sample_profile();
    const std::string fp = fingerprint(stored);
    // Both values are the same because the request's terms are the stored ones, unedited.
    const ExpectedFingerprints recorded{fp, fp};
    struct Case {
        const char* what;
        std::function<void(MatterProfileRunRequest&)> change;
        std::string error;
    };
    const Case cases[] = {
        {"no expectation", [](MatterProfileRunRequest&) {}, ""},
        {"the recorded fingerprints", [&](MatterProfileRunRequest& r) { r.expect = recorded; }, ""},
        {"1,000,000 excluded occurrences", [](MatterProfileRunRequest& r) { r.exclusions_applied = 1000000; },
         ""},
        {"1,000,001 excluded occurrences", [](MatterProfileRunRequest& r) { r.exclusions_applied = 1000001; },
         "matter profile: too many excluded occurrences to record"},
        {"another stored fingerprint recorded",
         [&](MatterProfileRunRequest& r) {
             // Only the stored fingerprint is wrong here; the effective one matches, so the
             // message must blame the profile and not the terms.
             r.expect = ExpectedFingerprints{std::string(64, '0'), fp};
         },
         "the matter profile changed after this run started (its stored fingerprint is not the one the run "
         "recorded); nothing was produced"},
        {"other terms than recorded",
         [&](MatterProfileRunRequest& r) {
             // The reverse case: the stored file still matches, and the label edit moves only the
             // effective fingerprint.
             r.expect = recorded;
             r.terms[0].label = "client";
         },
         "the terms sent for this file are not the ones the run recorded (the effective fingerprint "
         "differs); "
         "nothing was produced"},
        {"an uppercase recorded fingerprint",
         [&](MatterProfileRunRequest& r) {
             // Recorded fingerprints are compared as text, so the same bytes written in uppercase
             // count as a different value.
             std::string upper = fp;
             std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
             r.expect = ExpectedFingerprints{upper, fp};
         },
         "the matter profile changed after this run started (its stored fingerprint is not the one the run "
         "recorded); nothing was produced"},
        {"a duplicate alias", [](MatterProfileRunRequest& r) { r.terms[1].aliases = {"acme"}; },
         "\"acme\" appears more than once among the terms and aliases (letter case is ignored)"},
        {"an unknown code is not checked here",
         [](MatterProfileRunRequest& r) { r.terms[0].code = "nowhere"; }, ""},
        {"a bad id", [](MatterProfileRunRequest& r) { r.id = "x"; }, "not a profile id"},
        {"a profile never stored", [](MatterProfileRunRequest& r) { r.id = kivora_test::kOtherProfileId; },
         "could not read the file: No such file or directory"},
    };
    for (const Case& c : cases) {
        MatterProfileRunRequest r = request();
        c.change(r);
        EXPECT_EQ(refusal(r), c.error) << c.what;
    }
}

// A folder run records the fingerprints at its start; a profile saved or deleted afterwards stops the
// next file.
TEST_F(MatterProfileRun, AProfileChangedOrDeletedAfterTheStart) {
    MatterProfileRunRequest r = request();
    auto started = effective_profile_fingerprints(folder(), r.id, r.terms, r.exclusions);
    ASSERT_TRUE(started.has_value());
    r.expect = ExpectedFingerprints{started->fingerprint, started->effective_fingerprint};
    EXPECT_EQ(refusal(r), "");

    MatterProfile changed = sample_profile();
    changed.exclusions.push_back("Acme Corp annual report");
    // Replaces the file that SetUp wrote. The request still carries the old exclusions, yet the
    // stored fingerprint is compared first and the run stops.
    ASSERT_TRUE(write_profile_file(folder(), changed, false).has_value());
    EXPECT_EQ(refusal(r),
              "the matter profile changed after this run started (its stored fingerprint is not the "
              "one the run recorded); nothing was produced");

    ASSERT_TRUE(delete_profile_file(folder(), kProfileId).has_value());
    // With the file gone there is nothing to fingerprint, so the read error is reported in place
    // of the changed-profile message.
    EXPECT_EQ(refusal(r), "could not read the file: No such file or directory");
}

TEST_F(MatterProfileRun, TheDataFolderHoldsTheProfiles) {
    kivora_test::EnvGuard env({"KIVORA_DATA_DIR"});
    ::setenv("KIVORA_DATA_DIR", dir_.c_str(), 1);
    const kivora_lib::AppContext context = kivora_lib::build_app_context(kivora_test::test_assets()).value();
    // Ties the fixture's folder() to the real lookup: with the variable set to dir_, profiles live
    // in its "profiles" subfolder.
    EXPECT_EQ(profiles_folder(context).value(), folder());
    auto facts = verify_matter_profile_run(context, request());
    ASSERT_TRUE(facts.has_value()) << facts.error();
    ::setenv("KIVORA_DATA_DIR", (dir_ / "empty").c_str(), 1);
    // The context is the one built earlier, and only the variable has changed since. The failure
    // shows that the folder is looked up at each call and not fixed when the context is built.
    EXPECT_EQ(verify_matter_profile_run(context, request()).error(),
              "could not read the file: No such file or directory");
}

TEST(MatterProfileRunRequestReader, StrictMembers) {
    const std::string fp(64, 'a');
    // The closing brace is left off so that each case can append its own members.
    const std::string head = std::string("{\"id\":\"") + kProfileId +
                             "\",\"terms\":[],\"exclusions\":[\"x\"],"
                             "\"exclusions_applied\":7";
    // Parse and decode errors both come back as text, so the cases can compare whole messages,
    // position included.
    auto read = [](const std::string& text) -> std::expected<MatterProfileRunRequest, std::string> {
        auto v = kivora_base::parse_json(text);
        if (!v) return std::unexpected(v.error().text);
        auto r = kivora_base::decode_json<MatterProfileRunRequest>(*v);
        if (!r) return std::unexpected(r.error().text);
        return *r;
    };
    auto absent = read(head + "}");
    ASSERT_TRUE(absent.has_value()) << absent.error();
    EXPECT_FALSE(absent->expect.has_value());
    EXPECT_EQ(absent->exclusions_applied, 7u);
    // An explicit null is read just like an absent member.
    auto null_expect = read(head + ",\"expect\":null}");
    ASSERT_TRUE(null_expect.has_value()) << null_expect.error();
    EXPECT_FALSE(null_expect->expect.has_value());
    auto given =
        read(head + ",\"expect\":{\"fingerprint\":\"" + fp + "\",\"effective_fingerprint\":\"" + fp + "\"}}");
    ASSERT_TRUE(given.has_value()) << given.error();
    ASSERT_TRUE(given->expect.has_value());
    EXPECT_EQ(given->expect->effective_fingerprint, fp);

    // The columns count characters of the input, so they move with any edit to head. With a
    // 36-character id head is 97 long; this inner object closes at 189, and the quote ending
    // "extra" below is at 97 + 8 = 105.
    EXPECT_EQ(read(head + ",\"expect\":{\"fingerprint\":\"" + fp + "\"}}").error(),
              "missing field `effective_fingerprint` at line 1 column 189");
    EXPECT_EQ(read(head + ",\"extra\":1}").error(), "unknown field `extra`, expected one of `id`, `terms`, "
                                                    "`exclusions`, `exclusions_applied`, `expect` at "
                                                    "line 1 column 105");
    EXPECT_EQ(read(std::string("{\"id\":\"") + kProfileId +
                   "\",\"terms\":[],\"exclusions\":[],\"exclusions_applied\":-1}")
                  .error(),
              "invalid value: integer `-1`, expected u64 at line 1 column 95");
    // A whole number written with a decimal point is still refused, so the count must be sent as
    // an integer.
    EXPECT_EQ(read(std::string("{\"id\":\"") + kProfileId +
                   "\",\"terms\":[],\"exclusions\":[],\"exclusions_applied\":1.0}")
                  .error(),
              "invalid type: floating point `1.0`, expected u64 at line 1 column 96");
}

} // namespace
