// The matter-profile commands through the dispatcher: list, get, save, delete, duplicate and effective
// fingerprints over a real profiles folder, then export and the previewed import with its clash kinds, its
// preview token (checked against an independent Python computation) and its refusals.

#include "matter_profile_fixtures.hpp"
#include "replaced_folder.hpp"
#include "store_test_support.hpp"
#include "test_support.hpp"

#include "base/json.hpp"
#include "base/json_writer.hpp"
#include "kivora_lib/dispatcher.hpp"
#include "kivora_lib/matter_profiles/fingerprint.hpp"
#include "kivora_lib/matter_profiles/profile_commands.hpp"
#include "kivora_lib/matter_profiles/profile_exchange.hpp"
#include "kivora_lib/matter_profiles/profile_store.hpp"
#include "kivora_lib/path_gates.hpp"
#include "testing/child_folder_fixture.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace kivora_lib;
using namespace kivora_lib::matter_profiles;
using kivora_base::JsonValue;
using kivora_test::kOtherProfileId;
using kivora_test::kProfileId;
using kivora_test::sample_profile;

// Builds a JSON array of strings, used for lists of code ids and for exclusions; texts({}) gives
// an empty array, not null.
JsonValue texts(std::initializer_list<const char*> values) {
    JsonValue list = JsonValue::array();
    for (const char* v : values)
        list.push_back(JsonValue(v));
    return list;
}

// Builds the list of codes with labels that the export and import commands take as `codes`; each
// pair is an id followed by its label.
JsonValue device_codes(std::initializer_list<std::pair<const char*, const char*>> codes) {
    JsonValue list = JsonValue::array();
    for (const auto& [id, label] : codes)
        list.push_back(code_json({id, label}));
    return list;
}

// Builds a command payload with its members in the order written. Leaving a member out is how a
// test sends a payload with a missing key.
JsonValue args(std::initializer_list<std::pair<const char*, JsonValue>> members) {
    JsonValue out = JsonValue::object();
    for (const auto& [key, value] : members)
        out.add_member(key, value);
    return out;
}

// Gives the one-line form, so that a test can compare a whole answer, member order included, with
// one literal.
std::string compact(const JsonValue& v) {
    return kivora_base::write_json_compact(v);
}

// The refusal, or "answered <json>".
std::string error_of(const std::expected<JsonValue, std::string>& r) {
    // An unexpected success carries its answer into the text, so a comparison with the expected
    // refusal fails and shows what was answered.
    return r ? "answered " + compact(*r) : r.error();
}

// Sends real commands through a dispatcher over an app whose data folder lies inside the test's
// own folder. Tests act through call and its wrappers, and use stored, file_of or direct file
// writes to set up or inspect the disk behind the commands' back.
class MatterProfileCommands : public kivora_testing::ChildFolderTest {
protected:
    // The dispatcher takes t.app and t.pool, so t has to be declared before commands in the member
    // list below; members are built in that order, whatever the initializer list says.
    MatterProfileCommands() : ChildFolderTest("kivora-profile-commands"), commands(t.app, t.pool) {
        // The tests later fetch the approved read and write paths from this app to record dialog
        // choices in them, so the states are registered before any test body runs.
        register_path_states(t.app);
        register_matter_profile_commands(commands);
    }
    // The base class goes first and the data folder is pointed to afterwards, before any command
    // of the test is sent.
    void SetUp() override {
        ChildFolderTest::SetUp();
        ::setenv("KIVORA_DATA_DIR", at("data").c_str(), 1);
    }

    // Has to agree with the place where the commands keep their profiles. Tests write files here
    // directly and expect the commands to find them.
    fs::path folder() const { return dir_ / "data" / "profiles"; }
    fs::path file_of(std::string_view id) const { return folder() / (std::string(id) + ".json"); }

    // The answer as JSON, or the error text (a test that expects one kind fails on the other).
    std::expected<JsonValue, std::string> call(const std::string& name, JsonValue payload) {
        // The handler answers through the box's resolver, and box.wait() below hands over the
        // result, so a test can treat a command as a plain function call.
        kivora_test::AnswerBox box;
        EXPECT_TRUE(
            commands.invoke_handler(Invocation{name, std::move(payload), "main", true, box.resolver()}))
            << name;
        auto r = box.wait();
        if (!r) return std::unexpected(r.error());
        // Expects the answer to hold a JsonValue; for any other kind of answer std::get throws and
        // the test fails.
        return std::get<JsonValue>(*r);
    }
    // For calls that must succeed. A refusal is recorded as a failure and a null value is
    // returned, so a caller that goes on to look for members has nothing to find.
    JsonValue ok(const std::string& name, JsonValue payload) {
        auto r = call(name, std::move(payload));
        // The streamed part is evaluated just when the expectation fails, which is what permits
        // r.error() here and the *r in refused below.
        EXPECT_TRUE(r.has_value()) << name << ": " << r.error();
        return r ? std::move(*r) : JsonValue();
    }
    // The counterpart of ok for calls that must be refused; it returns the error text, or an empty
    // string after recording the failure.
    std::string refused(const std::string& name, JsonValue payload) {
        auto r = call(name, std::move(payload));
        EXPECT_FALSE(r.has_value()) << name << " answered " << compact(*r);
        return r ? std::string() : r.error();
    }

    // Saves p through the command (known codes: every code it uses) and answers {profile, fingerprint}.
    JsonValue save(const MatterProfile& p, JsonValue known = texts({"b6", "FOI_S22", "PII"})) {
        // The default list holds the codes that the tests use in profiles they save; a test of the
        // known-code rule passes a shorter list or calls the command itself.
        return ok("matter_profile_save", args({{"profile", profile_json(p)}, {"knownCodeIds", known}}));
    }
    // Reads the answered profile back through the normal reader, so tests compare whole
    // MatterProfile values. The answer must hold a valid "profile", as the result is dereferenced
    // unchecked.
    MatterProfile saved_profile(const JsonValue& answer) {
        return *read_matter_profile(compact(*answer.find("profile")));
    }
    // Reads the file from disk without going through a command, which shows what was written and
    // not merely what was answered.
    MatterProfile stored(std::string_view id) { return *read_profile_file(folder(), id); }
    // A fresh profile saved under a new id with this name.
    MatterProfile create(const std::string& name) {
        // The empty id is what makes the save command create a profile and choose an id; with an
        // id filled in, it would try to update a stored one.
        MatterProfile p = sample_profile("");
        p.name = name;
        return saved_profile(save(p));
    }

