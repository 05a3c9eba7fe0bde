// The matter profile's JSON forms: the file form byte for byte, the compact form, the strict reader's
// refusals with their exact texts, and new ids and salts.

#include "base/uuid.hpp"
#include "kivora_lib/matter_profiles/profile_check.hpp"
#include "kivora_lib/matter_profiles/profile_record.hpp"
#include "matter_profile_fixtures.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

namespace {

using namespace kivora_lib::matter_profiles;
using kivora_test::sample_profile;

// One term without aliases, no exclusions, and a name with an accented letter, a Chinese character, a
// quotation mark and a tab.
MatterProfile small_profile() {
    // The schema and the defaults are not set here, so the "kivora.matter-profile/v1" and
    // "blackbox" that the expected texts below contain come from the initial values of
    // MatterProfile itself.
    MatterProfile p;
    p.id = kivora_test::kProfileId;
    p.name = "Caf\xC3\xA9 \xE4\xB8\xAD \"q\"\t";
    p.salt = kivora_test::kProfileSalt;
    Term t;
    t.text = "Zo\xC3\xAB";
    // One true flag between two false ones makes a mix-up of the three booleans show in the
    // written text. The label stays empty and must still be written, as "label": "".
    t.whole_word = true;
    t.code = "FOIA.b-6";
    p.terms.push_back(t);
    p.created_at = "2024-02-29T12:00:00Z";
    p.updated_at = "2024-02-29T12:00:00Z";
    return p;
}

// The expected text has no line feed after the closing brace; the store adds that when it writes a
// file. Accented and Chinese letters stand as raw UTF-8, while the quotation mark and the tab are
// escaped. Empty arrays stay on one line.
const std::string kSmallPretty =
    "{\n"
    "  \"schema\": \"kivora.matter-profile/v1\",\n"
    "  \"id\": \"3f2a9c1e-7b4d-4e8f-9a01-23456789abcd\",\n"
    "  \"name\": \"Caf\xC3\xA9 \xE4\xB8\xAD \\\"q\\\"\\t\",\n"
    "  \"salt\": \"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\",\n"
    "  \"terms\": [\n"
    "    {\n"
    "      \"text\": \"Zo\xC3\xAB\",\n"
    "      \"aliases\": [],\n"
    "      \"case_sensitive\": false,\n"
    "      \"whole_word\": true,\n"
    "      \"regex\": false,\n"
    "      \"label\": \"\",\n"
    "      \"code\": \"FOIA.b-6\"\n"
    "    }\n"
    "  ],\n"
    "  \"exclusions\": [],\n"
    "  \"defaults\": {\n"
    "    \"code\": \"\",\n"
    "    \"unlabelled\": \"blackbox\"\n"
    "  },\n"
    "  \"created_at\": \"2024-02-29T12:00:00Z\",\n"
    "  \"updated_at\": \"2024-02-29T12:00:00Z\"\n"
    "}";

TEST(MatterProfileRecord, FileFormIsByteExactAndReadsBack) {
    const MatterProfile p = small_profile();
    EXPECT_EQ(write_profile_pretty(p), kSmallPretty);
    // The reader gets the literal, not the writer's output, so a mistake shared by writer and
    // reader cannot cancel itself out here.
    auto back = read_matter_profile(kSmallPretty);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, p);

    // The larger profile adds what the small one lacks: aliases, a label, an exclusion, and a
    // regex whose backslashes must survive escaping and unescaping.
    const MatterProfile big = sample_profile();
    auto again = read_matter_profile(write_profile_pretty(big));
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(*again, big);
}

TEST(MatterProfileRecord, CompactFormAndTheSavedAnswer) {
    const MatterProfile p = small_profile();
    // Same members in the same order as the file form, with no white space outside strings. The
    // refusal columns in StrictReaderRefusals are positions in this text, so a change to
    // small_profile() moves them.
    const std::string compact =
        "{\"schema\":\"kivora.matter-profile/v1\",\"id\":\"3f2a9c1e-7b4d-4e8f-9a01-23456789abcd\","
        "\"name\":\"Caf\xC3\xA9 \xE4\xB8\xAD \\\"q\\\"\\t\","
        "\"salt\":\"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\","
        "\"terms\":[{\"text\":\"Zo\xC3\xAB\",\"aliases\":[],\"case_sensitive\":false,\"whole_word\":true,"
        "\"regex\":false,\"label\":\"\",\"code\":\"FOIA.b-6\"}],\"exclusions\":[],"
        "\"defaults\":{\"code\":\"\",\"unlabelled\":\"blackbox\"},\"created_at\":\"2024-02-29T12:00:00Z\","
        "\"updated_at\":\"2024-02-29T12:00:00Z\"}";
    EXPECT_EQ(write_profile_compact(p), compact);
    // The fingerprint is a filler of 64 letters that must come out exactly as given, after the
    // profile.
    EXPECT_EQ(write_profile_with_fingerprint({p, std::string(64, 'a')}),
              "{\"profile\":" + compact + ",\"fingerprint\":\"" + std::string(64, 'a') + "\"}");
    EXPECT_EQ(*read_matter_profile(compact), p);
}

