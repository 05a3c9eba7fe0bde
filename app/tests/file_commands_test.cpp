/*
 * Sends file commands by name through a Dispatcher and checks three things: the exact answer text,
 * what is on disk afterwards, and what a fake opener was asked to show. A test first records a
 * dialog choice in the read or write approvals held by the app. It then often changes the disk
 * behind the app's back and calls a command with JSON arguments. The order matters: an approval
 * must be recorded before the call that relies on it, and the commands that open or reveal
 * something also need a user action noted first. Refusals are compared as whole strings in most
 * places, so changing a message means changing these tables too.
 */
#include "kivora_lib/file_commands.hpp"

#include "base/json_writer.hpp"
#include "kivora_lib/path_gates.hpp"
#include "kivora_lib/user_actions.hpp"
#include "test_support.hpp"
#include "testing/child_folder_fixture.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace file_commands_test {

using namespace kivora_lib;
using kivora_base::JsonValue;
namespace fs = std::filesystem;

namespace {

// Records each request before looking at fail_with, so a call that is told to fail still shows up
// in the lists. An empty fail_with means success; any other text comes back as the error. A test
// can therefore tell a refusal that stopped before the opener (nothing recorded) from a failure of
// the opener itself (recorded, with an error).
struct FakeOpener : kivora_platform::Opener {
    std::expected<void, std::string> open_file(const std::string& path, const std::string& type) override {
        opened.push_back(path + " as " + type);
        if (!fail_with.empty()) return std::unexpected(fail_with);
        return {};
    }
    std::expected<void, std::string> reveal_folder(const std::string& path) override {
        revealed.push_back(path);
        if (!fail_with.empty()) return std::unexpected(fail_with);
        return {};
    }
    std::vector<std::string> opened, revealed;
    std::string fail_with;
};

// The gates' own texts are checked word for word by their tests.
constexpr std::string_view read_refusal = read_not_approved_refusal;
constexpr std::string_view write_refusal = write_not_approved_refusal;

// Each test gets its own app, approvals and opener, so nothing approved in one test carries into
// another. The fixture registers the commands themselves and replaces only the opener, so the
// approval checks and the file system calls are the real ones.
class FileCommands : public kivora_testing::ChildFolderTest {
protected:
    // The dispatcher is built from t, which works because t is declared before commands and
    // members are built in declaration order. The states go into the app before any test body
    // runs, since reads() and writes() dereference their pointers without a null check.
    FileCommands() : ChildFolderTest("kivora-files"), commands(t.app, t.pool) {
        t.app.states().manage<OpenerService>(OpenerService{opener});
        register_path_states(t.app);
        register_user_actions(t.app);
        register_file_commands(commands);
        register_reveal_operation(commands);
    }

    ApprovedReadPaths& reads() { return *approved_read_paths(t.app); }
    ApprovedWritePaths& writes() { return *approved_write_paths(t.app); }

    CommandResult call(std::string name, std::initializer_list<std::pair<std::string, JsonValue>> args) {
        JsonValue payload = JsonValue::object();
        for (const auto& [key, value] : args)
            payload.add_member(key, value);
        kivora_test::AnswerBox box;
        bool served = commands.invoke_handler(Invocation{name, payload, "main", true, box.resolver()});
        if (!served) return std::unexpected("Command " + name + " not found");
        return box.wait();
    }
    // "ok:<bytes as text>", "ok:<json>" or the error.
    std::string answer(std::string name, std::initializer_list<std::pair<std::string, JsonValue>> args) {
        // The arguments are added in the order given. The answer is flattened into one string so
        // that a table can hold successes and errors in the same column.
        JsonValue payload = JsonValue::object();
        for (const auto& [key, value] : args)
            payload.add_member(key, value);
        return kivora_test::command_answer(commands, name, std::move(payload), "Command " + name + " not found");
    }