    JsonValue list(JsonValue known = texts({})) {
        return ok("matter_profiles_list", args({{"knownCodeIds", known}}));
    }

    // An export path chosen in the save dialog.
    std::string chosen_save_path(const std::string& name) {
        // Approves the path for writing but creates no file, so a test can still check that a
        // refused export left nothing there.
        const std::string path = at(name);
        record_save_dialog_choice(*approved_write_paths(t.app), path);
        return path;
    }
    // A file written into the test folder and chosen in the open dialog.
    std::string chosen_import(const std::string& name, std::string_view bytes) {
        // The file is written first and its path then recorded as the user's choice; without that
        // record the import commands refuse to read it.
        const std::string path = put(name, bytes);
        record_open_dialog_choice(*approved_read_paths(t.app), path);
        return path;
    }
    // Exports a stored profile to a freshly approved path and returns that path as a JsonValue,
    // ready for a payload; as_string() gives the text.
    JsonValue exported(std::string_view id, JsonValue codes = device_codes({{"b6", "Section 6"}})) {
        const std::string path = chosen_save_path(std::string(id) + ".kivora-profile.json");
        EXPECT_TRUE(
            ok("matter_profile_export", args({{"id", JsonValue(id)}, {"path", path}, {"codes", codes}}))
                .is_null());
        return JsonValue(path);
    }
    // Returns the raw result and records no failure, because tests need refusals as well as
    // answers from it.
    std::expected<JsonValue, std::string> preview(const std::string& path,
                                                  JsonValue codes = device_codes({{"b6", "Section 6"}})) {
        return call("matter_profile_import_preview", args({{"path", path}, {"codes", codes}}));
    }
    // Takes the token of an earlier preview. The commit works out the state again and refuses if
    // the token no longer fits, so tests change something between the two calls to provoke that.
    std::expected<JsonValue, std::string> commit(const std::string& path, JsonValue choice,
                                                 const std::string& token,
                                                 JsonValue codes = device_codes({{"b6", "Section 6"}})) {
        return call("matter_profile_import_commit",
                    args({{"path", path}, {"codes", codes}, {"choice", choice}, {"previewToken", token}}));
    }
    // Needs the answer of a successful preview.
    static std::string token_of(const JsonValue& preview) {
        return preview.find("preview_token")->as_string();
    }

    // Members are destroyed in reverse order, so this guard outlives the app and the dispatcher
    // declared after it.
    kivora_test::EnvGuard env{"KIVORA_DATA_DIR"};
    kivora_test::TestApp t;
    Dispatcher commands;
};

// --- list, get, save, delete, duplicate, effective -------------------------------------------------------

TEST_F(MatterProfileCommands, SavingANewProfileTwiceMakesTwoProfiles) {
    // An empty id together with an empty salt and empty times is a profile as a client would send
    // it for the first time; the save has to fill in all four.
    MatterProfile p = sample_profile("");
    p.salt.clear();
    p.created_at.clear();
    p.updated_at.clear();
    const MatterProfile first = saved_profile(save(p));
    const JsonValue second_answer = save(p);
    const MatterProfile second = saved_profile(second_answer);
    // p itself is not changed by the first save, so the second call sends the same empty id and
    // must create another profile, not overwrite the first.
    EXPECT_NE(first.id, second.id);
    EXPECT_NE(first.salt, second.salt);
    EXPECT_TRUE(is_profile_salt(first.salt));
    EXPECT_EQ(first.created_at, first.updated_at);
    EXPECT_TRUE(is_rfc3339_date_time(first.created_at));
    EXPECT_EQ(stored(second.id), second);
    EXPECT_EQ(second_answer.find("fingerprint")->as_string(), *profile_fingerprint_hex(second));
    // The terms are the same in both, so the difference comes from the salt. The re-import test
    // below shows that a new id and a new name leave the fingerprint as it was.
    EXPECT_NE(*profile_fingerprint_hex(first), *profile_fingerprint_hex(second));
    EXPECT_EQ(list().find("profiles")->as_array().size(), 2u);
}

TEST_F(MatterProfileCommands, SavingAnExistingProfileKeepsItsSaltAndCreationTime) {
    // Written straight to disk, so the salt and the times on file are known without any help from
    // the save command.
    ASSERT_TRUE(write_profile_file(folder(), sample_profile(), true));
    const MatterProfile before = stored(kProfileId);
    MatterProfile edit = before;
    // The submitted salt is well formed and the times are valid, so they are not refused; the save
    // has to drop them in favour of the stored salt and creation time.
    edit.salt = std::string(64, 'f');
    edit.created_at = "2030-01-01T00:00:00Z";
    edit.updated_at = "2030-01-01T00:00:00Z";
    edit.name = "Renamed matter";
    const JsonValue answer = save(edit);
    const MatterProfile after = saved_profile(answer);
    EXPECT_EQ(after.salt, before.salt);
    EXPECT_EQ(after.created_at, before.created_at);
    // The new time is neither the stored one nor the one the client sent: the save sets it itself.
    EXPECT_NE(after.updated_at, before.updated_at);
    EXPECT_NE(after.updated_at, "2030-01-01T00:00:00Z");
    EXPECT_EQ(after.name, "Renamed matter");
    EXPECT_EQ(stored(kProfileId), after);
    // The name is not part of the fingerprint.
    EXPECT_EQ(answer.find("fingerprint")->as_string(), *profile_fingerprint_hex(before));
}