TEST(MatterProfileRecord, ExportFileReadsBack) {
    ProfileFile file{sample_profile(), {{"b6", "Personal privacy"}, {"FOIA.b-5", "Deliberative"}}};
    const std::string text = write_profile_file_pretty(file);
    // The two checks pin the start and the end of the text: the nested profile is indented one
    // level deeper, the codes follow it in the order given, and no line feed ends the file.
    EXPECT_TRUE(text.starts_with("{\n  \"profile\": {\n    \"schema\": \"kivora.matter-profile/v1\",\n"));
    EXPECT_TRUE(
        text.ends_with("  \"codes\": [\n    {\n      \"id\": \"b6\",\n      \"label\": \"Personal privacy\"\n"
                       "    },\n    {\n      \"id\": \"FOIA.b-5\",\n      \"label\": \"Deliberative\"\n"
                       "    }\n  ]\n}"));
    auto back = read_profile_file_json(text);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, file);
    // The error points at the closing brace, where the reader learns that the member is absent.
    // The opening {"profile": takes 11 bytes, then comes the profile, and the brace is one more,
    // hence 12 plus the profile's size.
    EXPECT_EQ(read_profile_file_json("{\"profile\":" + write_profile_compact(file.profile) + "}").error(),
              "missing field `codes` at line 1 column " +
                  std::to_string(12 + write_profile_compact(file.profile).size()));
}

// Each input is the compact profile with one change; the reader answers the serde-style text with the
// position of the fault.
TEST(MatterProfileRecord, StrictReaderRefusals) {
    const std::string compact = write_profile_compact(small_profile());
    // Changes the first occurrence in a copy, leaving the compact text intact for the next case.
    // If the text to replace is absent, the expectation names it, and std::string::replace then
    // throws because the position is npos.
    auto replaced = [&](std::string_view from, std::string_view to) {
        std::string s = compact;
        const auto at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return s.replace(at, from.size(), to);
    };
    // Eight of the nine values in declared order, with updated_at left out. In brackets they make
    // 203 bytes, which is the column of the length error; the accepted array further down appends
    // the ninth value.
    const std::string values = "\"kivora.matter-profile/v1\",\"3f2a9c1e-7b4d-4e8f-9a01-23456789abcd\",\"n\","
                               "\"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\",[],[],"
                               "{\"code\":\"\",\"unlabelled\":\"blackbox\"},\"2024-02-29T12:00:00Z\"";
    struct Case {
        std::string input;
        std::string error;
    };
    // Columns count bytes from 1, so an accented letter counts as two. The compact text is 440
    // bytes long, which puts the x after the added space at column 442. Scalars of the wrong type
    // are reported at their last byte (null ends at 286), but a map in place of a sequence is
    // reported at 318, just before its brace at 319. A missing field is reported at the brace that
    // closes its object.
    const Case cases[] = {
        {replaced("\"label\":\"\"", "\"label\":null"),
         "invalid type: null, expected a string at line 1 column 286"},
        {replaced(",\"label\":\"\"", ""), "missing field `label` at line 1 column 292"},
        {replaced("\"updated_at\"", "\"extra\":\"\",\"updated_at\""),
         "unknown field `extra`, expected one of `schema`, `id`, `name`, `salt`, `terms`, `exclusions`, "
         "`defaults`, `created_at`, `updated_at` at line 1 column 411"},
        {replaced("\"id\":", "\"name\":\"x\",\"id\":"), "duplicate field `name` at line 1 column 98"},
        {replaced("\"whole_word\":true", "\"whole_word\":\"true\""),
         "invalid type: string \"true\", expected a boolean at line 1 column 261"},
        {replaced("\"exclusions\":[]", "\"exclusions\":[1]"),
         "invalid type: integer `1`, expected a string at line 1 column 320"},
        {replaced("\"exclusions\":[]", "\"exclusions\":{}"),
         "invalid type: map, expected a sequence at line 1 column 318"},
        {"[" + values + "]",
         "invalid length 8, expected struct MatterProfile with 9 elements at line 1 column 203"},
        {compact + " x", "trailing characters at line 1 column 442"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    for (const Case& c : cases) {
        auto r = read_matter_profile(c.input);
        ASSERT_FALSE(r.has_value()) << c.input;
        EXPECT_EQ(r.error(), c.error) << c.input;
    }
    // The declared-order array of the nine values reads as the object does; white space around the value
    // is allowed.
    auto array_form = read_matter_profile(" [" + values + ",\"2024-02-29T12:00:00Z\"]\n\t");
    ASSERT_TRUE(array_form.has_value()) << array_form.error();
    MatterProfile expected = small_profile();
    // The values list holds the name "n" and an empty terms array; the other members equal those
    // of small_profile().
    expected.name = "n";
    expected.terms.clear();
    EXPECT_EQ(*array_form, expected);
}

TEST(MatterProfileRecord, NewIdsAndSaltsHaveTheirForms) {
    // A set drops duplicates, so a size of 1000 at the end proves that no id and no salt came up
    // twice.
    std::set<std::string> ids, salts;
    for (int i = 0; i < 1000; ++i) {
        auto id = new_profile_id();
        ASSERT_TRUE(id.has_value()) << id.error();
        EXPECT_TRUE(kivora_base::is_lowercase_uuid_v4(*id)) << *id;
        ids.insert(*id);
        auto s = new_profile_salt();
        ASSERT_TRUE(s.has_value()) << s.error();
        EXPECT_TRUE(is_profile_salt(*s)) << *s;
        salts.insert(*s);
    }
    EXPECT_EQ(ids.size(), 1000u);
    EXPECT_EQ(salts.size(), 1000u);
}

} // namespace
