#include "base/json_writer.hpp"
#include "kivora_lib/message_box.hpp"
#include "kivora_lib/print_temp_dir.hpp"
#include "kivora_lib/process_flags.hpp"
#include "kivora_lib/run_events.hpp"
#include "kivora_lib/signing_key_commands.hpp"
#include "kivora_lib/startup.hpp"
#include "kivora_lib/user_actions.hpp"
#include "platform/memory_keystore.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace startup_test {

using namespace kivora_lib;
namespace fs = std::filesystem;

namespace {

fs::path fresh_dir(const std::string& tag) {
    fs::path dir = fs::temp_directory_path() / ("kivora-startup-" + std::to_string(::getpid()) + "-" + tag);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

void touch(const fs::path& p) {
    std::ofstream(p) << "x";
}

void set_mtime(const fs::path& p, std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ns / 1000000000);
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ns % 1000000000);
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

TEST(PurgeSwitch, ExactFirstArgumentOnly) {
    using Args = std::vector<std::string>;
    EXPECT_TRUE(has_purge_switch(Args{"kivora", "--kivora-uninstall-purge-keystore"}));
    EXPECT_TRUE(has_purge_switch(Args{"kivora", "--kivora-uninstall-purge-keystore", "b.pdf"}));
    // A document opened from the command line may carry the switch's name: only the first argument counts.
    EXPECT_FALSE(has_purge_switch(Args{"kivora", "a.pdf", "--kivora-uninstall-purge-keystore", "b.pdf"}));
    EXPECT_FALSE(
        has_purge_switch(Args{"--kivora-uninstall-purge-keystore"})); // the program path is no switch
    EXPECT_FALSE(has_purge_switch(Args{}));
    EXPECT_FALSE(has_purge_switch(Args{"kivora", "--kivora-uninstall-purge-keystoreX"}));
    EXPECT_FALSE(has_purge_switch(Args{"kivora", "--KIVORA-UNINSTALL-PURGE-KEYSTORE"}));
    EXPECT_FALSE(has_purge_switch(Args{"kivora", "--kivora-uninstall-purge-keystore\xFF"}));
}

TEST(PurgeSwitch, DeletesTheThreeEntriesInOrderReportingFailures) {
    kivora_platform::MemoryKeystore store;
    const std::uint8_t secret[] = {1};
    ASSERT_TRUE(store.write("app.kivora.signing-key", "seal-v2", secret).has_value());
    EXPECT_TRUE(purge_keystore(store));
    EXPECT_FALSE(store.contains("app.kivora.signing-key", "seal-v2"));
    auto calls = store.calls();
    ASSERT_EQ(calls.size(), 4u);
    using Call = kivora_platform::MemoryKeystore::Call;
    EXPECT_EQ(calls[1], (Call{"remove", "app.kivora.signing-key", "default"}));
    EXPECT_EQ(calls[2], (Call{"remove", "app.kivora.signing-key", "seal-v2"}));
    EXPECT_EQ(calls[3], (Call{"remove", "app.kivora.pades-signing-key", "default"}));

    kivora_platform::MemoryKeystore failing;
    failing.fail_with("no Secret Service");
    EXPECT_FALSE(purge_keystore(failing)); // reported, and every deletion is still attempted
    EXPECT_EQ(failing.calls().size(), 3u);
}

TEST(ContextThread, BuildsOnAnEightMebibyteThread) {
    std::size_t stack = 0;
    std::string name;
    auto ctx = build_context_on_thread([&]() -> std::expected<AppContext, std::string> {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        name = buf;
        return build_app_context(kivora_test::test_assets());
    });
    ASSERT_TRUE(ctx.has_value());
    EXPECT_GE(stack, 8u * 1024u * 1024u);
    EXPECT_EQ(name, "kivora-context");

    auto failed = build_context_on_thread(
        []() -> std::expected<AppContext, std::string> { throw std::runtime_error("tables damaged"); });
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, ContextFailure::Kind::build);
    EXPECT_EQ(failed.error().text, "tables damaged");
}

class ProfileDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* v = std::getenv("XDG_DATA_HOME");
        saved_ = v ? std::optional<std::string>(v) : std::nullopt;
        root_ = fresh_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
    }
    void TearDown() override {
        if (saved_)
            ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        fs::remove_all(root_);
    }
    fs::path root_;
    std::optional<std::string> saved_;
    AppContext ctx = build_app_context(kivora_test::test_assets()).value();
};

