#include "kivora_lib/review_store.hpp"
#include "kivora_lib/usage_log.hpp"

#include "base/json.hpp"
#include "base/json_writer.hpp"
#include "store_test_support.hpp"
#include "test_support.hpp"
#include "testing/child_folder_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace review_store_test {

using namespace kivora_lib;
using kivora_base::JsonValue;
namespace fs = std::filesystem;

namespace {

const std::string key_a(64, 'a');
const std::string key_b = std::string(63, '0') + "f";

using kivora_test::mode_of;
using kivora_test::slurp;

class ReviewStore : public kivora_testing::ChildFolderTest {
protected:
    ReviewStore() : ChildFolderTest("kivora-review"), commands(t.app, t.pool) {
        register_review_store_commands(commands);
    }
    void SetUp() override {
        ChildFolderTest::SetUp();
        home = dir_ / "home";
        fs::create_directory(home);
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("KIVORA_DATA_DIR");
    }

    // "ok:<json>" or the error text.
    std::string answer(std::string name, std::initializer_list<std::pair<std::string, JsonValue>> args = {}) {
        JsonValue payload = JsonValue::object();
        for (const auto& [key, value] : args)
            payload.add_member(key, value);
        return kivora_test::command_answer(commands, name, std::move(payload));
    }

    void age(const fs::path& p, std::chrono::seconds by) {
        fs::last_write_time(p, fs::file_time_type::clock::now() - by);
    }

