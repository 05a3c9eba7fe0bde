/*
 * Exercises the list of recent documents from its JSON file to the menu, along with the read
 * approvals and the queue of paths waiting for the page. The fixture builds an application over a
 * private data folder, a fake menu and recorded events; tests act through drops, menu events, the
 * command line or dispatched commands, then compare the list, file, menu and approvals. A stored
 * list must be written before start(). Opened documents are queued until the first take, and sent
 * as events after it.
 */
#include "kivora_lib/recent_files.hpp"

#include "kivora_lib/dispatcher.hpp"
#include "kivora_lib/path_gates.hpp"
#include "kivora_lib/print_temp_dir.hpp"
#include "kivora_lib/shell_commands.hpp"
#include "kivora_lib/startup.hpp"
#include "kivora_lib/user_actions.hpp"
#include "menu_fakes.hpp"
#include "test_support.hpp"
#include "testing/child_folder_fixture.hpp"

#include "base/json.hpp"
#include "base/json_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>
#include <typeindex>
#include <unistd.h>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace recent_files_test {

using namespace kivora_lib;
using namespace kivora_lib::recent_files;
using kivora_base::JsonValue;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> strings(std::initializer_list<const char*> items) {
    return {items.begin(), items.end()};
}

// Uses lstat, so a symbolic link would report its own mode. The mask drops the file type and keeps
// the permission bits, which lets the result compare with values such as 0600. A failed call gives
// 0, which matches none of the expected modes.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// A fresh application (with the given command line) in a private data base: XDG_DATA_HOME points into the
// test's folder, the menu is built through the fake and the states are registered as at start-up.
class RecentFilesTest : public kivora_testing::ChildFolderTest {
protected:
    RecentFilesTest() : ChildFolderTest("kivora-recent") {}
    void SetUp() override {
        ChildFolderTest::SetUp();
        const char* v = std::getenv("XDG_DATA_HOME");
        // An unset variable is kept as nullopt, apart from an empty one, so that TearDown can
        // unset it again.
        saved_ = v ? std::optional<std::string>(v) : std::nullopt;
        ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        list_file_ = dir_ / "data" / "app.kivora" / "recent-files.json";
    }
    void TearDown() override {
        // The application goes first, while the variable still points into the test's folder.
        app_.reset();
        if (saved_)
            ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        ChildFolderTest::TearDown();
    }
    // Builds the menu, registers the states and then sets up the documents, which work on those
    // states. The returned reference holds until app_ is replaced or reset.
    App& start(std::vector<std::string> args = {"kivora"}) {
        app_.emplace(build_app_context(kivora_test::test_assets()).value(), events_, pool_, std::move(args));
        EXPECT_TRUE(app_menu::build_app_menu(*app_, builder_).has_value());
        register_managed_states(*app_);
        setup_open_documents(*app_);
        return *app_;
    }
    // Writes the stored list before start-up.
    void store_list(const std::string& text) {
        fs::create_directories(list_file_.parent_path());
        put("data/app.kivora/recent-files.json", text);
    }
    // Renders each menu item as "id=label", with " (off)" when disabled and a bare "-" for a
    // separator, so a whole menu compares as one list. The menu must have been built first.
    std::vector<std::string> recent_ids() const {
        std::vector<std::string> out;
        for (const auto& item : builder_.recent->items)
            out.push_back(item.separator ? "-" : item.id + "=" + item.label + (item.enabled ? "" : " (off)"));
        return out;
    }
    bool readable(const std::string& path) {
        return check_read_allowed(*approved_read_paths(*app_), *approved_write_paths(*app_), path)
            .has_value();
    }
    // Runs one command through a dispatcher made for this call and waits for its answer. What
    // lasts from one call to the next lives in the application, which is why a second take can see
    // the effect of the first.
    CommandResult call(std::string name, JsonValue args = JsonValue::object()) {
        Dispatcher commands(*app_, pool_);
        register_shell_commands(commands);
        kivora_test::AnswerBox box;
        EXPECT_TRUE(commands.invoke_handler(
            Invocation{std::move(name), std::move(args), "main", true, box.resolver()}));
        return box.wait();
    }
    // Flattens both outcomes to text: a failure becomes "error: " and its message. A successful
    // answer must hold JSON, otherwise std::get throws.
    std::string answer_json(CommandResult r) {
        if (!r) return "error: " + r.error();
        return kivora_base::write_json_compact(std::get<JsonValue>(*r));
    }