TEST_F(MatterProfileCommands, RefusalsNameTheirCause) {
    ASSERT_TRUE(write_profile_file(folder(), sample_profile(), true));
    // A well-formed id with no file behind it, set against an id of the wrong form just below.
    // Both fail as updates but for different reasons, and the answers must tell them apart.
    MatterProfile unknown_id = sample_profile(kOtherProfileId);
    MatterProfile bad_id = sample_profile("NOT-AN-ID");
    MatterProfile foreign_code = sample_profile();
    // The code is well formed but missing from the list ["b6"] sent with it, so the refusal comes
    // from the known-code rule.
    foreign_code.terms[0].code = "FOI_S22";
    JsonValue extra_member = profile_json(sample_profile());
    // The reader turns down members it does not know, and the answer lists the ones it expects.
    extra_member.add_member("notes", JsonValue("x"));
    JsonValue bad_term = JsonValue::array();
    // A term with a text and nothing else: the answer names `aliases` as the missing field.
    bad_term.push_back(args({{"text", JsonValue("x")}}));
    struct Case {
        const char* command;
        JsonValue payload;
        std::string answer;
    };
    // Covers both layers of refusal: payloads that do not fit the command, answered with "invalid
    // args" and the argument's name, and well-formed payloads that the profile rules or the disk
    // turn down.
    const Case cases[] = {
        {"matter_profile_save",
         args({{"profile", profile_json(unknown_id)}, {"knownCodeIds", texts({"b6"})}}),
         "cannot update: could not read the file: No such file or directory"},
        {"matter_profile_save", args({{"profile", profile_json(bad_id)}, {"knownCodeIds", texts({"b6"})}}),
         "cannot update: not a profile id"},
        {"matter_profile_save",
         args({{"profile", profile_json(foreign_code)}, {"knownCodeIds", texts({"b6"})}}),
         "the code \"FOI_S22\" does not exist on this device"},
        {"matter_profile_save", args({{"profile", extra_member}, {"knownCodeIds", texts({"b6"})}}),
         "invalid args `profile` for command `matter_profile_save`: unknown field `notes`, expected one of "
         "`schema`, `id`, `name`, `salt`, `terms`, `exclusions`, `defaults`, `created_at`, `updated_at`"},
        {"matter_profile_save", args({{"profile", profile_json(sample_profile())}}),
         "invalid args `knownCodeIds` for command `matter_profile_save`: command matter_profile_save missing "
         "required key knownCodeIds"},
        {"matter_profile_get", args({{"id", JsonValue(kOtherProfileId)}}),
         "could not read the file: No such file or directory"},
        {"matter_profile_duplicate", args({{"id", JsonValue(kOtherProfileId)}}),
         "could not read the file: No such file or directory"},
        {"matter_profile_delete", args({{"id", JsonValue("3F2A9C1E-7B4D-4E8F-9A01-23456789ABCD")}}),
         "not a profile id"},
        {"matter_profile_effective",
         args({{"id", JsonValue(kOtherProfileId)},
               {"effectiveTerms", JsonValue::array()},
               {"effectiveExclusions", texts({})}}),
         "could not read the file: No such file or directory"},
        {"matter_profile_effective",
         args({{"id", JsonValue(kProfileId)},
               {"effectiveTerms", bad_term},
               {"effectiveExclusions", texts({})}}),
         "invalid args `effectiveTerms` for command `matter_profile_effective`: missing field `aliases`"},
        {"matter_profile_effective",
         args({{"id", JsonValue(kProfileId)},
               {"effectiveTerms", JsonValue::array()},
               {"effectiveExclusions", texts({"same", "SAME"})}}),
         "the exclusion \"SAME\" appears more than once (letter case is ignored)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refused(c.command, c.payload), c.answer) << c.command << " " << compact(c.payload);
    // Nothing was written by any of them.
    EXPECT_EQ(stored(kProfileId), sample_profile());
    // The update of an unknown id must not have created the file on its way to the refusal.
    EXPECT_FALSE(fs::exists(file_of(kOtherProfileId)));
}

TEST_F(MatterProfileCommands, DeletingIsIdempotent) {
    ASSERT_TRUE(write_profile_file(folder(), sample_profile(), true));
    // The second round finds no file and must answer null just like the first.
    for (int round = 0; round < 2; ++round)
        EXPECT_TRUE(ok("matter_profile_delete", args({{"id", JsonValue(kProfileId)}})).is_null()) << round;
    EXPECT_FALSE(fs::exists(file_of(kProfileId)));
}

TEST_F(MatterProfileCommands, DuplicatesAreNamedAfterTheFreeCopyNumberAndSkipTheKnownCodeRule) {
    MatterProfile source = sample_profile();
    source.name = "Matter A";
    // This code is in no list that the command gets, since duplicating sends just the id. The copy
    // must go through all the same.
    source.terms[0].code = "NOT_ON_DEVICE";
    ASSERT_TRUE(write_profile_file(folder(), source, true));
    MatterProfile taken = sample_profile(kOtherProfileId);
    // Occupies the first copy name in another letter case. Names are compared ignoring case, so
    // "Matter A (2)" counts as taken and the copy becomes "Matter A (3)".
    taken.name = "matter a (2)";
    ASSERT_TRUE(write_profile_file(folder(), taken, true));

    const JsonValue answer = ok("matter_profile_duplicate", args({{"id", JsonValue(kProfileId)}}));
    const MatterProfile copy = saved_profile(answer);
    EXPECT_EQ(copy.name, "Matter A (3)");
    EXPECT_NE(copy.id, source.id);
    // A duplicate gets a salt of its own, unlike the copy that an import makes with keep_both,
    // which retains the imported salt.
    EXPECT_NE(copy.salt, source.salt);
    EXPECT_EQ(copy.terms, source.terms);
    EXPECT_EQ(copy.exclusions, source.exclusions);
    EXPECT_EQ(copy.created_at, copy.updated_at);
    EXPECT_EQ(stored(copy.id), copy);
    EXPECT_EQ(answer.find("fingerprint")->as_string(), *profile_fingerprint_hex(copy));

    // A name at the limit keeps its first 116 characters.
    source.name = std::string(120, 'n');
    // Writes over the file stored above, with false in the place where the first write passed
    // true.
    ASSERT_TRUE(write_profile_file(folder(), source, false));
    const MatterProfile long_copy =
        saved_profile(ok("matter_profile_duplicate", args({{"id", JsonValue(kProfileId)}})));
    // The limit for a name is 120 characters and " (2)" takes four, which leaves 116 of the
    // original. Adding the number without cutting would produce a name that the profile check
    // refuses.
    EXPECT_EQ(long_copy.name, std::string(116, 'n') + " (2)");
}

TEST_F(MatterProfileCommands, TheListSummarisesEachReadableProfileAndReportsTheOthers) {
    // Three terms and the default use four codes, PII twice, so the distinct count must be 3. The
    // default counts as a use just like a term does.
    MatterProfile coded = sample_profile();
    coded.name = "Coded";
    coded.terms[0].code = "PII";
    coded.terms[1].code = "FOI_S22";
    coded.terms.push_back(kivora_test::profile_term("Third"));
    coded.terms.back().code = "PII";
    coded.defaults.code = "B7";
    ASSERT_TRUE(write_profile_file(folder(), coded, true));
    MatterProfile plain = sample_profile(kOtherProfileId);
    plain.name = "plain";
    // Two aliases on a single term: term_count below must still be 1, as aliases are not counted.
    plain.terms = {kivora_test::profile_term("Only", {"one", "two"})};
    ASSERT_TRUE(write_profile_file(folder(), plain, true));
    // The file name has the form of a profile id but the content is broken. The list must report
    // it under errors and still answer the two readable profiles.
    std::ofstream(folder() / "0a0b0c0d-0000-4000-8000-000000000000.json") << "{not json";

    // "b7" does not stand for "B7", because codes are compared with letter case. B7 is therefore
    // missing along with FOI_S22, while PII is known.
    const JsonValue answer = list(texts({"PII", "b7"}));
    const auto& profiles = answer.find("profiles")->as_array();
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_EQ(compact(profiles[0]),
              "{\"id\":\"" + std::string(kProfileId) +
                  "\",\"name\":\"Coded\",\"term_count\":3,\"code_count\":3,\"updated_at\":\"" +
                  coded.updated_at + "\",\"fingerprint\":\"" + *profile_fingerprint_hex(coded) +
                  "\",\"missing_codes\":[\"B7\",\"FOI_S22\"],\"used_codes\":[\"B7\",\"FOI_S22\",\"PII\"]}");
    EXPECT_EQ(profiles[1].find("term_count")->as_number().unsigned_value(), 1u);
    EXPECT_EQ(profiles[1].find("code_count")->as_number().unsigned_value(), 0u);
    EXPECT_EQ(compact(*profiles[1].find("missing_codes")), "[]");
    EXPECT_EQ(compact(*profiles[1].find("used_codes")), "[]");
    const auto& errors = answer.find("errors")->as_array();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].find("file")->as_string(), "0a0b0c0d-0000-4000-8000-000000000000.json");
    // Just the start is compared; the rest of the reason is the detail of what went wrong while
    // reading.
    EXPECT_TRUE(errors[0].find("reason")->as_string().starts_with("not a valid profile: "))
        << compact(errors[0]);
}