    kivora_test::EnvGuard env{"HOME", "KIVORA_DATA_DIR"};
    kivora_test::TestApp t;
    Dispatcher commands;
    fs::path home;
};

TEST_F(ReviewStore, SessionKeysAreRefusedBeforeAnyFileIsTouched) {
    const std::string bad_keys[] = {std::string(64, 'A'),         std::string(63, 'a'),
                                    std::string(65, 'a'),         std::string(63, 'a') + "g",
                                    "../" + std::string(61, 'a'), ""};
    for (const auto& key : bad_keys) {
        SCOPED_TRACE(key);
        EXPECT_EQ(answer("read_review_session", {{"key", JsonValue(key)}}), "invalid session key");
        EXPECT_EQ(answer("write_review_session", {{"key", JsonValue(key)}, {"contents", JsonValue("x")}}),
                  "invalid session key");
    }
    EXPECT_FALSE(fs::exists(home / ".kivora"));
    // A valid key never written reads as empty; deleting it is not an error.
    EXPECT_EQ(answer("read_review_session", {{"key", JsonValue(key_a)}}), "ok:\"\"");
    EXPECT_EQ(answer("write_review_session", {{"key", JsonValue(key_a)}, {"contents", JsonValue("")}}),
              "ok:null");
}

TEST_F(ReviewStore, SessionsRoundTripOwnerOnlyAndEmptyContentsDeletes) {
    EXPECT_EQ(
        answer("write_review_session", {{"key", JsonValue(key_a)}, {"contents", JsonValue("{\"s\":1}")}}),
        "ok:null");
    fs::path file = home / ".kivora" / "sessions" / (key_a + ".json");
    EXPECT_EQ(slurp(file), "{\"s\":1}");
    EXPECT_EQ(mode_of(home / ".kivora"), 0700u);
    EXPECT_EQ(mode_of(file.parent_path()), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
    EXPECT_EQ(answer("read_review_session", {{"key", JsonValue(key_a)}}), "ok:\"{\\\"s\\\":1}\"");

    // The folder is restricted again on every write, also when it exists with a wider mode.
    ::chmod(file.parent_path().c_str(), 0755);
    EXPECT_EQ(answer("write_review_session", {{"key", JsonValue(key_a)}, {"contents", JsonValue("two")}}),
              "ok:null");
    EXPECT_EQ(mode_of(file.parent_path()), 0700u);
    EXPECT_EQ(slurp(file), "two");

    EXPECT_EQ(answer("write_review_session", {{"key", JsonValue(key_a)}, {"contents", JsonValue("")}}),
              "ok:null");
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(ReviewStore, DataDirMovesSessionsButNotSignatures) {
    struct Case {
        const char* value;
        fs::path sessions;
    };
    fs::path moved = dir_ / "data";
    const Case cases[] = {{"  ", home / ".kivora" / "sessions"}, {moved.c_str(), moved / "sessions"}};
    for (const auto& c : cases) {
        ::setenv("KIVORA_DATA_DIR", c.value, 1);
        EXPECT_EQ(sessions_dir(), c.sessions);
        EXPECT_EQ(signatures_file_path(), home / ".kivora" / "signatures.json");
        EXPECT_EQ(answer("write_review_session", {{"key", JsonValue(key_b)}, {"contents", JsonValue("s")}}),
                  "ok:null");
        EXPECT_EQ(slurp(c.sessions / (key_b + ".json")), "s");
        EXPECT_EQ(mode_of(c.sessions), 0700u);
    }
}

TEST_F(ReviewStore, ListingSweepsOldSessionsAndKeepsFifty) {
    fs::path dir = home / ".kivora" / "sessions";
    fs::create_directories(dir);
    auto put_session = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir / name) << text;
        return dir / name;
    };
    fs::path old_one = put_session("old.json", "old");
    age(old_one, std::chrono::hours(24 * 31));
    fs::path recent = put_session("recent.json", "recent");
    age(recent, std::chrono::hours(24 * 29));
    fs::path upper = put_session("notes.JSON", "upper");
    age(upper, std::chrono::hours(24 * 90));
    put_session("x.json.tmp", "tmp");
    std::string listed = answer("list_review_sessions");
    EXPECT_EQ(listed, "ok:[\"recent\"]");
    EXPECT_FALSE(fs::exists(old_one));
    EXPECT_TRUE(fs::exists(upper));

    for (int i = 0; i < 60; ++i)
        put_session("s" + std::to_string(i) + ".json", "t");
    auto texts = list_review_sessions(std::chrono::system_clock::now());
    ASSERT_TRUE(texts.has_value());
    EXPECT_EQ(texts->size(), 50u);

    // The retention boundary: exactly 30 days is kept, one second more is swept.
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::path edge = put_session("edge.json", "edge");
    auto now = std::chrono::system_clock::now();
    auto written = fs::last_write_time(edge);
    auto written_sys = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        std::chrono::file_clock::to_sys(written));
    EXPECT_EQ(list_review_sessions(written_sys + session_retention)->size(), 1u);
    EXPECT_EQ(list_review_sessions(written_sys + session_retention + std::chrono::seconds(1))->size(), 0u);
    EXPECT_FALSE(fs::exists(edge));
    (void)now;
}

TEST_F(ReviewStore, WhatIsStoredAndListedIsBounded) {
    const std::string largest(max_review_record_bytes, 's');
    EXPECT_EQ(answer("write_review_session", {{"key", JsonValue(key_a)}, {"contents", JsonValue(largest)}}),
              "ok:null");
    EXPECT_EQ(
        answer("write_review_session", {{"key", JsonValue(key_b)}, {"contents", JsonValue(largest + "s")}}),
        "the session is larger than 8388608 bytes; nothing was saved");
    EXPECT_EQ(answer("write_signatures", {{"contents", JsonValue(largest + "s")}}),
              "the signatures text is larger than 8388608 bytes; nothing was saved");
    fs::path dir = home / ".kivora" / "sessions";
    EXPECT_FALSE(fs::exists(dir / (key_b + ".json")));

    // The listing answers whole texts up to its total: four of the five largest sessions.
    for (char c : {'1', '2', '3', '4'})
        std::ofstream(dir / (std::string(64, c) + ".json")) << largest;
    auto texts = list_review_sessions(std::chrono::system_clock::now());
    ASSERT_TRUE(texts.has_value());
    EXPECT_EQ(texts->size(), max_listed_session_bytes / max_review_record_bytes);

    // Past the stored count a new session is refused; one that exists may still be rewritten.
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (std::size_t i = 0; i < max_stored_sessions; ++i) {
        std::string hex = std::to_string(i);
        std::ofstream(dir / (std::string(64 - hex.size(), '0') + hex + ".json")) << "t";
    }
    EXPECT_EQ(answer("write_review_session", {{"key", JsonValue(key_a)}, {"contents", JsonValue("new")}}),
              "too many review sessions are stored (200); nothing was saved");
    EXPECT_EQ(answer("write_review_session",
                     {{"key", JsonValue(std::string(63, '0') + "7")}, {"contents", JsonValue("again")}}),
              "ok:null");
}

