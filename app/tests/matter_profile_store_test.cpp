// The profile store on disk: reading with every check, the listing that reports each file it cannot use
// (links, FIFOs, folders, oversized files, foreign names) without failing or blocking, writing through the
// publisher into an owner-only folder, deleting, names for duplicates and the store lock.

#include "kivora_lib/matter_profiles/profile_check.hpp"
#include "kivora_lib/matter_profiles/profile_store.hpp"
#include "matter_profile_fixtures.hpp"
#include "store_test_support.hpp"

#include "testing/child_folder_fixture.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace kivora_lib::matter_profiles;
using kivora_test::kOtherProfileId;
using kivora_test::kProfileId;
using kivora_test::sample_profile;

// Gives the tests a profiles folder two levels below the test's own folder. Nothing here creates
// it in advance, so a test starts without it unless it calls write_raw or makes the folder itself.
class MatterProfileStore : public kivora_testing::ChildFolderTest {
protected:
    MatterProfileStore() : ChildFolderTest("kivora-profile-store") {}
    fs::path folder() const { return dir_ / "data" / "profiles"; }
    // Plants a file without going through write_profile_file, so its contents and name can be ones
    // the store would refuse. The temporary stream is closed at the end of the statement, which
    // puts the bytes in the file before the next read.
    void write_raw(const std::string& name, std::string_view contents) const {
        fs::create_directories(folder());
        std::ofstream(folder() / name, std::ios::binary) << contents;
    }
    // The bytes the store is expected to write: the pretty form plus one line feed.
    static std::string file_form(const MatterProfile& p) { return write_profile_pretty(p) + "\n"; }
};

TEST_F(MatterProfileStore, NoFolderListsNothingAndTheFirstWriteCreatesItOwnerOnly) {
    // A missing folder counts as an empty store, not as an error.
    const ProfileListing empty = list_profiles(folder());
    EXPECT_TRUE(empty.profiles.empty());
    EXPECT_TRUE(empty.errors.empty());

    const MatterProfile p = sample_profile();
    // The last argument true means that an existing file must not be replaced; with nothing there
    // yet, the write goes through.
    ASSERT_TRUE(write_profile_file(folder(), p, true).has_value());
    EXPECT_EQ(kivora_test::mode_of(folder()), 0700u);
    EXPECT_EQ(kivora_test::mode_of(folder() / (std::string(kProfileId) + ".json")), 0600u);
    EXPECT_EQ(kivora_test::slurp(folder() / (std::string(kProfileId) + ".json")), file_form(p));
    auto back = read_profile_file(folder(), kProfileId);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, p);
    // Only this profile is in the folder: the publisher left no staging file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
}

TEST_F(MatterProfileStore, ReplacingAndNeverReplacing) {
    MatterProfile p = sample_profile();
    ASSERT_TRUE(write_profile_file(folder(), p, false).has_value());
    p.name = "Renamed";
    // The same id gives the same file name, so the renamed profile meets the first file. With true
    // the write is refused and the old name must still be read back; with false the same profile
    // replaces it.
    EXPECT_EQ(
        write_profile_file(folder(), p, true).error(),
        "refusing to publish: a file already exists at the destination and this output never replaces one");
    EXPECT_EQ(read_profile_file(folder(), kProfileId)->name, "Acme v. Example");
    ASSERT_TRUE(write_profile_file(folder(), p, false).has_value());
    EXPECT_EQ(read_profile_file(folder(), kProfileId)->name, "Renamed");
}

TEST_F(MatterProfileStore, WritesAreRefusedWithoutTouchingTheDisk) {
    MatterProfile p = sample_profile();
    p.id = "NOT-AN-ID";
    EXPECT_EQ(write_profile_file(folder(), p, false).error(), "not a profile id");
    // The id is judged before the folder is created, so a bad one leaves no empty folder behind.
    EXPECT_FALSE(fs::exists(folder()));

    // The whole file, line feed included, may not pass 1 MiB.
    p = sample_profile();
    // Everything except the name's own bytes. The letter n needs no JSON escape, so each one adds
    // exactly one byte and the file comes to kMaxProfileFileBytes + 1 = 1048577 bytes.
    const std::size_t overhead = file_form(p).size() - p.name.size();
    p.name = std::string(kMaxProfileFileBytes - overhead + 1, 'n');
    EXPECT_EQ(write_profile_file(folder(), p, false).error(),
              "the file is 1048577 bytes; the limit is 1048576");
    EXPECT_FALSE(fs::exists(folder() / (std::string(kProfileId) + ".json")));
    // One letter less makes the file exactly 1048576 bytes, which is accepted: the limit itself is
    // allowed.
    p.name.pop_back();
    EXPECT_TRUE(write_profile_file(folder(), p, false).has_value());
    EXPECT_EQ(fs::file_size(folder() / (std::string(kProfileId) + ".json")), kMaxProfileFileBytes);
}

