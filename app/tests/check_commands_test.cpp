// The check commands end to end through the dispatcher: progress events and the cancel flag, the check
// session, refusals of paths that are not regular files, and saving a sealed report or a Check
// Certificate beside the file (proved by the verifier of check reports and by qpdf, pdftotext and pdffonts).
#include "test_support.hpp"

#include "base/json_writer.hpp"
#include "kivora_lib/check_commands.hpp"
#include "kivora_lib/path_gates.hpp"
#include "kivora_lib/user_actions.hpp"
#include "kivora_verify/check_report_seal.hpp"
#include "platform/memory_keystore.hpp"
#include "testing/child_folder_fixture.hpp"
#include "testing/pdf_builder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include <sys/stat.h>

namespace check_commands_test {

namespace {

using namespace kivora_lib;
using kivora_base::JsonValue;
using Bytes = std::vector<std::uint8_t>;

// The standard output of a command line (run without a shell only in the sense that every argument is a
// path this test made).
std::string output_of(const std::string& command) {
    std::string out;
    // The command goes through a shell, so callers quote their paths. Only standard output arrives
    // here; a caller that wants error output redirects it with 2>&1.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, got);
    ::pclose(pipe);
    // The exit status is dropped and a failed start gives an empty string, so a caller that cares
    // about the status has the command print it with echo $?.
    return out;
}

// A file that cannot be opened gives an empty vector and no error.
Bytes read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Runs the real check commands against a test app, with an in-memory keystore and a data folder
// inside the test's own directory. Tests place a file, approve its path and read back the answer
// as text; t.events keeps the progress events for steps_sent.
class CheckCommands : public kivora_testing::ChildFolderTest {
protected:
    CheckCommands() : ChildFolderTest("kivora-check-commands"), commands(t.app, t.pool) {
        register_path_states(t.app);
        register_user_actions(t.app);
        t.app.states().manage<check::CheckSessionState>();
        check::register_check_commands(commands, keystore);
    }
    void SetUp() override {
        ChildFolderTest::SetUp();
        // Copied into a string at once, because the setenv below may invalidate the pointer from
        // getenv. The optional stays empty when the variable was not set, so TearDown can tell
        // unset from set but empty.
        if (const char* saved = std::getenv("XDG_DATA_HOME")) saved_data_home = saved;
        ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    }
    void TearDown() override {
        if (saved_data_home)
            ::setenv("XDG_DATA_HOME", saved_data_home->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        ChildFolderTest::TearDown();
    }

    std::filesystem::path place(const std::string& name, std::string_view bytes) const {
        const auto path = dir_ / name;
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before the path is returned. An existing file is truncated, which lets a test swap the
        // contents behind an approved path.
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    void approve(const std::string& path) { record_open_dialog_choice(*approved_read_paths(t.app), path); }

    // The answer as compact JSON, or the error text.
    std::string invoke(const std::string& name, JsonValue args) {
        // Waits for the command's answer, so callers can treat it as a plain call. Errors come
        // back bare and answers as JSON, so a string answer is in quotes and an empty one reads
        // "null". "not found" means the dispatcher took no command of that name.
        kivora_test::AnswerBox box;
        if (!commands.invoke_handler(Invocation{name, std::move(args), "main", true, box.resolver()}))
            return "not found";
        auto r = box.wait();
        if (!r) return r.error();
        return kivora_base::write_json_compact(std::get<JsonValue>(*r));
    }
    std::string check_pdf(const std::string& path) {
        JsonValue args = JsonValue::object();
        args.add_member("path", JsonValue(path));
        return invoke("check_pdf", std::move(args));
    }
    // Saving as the user's click asks it (clicked), or as page script alone asks it.
    std::string save(const std::string& path, const std::string& kind, bool clicked = true) {
        // Each save notes its own click first; passing false leaves it out, as when page script
        // calls by itself.
        if (clicked) note_user_action(t.app);
        JsonValue args = JsonValue::object();
        args.add_member("path", JsonValue(path));
        args.add_member("kind", JsonValue(kind));
        return invoke("save_check_report", std::move(args));
    }
    // The `done` of every check-progress event so far.
    std::vector<std::uint64_t> steps_sent() const {
        std::vector<std::uint64_t> out;
        // Events accumulate over the whole test, so the list covers all checks run so far and not
        // just the latest.
        for (const auto& e : t.events.events())
            if (e.event == "check-progress")
                out.push_back(
                    kivora_base::parse_json(e.payload_json)->find("done")->as_number().unsigned_value());
        return out;
    }
    // Also approves the path, so the file can be checked straight away.
    std::string plain_file(const std::string& name) {
        const auto path =
            place(name, kivora_testing::one_page_pdf("BT /F1 12 Tf 72 720 Td (Quarterly figures) Tj ET"));
        approve(path.string());
        return path.string();
    }

    // Keep this order: the dispatcher is built from t and its commands are registered with the
    // keystore. Being declared after both, it is destroyed before them.
    kivora_test::TestApp t;
    kivora_platform::MemoryKeystore keystore;
    Dispatcher commands;
    std::optional<std::string> saved_data_home;
};

TEST_F(CheckCommands, ACompletedCheckSendsEveryStepThenTheFinalEventAndIsRecorded) {
    const std::string path = plain_file("plain.pdf");
    const std::string answer = check_pdf(path);
    auto result = kivora_base::parse_json(answer);
    ASSERT_TRUE(result && result->is_object()) << answer;
    EXPECT_EQ(result->find("state")->as_string(), "safe_to_send") << answer;
    // Five steps give six events, because done counts finished steps and the first event goes out
    // with 0.
    EXPECT_EQ(steps_sent(), (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(
        t.events.events().back().payload_json,
        R"({"done":5,"total":5,"steps":[{"label":"Opening the file","state":"done"},)"
        R"({"label":"Metadata, layers, attachments, links, earlier versions, comments and forms","state":"done"},)"
        R"({"label":"Text on every page, and text under boxes","state":"done"},)"
        R"({"label":"Accessibility and alternate text","state":"done"},)"
        R"({"label":"Building and verifying the result","state":"done"}]})");
    const auto entries = check::check_session(t.app)->entries();
    // One check leaves one entry, and its digest is the one in the answer. Saving a report later
    // depends on this entry.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].path, path);
    EXPECT_EQ(entries[0].sha256, result->find("sha256")->as_string());
}

TEST_F(CheckCommands, TheStepPayloadMarksDoneRunningAndPending) {
    // With 2 steps done, the first two are marked done, the third is running and the last two are
    // pending.
    EXPECT_EQ(
        kivora_base::write_json_compact(check::check_progress(2)),
        R"({"done":2,"total":5,"steps":[{"label":"Opening the file","state":"done"},)"
        R"({"label":"Metadata, layers, attachments, links, earlier versions, comments and forms","state":"done"},)"
        R"({"label":"Text on every page, and text under boxes","state":"running"},)"
        R"({"label":"Accessibility and alternate text","state":"pending"},)"
        R"({"label":"Building and verifying the result","state":"pending"}]})");
    // A count past the end is held at the total: 9 gives 5.
    EXPECT_EQ(check::check_progress(9).find("done")->as_number().unsigned_value(), 5u);
}

TEST_F(CheckCommands, ACancelDuringTheBatteryStopsAtTheNextStepWithoutTheFinalEvent) {
    const std::string path = plain_file("cancelled.pdf");
    // The cancel arrives while the battery's first phase runs (right after its step was announced).
    t.events.on_emit = [this](std::string_view event, const JsonValue& payload) {
        // Runs inside the emission itself, so the cancel lands at a fixed point and the test needs
        // no timing.
        if (event == "check-progress" && payload.find("done")->as_number().unsigned_value() == 1)
            check::check_session(t.app)->set_cancel();
    };
    EXPECT_EQ(check_pdf(path), "Check cancelled");
    // The event for step 2 must not appear: the flag set during step 1 is seen before the next
    // step is announced.
    EXPECT_EQ(steps_sent(), (std::vector<std::uint64_t>{0, 1}));
    // A cancelled check leaves no entry, so no report can be saved from it.
    EXPECT_TRUE(check::check_session(t.app)->entries().empty());
    // The next check clears the flag and runs to its end.
    t.events.on_emit = nullptr;
    EXPECT_TRUE(check_pdf(path).starts_with("{\"state\":\"safe_to_send\"")) << check_pdf(path);
}

// A cancel sent while nothing runs must not linger and stop the check that follows.
TEST_F(CheckCommands, CancelWithNoCheckRunningAnswersNullAndTheNextCheckCompletes) {
    EXPECT_EQ(invoke("cancel_check", JsonValue::object()), "null");
    EXPECT_TRUE(check_pdf(plain_file("after.pdf")).starts_with("{\"state\":"));
    EXPECT_EQ(steps_sent().back(), 5u);
}

TEST_F(CheckCommands, PathsThatAreNotRegularFilesAreRefusedAtOnce) {
    // Opening a pipe for reading normally blocks until a writer appears, so the kind of file has
    // to be found out without such an open.
    const auto fifo = dir_ / "pipe.pdf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto folder = dir_ / "folder.pdf";
    std::filesystem::create_directory(folder);
    const auto link = dir_ / "link.pdf";
    // The link's target is a regular, approved PDF, so the refusal is about the link itself.
    std::filesystem::create_symlink(plain_file("target.pdf"), link);
    const std::string refused = "refusing to check: not a regular file";
    for (const std::string& path :
         {fifo.string(), std::string("/dev/zero"), folder.string(), link.string()}) {
        // Approval comes first, so that the refusal below is about the kind of file and not the
        // path gate.
        approve(path);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(check_pdf(path), refused) << path;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << path;
    }
    // The same missing file gives two answers: unapproved it is stopped at the gate, approved it
    // gets as far as the stat. The gate therefore comes first and does not reveal whether a file
    // exists.
    EXPECT_TRUE(check_pdf((dir_ / "missing.pdf").string()).starts_with("read refused:"));
    approve((dir_ / "missing.pdf").string());
    EXPECT_TRUE(check_pdf((dir_ / "missing.pdf").string()).starts_with("stat failed: "))
        << check_pdf((dir_ / "missing.pdf").string());
    // All these refusals come before the first progress event, the one with done 0.
    EXPECT_TRUE(steps_sent().empty());
}

TEST_F(CheckCommands, AFileAboveTheLoadLimitIsRefusedWithASentence) {
    const auto big = dir_ / "big.pdf";
    {
        std::ofstream out(big, std::ios::binary);
        out << "%PDF-1.7\n";
    }
    std::filesystem::resize_file(big, check::kCheckFileLimit + 1); // sparse: nothing is written
    // Calls the reader directly, so neither an approval nor a running check is involved.
    EXPECT_EQ(
        check::read_file_to_check(big.string()).error(),
        "refusing to check: the file is larger than 1 GiB (1073741824 bytes), the most Kivora can check");
}

TEST_F(CheckCommands, TheSessionKeepsOneEntryPerPathAndTheNewest64) {
    check::CheckSession session;
    // Recording "a.pdf" again replaces its entry and moves it to the end, so the order is that of
    // the latest check: "b.pdf", then "a.pdf" with digest 3.
    session.record({"a.pdf", "1", check::CheckState::safe_to_send});
    session.record({"b.pdf", "2", check::CheckState::safe_to_send});
    session.record({"a.pdf", "3", check::CheckState::needs_review});
    auto entries = session.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.back(), (check::CheckSessionEntry{"a.pdf", "3", check::CheckState::needs_review}));
    session.record({"A.pdf", "4", check::CheckState::safe_to_send}); // another path
    // Two entries plus "A.pdf" plus 61 make exactly 64, so nothing has been dropped yet. The next
    // record is the 65th and pushes out "b.pdf", the oldest.
    for (int i = 0; i < 61; ++i)
        session.record({"f" + std::to_string(i), "x", check::CheckState::safe_to_send});
    EXPECT_EQ(session.entries().size(), 64u);
    EXPECT_TRUE(session.find("b.pdf"));
    session.record({"one more", "x", check::CheckState::safe_to_send});
    EXPECT_EQ(session.entries().size(), 64u);
    EXPECT_FALSE(session.find("b.pdf")); // the least recently checked
    // Recorded before "b.pdf" at first, but kept because its second check made it newer.
    EXPECT_TRUE(session.find("a.pdf"));
}

TEST_F(CheckCommands, SavingRefusesWhatItCannotVouchFor) {
    const std::string path = plain_file("saved.pdf");
    // The file is unchecked as well, so this answer shows that the missing click is noticed before
    // the missing check.
    EXPECT_EQ(save(path, "report", false), no_user_action_refusal);
    EXPECT_EQ(save(path, "x"), "unknown report kind \"x\"");
    // The kind is quoted with escapes in the message: a quote and a backslash each gain a
    // backslash in front.
    EXPECT_EQ(save(path, "a\"b\\"), "unknown report kind \"a\\\"b\\\\\"");
    EXPECT_EQ(save(path, "report"), "Check this file before saving a report about it.");
    ASSERT_TRUE(check_pdf(path).starts_with("{\"state\":"));
    // Rewrites the file under the same approved path with another valid PDF, so only the
    // comparison with the recorded check can refuse.
    place("saved.pdf", kivora_testing::one_page_pdf("BT /F1 12 Tf 72 720 Td (Other figures) Tj ET"));
    EXPECT_EQ(save(path, "report"), "The file changed after it was checked. Check it again before saving.");
    EXPECT_FALSE(std::filesystem::exists(path + ".kivora-check.json"));
}

TEST_F(CheckCommands, TheSavedReportVerifiesAgainstTheFileAndFailsAfterOneByteChanges) {
    const std::string path = plain_file("report.pdf");
    ASSERT_TRUE(check_pdf(path).starts_with("{\"state\":\"safe_to_send\""));
    // Both kinds are written to the same file name, which is why the report is removed at the end
    // of each round.
    for (const char* kind : {"report", "sealed_report"}) {
        EXPECT_EQ(save(path, kind), kivora_base::write_json_compact(JsonValue(path + ".kivora-check.json")))
            << kind;
        Bytes report = read_bytes(path + ".kivora-check.json");
        const Bytes file = read_bytes(path);
        ASSERT_TRUE(kivora_verify::verify_check_report_seal(report, file)) << kind;
        // Flips one bit in the middle of the report. The unaltered pair was asserted just before,
        // so the failure is due to this change alone.
        report[report.size() / 2] ^= 0x01;
        EXPECT_FALSE(kivora_verify::verify_check_report_seal(report, file)) << kind;
        Bytes other = file;
        other.back() ^= 0x01;
        // Reads the report from disk again, as the copy in memory was altered above; here only the
        // checked file differs.
        EXPECT_FALSE(kivora_verify::verify_check_report_seal(read_bytes(path + ".kivora-check.json"), other));
        // A saved report is never replaced: the next kind is saved once this one is gone.
        EXPECT_NE(save(path, kind).find("never replaces"), std::string::npos) << kind;
        std::filesystem::remove(path + ".kivora-check.json");
    }
    EXPECT_TRUE(steps_sent().size() == 6u); // saving sends no progress
}

TEST_F(CheckCommands, TheCertificateIsAPlainPdfWithTheVerdictInTwoStandardFonts) {
    // The space and parentheses are deliberate: parentheses delimit strings inside a PDF, so the
    // name must be escaped to come out whole in the certificate's text.
    const std::string path = plain_file("cert (1).pdf");
    ASSERT_TRUE(check_pdf(path).starts_with("{\"state\":\"safe_to_send\""));
    const std::string pdf = path + ".kivora-check.pdf";
    EXPECT_EQ(save(path, "certificate"), kivora_base::write_json_compact(JsonValue(pdf)));
    // Single quotes carry the space and parentheses through the shell. A path that itself holds a
    // single quote would break this.
    const std::string quoted = "'" + pdf + "'";
    // The order of the redirections matters: error output goes to the pipe first, then standard
    // output is discarded. The exact "0\n" thus means a zero exit status and no warnings.
    EXPECT_EQ(output_of("qpdf --check " + quoted + " 2>&1 >/dev/null; echo $?"), "0\n")
        << output_of("qpdf --check " + quoted + " 2>&1");
    const std::string text = output_of("pdftotext -layout " + quoted + " - 2>/dev/null");
    EXPECT_NE(text.find("Kivora Check Certificate"), std::string::npos) << text;
    EXPECT_NE(text.find("Result: Safe to Send"), std::string::npos) << text;
    EXPECT_NE(text.find("Name: cert (1).pdf"), std::string::npos) << text;
    // Skips the two heading lines and keeps the name column, sorted so that the order of fonts in
    // the file does not matter. An embedded subset would show a prefix before its name and fail
    // the comparison.
    const std::string fonts =
        output_of("pdffonts " + quoted + " 2>/dev/null | tail -n +3 | awk '{print $1}' | sort");
    EXPECT_EQ(fonts, "Helvetica\nHelvetica-Bold\n") << fonts;
    // Joins two outputs: the page count with its line break, then the first 8 bytes of the file,
    // which hold the PDF version.
    const std::string version = output_of("qpdf --show-npages " + quoted + " 2>&1; head -c 8 " + quoted);
    EXPECT_EQ(version, "1\n%PDF-1.5");
}

} // namespace

} // namespace check_commands_test