TEST_F(ReviewStore, SessionsAreReadOnlyFromAFolderChainThatIsTheUsersAlone) {
    fs::path data = dir_ / "data";
    ::setenv("KIVORA_DATA_DIR", data.c_str(), 1);
    fs::path planted = dir_ / "planted";
    fs::create_directories(planted);
    std::ofstream(planted / (key_a + ".json")) << "planted";
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string refusal; // empty: served
    };
    const Case cases[] = {
        {"own folder",
         [&] {
             fs::create_directories(data / "sessions");
             std::ofstream(data / "sessions" / (key_a + ".json")) << "own";
         },
         ""},
        {"sessions is a link",
         [&] {
             fs::create_directories(data);
             fs::create_directory_symlink(planted, data / "sessions");
         },
         "folder " + (data / "sessions").string() + " is a link"},
        {"data folder writable by others",
         [&] {
             fs::create_directories(data / "sessions");
             std::ofstream(data / "sessions" / (key_a + ".json")) << "own";
             ::chmod(data.c_str(), 0777);
         },
         "folder " + data.string() + " is writable by other users"},
    };
    for (const Case& c : cases) {
        fs::remove_all(data);
        c.arrange();
        auto listed = answer("list_review_sessions");
        auto read = answer("read_review_session", {{"key", JsonValue(key_a)}});
        if (c.refusal.empty()) {
            EXPECT_EQ(listed, "ok:[\"own\"]") << c.what;
            EXPECT_EQ(read, "ok:\"own\"") << c.what;
        } else {
            EXPECT_EQ(listed, "list sessions failed: " + c.refusal) << c.what;
            EXPECT_EQ(read, "read session failed: " + c.refusal) << c.what;
        }
        ::chmod(data.c_str(), 0700);
    }
}

TEST_F(ReviewStore, ListingWithoutFolderIsEmpty) {
    EXPECT_EQ(answer("list_review_sessions"), "ok:[]");
}

