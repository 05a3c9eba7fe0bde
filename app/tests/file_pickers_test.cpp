/*
 * Runs the file and folder pickers with scripted dialogs and checks what each choice approves,
 * what the page gets back and what the dialog was asked to show. A test queues an outcome, calls a
 * picker by name with JSON text, and then asks the approval gates, the recent files or a follow-up
 * command whether the choice took effect. The dialogs are fake, but the approvals and the commands
 * that use them are the ones the app registers. Each picker call needs a noted user action, which
 * the fixture supplies unless a test turns it off.
 */
#include "kivora_lib/file_pickers.hpp"

#include "kivora_lib/path_gates.hpp"
#include "kivora_lib/recent_files.hpp"
#include "kivora_lib/shell_commands.hpp"
#include "kivora_lib/startup.hpp"
#include "kivora_lib/user_actions.hpp"
#include "test_support.hpp"
#include "testing/child_folder_fixture.hpp"

#include "base/json.hpp"
#include "base/json_writer.hpp"

#include <gtest/gtest.h>

#include <mutex>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace file_pickers_test {

using namespace kivora_lib;
using kivora_base::JsonValue;
namespace fs = std::filesystem;

namespace {

// Answers each dialog with the next scripted outcome and records what it was asked to show.
class FakeDialogs : public DialogService {
public:
    // With no outcome queued the user is taken to have cancelled, so a test that cares only about
    // the request need not script anything. Each outcome is used once, in order. The lock guards
    // against calls from another thread; the tests read the lists without it, after the picker has
    // answered.
    DialogChoice show(const DialogRequest& request) override {
        std::lock_guard lock(mutex_);
        requests.push_back(request);
        if (outcomes.empty()) return std::nullopt;
        DialogChoice next = outcomes.front();
        outcomes.erase(outcomes.begin());
        return next;
    }
    std::vector<DialogRequest> requests;
    std::vector<DialogChoice> outcomes;

private:
    std::mutex mutex_;
};

// Builds the choice of a path. A dialog can also end with no value, which means cancelled, or with
// an error text in place of the path.
DialogChoice chosen(std::string path) {
    return std::expected<std::string, std::string>(std::move(path));
}

// The fake dialogs are shared with the app's service state, so outcomes queued by a test reach the
// pickers and their requests can be read back. The commands are built from t and so must stay
// declared after it.
class FilePickers : public kivora_testing::ChildFolderTest {
protected:
    FilePickers() : ChildFolderTest("kivora-pickers") {}
    void SetUp() override {
        ChildFolderTest::SetUp();
        register_managed_states(t.app);
        t.app.states().manage<DialogServiceState>(DialogServiceState{dialogs});
        recent_files::register_recent_files(t.app, std::nullopt, {});
        register_shell_commands(commands);
    }
    // A picker opens for the user's click on the control that asks for it, unless a test says otherwise.
    CommandResult call(std::string name, std::string_view args) {
        // An action is good for one dialog, so a fresh one is noted before every call. Tests that
        // set clicks to false note their own.
        if (clicks) note_user_action(t.app);
        kivora_test::AnswerBox box;
        EXPECT_TRUE(commands.invoke_handler(Invocation{std::move(name), kivora_base::parse_json(args).value(),
                                                       "main", true, box.resolver()}));
        return box.wait();
    }
    // A successful answer is written as JSON, so a path comes back in quotes and a cancelled
    // dialog as null. The answer must hold a JSON value: std::get throws if it holds the other
    // kind.
    static std::string text(const CommandResult& r) {
        if (!r) return "error: " + r.error();
        return kivora_base::write_json_compact(std::get<JsonValue>(*r));
    }
    ApprovedReadPaths& read() { return *approved_read_paths(t.app); }
    ApprovedWritePaths& write() { return *approved_write_paths(t.app); }
    // The read check takes the write approvals as well, since a path can be readable through what
    // was approved for writing. The write check looks at the write approvals alone.
    bool readable(const std::string& p) { return check_read_allowed(read(), write(), p).has_value(); }
    bool writable(const std::string& p) { return check_write_allowed(write(), p).has_value(); }