    // The opener is shared with the service managed by the app, so what a command opens or reveals
    // can be read back here, and setting fail_with affects the next call. Keep t above commands:
    // the dispatcher is built from it and must be destroyed first.
    std::shared_ptr<FakeOpener> opener = std::make_shared<FakeOpener>();
    kivora_test::TestApp t;
    Dispatcher commands;
};

// Turns text into the JSON array of byte values that write_new_file takes: "%P" becomes [37,80].
// Reading each char as unsigned keeps bytes above 127 in the range 128 to 255; a signed char would
// give a negative number converted to a huge unsigned one.
JsonValue bytes_arg(std::string_view text) {
    JsonValue list = JsonValue::array();
    for (unsigned char c : text)
        list.push_back(JsonValue(static_cast<unsigned>(c)));
    return list;
}

// Approval of a path is needed but not enough: the file is judged again when it is read, by its
// kind and size at that moment. Apart from secret.txt, every file made here is approved, so their
// refusals come from the later checks and not from the gate.
TEST_F(FileCommands, ReadFileBytesReadsOnlyApprovedRegularFiles) {
    std::string secret = put("secret.txt", "outside the approvals");
    std::string doc = put("doc.pdf", "%PDF-1.7 doc");
    std::string swapped = put("swapped.pdf", "approved");
    std::string folder = at("folder.pdf");
    std::string fifo = at("fifo.pdf");
    std::string vanished = put("vanished.pdf", "x");
    std::string sparse = at("sparse.pdf");
    std::string mail = at("Mail.EML");
    fs::create_directory(folder);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    {
        // The file has to exist before resize_file can extend it, so it is created empty first.
        std::ofstream(sparse).close();
        // 2 << 30 is 2147483648, twice the 1073741824-byte read limit. The cast matters because
        // that value does not fit a 32-bit int.
        fs::resize_file(sparse, std::uintmax_t{2} << 30); // 2 GiB, no blocks
        std::ofstream(mail).close();
        // The upper-case extension in Mail.EML shows that the smaller email limit is applied
        // without regard to case. The file is far below the general read limit, so only the email
        // limit can refuse it.
        fs::resize_file(mail, max_email_file_bytes + 1); // one byte more than the window converts
    }
    // The approvals are recorded while every one of these paths still exists as first made. The
    // secret is left out on purpose, as it is the target of the link below.
    for (const std::string& p : {doc, swapped, folder, fifo, vanished, sparse, mail})
        record_open_dialog_choice(reads(), p);
    // A link swapped in after the approval, pointing outside the approvals.
    fs::remove(swapped);
    fs::create_symlink(secret, swapped);
    // Removed after its approval, so the gate lets the path through and the error comes from
    // looking at the disk.
    fs::remove(vanished);
    // The NUL is built as a one-character string because appending a literal that starts with it
    // would add nothing. A C call given this path would stop at the NUL and see doc.pdf, which is
    // approved.
    std::string with_nul = doc + std::string(1, '\0') + "x";

    // The FIFO must be refused without a blocking open: opening one for reading waits for a
    // writer, and here there is none, so the test would hang. The ".." path would lead back to the
    // approved doc.pdf if it were normalised, yet it is refused for its form.
    struct Case {
        std::string path, answer;
    } cases[] = {
        {doc, "ok:%PDF-1.7 doc"},
        {swapped, "refusing to read: not a regular file"},
        {folder, "refusing to read: not a regular file"},
        {fifo, "refusing to read: not a regular file"},
        {vanished, "stat failed: No such file or directory"},
        {sparse, "read failed: the file is larger than the 1073741824-byte limit"},
        {mail, "the email is too large to convert (more than 128 MiB)"},
        {secret, std::string(read_refusal)},
        {at("x/../doc.pdf"), "read refused: path may not contain a \"..\" component"},
        {with_nul,
         "invalid args `path` for command `read_file_bytes`: a path must not contain a NUL character"},
        {"", "invalid args `path` for command `read_file_bytes`: a path must not be empty"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(answer("read_file_bytes", {{"path", JsonValue(c.path)}}), c.answer) << c.path;
}

// Cut at the NUL, the argument is the approved folder itself, so a check made on the C string
// would look at a different path from the one the caller sent. The folder is approved for both
// reading and writing, which leaves the NUL as the reason for each refusal.
TEST_F(FileCommands, EveryPathCommandRefusesANulBeforeItsGate) {
    fs::create_directory(dir_ / "out");
    record_save_dir_choice(writes(), at("out"));
    record_source_dir_choice(reads(), at("out"));
    std::string cut = at("out") + std::string(1, '\0') + "/x.pdf";
    struct Case {
        std::string command, key;
    } cases[] = {{"read_file_bytes", "path"}, {"write_new_file", "path"},      {"path_exists", "path"},
                 {"list_pdfs_under", "dir"},  {"open_output_sidecar", "path"}, {"open_output_folder", "dir"}};
    // No user action is noted, yet the two opening commands complain about the NUL and not about
    // the missing click. This pins the order: arguments are checked first. Every command gets
    // contents because write_new_file needs it; the others simply receive one member more.
    for (const Case& c : cases) {
        EXPECT_EQ(answer(c.command, {{c.key, JsonValue(cut)}, {"contents", bytes_arg("x")}}),
                  "invalid args `" + c.key + "` for command `" + c.command +
                      "`: a path must not contain a NUL character");
    }
    EXPECT_TRUE(fs::is_empty(dir_ / "out"));
    EXPECT_TRUE(opener->opened.empty() && opener->revealed.empty());
}

// missing.pdf and other.pdf are both absent, but only the first is approved. The first answers
// false and the second the read refusal, so the command tells nothing about paths outside the
// approvals. A link whose target exists counts as existing.
TEST_F(FileCommands, PathExistsAnswersOnlyForApprovedPaths) {
    std::string doc = put("doc.pdf", "x");
    fs::create_symlink(doc, dir_ / "link.pdf");
    for (std::string p : {doc, at("missing.pdf"), at("link.pdf")})
        record_open_dialog_choice(reads(), p);
    EXPECT_EQ(answer("path_exists", {{"path", JsonValue(doc)}}), "ok:true");
    EXPECT_EQ(answer("path_exists", {{"path", JsonValue(at("link.pdf"))}}), "ok:true");
    EXPECT_EQ(answer("path_exists", {{"path", JsonValue(at("missing.pdf"))}}), "ok:false");
    EXPECT_EQ(answer("path_exists", {{"path", JsonValue(at("other.pdf"))}}), read_refusal);
}

// The folder is approved for writing, so what stops the writes inside it is the state of the
// target: an empty file, a dangling link or a verified output. Each refusal is followed by a look
// at the disk, because an error answer alone would not show that nothing was touched.
TEST_F(FileCommands, WriteNewFileNeverReplacesAnything) {
    fs::create_directory(dir_ / "out");
    record_save_dir_choice(writes(), at("out"));
    std::string empty = put("out/empty.pdf", "");
    std::string target = at("target.txt");
    // The link points to a file that does not exist, outside the chosen folder. A write that
    // followed it would create target.txt there, which is why the target is checked for absence
    // below.
    fs::create_symlink(target, dir_ / "out" / "dangling.pdf");
    std::string published = put("out/published.pdf", "verified");
    // Marks the published file and its sidecar names as verified output. The audit sidecar does
    // not exist yet, and writing it is still refused, so this protection goes by name and not by
    // what is on disk.
    approve_output_sidecars(writes(), published);

    auto write = [&](const std::string& path) {
        return answer("write_new_file", {{"path", JsonValue(path)}, {"contents", bytes_arg("new bytes")}});
    };
    EXPECT_EQ(write(at("out/new.pdf")), "ok:null");
    EXPECT_EQ(read_text(at("out/new.pdf")), "new bytes");
    const std::string exists = "EEXIST: a file already exists at this path; nothing was written";
    EXPECT_EQ(write(empty), exists);
    EXPECT_EQ(read_text(empty), "");
    EXPECT_EQ(write(at("out/dangling.pdf")), exists);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(write(published + ".audit.json"), verified_output_refusal);
    EXPECT_FALSE(fs::exists(published + ".audit.json"));
    EXPECT_EQ(write(at("elsewhere.pdf")), write_refusal);
    // The folder sub does not exist, and the path would normalise to out/x.pdf inside the approved
    // folder. It is refused all the same, because the ".." is rejected before any such reasoning.
    EXPECT_EQ(write(at("out/sub/../x.pdf")), "write refused: path may not contain a \"..\" component");
    EXPECT_FALSE(fs::exists(at("elsewhere.pdf")));
}

TEST_F(FileCommands, WriteNewFileThatFailsPartWayLeavesNoFile) {
    fs::create_directory(dir_ / "out");
    record_save_dir_choice(writes(), at("out"));
    // A file-size limit stands in for a full disk: the write stops with EFBIG instead of a signal.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. With the signal ignored, the write past the limit
    // returns EFBIG, which the command can report.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be
    // restored without extra rights. The contents are 14 bytes, so at most 4 fit and the write
    // stops with a partial file.
    small.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The answer is stored and checked only after the limit is restored. The limit holds for the
    // whole process, so a failure message written to a log file in between could be cut off too.
    std::string result = answer("write_new_file", {{"path", JsonValue(at("out/big.pdf"))},
                                                   {"contents", bytes_arg("more than four")}});
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(result, "write failed: File too large");
    // The command created the file before the write failed, so it has to remove it again. A
    // leftover would also make a second try answer EEXIST.
    EXPECT_FALSE(fs::exists(at("out/big.pdf")));
}

// Choosing a source folder approves listing it, and listing it is what approves the files. The
// test reads b.pdf before and after the listing to show that change.
TEST_F(FileCommands, ListPdfsUnderListsDirectPdfFilesAndApprovesThem) {
    fs::create_directory(dir_ / "src");
    // h\xFF.pdf is no valid text: listing it would approve the text with U+FFFD, another name.
    for (std::string name : {"b.pdf", "A.PDF", "c.PdF", "d.pdf.txt", "e.pdfx", ".pdf", "h\xFF.pdf"})
        put("src/" + name, name);
    // Together with the seven files above this makes nine entries, and three are listed. A folder
    // and a link are left out although their names end in .pdf, and so is ".pdf", which has
    // nothing before the extension.
    fs::create_directory(dir_ / "src" / "f.pdf");
    fs::create_symlink(at("src/b.pdf"), dir_ / "src" / "g.pdf");
    record_source_dir_choice(reads(), at("src"));
    EXPECT_EQ(answer("read_file_bytes", {{"path", JsonValue(at("src/b.pdf"))}}), read_refusal);

    // The comparison covers the order too: b.pdf was created first, but A.PDF is expected first.
    // The names keep their own case in the answer.
    std::string expected =
        "ok:[\"" + at("src/A.PDF") + "\",\"" + at("src/b.pdf") + "\",\"" + at("src/c.PdF") + "\"]";
    EXPECT_EQ(answer("list_pdfs_under", {{"dir", JsonValue(at("src"))}}), expected);
    // Each file holds its own name as its contents, so the answer shows that the right file was
    // read and not merely some file.
    for (std::string name : {"A.PDF", "b.pdf", "c.PdF"})
        EXPECT_EQ(answer("read_file_bytes", {{"path", JsonValue(at("src/" + name))}}), "ok:" + name);
    EXPECT_EQ(answer("read_file_bytes", {{"path", JsonValue(at("src/d.pdf.txt"))}}), read_refusal);

    fs::create_directory(dir_ / "outdir");
    // A folder chosen for saving does not count as a source folder, so listing it is refused
    // although the user did choose it.
    record_save_dir_choice(writes(), at("outdir"));
    struct Case {
        std::string dir, answer;
    } refusals[] = {
        {at("outdir"),
         "folder refused: this folder was not approved via an OS folder dialog in this session"},
        {at("src/"), "folder refused: this folder was not approved via an OS folder dialog in this session"},
        {at("src/../src"), "folder refused: path may not contain a \"..\" component"},
    };
    // The approved folder is matched as text: "src" was chosen, so "src/" with a slash at the end
    // is refused just as an unknown folder is.
    for (const Case& c : refusals)
        EXPECT_EQ(answer("list_pdfs_under", {{"dir", JsonValue(c.dir)}}), c.answer);
    // The choice is recorded although the folder does not exist, so the gate passes and the error
    // comes from opening the folder.
    record_source_dir_choice(reads(), at("gone"));
    EXPECT_EQ(answer("list_pdfs_under", {{"dir", JsonValue(at("gone"))}}),
              "list folder failed: No such file or directory");
}

// To be opened, a file needs a noted user action, a place in a chosen folder, an output name, a
// record that this session wrote it, and a regular non-executable file still at its path. The
// cases each break one of these and expect the refusal that belongs to it.
TEST_F(FileCommands, OpenOutputSidecarOpensOnlyPlainOutputFilesItWroteForAUserAction) {
    fs::create_directory(dir_ / "out");
    record_save_dir_choice(writes(), at("out"));
    // Writing through the command is what makes a file count as written by this session. Files
    // made with put have the same kind of name and contents but lack that record.
    auto write = [&](const std::string& name, std::string_view contents) {
        EXPECT_EQ(
            answer("write_new_file", {{"path", JsonValue(at(name))}, {"contents", bytes_arg(contents)}}),
            "ok:null");
        return at(name);
    };
    std::string pdf = write("out/a.pdf", "%PDF-1.7\n");
    std::string report = write("out/a.pdf.AUDIT.JSON", "{}");
    std::string executable = write("out/x.pdf", "%PDF-1.7\n");
    ::chmod(executable.c_str(), 0744);
    // Written by this session, then replaced behind its back.
    std::string link = write("out/link.pdf", "x"), folder = write("out/folder.pdf", "x");
    std::string missing = write("out/missing.pdf", "x");
    fs::remove(link);
    // The link points to a.pdf, which may itself be opened, so the refusal is for being a link and
    // not for where it leads.
    fs::create_symlink(pdf, link);
    fs::remove(folder);
    fs::create_directory(folder);
    fs::remove(missing);
    // Put there by someone else: the program did not write it.
    std::string planted = put("out/planted.pdf", "%PDF-1.7\n");
    std::string planted_report = put("out/a.pdf.audit.html", "<html>");
    std::string desktop = put("out/run.desktop", "[Desktop Entry]\nExec=sh\n");
    std::string elsewhere = put("elsewhere.pdf", "%PDF-1.7\n");

    const std::string not_written = "open refused: this file was not written by Kivora in this session";
    struct Case {
        std::string path;
        bool user_action;
        std::string answer;
    } cases[] = {
        {pdf, true, "ok:null"},
        {report, true, "ok:null"},
        {pdf, false, std::string(no_user_action_refusal)},
        {planted, true, not_written},
        {planted_report, true, not_written},
        {desktop, true, std::string(output_name_refusal)},
        {executable, true, "open refused: the file is executable"},
        {link, true, "open refused: not a regular file"},
        {folder, true, "open refused: not a regular file"},
        {missing, true, "open refused: No such file or directory"},
        {elsewhere, true, std::string(write_refusal)},
    };
    // Some cases are refused in ways that may leave the noted action unused. Whatever is left is
    // taken after each case, so the case without an action cannot borrow one from the case before
    // it.
    for (const Case& c : cases) {
        if (c.user_action) note_user_action(t.app);
        EXPECT_EQ(answer("open_output_sidecar", {{"path", JsonValue(c.path)}}), c.answer) << c.path;
        (void)take_user_action(t.app);
    }
    // Two of the eleven cases reach the opener. The others are stopped before it, since the fake
    // would have recorded even a failed call.
    ASSERT_EQ(opener->opened.size(), 2u);
    EXPECT_EQ(opener->opened[0], pdf + " as application/pdf");
    // Only the start of the type is compared, so anything may follow "application/json". The
    // upper-case AUDIT.JSON ending still maps to that type.
    EXPECT_TRUE(opener->opened[1].starts_with(report + " as application/json")) << opener->opened[1];

    // An error from the opener itself reads "open failed", while the checks on the file answer
    // "open refused".
    opener->fail_with = "no handler";
    note_user_action(t.app);
    EXPECT_EQ(answer("open_output_sidecar", {{"path", JsonValue(pdf)}}), "open failed: no handler");
}

// A chosen folder gives write access only for a set of output names, and read access only for what
// this session wrote there. Without the first rule a page could drop a script or a hidden start-up
// file into the folder; without the second, choosing a folder would expose everything in it.
TEST_F(FileCommands, AChosenOutputFolderTakesOnlyOutputNamesAndShowsOnlyWhatWasWrittenThere) {
    fs::create_directory(dir_ / "out");
    record_save_dir_choice(writes(), at("out"));
    std::string existing = put("out/earlier.pdf", "someone else's document");
    put("out/notes.txt", "private notes");
    // The whole name counts, not just a known part of it: a.pdf passes and a.pdf.sh does not,
    // Privilege-Log.csv passes and notes.csv does not. Case is ignored, as B.PDF shows, and a name
    // that begins with a dot is refused even when it ends in .pdf.
    struct Case {
        const char* name;
        bool created;
    } cases[] = {
        {"a.pdf", true},
        {"B.PDF", true},
        {"a.pdf.audit.json", true},
        {"a.pdf.audit.html", true},
        {"a.pdf.anchor.json", true},
        {"production-manifest.json", true},
        {"production-manifest.0123.json", true},
        {"Privilege-Log.csv", true},
        {"Report-page-1.png", true},
        {"Report-page-2 (2).PNG", true},
        {"a.png.sh", false},
        {".png", false},
        {"privilege-log.csv.txt", false},
        {"notes.csv", false},
        {".bash_login", false},
        {".hidden.pdf", false},
        {"kivora.desktop", false},
        {"a.pdf.sh", false},
        {"notes.json", false},
        {"run", false},
    };
    // A refused name must leave no file behind. Reading it afterwards answers the read refusal and
    // not a missing-file error, because a refused write adds no read approval.
    for (const Case& c : cases) {
        std::string path = at(std::string("out/") + c.name);
        EXPECT_EQ(answer("write_new_file", {{"path", JsonValue(path)}, {"contents", bytes_arg("new")}}),
                  c.created ? "ok:null" : std::string(output_name_refusal))
            << c.name;
        EXPECT_EQ(fs::exists(path), c.created) << c.name;
        // What this session wrote it may read back.
        EXPECT_EQ(answer("read_file_bytes", {{"path", JsonValue(path)}}),
                  c.created ? "ok:new" : std::string(read_refusal))
            << c.name;
    }
    // Files that were there before are not disclosed by choosing the folder.
    EXPECT_EQ(answer("read_file_bytes", {{"path", JsonValue(existing)}}), read_refusal);
    EXPECT_EQ(answer("read_file_bytes", {{"path", JsonValue(at("out/notes.txt"))}}), read_refusal);
    // Whether an output name is taken is answered, so that a folder run never plans over a file.
    EXPECT_EQ(answer("path_exists", {{"path", JsonValue(existing)}}), "ok:true");
    // An absent output name answers false, so a caller can plan around it. notes.txt does exist,
    // but it is no output name, so the answer is a refusal and not true.
    EXPECT_EQ(answer("path_exists", {{"path", JsonValue(at("out/absent.pdf.audit.json"))}}), "ok:false");
    EXPECT_EQ(answer("path_exists", {{"path", JsonValue(at("out/notes.txt"))}}), read_refusal);
}

// "Show in folder": a file the page may read is shown in its folder after a click (with no file manager to
// ask, as here, the opener shows the folder).
TEST_F(FileCommands, RevealShowsAReadableFileInItsFolderAfterAClick) {
    // Only the file is approved, through the open dialog; the folder was not chosen. Revealing
    // therefore depends on the read approval of the file and needs no folder approval.
    fs::create_directories(dir_ / "out");
    const std::string doc = put("out/doc.pdf", "x");
    record_open_dialog_choice(reads(), doc);
    struct Case {
        const char* what;
        std::string path;
        bool click;
        std::string fail_with, answer;
        std::vector<std::string> revealed;
    } cases[] = {
        {"a readable file, clicked", doc, true, "", "ok:null", {at("out")}},
        {"no click", doc, false, "", std::string(no_user_action_refusal), {}},
        {"a path the page may not read", at("out/other.pdf"), true, "", std::string(read_refusal), {}},
        {"the file manager fails", doc, true, "no handler", "open failed: no handler", {at("out")}},
    };
    // The opener is shared by all cases, so its list and error are reset for each one. When the
    // file manager fails, the folder is still listed as revealed, because the fake records the
    // request before it fails.
    for (const Case& c : cases) {
        opener->revealed.clear();
        opener->fail_with = c.fail_with;
        if (c.click) note_user_action(t.app);
        EXPECT_EQ(answer("shell:opener.reveal_item_in_dir", {{"path", JsonValue(c.path)}}), c.answer)
            << c.what;
        EXPECT_EQ(opener->revealed, c.revealed) << c.what;
        (void)take_user_action(t.app);
    }
}

// The approvals stay the same while the folders behind them change. The folder elsewhere holds a
// doc.pdf too, so a read that followed the swapped link would succeed with "someone else's"
// contents instead of failing.
TEST_F(FileCommands, AChosenFolderSwappedForALinkLeadsNowhere) {
    fs::create_directories(dir_ / "out");
    fs::create_directories(dir_ / "src");
    fs::create_directories(dir_ / "elsewhere");
    std::string doc = put("src/doc.pdf", "approved");
    put("elsewhere/doc.pdf", "someone else's");
    record_save_dir_choice(writes(), at("out"));
    record_source_dir_choice(reads(), at("src"));
    record_open_dialog_choice(reads(), doc);
    // Written through the command so that out/a.pdf counts as readable and openable. The refusals
    // further down then come from the link and not from a missing approval.
    EXPECT_EQ(answer("write_new_file", {{"path", JsonValue(at("out/a.pdf"))}, {"contents", bytes_arg("a")}}),
              "ok:null");
    // Both chosen folders are swapped for links to another folder after they were chosen.
    for (const char* name : {"out", "src"}) {
        fs::rename(dir_ / name, dir_ / (std::string(name) + ".old"));
        fs::create_directory_symlink(dir_ / "elsewhere", dir_ / name);
    }
    // This is the system's text for ELOOP, the error for a path that meets a link where none may
    // be followed.
    const std::string link = "Too many levels of symbolic links";
    struct Case {
        std::string command, key, path, answer;
    } cases[] = {
        {"read_file_bytes", "path", doc, "refusing to read: not a regular file"},
        {"read_file_bytes", "path", at("out/a.pdf"), "refusing to read: not a regular file"},
        {"write_new_file", "path", at("out/b.pdf"), "write failed: " + link},
        {"list_pdfs_under", "dir", at("src"), "list folder failed: " + link},
    };
    for (const Case& c : cases)
        EXPECT_EQ(answer(c.command, {{c.key, JsonValue(c.path)}, {"contents", bytes_arg("b")}}), c.answer)
            << c.command;
    // The link leads to elsewhere, so a write that followed it would have put b.pdf there.
    EXPECT_FALSE(fs::exists(dir_ / "elsewhere" / "b.pdf"));
    // A user action is noted so that the swapped folder is the only reason left to refuse.
    note_user_action(t.app);
    EXPECT_EQ(answer("open_output_sidecar", {{"path", JsonValue(at("out/a.pdf"))}}),
              "open refused: not a regular file");
    EXPECT_TRUE(opener->opened.empty());
}

// Here the path stays a true folder with the same file names, so neither the text of the path nor
// a check for links can reveal the swap. The commands must compare the folder itself with the one
// that was chosen, and accept it again once it is back.
TEST_F(FileCommands, AChosenFolderMovedAwayAndReplacedIsNeverWorkedIn) {
    for (const char* name : {"out", "src", "elsewhere"})
        fs::create_directories(dir_ / name);
    put("src/doc.pdf", "approved");
    put("elsewhere/doc.pdf", "someone else's");
    record_save_dir_choice(writes(), at("out"));
    record_source_dir_choice(reads(), at("src"));
    // The listing approves src/doc.pdf, and the write below makes out/a.pdf a file of this
    // session. Both are asserted because every later refusal would mean nothing if the approvals
    // were missing.
    ASSERT_EQ(answer("list_pdfs_under", {{"dir", JsonValue(at("src"))}}),
              "ok:[\"" + at("src/doc.pdf") + "\"]");
    ASSERT_EQ(answer("write_new_file", {{"path", JsonValue(at("out/a.pdf"))}, {"contents", bytes_arg("a")}}),
              "ok:null");
    // Both chosen folders are renamed away; in their place stands first another folder holding the same
    // names, then a link to another folder.
    for (const char* name : {"out", "src"})
        fs::rename(dir_ / name, dir_ / (std::string(name) + ".moved"));
    // The planted files bear the approved names but hold "planted", so following the path alone
    // would serve the wrong contents.
    auto replace_with_folders = [&] {
        for (const char* name : {"out", "src"})
            fs::create_directory(dir_ / name);
        put("src/doc.pdf", "planted");
        put("out/a.pdf", "planted");
    };
    // Runs second, because it first removes the folders that the other step put there.
    auto replace_with_links = [&] {
        for (const char* name : {"out", "src"}) {
            fs::remove_all(dir_ / name);
            fs::create_directory_symlink(dir_ / "elsewhere", dir_ / name);
        }
    };
    const std::string replaced(folder_replaced_reason);
    struct Case {
        std::string command, key, path, answer; // answer: when the folder was replaced by another folder
    } cases[] = {
        {"read_file_bytes", "path", at("src/doc.pdf"), "read failed: " + replaced},
        {"read_file_bytes", "path", at("out/a.pdf"), "read failed: " + replaced},
        {"path_exists", "path", at("src/doc.pdf"), "exists check refused: " + replaced},
        {"write_new_file", "path", at("out/b.pdf"), "write failed: " + replaced},
        {"list_pdfs_under", "dir", at("src"), "list folder failed: " + replaced},
        {"open_output_sidecar", "path", at("out/a.pdf"), "open refused: " + replaced},
        {"open_output_folder", "dir", at("out"), "open refused: " + replaced},
    };
    // The loop begins with false, so plain folders come first and links replace them. The action
    // is noted anew for every command, which keeps a missing click from hiding the answer under
    // test.
    for (bool links : {false, true}) {
        links ? replace_with_links() : replace_with_folders();
        for (const Case& c : cases) {
            note_user_action(t.app);
            std::string got = answer(c.command, {{c.key, JsonValue(c.path)}, {"contents", bytes_arg("b")}});
            // A link on the way is refused as a link (there is nothing at the path for path_exists); another
            // folder as a replaced one.
            if (links)
                EXPECT_TRUE(!got.starts_with("ok:") || got == "ok:false") << c.command << ": " << got;
            else
                EXPECT_EQ(got, c.answer) << c.command;
            (void)take_user_action(t.app);
        }
    }
    // The disk is checked after both rounds. b.pdf must be missing from the linked folder and also
    // from out.moved: a write that went on into the moved folder would have landed out of the
    // user's sight.
    EXPECT_TRUE(opener->opened.empty() && opener->revealed.empty());
    EXPECT_FALSE(fs::exists(dir_ / "elsewhere" / "b.pdf"));
    EXPECT_FALSE(fs::exists(dir_ / "out.moved" / "b.pdf"));
    EXPECT_EQ(read_text(at("elsewhere/doc.pdf")), "someone else's");

    // Put back where it was chosen, the first folder is the chosen one again.
    for (const char* name : {"out", "src"}) {
        // Removes the link itself and leaves the folder it points to alone, which frees the name
        // for the rename.
        fs::remove(dir_ / name);
        fs::rename(dir_ / (std::string(name) + ".moved"), dir_ / name);
    }
    // No new choice is recorded, so the approvals outlast the swap. "ok:approved" is the first
    // file's contents, not the planted ones.
    EXPECT_EQ(answer("read_file_bytes", {{"path", JsonValue(at("src/doc.pdf"))}}), "ok:approved");
    EXPECT_EQ(answer("read_file_bytes", {{"path", JsonValue(at("out/a.pdf"))}}), "ok:a");
    EXPECT_EQ(answer("write_new_file", {{"path", JsonValue(at("out/b.pdf"))}, {"contents", bytes_arg("b")}}),
              "ok:null");
    EXPECT_EQ(read_text(at("out/b.pdf")), "b");
}

TEST_F(FileCommands, AFolderThatCouldNotBeOpenedWhenChosenIsNeverWorkedIn) {
    // Chosen through a link on the way, or before it existed: nothing is held, and nothing is done there.
    fs::create_directories(dir_ / "real");
    // The save folder is chosen as "linked/", through this link. The two choices of "later" below
    // are recorded before that folder exists.
    fs::create_directory_symlink(dir_ / "real", dir_ / "linked");
    record_save_dir_choice(writes(), at("linked/"));
    record_save_dir_choice(writes(), at("later"));
    record_source_dir_choice(reads(), at("later"));
    // Creating the folder afterwards does not repair the choice. The path now names a real folder
    // with a PDF in it, yet both commands still answer that no folder is held.
    fs::create_directories(dir_ / "later");
    put("later/doc.pdf", "x");
    const std::string not_held(folder_not_held_reason);
    EXPECT_EQ(
        answer("write_new_file", {{"path", JsonValue(at("later/a.pdf"))}, {"contents", bytes_arg("a")}}),
        "write failed: " + not_held);
    EXPECT_EQ(answer("list_pdfs_under", {{"dir", JsonValue(at("later"))}}),
              "list folder failed: " + not_held);
    EXPECT_EQ(
        answer("write_new_file", {{"path", JsonValue(at("linked/a.pdf"))}, {"contents", bytes_arg("a")}}),
        "write failed: Too many levels of symbolic links");
    // Both folders exist and could be written to, so the absence of a.pdf shows that the refusals
    // came before any file was created.
    EXPECT_FALSE(fs::exists(dir_ / "later" / "a.pdf"));
    EXPECT_FALSE(fs::exists(dir_ / "real" / "a.pdf"));
}

// Only a folder chosen for saving, and still a folder now, is shown. The folder real was chosen as
// a source only, so it is refused as not chosen.
TEST_F(FileCommands, OpenOutputFolderShowsOnlyChosenFolders) {
    fs::create_directory(dir_ / "out");
    fs::create_directory(dir_ / "gone");
    fs::create_directory(dir_ / "real");
    put("file", "x");
    // When these are recorded, "file" is a plain file and "linked" does not exist yet. Both get
    // past the approval and are refused for what stands at the path when the command runs.
    for (std::string name : {"out", "gone", "file", "linked"})
        record_save_dir_choice(writes(), at(name));
    fs::create_directory_symlink(at("real"), dir_ / "linked");
    fs::remove(dir_ / "gone");
    record_source_dir_choice(reads(), at("real"));
    struct Case {
        std::string dir, answer;
    } cases[] = {
        {at("out"), "ok:null"},
        {at("gone"), "open refused: No such file or directory"},
        {at("file"), "open refused: that path is no longer a folder"},
        {at("linked"), "open refused: that path is no longer a folder"},
        {at("real"), "open refused: that folder was not chosen in a folder dialog"},
        {at("out/../out"), "open refused: path may not contain a \"..\" component"},
    };
    for (const Case& c : cases) {
        note_user_action(t.app); // the click on "Open folder"
        EXPECT_EQ(answer("open_output_folder", {{"dir", JsonValue(c.dir)}}), c.answer) << c.dir;
        (void)take_user_action(t.app);
    }
    // The last action was taken at the end of the loop, so this call has none and is refused even
    // for the folder that worked before.
    EXPECT_EQ(answer("open_output_folder", {{"dir", JsonValue(at("out"))}}), no_user_action_refusal);
    // Of all the calls above, only the first case reached the opener.
    EXPECT_EQ(opener->revealed, std::vector<std::string>{at("out")});
}

} // namespace

} // namespace file_commands_test