TEST_F(MatterProfileCommands, EffectiveFingerprintsTellWhetherTheTermsWereEdited) {
    const MatterProfile p = sample_profile();
    ASSERT_TRUE(write_profile_file(folder(), p, true));
    // The terms and exclusions are sent exactly as stored, the state of a client that has edited
    // nothing.
    JsonValue terms = JsonValue::array();
    for (const Term& term : p.terms)
        terms.push_back(term_json(term));
    JsonValue exclusions = JsonValue::array();
    for (const std::string& e : p.exclusions)
        exclusions.push_back(JsonValue(e));
    const std::string fp = *profile_fingerprint_hex(p);

    const JsonValue same = ok("matter_profile_effective", args({{"id", JsonValue(kProfileId)},
                                                                {"effectiveTerms", terms},
                                                                {"effectiveExclusions", exclusions}}));
    // With unchanged lists the two fingerprints must be equal and edited must be false.
    EXPECT_EQ(compact(same),
              "{\"fingerprint\":\"" + fp + "\",\"effective_fingerprint\":\"" + fp + "\",\"edited\":false}");

    // Dropping the last term stands for an edit made on the client and not saved. The stored file
    // is left alone, so `fingerprint` has to stay the same.
    terms.as_array().pop_back();
    const JsonValue edited = ok("matter_profile_effective", args({{"id", JsonValue(kProfileId)},
                                                                  {"effectiveTerms", terms},
                                                                  {"effectiveExclusions", exclusions}}));
    // The expected value is computed from the stored profile with the same term removed: the
    // effective fingerprint has to use the stored salt with the lists from the payload.
    MatterProfile fewer = p;
    fewer.terms.pop_back();
    EXPECT_EQ(edited.find("fingerprint")->as_string(), fp);
    EXPECT_EQ(edited.find("effective_fingerprint")->as_string(), *profile_fingerprint_hex(fewer));
    EXPECT_TRUE(edited.find("edited")->as_bool());
}

// --- export and the previewed import -----------------------------------------------------------------------