    bool clicks = true;
    kivora_test::TestApp t;
    std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
    Dispatcher commands{t.app, t.pool};
};

constexpr const char* open_document =
    R"({"filters":[{"name":"PDF","extensions":["pdf","PDF"]}],"purpose":"document"})";

// No outcome is queued, so all four dialogs are cancelled. The file exists and could be approved,
// which makes the checks on it meaningful.
TEST_F(FilePickers, CancelAnswersNullAndApprovesNothing) {
    const std::string p = put("a.pdf", "x");
    EXPECT_EQ(text(call("pick_open_path", open_document)), "null");
    EXPECT_EQ(text(call("pick_save_path",
                        R"({"defaultPath":"/o/a.pdf","filterName":"PDF","filterExtensions":["pdf"]})")),
              "null");
    EXPECT_EQ(text(call("pick_save_dir", "{}")), "null");
    EXPECT_EQ(text(call("pick_source_dir", "{}")), "null");
    // Four requests show that the null answers came from dialogs that opened and were cancelled,
    // not from pickers that never asked.
    EXPECT_EQ(dialogs->requests.size(), 4u);
    EXPECT_FALSE(readable(p));
    EXPECT_FALSE(writable(p));
    EXPECT_TRUE(recent_files::recent_snapshot(t.app).empty());
    // The cancelled source folder was not approved, so listing it must fail. Only the first six
    // characters, "error:", are compared, as the wording is not the point here.
    EXPECT_EQ(text(call("list_pdfs_under", R"({"dir":")" + dir_.string() + "\"}")).substr(0, 6), "error:");
}

// Every chosen file becomes readable, but only a PDF or an email opened as a document enters the
// recent files. The mixed case of X.PdF and m.EML shows that the extension is compared without
// regard to case.
TEST_F(FilePickers, OpenApprovesAndRecordsOnlyDocuments) {
    struct Case {
        const char* file;
        const char* purpose;
        bool recorded;
    };
    for (const Case& c :
         {Case{"X.PdF", "document", true}, Case{"m.EML", "document", true}, Case{"y.pdf", "import", false},
          Case{"z.txt", "document", false}, Case{"noext", "document", false}}) {
        const std::string p = put(c.file, "x");
        dialogs->outcomes = {chosen(p)};
        std::string args = std::string(R"({"filters":[],"defaultPath":null,"purpose":")") + c.purpose + "\"}";
        EXPECT_EQ(text(call("pick_open_path", args)), kivora_base::json_quote(p)) << c.file;
        EXPECT_TRUE(readable(p)) << c.file;
        auto recent = recent_files::recent_snapshot(t.app);
        // The list keeps its entries from earlier cases, so the check looks at the front: after
        // m.EML is recorded it stays first, and y.pdf, opened for import, must not take its place.
        EXPECT_EQ(!recent.empty() && recent.front() == p, c.recorded) << c.file;
    }
    // The filters reach the dialog in order; unknown members of a filter are ignored.
    dialogs->outcomes.clear();
    call(
        "pick_open_path",
        R"({"filters":[{"name":"PDF","extensions":["pdf"],"x":1},{"name":"All","extensions":[]}],"purpose":"import"})");
    // This dialog was cancelled, but its request was recorded first. A filter with no extensions
    // is passed on as an empty list and not dropped.
    EXPECT_EQ(dialogs->requests.back().kind, DialogKind::open_file);
    EXPECT_EQ(dialogs->requests.back().filters, (std::vector<DialogFilter>{{"PDF", {"pdf"}}, {"All", {}}}));
}

// A default path that names an existing file is split into its folder and its name. A folder that
// merely looks like a PDF, and a file that is missing, give the dialog no starting point at all.
TEST_F(FilePickers, OpenStartsBesideAnExistingDefaultFileOnly) {
    const std::string p = put("start.pdf", "x");
    fs::create_directories(dir_ / "folder.pdf");
    struct Case {
        std::string default_path;
        std::optional<std::string> folder, name;
    };
    for (const Case& c : {Case{p, dir_.string(), "start.pdf"}, Case{at("folder.pdf"), {}, {}},
                          Case{at("missing.pdf"), {}, {}}}) {
        // The dialogs are cancelled here, as nothing is queued; only the request matters.
        call("pick_open_path", R"({"filters":[],"defaultPath":)" + kivora_base::json_quote(c.default_path) +
                                   R"(,"purpose":"document"})");
        EXPECT_EQ(dialogs->requests.back().start_folder, c.folder) << c.default_path;
        EXPECT_EQ(dialogs->requests.back().suggested_name, c.name) << c.default_path;
    }
}