TEST_F(ProfileDirTest, CreatedOwnerOnly) {
    auto dir = secure_webview_profile_dir(ctx);
    ASSERT_TRUE(dir.has_value()) << dir.error();
    EXPECT_EQ(*dir, root_ / "app.kivora" / "webview2");
    struct stat st {};
    ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    // An existing profile folder with a wider mode is narrowed again.
    ::chmod(dir->c_str(), 0755);
    ASSERT_TRUE(secure_webview_profile_dir(ctx).has_value());
    ::lstat(dir->c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(ProfileDirTest, FailuresAndTheirMessages) {
    touch(root_ / "app.kivora"); // a file where the folder belongs
    auto blocked = secure_webview_profile_dir(ctx);
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error(), "create WebKitGTK profile dir " +
                                   (root_ / "app.kivora" / "webview2").string() + ": Not a directory");
    fs::remove(root_ / "app.kivora");
    fs::create_directories(root_ / "elsewhere");
    fs::create_directories(root_ / "app.kivora");
    fs::create_directory_symlink(root_ / "elsewhere", root_ / "app.kivora" / "webview2");
    auto linked = secure_webview_profile_dir(ctx);
    ASSERT_FALSE(linked.has_value());
    EXPECT_EQ(linked.error(), "create WebKitGTK profile dir " + (root_ / "app.kivora" / "webview2").string() +
                                  ": folder " + (root_ / "app.kivora" / "webview2").string() + " is a link");
    // A linked parent is refused before any folder is made where it points.
    fs::remove_all(root_ / "app.kivora");
    fs::create_directory_symlink(root_ / "elsewhere", root_ / "app.kivora");
    auto parent_linked = secure_webview_profile_dir(ctx);
    ASSERT_FALSE(parent_linked.has_value());
    EXPECT_EQ(parent_linked.error(), "create WebKitGTK profile dir " +
                                         (root_ / "app.kivora" / "webview2").string() + ": folder " +
                                         (root_ / "app.kivora").string() + " is a link");
    EXPECT_FALSE(fs::exists(root_ / "elsewhere" / "webview2"));
    EXPECT_EQ(profile_stderr_line("x"), "kivora: cannot secure the WebKitGTK profile directory: x");
    EXPECT_EQ(profile_stop_message("x"),
              "refusing to start without a pinned, owner-only WebKitGTK profile (no other user may read the "
              "web view's data): x");
}

TEST(DocumentArguments, KeepsExistingPdfAndEmlFilesInOrder) {
    fs::path dir = fresh_dir("docargs");
    touch(dir / "a.PDF");
    touch(dir / "b.eml");
    touch(dir / "-x.pdf");
    touch(dir / "c.txt");
    fs::create_directories(dir / "d.pdf");
    fs::create_symlink(dir / "a.PDF", dir / "link.pdf");
    std::vector<std::string> args = {"kivora",
                                     (dir / "a.PDF").string(),
                                     "-x.pdf",
                                     (dir / "c.txt").string(),
                                     (dir / "d.pdf").string(),
                                     (dir / "b.eml").string(),
                                     (dir / "missing.pdf").string(),
                                     (dir / "link.pdf").string()};
    EXPECT_EQ(document_arguments(args),
              (std::vector<std::string>{(dir / "a.PDF").string(), (dir / "b.eml").string(),
                                        (dir / "link.pdf").string()}));
    fs::remove_all(dir);
}

TEST(StalePrintDirs, OnlyGoneOrOldFoldersOfThisUserAreRemoved) {
    using namespace std::chrono;
    fs::path base = fresh_dir("print");
    auto now = system_clock::now();
    std::string self = std::to_string(::getpid());
    // A reaped child gives a process id that is gone.
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    std::string gone = std::to_string(child);

    struct Entry {
        std::string name;
        std::optional<seconds> newest_age; // age of the newest inner entry; nothing = empty folder
        bool removed;
    };
    const Entry entries[] = {
        {"kivora-print-", seconds(0), false},
        {"kivora-print-+", seconds(0), false},
        {"kivora-print--5", seconds(0), false},
        {"kivora-print-4294967296", seconds(0), false},
        {"KIVORA-PRINT-" + gone, seconds(0), false},
        {"kivora-print-+" + gone, seconds(0), true},    // process gone
        {"kivora-print-00" + gone, seconds(0), true},   // leading zeros are part of the decimal number
        {"kivora-print-" + self, seconds(86401), true}, // running, newest entry 24 h 00 min 01 s old
    };
    for (const auto& e : entries) {
        fs::create_directories(base / e.name);
        touch(base / e.name / "copy.pdf");
        set_mtime(base / e.name / "copy.pdf", now - *e.newest_age);
    }
    clean_stale_print_dirs(base, now);
    for (const auto& e : entries)
        EXPECT_EQ(!fs::exists(base / e.name), e.removed) << e.name;

    // Exactly 24 h is not stale; a future time is not stale; an empty folder is judged by its own time.
    fs::path exact = base / ("kivora-print-" + self);
    fs::create_directories(exact);
    touch(exact / "copy.pdf");
    set_mtime(exact / "copy.pdf", now - seconds(86400));
    clean_stale_print_dirs(base, now);
    EXPECT_TRUE(fs::exists(exact));
    set_mtime(exact / "copy.pdf", now + hours(1));
    clean_stale_print_dirs(base, now);
    EXPECT_TRUE(fs::exists(exact));
    fs::remove(exact / "copy.pdf");
    set_mtime(exact, now - seconds(90000));
    clean_stale_print_dirs(base, now);
    EXPECT_FALSE(fs::exists(exact));

    // A link named like a print folder is left alone, and so is its target.
    fs::create_directories(base / "target");
    fs::create_directory_symlink(base / "target", base / ("kivora-print-+" + gone));
    clean_stale_print_dirs(base, now);
    EXPECT_TRUE(fs::is_symlink(base / ("kivora-print-+" + gone)));
    EXPECT_TRUE(fs::exists(base / "target"));
    fs::remove_all(base);
}

TEST(RunEvents, ExitRequestsAndTidyUp) {
    kivora_test::TestApp t;
    register_managed_states(t.app);
    process_flags().unsaved_work = true;
    EXPECT_EQ(on_exit_requested(t.app, std::nullopt), ExitDecision::prevent);
    EXPECT_EQ(on_exit_requested(t.app, std::nullopt), ExitDecision::prevent);
    auto events = t.events.events();
    ASSERT_EQ(events.size(), 2u); // once per request
    EXPECT_EQ(events[0].window, "main");
    EXPECT_EQ(events[0].event, "quit-requested");
    EXPECT_EQ(events[0].payload_json, "null");
    EXPECT_EQ(on_exit_requested(t.app, 0), ExitDecision::proceed); // an exit with a code is never prevented

    t.events.fail_with = "page gone";
    testing::internal::CaptureStderr();
    EXPECT_EQ(on_exit_requested(t.app, std::nullopt), ExitDecision::prevent);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "failed to emit quit-requested event: page gone\n");
    t.events.fail_with.clear();
    t.events.window_present = false;
    EXPECT_EQ(on_exit_requested(t.app, std::nullopt), ExitDecision::proceed);
    process_flags().unsaved_work = false;
    t.events.window_present = true;
    EXPECT_EQ(on_exit_requested(t.app, std::nullopt), ExitDecision::proceed);

    fs::path print = fresh_dir("exit-print");
    touch(print / "copy.pdf");
    t.app.states().get<PrintTempDir>()->with([&](PrintTempDir& p) { p.dir = print; });
    process_flags().last_presence_write_ok = true;
    on_exit(t.app);
    EXPECT_FALSE(fs::exists(print));
    EXPECT_TRUE(process_flags().presence_stop_request.load());
    EXPECT_FALSE(process_flags().last_presence_write_ok.load());
    process_flags().presence_stop_request = false;
}

} // namespace