TEST_F(MatterProfileCommands, ExportWritesTheProfileWithTheLabelsOfTheCodesItUses) {
    MatterProfile p = sample_profile();
    // The sample already uses b6 in a term. With PII as the default the export has two codes to
    // label, one from each place where a code can stand.
    p.defaults.code = "PII";
    ASSERT_TRUE(write_profile_file(folder(), p, true));
    // "unused" is on the device but not in the profile, so it must not appear in the exported
    // file.
    const JsonValue codes =
        device_codes({{"PII", "Personal information"}, {"unused", "x"}, {"b6", "Section 6"}});
    const std::string path = exported(kProfileId, codes).as_string();
    ProfileFile expected{p, {{"PII", "Personal information"}, {"b6", "Section 6"}}};
    // Compares the whole file byte for byte, including the line feed that the export adds after
    // the pretty-printed JSON.
    EXPECT_EQ(kivora_test::slurp(path), write_profile_file_pretty(expected) + "\n");

    // What was written may be read back, and exported again over itself.
    EXPECT_TRUE(check_read_allowed(*approved_read_paths(t.app), *approved_write_paths(t.app), path));
    EXPECT_TRUE(call("matter_profile_export",
                     args({{"id", JsonValue(kProfileId)}, {"path", path}, {"codes", codes}})));

    // This path is never recorded as a dialog choice, so the write must be refused however valid
    // the rest of the payload is.
    const std::string elsewhere = at("not-chosen.json");
    struct Case {
        std::string path;
        JsonValue codes;
        std::string answer;
    };
    // The second case has an approved path but lacks the code PII, which the profile's default
    // uses. An export whose label cannot be looked up is refused, not written with a gap.
    const Case cases[] = {
        {elsewhere, codes, "write refused: this path was not approved via an OS save dialog in this session"},
        {chosen_save_path("missing-code.json"), device_codes({{"b6", "Section 6"}}),
         "the code \"PII\" does not exist on this device"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refused("matter_profile_export",
                          args({{"id", JsonValue(kProfileId)}, {"path", c.path}, {"codes", c.codes}})),
                  c.answer);
    // Refused exports must leave no file behind, not even an empty or partial one.
    EXPECT_FALSE(fs::exists(elsewhere));
    EXPECT_FALSE(fs::exists(at("missing-code.json")));
}

// An export into a folder chosen in a folder dialog, whose folder is moved away and replaced by another
// folder, then by a link to one, before the export: it names the reason and nothing lands anywhere.
TEST_F(MatterProfileCommands, AnExportIntoAChosenFolderMovedAwayAndReplacedTakesNothing) {
    ASSERT_TRUE(write_profile_file(folder(), sample_profile(), true));
    fs::create_directory(dir_ / "out");
    fs::create_directory(dir_ / "elsewhere");
    // Both approvals are in place, the folder's and the path's, so a refusal below cannot come
    // from a missing choice.
    record_save_dir_choice(*approved_write_paths(t.app), at("out"));
    const std::string path = chosen_save_path("out/acme.kivora-profile.json");
    // The same payload serves the refused exports and the one that succeeds, so the state of the
    // folder is the sole difference between them.
    const JsonValue export_args =
        args({{"id", JsonValue(kProfileId)}, {"path", path}, {"codes", device_codes({{"b6", "Section 6"}})}});
    kivora_test::with_folder_replaced(dir_ / "out", dir_ / "elsewhere", [&] {
        EXPECT_EQ(refused("matter_profile_export", export_args),
                  "cannot resolve destination directory: " + std::string(folder_replaced_reason));
    });
    // With the original folder back in place the same export goes through, which shows that the
    // refusal was about the replacement and did not use up the approval.
    EXPECT_TRUE(ok("matter_profile_export", export_args).is_null());
    EXPECT_TRUE(fs::exists(path));
}

// In a folder chosen in a folder dialog an export takes a new name, or the name of a file this session
// wrote there; a file of the user's that stood there is never replaced.
TEST_F(MatterProfileCommands, AnExportIntoAChosenFolderNeverReplacesTheUsersFiles) {
    ASSERT_TRUE(write_profile_file(folder(), sample_profile(), true));
    fs::create_directory(dir_ / "out");
    record_save_dir_choice(*approved_write_paths(t.app), at("out"));
    const std::string users = "%PDF-1.4 the user's own file\n";
    // The file is put there by the test and not by a command, so for the session it is the user's
    // own.
    const std::string mine = at("out/mine.pdf");
    std::ofstream(mine) << users;
    const auto export_to = [&](const std::string& path) {
        return args(
            {{"id", JsonValue(kProfileId)}, {"path", path}, {"codes", device_codes({{"b6", "Section 6"}})}});
    };
    // The path is approved through its folder alone. That approval covers new names but does not
    // stretch to a file that was already there.
    EXPECT_EQ(
        refused("matter_profile_export", export_to(mine)),
        "refusing to publish: a file already exists at the destination and this output never replaces one");
    EXPECT_EQ(kivora_test::slurp(mine), users);
    const std::string fresh = at("out/acme.pdf");
    // The first call creates the file and the second finds it. The second may replace it just
    // because this session wrote it, the one difference from the user's file above.
    EXPECT_TRUE(ok("matter_profile_export", export_to(fresh)).is_null());
    EXPECT_TRUE(ok("matter_profile_export", export_to(fresh)).is_null()) << "written by this session";
}

TEST_F(MatterProfileCommands, ReimportingAnExportIsASameIdClash) {
    // The export comes from a profile that stays stored, so the file meets its own original by id
    // and by name when it is read back.
    const MatterProfile p = create("Acme v. Example");
    const std::string path = exported(p.id).as_string();
    auto seen = preview(path);
    ASSERT_TRUE(seen) << seen.error();
    const std::string fp = *profile_fingerprint_hex(p);
    // Both clash flags are true and the target is that one profile. The code b6 is on the device
    // with the same label, so it shows up neither as new nor as a conflict.
    EXPECT_EQ(compact(*seen),
              "{\"name\":\"Acme v. Example\",\"term_count\":2,\"alias_count\":2,\"exclusion_count\":1,"
              "\"regex_patterns\":[\"\\\\b\\\\d{3}-\\\\d{4}\\\\b\"],\"code_count\":1,\"new_codes\":[],"
              "\"label_conflicts\":[],\"name_clash\":true,\"id_clash\":true,\"replace_target\":{\"id\":\"" +
                  p.id + "\",\"name\":\"Acme v. Example\"},\"replace_ambiguous\":false,\"preview_token\":\"" +
                  token_of(*seen) + "\",\"fingerprint\":\"" + fp + "\"}");

    // Keep both: a copy under a new id and the first free copy name, with the same fingerprint.
    auto kept = commit(path, JsonValue("keep_both"), token_of(*seen));
    ASSERT_TRUE(kept) << kept.error();
    const MatterProfile copy = saved_profile(*kept->find("saved"));
    // The id is taken, so keep_both has to choose a new one, and the name moves to the first free
    // copy number.
    EXPECT_NE(copy.id, p.id);
    EXPECT_EQ(copy.name, "Acme v. Example (2)");
    // The salt and the creation time come over from the file. With equal salt, terms and
    // exclusions the fingerprint stays equal, which ties the copy to the same search profile.
    EXPECT_EQ(copy.salt, p.salt);
    EXPECT_EQ(copy.created_at, p.created_at);
    EXPECT_EQ(kept->find("saved")->find("fingerprint")->as_string(), fp);
    EXPECT_EQ(compact(*kept->find("codes_to_add")), "[]");
    EXPECT_TRUE(kept->find("cleanup_error")->is_null());
    EXPECT_EQ(stored(copy.id), copy);
    EXPECT_EQ(stored(p.id), p);

    // Replace: the stored file of that id is overwritten in place (the store did not change for it).
    auto again = preview(path);
    ASSERT_TRUE(again);
    // The copy saved in between is not what Replace would overwrite, so the token must not change
    // on its account.
    EXPECT_EQ(token_of(*again), token_of(*seen));
    auto replaced = commit(path, JsonValue("replace"), token_of(*again));
    ASSERT_TRUE(replaced) << replaced.error();
    const MatterProfile overwritten = saved_profile(*replaced->find("saved"));
    EXPECT_EQ(overwritten.id, p.id);
    EXPECT_EQ(overwritten.name, p.name);
    EXPECT_EQ(stored(p.id), overwritten);
    // The original and the kept copy: Replace wrote over an existing file and added none.
    EXPECT_EQ(list().find("profiles")->as_array().size(), 2u);
}

TEST_F(MatterProfileCommands, TheCommitIsRefusedWhenTheFileOrTheAffectedProfilesChanged) {
    const MatterProfile p = create("Acme v. Example");
    const std::string path = exported(p.id).as_string();
    const std::string original = kivora_test::slurp(path);
    const std::string changed(kImportChangedRefusal);

    // One more byte of white space in the file.
    std::string token = token_of(*preview(path));
    // The file still reads as the same profile, but its bytes differ from those previewed. The
    // token covers the bytes, so the commit must be refused.
    std::ofstream(path, std::ios::binary | std::ios::app) << " ";
    EXPECT_EQ(error_of(commit(path, JsonValue("keep_both"), token)), changed);

    // The profile Replace would overwrite was saved again.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << original;
    token = token_of(*preview(path));
    // Saving changes the stored target while the import file stays as previewed, so here the token
    // has to fail through the target's side.
    MatterProfile edit = stored(p.id);
    edit.exclusions.push_back("Another firm");
    save(edit);
    EXPECT_EQ(error_of(commit(path, JsonValue("replace"), token)), changed);

    // An unrelated profile does not matter.
    token = token_of(*preview(path));
    // The new profile matches neither the id nor the name of the import, so it is no part of what
    // was previewed.
    create("Unrelated matter");
    auto passed = commit(path, JsonValue("replace"), token);
    ASSERT_TRUE(passed) << passed.error();
    // The edit saved above is gone: Replace takes the content of the file and does not merge the
    // two.
    EXPECT_EQ(stored(p.id).exclusions, sample_profile().exclusions);
}

TEST_F(MatterProfileCommands, ASameNameClashReplacesTheMatchOrKeepsBothUnderACopyName) {
    MatterProfile incoming = sample_profile(kOtherProfileId);
    // The name differs from the local one in letter case alone, and the id is another one, so the
    // clash is by name and not by id.
    incoming.name = "ACME V. EXAMPLE";
    ProfileFile file{incoming, {{"b6", "Section 6"}}};
    const std::string path = chosen_import("incoming.json", write_profile_file_pretty(file));

    const MatterProfile local = create("acme v. example");
    auto seen = preview(path);
    ASSERT_TRUE(seen) << seen.error();
    EXPECT_TRUE(seen->find("name_clash")->as_bool());
    EXPECT_FALSE(seen->find("id_clash")->as_bool());
    EXPECT_EQ(compact(*seen->find("replace_target")),
              "{\"id\":\"" + local.id + "\",\"name\":\"acme v. example\"}");

    auto kept = commit(path, JsonValue("keep_both"), token_of(*seen));
    ASSERT_TRUE(kept) << kept.error();
    // The imported id is free, so it is kept and just the name changes. The test before this one
    // shows the other case, where the id is taken and has to change as well.
    EXPECT_EQ(saved_profile(*kept->find("saved")).id, kOtherProfileId);
    EXPECT_EQ(saved_profile(*kept->find("saved")).name, "ACME V. EXAMPLE (2)");
    EXPECT_TRUE(fs::exists(file_of(local.id)));
    // Removes the copy just imported. Left in place, it would hold the imported id and turn the
    // next preview into an id clash.
    ASSERT_TRUE(fs::remove(file_of(kOtherProfileId)));

    // The object form of the choice is read too.
    JsonValue replace = JsonValue::object();
    // Gives {"replace": null}, which must be read like the plain string "replace".
    replace.add_member("replace", JsonValue(nullptr));
    auto replaced = commit(path, replace, token_of(*preview(path)));
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(saved_profile(*replaced->find("saved")).name, "ACME V. EXAMPLE");
    EXPECT_TRUE(replaced->find("cleanup_error")->is_null());
    // A replacement by name stores the import under its own id, so the old file has a different
    // name on disk and has to be removed as a separate step. With an id clash the one file is
    // overwritten and there is nothing to remove.
    EXPECT_FALSE(fs::exists(file_of(local.id)));
    EXPECT_EQ(stored(kOtherProfileId).name, "ACME V. EXAMPLE");
}

TEST_F(MatterProfileCommands, AmbiguousAndUnreadableTargets) {
    MatterProfile incoming = sample_profile(kOtherProfileId);
    incoming.name = "Twice";
    const std::string path =
        chosen_import("incoming.json", write_profile_file_pretty({incoming, {{"b6", "Section 6"}}}));
    // One local match at first, so Replace has a definite target and the preview can hand out a
    // token for it.
    create("twice");
    auto seen = preview(path);
    ASSERT_TRUE(seen);
    const std::string one_match_token = token_of(*seen);
    // Names are unique neither by rule nor by letter case: the save accepts a second "twice", and
    // from here on Replace cannot tell which of the two is meant.
    create("TWICE");

    // A second profile of that name makes the earlier preview stale, and Replace impossible.
    EXPECT_EQ(error_of(commit(path, JsonValue("replace"), one_match_token)), kImportChangedRefusal);
    seen = preview(path);
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->find("replace_ambiguous")->as_bool());
    EXPECT_TRUE(seen->find("replace_target")->is_null());
    // The token is fresh this time, so the refusal must be about the ambiguity and not about a
    // stale preview.
    EXPECT_EQ(error_of(commit(path, JsonValue("replace"), token_of(*seen))), kAmbiguousReplaceRefusal);
    EXPECT_FALSE(fs::exists(file_of(kOtherProfileId)));

    // A file named after the imported id that is no readable profile: Replace would overwrite it.
    std::ofstream(file_of(kOtherProfileId)) << "garbage";
    // A name that no stored profile has leaves the id as the one thing that clashes.
    incoming.name = "Unique name";
    const std::string other =
        chosen_import("other.json", write_profile_file_pretty({incoming, {{"b6", "Section 6"}}}));
    seen = preview(other);
    ASSERT_TRUE(seen) << seen.error();
    EXPECT_TRUE(seen->find("id_clash")->as_bool());
    EXPECT_FALSE(seen->find("name_clash")->as_bool());
    // The name of the target cannot be read from a broken file, so a fixed text stands in for it
    // and the preview still answers.
    EXPECT_EQ(compact(*seen->find("replace_target")),
              "{\"id\":\"" + std::string(kOtherProfileId) + "\",\"name\":\"(unreadable file)\"}");
    // Keep both moves the import to a new id beside the unreadable file.
    auto kept = commit(other, JsonValue("keep_both"), token_of(*seen));
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_NE(saved_profile(*kept->find("saved")).id, kOtherProfileId);
    // With no clash by name the name is kept as it is, without a copy number; just the id changes.
    EXPECT_EQ(saved_profile(*kept->find("saved")).name, "Unique name");
    EXPECT_EQ(kivora_test::slurp(file_of(kOtherProfileId)), "garbage");
}