    kivora_test::RecordingEvents events_;
    kivora_base::ThreadPool pool_{2, 16};
    kivora_test::FakeMenuBuilder builder_;
    // Optional so that a test can prepare files before the application exists. Declared after
    // events_ and pool_, which its constructor receives, so it is also destroyed before them.
    std::optional<App> app_;
    fs::path list_file_;
    std::optional<std::string> saved_;
};

TEST(RecentList, ReadingTheFile) {
    struct Case {
        const char* text;
        std::vector<std::string> entries;
    };
    // Outer whitespace is accepted and twelve entries are cut to the first ten. Input that is not
    // wholly an array of strings gives an empty list, not its good part: the 7 discards "/a.pdf"
    // as well.
    const std::vector<Case> cases = {
        {R"(["/a.pdf","/b.eml"])", strings({"/a.pdf", "/b.eml"})},
        {" [\"/a.pdf\"] \n\t", strings({"/a.pdf"})},
        {R"(["1","2","3","4","5","6","7","8","9","10","11","12"])",
         strings({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"})},
        {R"({"a":"/a.pdf"})", {}},
        {R"(["/a.pdf",])", {}},
        {R"(["/a.pdf",7])", {}},
        {R"(["/a.pdf"] x)", {}},
        {R"(["/a.pdf"][])", {}},
        {"", {}},
        {"null", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_recent_list(c.text), c.entries) << c.text;
    // Quotes and backslashes are escaped on writing, so such paths keep the file valid JSON.
    EXPECT_EQ(recent_list_json(strings({"/x/\"q\".pdf", "C:\\a.pdf"})), R"(["/x/\"q\".pdf","C:\\a.pdf"])");
}

TEST(RecentList, Labels) {
    struct Case {
        const char* path;
        const char* label;
    };
    // The label is the last real component: a trailing slash or "/." is passed over. Paths that
    // end in no name, "/" and "/docs/..", are shown whole. The byte FF is not valid UTF-8 and
    // becomes U+FFFD, the three bytes EF BF BD.
    for (const Case& c : {Case{"/docs/a.pdf", "a.pdf"}, Case{"a.pdf", "a.pdf"}, Case{"/docs/dir/", "dir"},
                          Case{"/docs/a.pdf/.", "a.pdf"}, Case{"/", "/"}, Case{"/docs/..", "/docs/.."},
                          Case{"/docs/\xFF.pdf", "\xEF\xBF\xBD.pdf"}})
        EXPECT_EQ(entry_label(c.path), c.label) << c.path;
}

TEST_F(RecentFilesTest, LoadsTenPushesPersistsOwnerOnlyAndClears) {
    // Twelve entries and loose modes, so the checks below show both the cut to ten and the
    // tightening of a folder and file that already existed.
    store_list(R"(["1","2","3","4","5","6","7","8","9","10","11","12"])");
    ::chmod(list_file_.parent_path().c_str(), 0755);
    ::chmod(list_file_.c_str(), 0644);
    App& app = start();
    EXPECT_EQ(recent_snapshot(app), strings({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
    EXPECT_EQ(recent_ids().front(), "recent_0=1");
    EXPECT_EQ(recent_ids().back(), "recent_clear=Clear Menu");

    // The third entry moves to the front; a new one pushes the oldest out.
    record_recent_file(app, "3");
    EXPECT_EQ(recent_snapshot(app), strings({"3", "1", "2", "4", "5", "6", "7", "8", "9", "10"}));
    record_recent_file(app, "/new/N.pdf");
    EXPECT_EQ(read_text(list_file_), R"(["/new/N.pdf","3","1","2","4","5","6","7","8","9"])");
    EXPECT_EQ(recent_ids()[0], "recent_0=N.pdf");
    // The command answers with labels, not paths: "/new/N.pdf" arrives as "N.pdf".
    EXPECT_EQ(answer_json(call("list_recent_file_names")),
              R"(["N.pdf","3","1","2","4","5","6","7","8","9"])");

    // The list names confidential documents: owner-only folder and file, no temporary file left behind.
    EXPECT_EQ(mode_of(list_file_.parent_path()), 0700u);
    EXPECT_EQ(mode_of(list_file_), 0600u);
    for (const auto& entry : fs::directory_iterator(list_file_.parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();

    app_menu::on_menu_event(app, "recent_clear");
    EXPECT_EQ(read_text(list_file_), "[]");
    // With no entries the separator goes too, and the clear item stays but is disabled.
    EXPECT_EQ(recent_ids(), strings({"recent_clear=Clear Menu (off)"}));
    EXPECT_EQ(answer_json(call("list_recent_file_names")), "[]");
    EXPECT_TRUE(events_.events().empty());
}

TEST_F(RecentFilesTest, APersistFailureKeepsTheListAndTheOldFile) {
    // Not JSON, so the list starts empty; the same text later shows whether the file was touched.
    store_list("garbage");
    App& app = start();
    EXPECT_TRUE(recent_snapshot(app).empty());
    // A folder where the temporary file must go: the write fails, the old file stays whole.
    fs::create_directories(list_file_.string() + ".tmp" + std::to_string(::getpid()) + "/x");
    testing::internal::CaptureStderr();
    record_recent_file(app, "/a.pdf");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("recent-files: could not persist list: create ")) << err;
    // The list in memory is updated even though it could not be written.
    EXPECT_EQ(recent_snapshot(app), strings({"/a.pdf"}));
    EXPECT_EQ(read_text(list_file_), "garbage");
}

TEST_F(RecentFilesTest, DropsAreFilteredApprovedAndQueuedUntilTaken) {
    App& app = start();
    const std::string a = put("A.PDF", "%PDF"), notes = put("notes.txt", "x");
    fs::create_directories(dir_ / "x.pdf");
    // Only A.PDF passes: the extension is matched without regard to case, notes.txt has the wrong
    // one, x.pdf is a folder and missing.pdf does not exist.
    on_files_dropped(app, {a, notes, at("x.pdf"), at("missing.pdf")});
    EXPECT_TRUE(readable(a));
    EXPECT_FALSE(readable(notes));
    EXPECT_EQ(recent_snapshot(app), strings({a.c_str()}));
    EXPECT_TRUE(events_.events().empty()); // queued, not sent

    // The first take empties the queue and also switches delivery: the drop of b.eml below goes
    // out as an event and leaves nothing to take.
    EXPECT_EQ(answer_json(call("take_pending_open_paths")), "[" + kivora_base::json_quote(a) + "]");
    EXPECT_EQ(answer_json(call("take_pending_open_paths")), "[]");

    const std::string b = put("b.eml", "x");
    on_files_dropped(app, {b});
    auto events = events_.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, "open-document");
    EXPECT_EQ(events[0].payload_json, kivora_base::json_quote(b));
    EXPECT_EQ(answer_json(call("take_pending_open_paths")), "[]");

    // A failed send is reported on standard error and does not stop the drop handler from
    // returning.
    events_.fail_with = "page gone";
    testing::internal::CaptureStderr();
    on_files_dropped(app, {b});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "failed to emit open-document event: page gone\n");
}

TEST_F(RecentFilesTest, OpenRecentReopensOrForgetsVanishedFiles) {
    const std::string a = put("a.pdf", "x"), b = put("b.pdf", "x"), c = put("c.pdf", "x");
    store_list("[" + kivora_base::json_quote(a) + "," + kivora_base::json_quote(b) + "," +
               kivora_base::json_quote(c) + "]");
    App& app = start();
    // Being in the stored list does not approve a path; c.pdf becomes readable once it is
    // reopened.
    EXPECT_FALSE(readable(c));
    // Removed after start-up, so the list still holds b.pdf at index 1 when the command asks for
    // it.
    fs::remove(b);

    // The command needs a noted user action, while the menu events further down work without a new
    // one.
    note_user_action(app);
    EXPECT_EQ(answer_json(call("open_recent_file", kivora_base::parse_json(R"({"index":1})").value())),
              "null");
    EXPECT_EQ(recent_snapshot(app), strings({a.c_str(), c.c_str()}));
    EXPECT_EQ(recent_ids(), strings({"recent_0=a.pdf", "recent_1=c.pdf", "-", "recent_clear=Clear Menu"}));

    app_menu::on_menu_event(app, "recent_1"); // c.pdf: approved, moved to the front, queued
    EXPECT_TRUE(readable(c));
    EXPECT_EQ(recent_snapshot(app), strings({c.c_str(), a.c_str()}));
    EXPECT_EQ(take_pending_open_paths(app), strings({c.c_str()}));
    app_menu::on_menu_event(app, "recent_1"); // a.pdf, now as an event
    ASSERT_EQ(events_.events().size(), 1u);
    EXPECT_EQ(events_.events()[0].event, "open-document");

    note_user_action(app);
    // An index past the end is answered with null and changes nothing; a negative one is an
    // argument error.
    EXPECT_EQ(answer_json(call("open_recent_file", kivora_base::parse_json(R"({"index":9})").value())),
              "null");
    EXPECT_EQ(recent_snapshot(app).size(), 2u);
    EXPECT_EQ(answer_json(call("open_recent_file", kivora_base::parse_json(R"({"index":-1})").value())),
              "error: invalid args `index` for command `open_recent_file`: invalid value: integer `-1`, "
              "expected usize");
}

TEST_F(RecentFilesTest, OpenRecentFromThePageNeedsAFreshUserActionForEachCall) {
    const std::string a = put("a.pdf", "x"), b = put("b.pdf", "x");
    store_list("[" + kivora_base::json_quote(a) + "," + kivora_base::json_quote(b) + "]");
    App& app = start();
    ASSERT_EQ(recent_snapshot(app).size(), 2u);
    const std::string refused = "error: " + std::string(no_user_action_refusal);
    auto open = [&](int index) {
        return answer_json(
            call("open_recent_file",
                 kivora_base::parse_json("{\"index\":" + std::to_string(index) + "}").value()));
    };
    struct Case {
        std::optional<std::chrono::milliseconds> action_age; // none: no action seen
        bool served;
    };
    // The first row must run before any action is noted. The others try an age of zero, half the
    // lifetime and one millisecond past it.
    const Case cases[] = {
        {std::nullopt, false},
        {std::chrono::milliseconds(0), true},
        {user_action_lifetime / 2, true},
        {user_action_lifetime + std::chrono::milliseconds(1), false},
    };
    for (const Case& c : cases) {
        // Passing an earlier time point ages the action without a sleep.
        if (c.action_age) note_user_action(app, std::chrono::steady_clock::now() - *c.action_age);
        // Read before the call, because a served call moves the entry to the front. From a, b the
        // second case opens b and leaves b, a; the third then opens a.
        const std::string target = recent_snapshot(app)[1];
        EXPECT_EQ(open(1), c.served ? "null" : refused);
        EXPECT_EQ(readable(target), c.served);
        // One action serves one call.
        EXPECT_EQ(open(1), refused);
        EXPECT_FALSE(readable(recent_snapshot(app)[1]));
        // Both are emptied for the next round. Otherwise b.pdf, approved in the second case, would
        // still be readable as entry 1 after the third.
        recent_files::take_pending_open_paths(app);
        approved_read_paths(app)->files.with([](PathTextSet& files) { files.clear(); });
    }
}

TEST_F(RecentFilesTest, CommandLineDocumentsAreApprovedRecordedAndQueuedInOrder) {
    const std::string a = put("a.PDF", "x"), b = put("b.eml", "x"), c = put("c.txt", "x");
    put("-x.pdf", "x");
    fs::create_directories(dir_ / "d.pdf");
    fs::create_directories(dir_ / "sub");
    put("e.pdf", "x");
    // Names the existing e.pdf, so it is the ".." component that gets it refused.
    const std::string dotted = at("sub/../e.pdf");
    store_list(R"(["/earlier.pdf"])");
    testing::internal::CaptureStderr();
    App& app = start({"kivora", a, b, "-x.pdf", at("-x.pdf"), c, at("d.pdf"), dotted});
    std::string err = testing::internal::GetCapturedStderr();
    // One line in all: the bare "-x.pdf", the text file and the folder are passed over silently.
    EXPECT_EQ(err, "open-event refused: path may not contain a \"..\" component\n");
    // at("-x.pdf") is an absolute path that merely contains "-x.pdf": it is a document too.
    const std::string x = at("-x.pdf");
    EXPECT_EQ(take_pending_open_paths(app), strings({a.c_str(), b.c_str(), x.c_str()}));
    // Each document is put at the front as it is recorded, so the list reverses the queue's order:
    // a, b, x become x, b, a, ahead of the stored entry.
    EXPECT_EQ(recent_snapshot(app), strings({x.c_str(), b.c_str(), a.c_str(), "/earlier.pdf"}));
    EXPECT_TRUE(readable(a));
    EXPECT_TRUE(readable(b));
    EXPECT_FALSE(readable(c));
    EXPECT_FALSE(readable(dotted));
    EXPECT_EQ(recent_ids()[0], "recent_0=-x.pdf");
}

TEST_F(RecentFilesTest, PathsQueuedBeforeSetUpEnterTheList) {
    app_.emplace(build_app_context(kivora_test::test_assets()).value(), events_, pool_,
                 std::vector<std::string>{"kivora"});
    // Done by hand instead of through start(), to queue a path after the states exist but before
    // the documents are set up.
    register_managed_states(*app_);
    EXPECT_TRUE(queue_pending_open_path(*app_, "/early.pdf"));
    setup_open_documents(*app_); // no menu: the list is kept all the same
    EXPECT_EQ(recent_snapshot(*app_), strings({"/early.pdf"}));
    EXPECT_EQ(take_pending_open_paths(*app_), strings({"/early.pdf"}));
    // Once the queue has been taken, queueing is refused, which tells the caller to deliver the
    // path another way.
    EXPECT_FALSE(queue_pending_open_path(*app_, "/late.pdf"));
}

TEST_F(RecentFilesTest, StatesAreRegisteredInStartUpOrder) {
    App& app = start();
    auto order = app.states().order();
    // The index in registration order; a type that is not registered gets the position past the
    // last.
    auto position = [&](std::type_index t) {
        return std::find(order.begin(), order.end(), t) - order.begin();
    };
    // Comparing neighbours is enough: four pairs fix the relative order of all five states.
    EXPECT_LT(position(typeid(ApprovedWritePaths)), position(typeid(ApprovedReadPaths)));
    EXPECT_LT(position(typeid(ApprovedReadPaths)), position(typeid(PendingOpenPaths)));
    EXPECT_LT(position(typeid(PendingOpenPaths)), position(typeid(PrintTempDir)));
    EXPECT_LT(position(typeid(PrintTempDir)), position(typeid(RecentFiles)));
}

} // namespace

} // namespace recent_files_test