// The profiles folder is owner-only: an existing one loses other users' access, and a link in its place is
// refused.
TEST_F(MatterProfileStore, TheFolderIsMadeOwnerOnlyAndNeverALink) {
    // The explicit chmod gives the folder mode 0755 whatever the umask is, so the 0700 found
    // afterwards must come from the write.
    fs::create_directories(folder());
    ::chmod(folder().c_str(), 0755);
    ASSERT_TRUE(write_profile_file(folder(), sample_profile(), false).has_value());
    EXPECT_EQ(kivora_test::mode_of(folder()), 0700u);

    const fs::path elsewhere = dir_ / "elsewhere";
    fs::create_directories(elsewhere);
    const fs::path linked = dir_ / "linked-profiles";
    fs::create_directory_symlink(elsewhere, linked);
    // The link leads to a real, empty folder, so following it would succeed. The write must fail
    // at the folder step, and the target must stay empty.
    auto refused = write_profile_file(linked, sample_profile(), false);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("could not create the profiles folder: ")) << refused.error();
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(MatterProfileStore, ReadRefusals) {
    // The same id in capitals is refused for its form, before any file is looked for; otherwise
    // the answer would be the missing-file text of the next check. The folder does not exist yet
    // either, so that next check covers a missing folder as well as a missing file.
    EXPECT_EQ(read_profile_file(folder(), "3F2A9C1E-7B4D-4E8F-9A01-23456789ABCD").error(),
              "not a profile id");
    EXPECT_EQ(read_profile_file(folder(), kProfileId).error(),
              "could not read the file: No such file or directory");

    MatterProfile p = sample_profile();
    struct Case {
        const char* what;
        std::string contents;
        std::string error;
    };
    MatterProfile bad_schema = p;
    bad_schema.schema = "x";
    MatterProfile bad_time = p;
    bad_time.updated_at = "yesterday";
    std::string compact = write_profile_compact(p);
    // An empty error means that the file must read, as the compact form does although the store
    // writes the pretty one. Faults found by the JSON reader get the prefix "not a valid profile:
    // ", while failures of the later checks are reported in their own words. The last case is a
    // valid profile whose id differs from the file name.
    const Case cases[] = {
        {"compact form", compact, ""},
        {"not JSON", "{", "not a valid profile: EOF while parsing an object at line 1 column 1"},
        {"missing member", "{\"schema\":\"kivora.matter-profile/v1\"}",
         "not a valid profile: missing field `id` at line 1 column 37"},
        {"failing check", file_form(bad_schema), "the profile's schema is not \"kivora.matter-profile/v1\""},
        {"failing time", file_form(bad_time), "the profile's updated_at is not an RFC 3339 time"},
        {"another id inside", file_form(sample_profile(kOtherProfileId)),
         "the file name does not match the profile id inside it"},
    };
    for (const Case& c : cases) {
        // Every case reuses the same path; opening the stream truncates the file, so nothing of
        // the previous case remains.
        write_raw(std::string(kProfileId) + ".json", c.contents);
        auto r = read_profile_file(folder(), kProfileId);
        EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.what;
    }
}