TEST_F(MatterProfileCommands, PreviewTokensEqualAnIndependentComputation) {
    const MatterProfile p = create("Acme v. Example");
    // The first of three situations: the target is found by id, there is no target, or the target
    // is found by name.
    const std::string same_id = exported(p.id).as_string();
    MatterProfile fresh = sample_profile(kOtherProfileId);
    fresh.name = "No clash at all";
    const std::string no_target =
        chosen_import("fresh.json", write_profile_file_pretty({fresh, {{"b6", "L"}}}));
    // Shares its id with the file before it, but neither of them is ever imported, so that id
    // stays free on the device.
    MatterProfile renamed = fresh;
    renamed.name = "ACME v. example";
    const std::string same_name =
        chosen_import("named.json", write_profile_file_pretty({renamed, {{"b6", "L"}}}));

    // A file to preview and the id of the profile that Replace would overwrite, empty if there is
    // none.
    struct Case {
        std::string path;
        std::string target;
    };
    const std::vector<Case> cases = {{same_id, p.id}, {no_target, ""}, {same_name, p.id}};
    std::vector<JsonValue> requests;
    std::vector<std::string> tokens;
    for (const Case& c : cases) {
        auto seen = preview(c.path);
        ASSERT_TRUE(seen) << seen.error();
        tokens.push_back(token_of(*seen));
        // The script gets paths and not contents, so it reads the same bytes from disk itself.
        // Without a target the path is a placeholder named after "x", a file this test does not
        // create.
        JsonValue r = args({{"op", JsonValue("preview_token")},
                            {"file", JsonValue(c.path)},
                            {"target_id", JsonValue(c.target)},
                            {"target_file", JsonValue(file_of(c.target.empty() ? "x" : c.target).string())}});
        requests.push_back(std::move(r));
    }
    auto answers = kivora_test::run_profile_oracle(dir_, requests);
    // The comparison below dereferences the answers, so the test has to stop here if there are
    // none.
    ASSERT_TRUE(answers.has_value()) << "python3 must run the reference script";
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(tokens[i], (*answers)[i]) << cases[i].path;
    // The form of the token: 64 lowercase hex characters.
    EXPECT_TRUE(std::regex_match(tokens[0], std::regex("[0-9a-f]{64}")));
}