TEST_F(ReviewStore, SignaturesRoundTripOwnerOnly) {
    EXPECT_EQ(answer("read_signatures"), "ok:\"\"");
    EXPECT_EQ(answer("write_signatures", {{"contents", JsonValue("[\"sig\"]")}}), "ok:null");
    fs::path file = home / ".kivora" / "signatures.json";
    EXPECT_EQ(slurp(file), "[\"sig\"]");
    EXPECT_EQ(mode_of(home / ".kivora"), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(answer("read_signatures"), "ok:\"[\\\"sig\\\"]\"");

    // A stale temporary file with a wide mode does not pass its mode on.
    ::chmod(file.c_str(), 0644);
    std::ofstream(home / ".kivora" / "signatures.json.tmp") << "stale";
    ::chmod((home / ".kivora" / "signatures.json.tmp").c_str(), 0666);
    EXPECT_EQ(answer("write_signatures", {{"contents", JsonValue("new")}}), "ok:null");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(slurp(file), "new");

    std::ofstream(file, std::ios::binary) << "\xFF\xFE";
    EXPECT_EQ(answer("read_signatures"), "read signatures failed: stream did not contain valid UTF-8");
}

TEST_F(ReviewStore, FailedRenameKeepsThePreviousFileAndRemovesTheTemporary) {
    // A folder in the target's place: the rename over it fails (as it does for root too).
    fs::path target = home / ".kivora" / "signatures.json";
    fs::create_directories(target / "inside");
    std::string r = answer("write_signatures", {{"contents", JsonValue("new")}});
    EXPECT_EQ(r.rfind("rename failed: ", 0), 0u) << r;
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    EXPECT_FALSE(fs::exists(home / ".kivora" / "signatures.json.tmp"));

    // A session whose target is a folder likewise.
    fs::path session = home / ".kivora" / "sessions" / (key_a + ".json");
    fs::create_directories(session / "inside");
    r = answer("write_review_session", {{"key", JsonValue(key_a)}, {"contents", JsonValue("x")}});
    EXPECT_EQ(r.rfind("rename failed: ", 0), 0u) << r;
    EXPECT_FALSE(fs::exists(session.parent_path() / (key_a + ".json.tmp")));
    // An unremovable session: a non-empty folder in its place.
    r = answer("write_review_session", {{"key", JsonValue(key_a)}, {"contents", JsonValue("")}});
    EXPECT_EQ(r.rfind("remove session failed: ", 0), 0u) << r;
}

TEST_F(ReviewStore, FolderFailuresUseTheirTexts) {
    // A file where the .kivora folder should be.
    std::ofstream(home / ".kivora") << "x";
    std::string r = answer("write_signatures", {{"contents", JsonValue("s")}});
    EXPECT_EQ(r.rfind("mkdir failed: ", 0), 0u) << r;
    r = answer("write_review_session", {{"key", JsonValue(key_a)}, {"contents", JsonValue("s")}});
    EXPECT_NE(r, "ok:null");
    r = answer("list_review_sessions");
    EXPECT_EQ(r.rfind("list sessions failed: ", 0), 0u) << r;
}

// The usage log.
class UsageLog : public ReviewStore {};

TEST_F(UsageLog, AppendsOneCompactLinePerEventOwnerOnly) {
    log_funnel_event({"2026-01-02T03:04:05Z", "certificate_issued", std::nullopt});
    log_funnel_event({"2026-01-02T03:04:06.5Z", "certificate_issued", std::nullopt});
    log_funnel_event({"invalid-timestamp", "verifier_used", std::string(64, 'c')});
    fs::path file = home / ".kivora" / "funnel.jsonl";
    EXPECT_EQ(slurp(file),
              "{\"timestamp\":\"2026-01-02T03:04:05Z\",\"event\":\"certificate_issued\"}\n"
              "{\"timestamp\":\"2026-01-02T03:04:06.5Z\",\"event\":\"certificate_issued\"}\n"
              "{\"timestamp\":\"invalid-timestamp\",\"event\":\"verifier_used\",\"cert_id_hash\":\"" +
                  std::string(64, 'c') + "\"}\n");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(file.parent_path()), 0700u);
    // Each line is a complete JSON object.
    std::istringstream lines(slurp(file));
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(kivora_base::parse_json(line).has_value()) << line;
    // Moving the data folder does not move the log.
    ::setenv("KIVORA_DATA_DIR", (dir_ / "data").c_str(), 1);
    EXPECT_EQ(funnel_log_path(), file);
    EXPECT_NE(funnel_timestamp(), "invalid-timestamp");
}

TEST_F(UsageLog, AnUnwritableLogIsReportedOnStandardErrorOnly) {
    // A folder in the file's place refuses the open for every user, root included.
    fs::path file = home / ".kivora" / "funnel.jsonl";
    fs::create_directories(file);
    testing::internal::CaptureStderr();
    log_funnel_event({"2026-01-02T03:04:05Z", "certificate_issued", std::nullopt});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("funnel: could not write to " + file.string() + ": ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

} // namespace

} // namespace review_store_test