// The arguments are refused before the user is bothered with a dialog. The fixture notes an action
// for each call, so a missing click cannot be the reason.
TEST_F(FilePickers, ArgumentsAreReadBeforeAnyDialog) {
    struct Case {
        const char* name;
        const char* args;
        const char* refusal;
    };
    // The messages tell a missing argument from a bad value, and a field missing inside a filter
    // is reported against the argument `filters` that holds it.
    for (const Case& c : {
             Case{"pick_open_path", R"({"filters":[]})",
                  "invalid args `purpose` for command `pick_open_path`: command pick_open_path missing "
                  "required key "
                  "purpose"},
             Case{"pick_open_path", R"({"filters":[],"purpose":"open"})",
                  "invalid args `purpose` for command `pick_open_path`: unknown variant `open`, expected "
                  "`document` "
                  "or `import`"},
             Case{"pick_open_path", R"({"filters":[{"name":"PDF"}],"purpose":"document"})",
                  "invalid args `filters` for command `pick_open_path`: missing field `extensions`"},
             Case{"pick_open_path", R"({"purpose":"document"})",
                  "invalid args `filters` for command `pick_open_path`: command pick_open_path missing "
                  "required key "
                  "filters"},
             Case{"pick_save_path", R"({"defaultPath":"/a.pdf","filterName":"PDF"})",
                  "invalid args `filterExtensions` for command `pick_save_path`: command pick_save_path "
                  "missing "
                  "required key filterExtensions"},
         }) {
        EXPECT_EQ(text(call(c.name, c.args)), std::string("error: ") + c.refusal);
    }
    EXPECT_TRUE(dialogs->requests.empty());
}

// A verified output is closed to writing until the user picks it again in the save dialog, which
// counts as consent to replace it. The guard is checked before and after that choice, for the file
// and for its audit sidecar.
TEST_F(FilePickers, SaveReopensAVerifiedOutputForWriting) {
    fs::create_directories(dir_ / "out");
    const std::string out = put("out/report.pdf", "x");
    put("out/report.pdf.audit.json", "{}");
    record_save_dialog_choice(write(), out);
    approve_output_sidecars(write(), out); // published and verified in this run
    EXPECT_FALSE(guard_verified_output(write(), out).has_value());
    EXPECT_FALSE(guard_verified_output(write(), out + ".audit.json").has_value());

    dialogs->outcomes = {chosen(out)};
    EXPECT_EQ(text(call("pick_save_path", R"({"defaultPath":)" + kivora_base::json_quote(out) +
                                              R"(,"filterName":"PDF","filterExtensions":["pdf"]})")),
              kivora_base::json_quote(out));
    // Choosing the file lifts the guard from its sidecar too; otherwise a new run could replace
    // the report but not the audit beside it.
    EXPECT_TRUE(guard_verified_output(write(), out).has_value());
    EXPECT_TRUE(guard_verified_output(write(), out + ".audit.json").has_value());
    const DialogRequest& shown = dialogs->requests.back();
    EXPECT_EQ(shown.kind, DialogKind::save_file);
    // The full default path is split: its folder becomes the starting folder and "report.pdf" the
    // suggested name. The bare name "fresh.pdf" further down gives no folder.
    EXPECT_EQ(shown.start_folder, (dir_ / "out").string());
    EXPECT_EQ(shown.suggested_name, "report.pdf");
    EXPECT_EQ(shown.filters, (std::vector<DialogFilter>{{"PDF", {"pdf"}}}));

    // The file, its sidecars, and nothing beside them, are now writable.
    const std::string fresh = at("out/fresh.pdf");
    dialogs->outcomes = {chosen(fresh)};
    call("pick_save_path", R"({"defaultPath":"fresh.pdf","filterName":"PDF","filterExtensions":["pdf"]})");
    EXPECT_EQ(dialogs->requests.back().start_folder, std::nullopt);
    EXPECT_EQ(dialogs->requests.back().suggested_name, "fresh.pdf");
    EXPECT_TRUE(writable(fresh));
    EXPECT_TRUE(writable(fresh + ".anchor.json"));
    EXPECT_FALSE(writable(at("out/other.pdf")));
    // The approval is tried out with the real command: 37 is the byte for "%", so this creates a
    // one-byte file.
    EXPECT_EQ(
        text(call("write_new_file", R"({"path":)" + kivora_base::json_quote(fresh) + R"(,"contents":[37]})")),
        "null");
}

// Each folder picker must open the way for its own command: the source folder for listing, the
// destination for writing. The choices do not mix, as the source folder stays closed to writing.
TEST_F(FilePickers, FolderChoicesApproveTheirCommands) {
    fs::create_directories(dir_ / "src");
    fs::create_directories(dir_ / "dst");
    put("src/one.pdf", "x");
    dialogs->outcomes = {chosen(at("src"))};
    EXPECT_EQ(text(call("pick_source_dir", "{}")), kivora_base::json_quote(at("src")));
    // Works only because the picker has just approved this folder; the cancelled picker in the
    // first test left the same command refusing.
    auto listed = call("list_pdfs_under", R"({"dir":)" + kivora_base::json_quote(at("src")) + "}");
    EXPECT_NE(text(listed).find("one.pdf"), std::string::npos) << text(listed);

    dialogs->outcomes = {chosen(at("dst"))};
    EXPECT_EQ(text(call("pick_save_dir", "{}")), kivora_base::json_quote(at("dst")));
    EXPECT_EQ(text(call("write_new_file",
                        R"({"path":)" + kivora_base::json_quote(at("dst/new.pdf")) + R"(,"contents":[37]})")),
              "null");
    EXPECT_FALSE(writable(at("src/x.pdf")));
    EXPECT_EQ(dialogs->requests.back().kind, DialogKind::choose_folder);
}