TEST_F(MatterProfileCommands, CodesAreComparedWithTheDeviceAndNewOnesAreAnsweredForAdding) {
    MatterProfile incoming = sample_profile(kOtherProfileId);
    incoming.terms[1].code = "NEW_ONE";
    // One code for each situation: b6 has another label on the device, NEW_ONE is new and used,
    // extra is new and unused, PII is the same on both sides.
    const ProfileFile file{incoming,
                           {{"b6", "Their label"}, {"NEW_ONE", "New"}, {"extra", "Unused"}, {"PII", "Same"}}};
    const std::string path = chosen_import("incoming.json", write_profile_file_pretty(file));
    const JsonValue codes = device_codes({{"PII", "Same"}, {"b6", "Our label"}});
    auto seen = preview(path, codes);
    ASSERT_TRUE(seen) << seen.error();
    // Counts the codes the file lists, including the unused one.
    EXPECT_EQ(seen->find("code_count")->as_number().unsigned_value(), 4u);
    // Being used by a term plays no part in this: "extra" is offered for adding just like NEW_ONE.
    EXPECT_EQ(compact(*seen->find("new_codes")),
              "[{\"id\":\"NEW_ONE\",\"label\":\"New\"},{\"id\":\"extra\",\"label\":\"Unused\"}]");
    EXPECT_EQ(compact(*seen->find("label_conflicts")),
              "[{\"id\":\"b6\",\"local_label\":\"Our label\",\"imported_label\":\"Their label\"}]");
    EXPECT_FALSE(seen->find("name_clash")->as_bool());
    EXPECT_TRUE(seen->find("replace_target")->is_null());
    auto done = commit(path, JsonValue("keep_both"), token_of(*seen), codes);
    ASSERT_TRUE(done) << done.error();
    // The commit answers the same new codes for the client to add. b6 is not among them, so a
    // label conflict does not ask for the local label to be changed.
    EXPECT_EQ(compact(*done->find("codes_to_add")), compact(*seen->find("new_codes")));
    EXPECT_EQ(saved_profile(*done->find("saved")).id, kOtherProfileId);
}