// Every kind of unusable entry is reported at once, each with its text, beside the profiles that read;
// nothing blocks on the FIFO.
TEST_F(MatterProfileStore, ListingReportsEveryBadFileAndKeepsTheRest) {
    // All six are well-formed version 4 ids, covering the four variant digits 8, 9, a and b, so a
    // refusal below is due to the entry and not to its name.
    const std::string ids[] = {
        "11111111-1111-4111-8111-111111111111", "22222222-2222-4222-9222-222222222222",
        "33333333-3333-4333-a333-333333333333", "44444444-4444-4444-b444-444444444444",
        "55555555-5555-4555-8555-555555555555", "66666666-6666-4666-8666-666666666666"};
    // Two valid profiles whose names differ only in case: the id decides.
    MatterProfile upper = sample_profile("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
    upper.name = "Alpha";
    // This id starts with 0, so "alpha" must come before "Alpha". Comparing the names by bytes
    // would give the opposite order, as capitals sort first.
    MatterProfile lower = sample_profile("0aaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
    lower.name = "alpha";
    MatterProfile beta = sample_profile("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb");
    beta.name = "Beta";
    for (const MatterProfile* p : {&beta, &upper, &lower})
        ASSERT_TRUE(write_profile_file(folder(), *p, false).has_value());

    // A symbolic link to a valid profile, a FIFO, a folder, a file of 1 MiB + 1 bytes, a file of exactly
    // 1 MiB, a valid profile under another id's name.
    fs::create_symlink(folder() / (upper.id + ".json"), folder() / (ids[0] + ".json"));
    // Opening a FIFO for reading normally waits for a writer, and none exists here, so a listing
    // that simply opened each entry would hang.
    ASSERT_EQ(::mkfifo((folder() / (ids[1] + ".json")).c_str(), 0600), 0);
    fs::create_directory(folder() / (ids[2] + ".json"));
    // Spaces alone are not a JSON value either, so the size text in the expected errors shows that
    // the size is judged before the contents are parsed.
    write_raw(ids[3] + ".json", std::string(kMaxProfileFileBytes + 1, ' '));
    MatterProfile padded = sample_profile(ids[4]);
    padded.name = "Padded";
    std::string exact = write_profile_pretty(padded);
    // The padding goes in before the last character, the closing brace, where JSON allows white
    // space. The profile still parses while the file reaches exactly the limit.
    exact.insert(exact.size() - 1, std::string(kMaxProfileFileBytes - exact.size(), ' '));
    write_raw(ids[4] + ".json", exact);
    write_raw(ids[5] + ".json", file_form(sample_profile(kOtherProfileId)));
    // Foreign names.
    write_raw("Notes.json", "{}");
    // A bare ".json" has an empty id, so it is reported like Notes.json. The next three names do
    // not end in lowercase ".json" and must be passed over without an error.
    write_raw(".json", "{}");
    write_raw("X.JSON", "{}");
    write_raw("readme.txt", "{}");
    write_raw("json", "{}");

    const ProfileListing listing = list_profiles(folder());
    std::vector<std::string> names;
    // The first character of the id is added to tell "alpha" from "Alpha" by id too. The expected
    // order is by name without regard to case, then by id.
    for (const MatterProfile& p : listing.profiles)
        names.push_back(p.name + " " + p.id.substr(0, 1));
    EXPECT_EQ(names, (std::vector<std::string>{"alpha 0", "Alpha a", "Beta b", "Padded 5"}));
    // Errors come in byte order of the file names: the dot sorts before the digits, and the digits
    // before the capital N.
    const std::vector<ProfileFileError> expected = {
        {".json", "not a profile id"},
        {ids[0] + ".json", "the file is not a regular file"},
        {ids[1] + ".json", "the file is not a regular file"},
        {ids[2] + ".json", "the file is not a regular file"},
        {ids[3] + ".json", "the file is 1048577 bytes; the limit is 1048576"},
        {ids[5] + ".json", "the file name does not match the profile id inside it"},
        {"Notes.json", "not a profile id"},
    };
    EXPECT_EQ(listing.errors, expected);
}

TEST_F(MatterProfileStore, Delete) {
    ASSERT_TRUE(write_profile_file(folder(), sample_profile(), false).has_value());
    EXPECT_TRUE(delete_profile_file(folder(), kProfileId).has_value());
    EXPECT_FALSE(fs::exists(folder() / (std::string(kProfileId) + ".json")));
    // Deleting a profile that is already gone succeeds, so a repeated delete is no error.
    EXPECT_TRUE(delete_profile_file(folder(), kProfileId).has_value());
    EXPECT_EQ(delete_profile_file(folder(), "3F2A9C1E-7B4D-4E8F-9A01-23456789ABCD").error(),
              "not a profile id");
    fs::create_directory(folder() / (std::string(kProfileId) + ".json"));
    // The inner folder makes the entry a non-empty folder, which neither unlink nor rmdir can
    // remove, so the delete has to fail.
    fs::create_directory(folder() / (std::string(kProfileId) + ".json") / "inside");
    auto refused = delete_profile_file(folder(), kProfileId);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("could not delete the profile: ")) << refused.error();
}

TEST_F(MatterProfileStore, SaveRules) {
    const std::string now = "2025-01-02T03:04:05.5Z";
    // An empty id asks for a new profile. It gets a fresh id and salt, and both times are set to
    // now, replacing those that sample_profile carries.
    MatterProfile incoming = sample_profile("");
    incoming.salt = "";
    auto created = profile_to_save(folder(), incoming, now);
    ASSERT_TRUE(created.has_value()) << created.error();
    EXPECT_TRUE(check_matter_profile(*created).has_value());
    EXPECT_EQ(created->created_at, now);
    EXPECT_EQ(created->updated_at, now);
    EXPECT_EQ(created->terms, incoming.terms);
    // The same input again yields another id and another salt, so neither is derived from the
    // contents.
    auto second = profile_to_save(folder(), incoming, now);
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(second->id, created->id);
    EXPECT_NE(second->salt, created->salt);

    // An update keeps the stored salt and creation time whatever the caller sends.
    ASSERT_TRUE(write_profile_file(folder(), *created, false).has_value());
    // The copy keeps the id that was just stored, which makes this an update. The well-formed but
    // different salt and the older times must be ignored, while the new name is taken over and
    // updated_at becomes the time passed in.
    MatterProfile update = *created;
    update.salt = std::string(64, 'f');
    update.created_at = "2000-01-01T00:00:00Z";
    update.updated_at = "2000-01-01T00:00:00Z";
    update.name = "New name";
    auto updated = profile_to_save(folder(), update, "2026-01-01T00:00:00Z");
    ASSERT_TRUE(updated.has_value()) << updated.error();
    EXPECT_EQ(updated->salt, created->salt);
    EXPECT_EQ(updated->created_at, now);
    EXPECT_EQ(updated->updated_at, "2026-01-01T00:00:00Z");
    EXPECT_EQ(updated->name, "New name");

    // A valid id with no file behind it is refused instead of being created under the caller's id.
    // The reason from reading the stored profile follows the prefix "cannot update: ", as it does
    // for the malformed id.
    EXPECT_EQ(profile_to_save(folder(), sample_profile(kOtherProfileId), now).error(),
              "cannot update: could not read the file: No such file or directory");
    EXPECT_EQ(profile_to_save(folder(), sample_profile("X"), now).error(), "cannot update: not a profile id");
}

TEST(MatterProfileNames, Duplicates) {
    MatterProfile source = sample_profile();
    source.name = "Matter A";
    std::vector<MatterProfile> listed = {source};
    auto first = duplicate_profile(source, listed, "2025-05-05T05:05:05Z");
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(first->name, "Matter A (2)");
    EXPECT_NE(first->id, source.id);
    EXPECT_NE(first->salt, source.salt);
    EXPECT_EQ(first->created_at, "2025-05-05T05:05:05Z");
    EXPECT_EQ(first->updated_at, "2025-05-05T05:05:05Z");
    EXPECT_EQ(first->terms, source.terms);
    EXPECT_EQ(first->exclusions, source.exclusions);
    EXPECT_TRUE(check_matter_profile(*first).has_value());
    // With the first copy listed, "Matter A (2)" is taken and the next copy of the source gets
    // (3). A copy of the copy keeps its whole name as the base, so it becomes "Matter A (2) (2)"
    // instead of counting on.
    listed.push_back(*first);
    EXPECT_EQ(duplicate_profile(source, listed, "2025-05-05T05:05:05Z")->name, "Matter A (3)");
    EXPECT_EQ(duplicate_profile(*first, listed, "2025-05-05T05:05:05Z")->name, "Matter A (2) (2)");
}

TEST(MatterProfileNames, UniqueNameForADuplicate) {
    // The listed profiles share one id; only their names differ, and only the names matter to
    // unique_profile_name.
    auto named = [](std::vector<std::string> names) {
        std::vector<MatterProfile> listed;
        for (auto& n : names) {
            MatterProfile p = sample_profile();
            p.name = n;
            listed.push_back(p);
        }
        return listed;
    };
    const std::string long_name = std::string(118, 'x') + "\xC3\xA9\xC3\xA9"; // 120 characters
    struct Case {
        std::string base;
        std::vector<std::string> listed;
        std::string expected;
    };
    // Numbering starts at 2 even when the base is free, as "Solo" shows. Names are compared
    // without regard to case, so "matter a (2)" blocks that number. For the long name, " (2)"
    // takes 4 of 120 characters and leaves 116 of the base. The Greek pair needs a capital sigma
    // at the end of a word to match the final small sigma; mapping it to the ordinary small sigma
    // would miss the clash and answer (2).
    const Case cases[] = {
        {"Matter A", {"Matter A"}, "Matter A (2)"},
        {"Matter A", {"Matter A", "matter a (2)"}, "Matter A (3)"},
        {"Matter A (2)", {"Matter A", "Matter A (2)"}, "Matter A (2) (2)"},
        {long_name, {long_name}, std::string(116, 'x') + " (2)"},
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",
         {"\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82 (2)"},
         "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 (3)"},
        {"Solo", {}, "Solo (2)"},
    };
    for (const Case& c : cases) {
        const auto listed = named(c.listed);
        EXPECT_EQ(unique_profile_name(c.base, listed), c.expected) << c.base;
    }
    // Nine names taken: the suffix grows to " (10)" and the base is cut to 115 characters.
    std::vector<std::string> taken = {long_name};
    // These are the shortened names for 2 to 9, each 116 + 4 = 120 characters. The suffix for 10
    // has 5 characters, so the base must be cut again, to 120 - 5 = 115.
    for (int n = 2; n <= 9; ++n)
        taken.push_back(std::string(116, 'x') + " (" + std::to_string(n) + ")");
    EXPECT_EQ(unique_profile_name(long_name, named(taken)), std::string(115, 'x') + " (10)");
}