// A dialog can end with something that is no usable path. Each such outcome must become an error
// answer, and not null, which would look like a cancelled dialog.
TEST_F(FilePickers, ChoicesThatAreNoPathsAndLossyNames) {
    using Failure = std::expected<std::string, std::string>;
    struct Case {
        const char* name;
        const char* args;
        const char* text;
    };
    for (const Case& c :
         {Case{"pick_open_path", open_document, "resolve chosen path: not a local file"},
          Case{"pick_save_path", R"({"defaultPath":"a.pdf","filterName":"P","filterExtensions":[]})",
               "resolve chosen path: not a local file"},
          Case{"pick_save_dir", "{}", "resolve chosen directory: not a local file"},
          Case{"pick_source_dir", "{}", "resolve chosen folder: not a local file"}}) {
        // The outer value is present and holds an error, which is what sets this apart from a
        // cancel. The prefix differs by picker: "path" for the two file pickers, "directory" for
        // the save folder and "folder" for the source folder.
        dialogs->outcomes = {DialogChoice(Failure(std::unexpected(std::string("not a local file"))))};
        EXPECT_EQ(text(call(c.name, c.args)), std::string("error: ") + c.text);
    }
    // A name that is not valid text is refused: a stand-in text would name another file.
    dialogs->outcomes = {chosen("/d/\xFF.pdf")};
    EXPECT_EQ(text(call("pick_open_path", open_document)),
              "error: resolve chosen path: the path's name is not valid UTF-8 text");
    // These bytes are U+FFFD, the usual replacement for invalid text. Approving that spelling
    // would open a different file from the one chosen, so neither it nor the raw name may be
    // readable.
    EXPECT_FALSE(readable("/d/\xEF\xBF\xBD.pdf"));
    EXPECT_FALSE(readable("/d/\xFF.pdf"));

    // Without a dialog service the pickers answer an error instead of waiting.
    kivora_test::TestApp bare;
    // This app gets the usual states but no dialog service. The action noted below makes sure that
    // the missing service is what the picker reports.
    register_managed_states(bare.app);
    Dispatcher plain(bare.app, bare.pool);
    register_shell_commands(plain);
    kivora_test::AnswerBox box;
    note_user_action(bare.app);
    plain.invoke_handler(Invocation{"pick_save_dir", JsonValue::object(), "main", true, box.resolver()});
    EXPECT_EQ(text(box.wait()), "error: no dialog service is available");
}

// Without a click or key press the window saw, no dialog is shown and nothing is approved.
TEST_F(FilePickers, DialogsOpenOnlyForTheUsersAction) {
    clicks = false;
    // Four choices are ready, one for each picker. If a picker opened its dialog without an
    // action, it would answer with the path and approve it, and the checks below would notice.
    dialogs->outcomes.assign(4, chosen(at("x.pdf")));
    const std::string refused = "error: " + std::string(no_user_action_refusal);
    EXPECT_EQ(text(call("pick_open_path", open_document)), refused);
    EXPECT_EQ(
        text(call("pick_save_path", R"({"defaultPath":"a.pdf","filterName":"P","filterExtensions":[]})")),
        refused);
    EXPECT_EQ(text(call("pick_save_dir", "{}")), refused);
    EXPECT_EQ(text(call("pick_source_dir", "{}")), refused);
    EXPECT_TRUE(dialogs->requests.empty());
    EXPECT_FALSE(readable(at("x.pdf")));
    // One action opens one dialog.
    note_user_action(t.app);
    // The queued outcomes were not used by the refused calls, so the first one is still there for
    // this dialog.
    EXPECT_EQ(text(call("pick_open_path", open_document)), kivora_base::json_quote(at("x.pdf")));
    // The picker before it used up the single action, so this one is refused although outcomes
    // remain in the queue.
    EXPECT_EQ(text(call("pick_save_dir", "{}")), refused);
    EXPECT_EQ(dialogs->requests.size(), 1u);
}

} // namespace

} // namespace file_pickers_test