TEST_F(MatterProfileCommands, FilesThatFailACheckAreRefusedWhole) {
    // Writes whatever it is given without checking it, which is how the files with broken codes,
    // salt or times below come about.
    const auto file_text = [](const MatterProfile& p, std::vector<ProfileCode> codes) {
        return write_profile_file_pretty({p, std::move(codes)});
    };
    const MatterProfile p = sample_profile(kOtherProfileId);
    const std::string valid = file_text(p, {{"b6", "Section 6"}});
    std::vector<ProfileCode> many;
    // The loop runs from 0 to 500 inclusive, so it adds 501 codes, and b6 makes 502. b6 is
    // included so that the profile's own code is listed and the number of codes is what fails.
    for (int i = 0; i <= 500; ++i)
        many.push_back({"C" + std::to_string(i), "x"});
    many.push_back({"b6", "Section 6"});
    // The profiles are broken in one field each, so the refusal can be tied to that field.
    MatterProfile stale = p;
    stale.updated_at = "yesterday";
    MatterProfile bad_salt = p;
    bad_salt.salt = "00";

    // Exactly 1 MiB (padded with white space after the value) is read; one byte more is not.
    std::string at_limit = valid;
    // Pads with spaces up to 1048576 bytes. White space after the value is allowed in JSON, so the
    // size is what separates this file from the next case, which has 1048577.
    at_limit.resize(kMaxProfileFileBytes, ' ');
    struct Case {
        std::string bytes;
        std::string answer; // "" = accepted
    };
    // The rows cover the size, the shape of the JSON, the list of codes, the profile's own rules
    // and its times. One label is split into two literals because "\x7f6" would be read as a
    // single hex escape.
    const Case cases[] = {
        {at_limit, ""},
        {at_limit + " ", "the file is 1048577 bytes; the limit is 1048576"},
        {"{\"profile\": 1}", "the file is not a valid matter profile: invalid type: integer `1`, expected "
                             "struct MatterProfile at line 1 column 13"},
        {file_text(p, many), "the file lists more than 500 codes"},
        {file_text(p, {{"b6", "Section 6"}, {"b6", "Again"}}), "the code \"b6\" appears twice in the file"},
        {file_text(p, {{"b6", "Section\x7f"
                              "6"}}),
         "the code \"b6\" is not a valid code id"},
        {file_text(p, {{"b6", std::string(201, 'l')}}), "the code \"b6\" is not a valid code id"},
        {file_text(p, {{"-b6", "x"}, {"b6", "x"}}), "the code \"-b6\" is not a valid code id"},
        {file_text(p, {}), "the code \"b6\" does not exist on this device"},
        {file_text(bad_salt, {{"b6", "x"}}), "the profile salt must be exactly 64 lowercase hex characters"},
        {file_text(stale, {{"b6", "x"}}), "the profile's updated_at is not an RFC 3339 time"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each row gets a file name and an approval of its own, so no row reads what another one
        // left behind.
        const std::string path = chosen_import("case" + std::to_string(n++) + ".json", c.bytes);
        auto seen = preview(path);
        // The accepted file is previewed but not committed, which is why the list at the end can
        // be expected to be empty.
        if (c.answer.empty()) {
            EXPECT_TRUE(seen) << seen.error();
            continue;
        }
        // The message shows just the first 80 bytes, as some of these files are about a megabyte
        // long.
        EXPECT_EQ(seen ? std::string("accepted") : seen.error(), c.answer) << c.bytes.substr(0, 80);
        // The commit repeats the checks itself. The token is made up, yet the answer is the file's
        // own refusal, so the file is checked before the token is compared.
        EXPECT_EQ(error_of(commit(path, JsonValue("keep_both"), std::string(64, '0'))), c.answer);
    }
    // No preview and no refused commit may have stored anything.
    EXPECT_TRUE(list().find("profiles")->as_array().empty());
}

TEST_F(MatterProfileCommands, ImportPathsAndChoicesAreCheckedBeforeAnythingIsRead) {
    // Written into the folder without being recorded as a dialog choice. Its content is not a
    // valid profile either, so a refusal about approval shows that the path was judged before the
    // content.
    const std::string unchosen = put("unchosen.json", "{}");
    const std::string chosen = chosen_import("chosen.json", "{}");
    fs::create_directory(dir_ / "folder.json");
    // The folder and the link are recorded as chosen, so they get past the approval and have to be
    // turned down for what they are.
    record_open_dialog_choice(*approved_read_paths(t.app), at("folder.json"));
    // The link points to a file that was not chosen itself. Following it would read that file on
    // the strength of the link's approval.
    fs::create_symlink(unchosen, dir_ / "link.json");
    record_open_dialog_choice(*approved_read_paths(t.app), at("link.json"));
    const std::string read_refused(read_not_approved_refusal);
    EXPECT_EQ(error_of(preview(unchosen)), read_refused);
    EXPECT_EQ(error_of(commit(unchosen, JsonValue("keep_both"), "t")), read_refused);
    EXPECT_EQ(error_of(preview(at("folder.json"))), "the file is not a regular file");
    EXPECT_EQ(error_of(preview(at("link.json"))), "the file is not a regular file");
    // The variant names are compared with letter case. The chosen file holds "{}", which is no
    // profile, but the answer is about the choice, so the arguments are read before the file.
    EXPECT_EQ(error_of(commit(chosen, JsonValue("Replace"), "t")),
              "invalid args `choice` for command `matter_profile_import_commit`: unknown variant `Replace`, "
              "expected `keep_both` or `replace`");
    // Both names are valid by themselves; the object is refused because it must hold exactly one
    // of them.
    JsonValue two = JsonValue::object();
    two.add_member("replace", JsonValue(nullptr));
    two.add_member("keep_both", JsonValue(nullptr));
    EXPECT_EQ(error_of(commit(chosen, two, "t")),
              "invalid args `choice` for command `matter_profile_import_commit`: expected `keep_both` or "
              "`replace`");
}

} // namespace