TEST(MatterProfileNames, Clash) {
    MatterProfile a = sample_profile();
    MatterProfile b = sample_profile(kOtherProfileId);
    a.name = "STRASSE";
    b.name = "strasse";
    EXPECT_TRUE(profiles_clash(a, b));
    // The literal is split because an e straight after \x9F would be read as another hex digit.
    // Lowercasing "STRASSE" gives "strasse" with a double s, which differs from the spelling with
    // a sharp s; full case folding would make the two equal.
    b.name = "stra\xC3\x9F"
             "e";
    EXPECT_FALSE(profiles_clash(a, b));
    b = a;
    EXPECT_FALSE(profiles_clash(a, b)); // the same id never clashes
}

TEST(MatterProfileStoreLock, PoisonedAfterAnAbnormalEnd) {
    ProfileStoreLock lock;
    {
        // This guard goes out of scope normally, which releases the lock and leaves it usable for
        // the next acquire.
        auto guard = lock.acquire();
        ASSERT_TRUE(guard.has_value());
    }
    EXPECT_FALSE(lock.poisoned());
    // The exception destroys the guard while the stack unwinds, and that marks the lock as
    // poisoned. Later calls to acquire then answer an error instead of a guard.
    EXPECT_THROW(
        {
            auto guard = lock.acquire();
            ASSERT_TRUE(guard.has_value());
            throw std::runtime_error("failed half-way");
        },
        std::runtime_error);
    EXPECT_TRUE(lock.poisoned());
    EXPECT_EQ(lock.acquire().error(), "profile store poisoned");

    // A second lock shows that poisoning belongs to one object. Here the guard ends normally, but
    // the explicit poison() has the same effect as an exception.
    ProfileStoreLock other;
    {
        auto guard = other.acquire();
        ASSERT_TRUE(guard.has_value());
        guard->poison();
    }
    EXPECT_EQ(other.acquire().error(), "profile store poisoned");
    // Every call must hand out the same lock, or callers would not exclude one another. The test
    // poisons local locks, so the shared one stays usable for other tests in this process.
    EXPECT_EQ(&profile_store_lock(), &profile_store_lock());
}

} // namespace