namespace {

using kivora_platform::MemoryKeystore;

void write_file(const fs::path& p, std::string_view text) {
    std::ofstream(p, std::ios::binary) << text;
}

// The purge switch also deletes the signing side's key files by name, and a file it cannot delete is a
// failure an uninstaller sees.
TEST_F(ProfileDirTest, PurgeSwitchDeletesTheSigningKeyFiles) {
    const fs::path data = root_ / "app.kivora";
    fs::create_directories(data);
    write_file(data / "kivora-signing-key.ed25519", std::string(32, '\x01'));
    write_file(data / "kivora-signing-key.pkcs8.pem", "-----BEGIN PRIVATE KEY-----");
    write_file(data / "seal-v2.lock", "");
    MemoryKeystore store;
    EXPECT_TRUE(purge_keystore(store, data));
    EXPECT_FALSE(fs::exists(data / "kivora-signing-key.ed25519"));
    EXPECT_FALSE(fs::exists(data / "kivora-signing-key.pkcs8.pem"));
    EXPECT_TRUE(fs::exists(data / "seal-v2.lock"));
    EXPECT_EQ(store.calls().size(), 3u);
    EXPECT_TRUE(purge_keystore(store, root_ / "never-created")); // nothing there: nothing left

    fs::create_directories(data / "kivora-signing-key.pkcs8.pem" / "x"); // cannot be unlinked
    EXPECT_FALSE(purge_keystore(store, data));
    EXPECT_FALSE(
        purge_keystore(store, std::unexpected(std::string("neither XDG_DATA_HOME nor HOME is set"))));
}

TEST_F(ProfileDirTest, SigningKeyCommandsAreRegisteredAndAnswer) {
    kivora_test::TestApp t;
    Dispatcher commands(t.app, t.pool);
    MemoryKeystore store;
    register_signing_key_commands(commands, store);
    register_user_actions(t.app);
    auto boxes = std::make_shared<kivora_test::PressingBoxes>();
    t.app.states().manage<MessageBoxServiceState>(MessageBoxServiceState{boxes});
    // A call the user made: a click in the window first (clicked false: the page's own call).
    auto call = [&](std::string name, bool clicked = true) {
        if (clicked) note_user_action(t.app);
        kivora_test::AnswerBox box;
        EXPECT_TRUE(commands.invoke_handler(
            Invocation{std::move(name), kivora_base::JsonValue::object(), "main", true, box.resolver()}));
        return box.wait();
    };
    auto created = call("create_new_signing_key");
    ASSERT_TRUE(created.has_value()) << created.error();
    const auto& fingerprint = std::get<kivora_base::JsonValue>(*created);
    ASSERT_TRUE(fingerprint.is_string());
    EXPECT_EQ(fingerprint.as_string().size(), 47u);
    EXPECT_TRUE(store.contains("app.kivora.signing-key", "seal-v2"));
    EXPECT_TRUE(fs::exists(root_ / "app.kivora" / "seal-v2.lock"));

    write_file(root_ / "app.kivora" / "kivora-signing-key.ed25519", std::string(32, '\x02'));
    auto removed = call("remove_signing_keys");
    ASSERT_TRUE(removed.has_value()) << removed.error();
    EXPECT_EQ(kivora_base::write_json_compact(std::get<kivora_base::JsonValue>(*removed)),
              R"({"seal_key_removed":true,"pades_key_removed":true})");
    EXPECT_FALSE(store.contains("app.kivora.signing-key", "seal-v2"));
    EXPECT_FALSE(fs::exists(root_ / "app.kivora" / "kivora-signing-key.ed25519"));

    fs::create_directories(root_ / "app.kivora" / "kivora-signing-key.ed25519" / "x");
    removed = call("remove_signing_keys");
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(kivora_base::write_json_compact(std::get<kivora_base::JsonValue>(*removed)),
              R"({"seal_key_removed":false,"pades_key_removed":true})");

    // Without a click, or without the user's yes in the program's own box, no key changes.
    const auto calls_before = store.calls().size();
    const std::size_t boxes_before = boxes->titles.size();
    for (const char* name : {"create_new_signing_key", "remove_signing_keys"}) {
        const std::size_t asked = boxes->titles.size();
        auto unclicked = call(name, false);
        ASSERT_FALSE(unclicked.has_value()) << name;
        EXPECT_EQ(unclicked.error(), no_user_action_refusal) << name;
        EXPECT_EQ(boxes->titles.size(), asked) << name << ": nothing is asked for the page alone";
        for (std::optional<std::size_t> press :
             {std::optional<std::size_t>(1), std::optional<std::size_t>()}) {
            boxes->press = press;
            auto declined = call(name);
            ASSERT_TRUE(declined.has_value()) << name;
            EXPECT_TRUE(std::get<kivora_base::JsonValue>(*declined).is_null()) << name;
        }
        boxes->press = 0;
    }
    EXPECT_EQ(store.calls().size(), calls_before) << "the keyring is not touched";
    EXPECT_EQ(std::vector<std::string>(boxes->titles.begin() + static_cast<std::ptrdiff_t>(boxes_before),
                                       boxes->titles.end()),
              (std::vector<std::string>{"Create a new signing key?", "Create a new signing key?",
                                        "Remove the signing keys stored on this machine?",
                                        "Remove the signing keys stored on this machine?"}));

    store.fail_with("Platform secure storage failure: locked");
    auto refused = call("create_new_signing_key");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              "Kivora could not read its current signing key (Platform secure storage failure: "
              "locked); it was left unchanged");
}

} // namespace

} // namespace startup_test
