#include "kivora_lib/print_commands.hpp"

#include "base/json_writer.hpp"
#include "kivora_lib/file_commands.hpp"
#include "kivora_lib/native_documents.hpp"
#include "kivora_lib/user_actions.hpp"
#include "test_support.hpp"
#include "testing/child_folder_fixture.hpp"
#include "testing/pdf_builder.hpp"
#include "testing/tool_run.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace print_commands_test {

using namespace kivora_lib;
using kivora_base::JsonValue;
namespace fs = std::filesystem;

namespace {

// A whole one-page PDF (only a PDF is handed to the default application).
const std::string pdf_text = kivora_testing::one_page_pdf("BT /F1 12 Tf 72 700 Td (Print me) Tj ET");

// Three pages, each naming itself, the third rotated and sized by its parent: what a page inherits must
// reach its printed copy.
std::string three_pages() {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R 5 0 R 9 0 R] /Count 3 /MediaBox [0 0 612 792] "
                    "/Resources << /Font << /F1 7 0 R >> >> >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
    b.add_stream(4, "<< >>", "BT /F1 12 Tf 72 700 Td (PageOneWords) Tj ET");
    b.add_object(5, "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>");
    b.add_stream(6, "<< >>", "BT /F1 12 Tf 72 700 Td (PageTwoWords) Tj ET");
    b.add_object(7, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.add_object(9, "<< /Type /Pages /Parent 2 0 R /Kids [10 0 R] /Count 1 /Rotate 90 >>");
    b.add_object(10, "<< /Type /Page /Parent 9 0 R /Contents 11 0 R >>");
    b.add_stream(11, "<< >>", "BT /F1 12 Tf 72 700 Td (PageThreeWords) Tj ET");
    b.end_xref_table("<< /Root 1 0 R >>");
    return b.bytes();
}

// What pdftotext reads in a file, page by page (words joined by one space, pages by " | ").
std::string pdftotext_pages(const std::filesystem::path& file) {
    auto run = kivora_testing::run_tool_with("/usr/bin/pdftotext", {file.string(), "-"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::string> pages(1);
    std::string word;
    for (char c : run.out + "\f") {
        const bool space = c == ' ' || c == '\n' || c == '\f';
        if (space && !word.empty()) {
            pages.back() += (pages.back().empty() ? "" : " ") + word;
            word.clear();
        }
        if (c == '\f') pages.emplace_back();
        if (!space) word += c;
    }
    while (!pages.empty() && pages.back().empty())
        pages.pop_back();
    std::string out;
    for (const std::string& page : pages)
        out += (out.empty() ? "" : " | ") + page;
    return out;
}

struct FakeOpener : kivora_platform::Opener {
    std::expected<void, std::string> open_file(const std::string& path, const std::string& type) override {
        opened.push_back(path + " as " + type);
        if (!fail_with.empty()) return std::unexpected(fail_with);
        return {};
    }
    std::expected<void, std::string> reveal_folder(const std::string&) override { return {}; }
    std::vector<std::string> opened;
    std::string fail_with;
};

JsonValue bytes_arg(std::string_view text) {
    JsonValue list = JsonValue::array();
    for (unsigned char c : text)
        list.push_back(JsonValue(static_cast<unsigned>(c)));
    return list;
}

unsigned mode_of(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return 0;
    return status.st_mode & 07777;
}

uid_t owner_of(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return static_cast<uid_t>(-1);
    return status.st_uid;
}

// The commands over an application whose private temporary base lies in the test's folder.
class PrintCommands : public kivora_testing::ChildFolderTest {
protected:
    PrintCommands() : ChildFolderTest("kivora-print-test"), commands(t.app, t.pool) {
        register_print_commands(commands);
        register_user_actions(t.app);
    }
    void SetUp() override {
        ChildFolderTest::SetUp();
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        saved_runtime = old ? std::optional<std::string>(old) : std::nullopt;
        fs::create_directory(dir_ / "run");
        ::chmod((dir_ / "run").c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
        t.app.states().manage<OpenerService>(OpenerService{opener});
    }
    void TearDown() override {
        if (saved_runtime)
            ::setenv("XDG_RUNTIME_DIR", saved_runtime->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        ChildFolderTest::TearDown();
    }

    fs::path print_dir() const {
        return dir_ / "run" / std::string(product_identifier) /
               ("kivora-print-" + std::to_string(::getpid()));
    }

    // "ok:<json>" or the error: a print the user began with a click (clicked false: one the page began) of
    // the document the user opened.
    std::string print(std::string_view contents, bool clicked = true) {
        opened(contents);
        return print_as_given(contents, clicked);
    }
    // The same for bytes the program may never have handed out.
    std::string print_as_given(std::string_view contents, bool clicked = true,
                               std::optional<JsonValue> pages = std::nullopt) {
        if (clicked) note_user_action(t.app);
        EXPECT_EQ(kivora_test::command_answer(commands, "print_will_hand_off", JsonValue::object()),
                  "ok:true");
        return print_unannounced(contents, std::move(pages));
    }
    std::string print_unannounced(std::string_view contents, std::optional<JsonValue> pages = std::nullopt) {
        JsonValue payload = JsonValue::object();
        payload.add_member("contents", bytes_arg(contents));
        if (pages) payload.add_member("pages", std::move(*pages));
        return kivora_test::command_answer(commands, "print_pdf", std::move(payload), "not served");
    }
    // The user opened a document of these bytes.
    void opened(std::string_view contents) {
        note_native_document(
            t.app, std::span(reinterpret_cast<const std::uint8_t*>(contents.data()), contents.size()),
            "/home/user/opened.pdf");
    }

    // The copy the opener was last given.
    fs::path last_opened() const {
        if (opener->opened.empty()) return {};
        std::string text = opener->opened.back();
        return text.substr(0, text.rfind(" as "));
    }

    std::shared_ptr<FakeOpener> opener = std::make_shared<FakeOpener>();
    kivora_test::TestApp t;
    Dispatcher commands;
    std::optional<std::string> saved_runtime;
};

constexpr std::string_view plain_answer = R"(ok:{"native":false,"stripped_kivora_evidence":false})";

TEST_F(PrintCommands, PrintsWriteNumberedCopiesIntoOnePrivateFolderRecreatedWhenGone) {
    ASSERT_EQ(print(pdf_text), plain_answer);
    const fs::path first = last_opened();
    EXPECT_EQ(opener->opened.back(), first.string() + " as application/pdf");
    EXPECT_EQ(first.parent_path(), print_dir());
    EXPECT_EQ(read_text(first), pdf_text);
    EXPECT_EQ(mode_of(print_dir()), 0700u);
    EXPECT_EQ(owner_of(print_dir()), ::geteuid());
    EXPECT_EQ(mode_of(print_dir().parent_path()), 0700u);

    ASSERT_EQ(print(std::string(pdf_text) + "%second\n"), plain_answer);
    const fs::path second = last_opened();
    EXPECT_EQ(second.parent_path(), print_dir());
    // Copies are numbered in print order, the next one after the last.
    const auto number = [](const fs::path& p) { return std::stoull(p.stem().string().substr(6)); };
    ASSERT_EQ(first.stem().string().substr(0, 6), "print-");
    EXPECT_EQ(number(second), number(first) + 1);
    EXPECT_TRUE(fs::exists(first));

    // A folder removed between prints is made again, private again.
    fs::remove_all(print_dir());
    ASSERT_EQ(print(pdf_text), plain_answer);
    EXPECT_EQ(last_opened().parent_path(), print_dir());
    EXPECT_EQ(mode_of(print_dir()), 0700u);
    EXPECT_EQ(read_text(last_opened()), pdf_text);
}

// The default application is started only for a print the user began, once per print, and only with a
// PDF: nothing else reaches it, however often the page asks.
TEST_F(PrintCommands, OnlyAPrintTheUserBeganHandsOnlyAPdfToTheDefaultApplication) {
    const std::string refused_action(no_user_action_refusal);
    const std::string not_pdf = "print refused: the bytes to print are not a PDF document";
    const struct {
        const char* name;
        std::function<std::string()> run;
        std::string answer;
        std::size_t opened; // how many times the default application is started
    } cases[] = {
        {"no hand-off, no click", [&] { return print_unannounced(pdf_text); }, refused_action, 0},
        {"a hand-off the page began", [&] { return print(pdf_text, false); }, refused_action, 0},
        {"a PostScript program", [&] { return print("%!PS-Adobe-3.0\n/x 1 def showpage\n"); }, not_pdf, 0},
        {"a PDF header before something else",
         [&] { return print("%PDF-1.7\n%!PS-Adobe-3.0\n/x 1 def showpage\n"); }, not_pdf, 0},
        {"empty", [&] { return print(""); }, not_pdf, 0},
        {"the same click spent twice",
         [&] {
             EXPECT_EQ(print(pdf_text), plain_answer);
             return print_unannounced(pdf_text);
         },
         refused_action, 1},
    };
    for (const auto& c : cases) {
        const std::size_t opened_before = opener->opened.size();
        EXPECT_EQ(c.run(), c.answer) << c.name;
        EXPECT_EQ(opener->opened.size(), opened_before + c.opened) << c.name;
    }
}

JsonValue page_list(std::initializer_list<unsigned> pages) {
    JsonValue list = JsonValue::array();
    for (unsigned page : pages)
        list.push_back(JsonValue(page));
    return list;
}

// The default application receives only the document the user opened (or a copy the program produced),
// or pages of it cut here: bytes the page made itself never reach it, and neither does a page range the
// page built. What reaches it is read by pdftotext.
TEST_F(PrintCommands, OnlyTheOpenedDocumentOrPagesCutFromItArePrinted) {
    const std::string three = three_pages();
    opened(three);
    // The same words, as bytes the page wrote itself.
    const std::string made = kivora_testing::one_page_pdf("BT /F1 12 Tf 72 700 Td (PageOneWords) Tj ET");
    const std::string not_native =
        "print refused: only the document as it was opened, or a copy Kivora produced, can be printed";
    const std::string bad_pages =
        "invalid args `pages` for command `print_pdf`: pages are page numbers of the document, from 1";
    const struct {
        const char* name;
        std::string contents;
        std::optional<JsonValue> pages;
        std::string answer;  // "" for a print
        std::string printed; // what pdftotext reads in the copy handed over
    } cases[] = {
        {"a PDF the page made", made, std::nullopt, not_native, ""},
        {"pages of a PDF the page made", made, page_list({1}), not_native, ""},
        {"the opened document", three, std::nullopt, "", "PageOneWords | PageTwoWords | PageThreeWords"},
        {"pages 3 and 2 of it", three, page_list({3, 2}), "", "PageThreeWords | PageTwoWords"},
        {"its first page", three, page_list({1}), "", "PageOneWords"},
        {"a page it does not have", three, page_list({4}), bad_pages, ""},
        {"page 0", three, page_list({0}), bad_pages, ""},
        {"no page", three, JsonValue::array(), bad_pages, ""},
        {"pages as text", three, JsonValue("1-2"), bad_pages, ""},
    };
    for (const auto& c : cases) {
        const std::size_t opened_before = opener->opened.size();
        const std::string answer = print_as_given(c.contents, true, c.pages);
        if (!c.answer.empty()) {
            EXPECT_EQ(answer, c.answer) << c.name;
            EXPECT_EQ(opener->opened.size(), opened_before) << c.name;
            continue;
        }
        EXPECT_EQ(answer, plain_answer) << c.name;
        ASSERT_EQ(opener->opened.size(), opened_before + 1) << c.name;
        EXPECT_EQ(pdftotext_pages(last_opened()), c.printed) << c.name;
    }
    // The rotation the third page inherits stays with it.
    ASSERT_EQ(print_as_given(three, true, page_list({3})), plain_answer);
    auto rotation = kivora_testing::run_tool_with(
        "/usr/bin/python3",
        {"-c", "import fitz,sys\nd = fitz.open(sys.argv[1])\nprint(d[0].rotation)", last_opened().string()});
    EXPECT_EQ(rotation.out, "90\n") << rotation.err;
}

TEST_F(PrintCommands, AFolderSomeoneElseCouldReachIsNeverReused) {
    fs::create_directories(print_dir().parent_path());
    ::chmod(print_dir().parent_path().c_str(), 0700);
    fs::create_directory(dir_ / "elsewhere");
    const std::string name = print_dir().string();
    struct Case {
        std::string label;
        std::function<void()> make;
        std::string answer;
    } cases[] = {
        {"link", [&] { fs::create_directory_symlink(dir_ / "elsewhere", print_dir()); },
         "create print temp dir: folder " + name + " is a link"},
        {"open folder",
         [&] {
             fs::create_directory(print_dir());
             ::chmod(print_dir().c_str(), 0755);
         },
         "create print temp dir: folder " + name + " is open to other users"},
        {"file", [&] { std::ofstream(print_dir()) << "x"; },
         "create print temp dir: " + name + " is not a folder"},
    };
    for (const Case& c : cases) {
        fs::remove_all(print_dir());
        c.make();
        EXPECT_EQ(print(pdf_text), c.answer) << c.label;
        EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere")) << c.label;
        // Nothing was recorded: once the name is clear, the next print makes the folder.
        fs::remove_all(print_dir());
        EXPECT_EQ(print(pdf_text), plain_answer) << c.label;
        EXPECT_EQ(last_opened().parent_path(), print_dir()) << c.label;
    }
    // A folder of ours that nobody else can reach is reused.
    fs::remove_all(print_dir());
    fs::create_directory(print_dir());
    ::chmod(print_dir().c_str(), 0700);
    EXPECT_EQ(print(pdf_text), plain_answer);
}

TEST_F(PrintCommands, AnOpenerFailureIsTheAnswerAndTheCopyStays) {
    opener->fail_with = "no application is set to open files of type application/pdf";
    EXPECT_EQ(print(pdf_text), "open failed: no application is set to open files of type application/pdf");
    EXPECT_EQ(read_text(last_opened()), pdf_text);
}

TEST_F(PrintCommands, RestrictingAFolderCoversEverythingUnderItAndFollowsNoLink) {
    const fs::path top = dir_ / "top";
    fs::create_directories(top / "sub" / "deeper");
    const fs::path outside = dir_ / "outside.txt";
    std::ofstream(outside) << "x";
    std::ofstream(top / "a.pdf") << "a";
    std::ofstream(top / "sub" / "b.pdf") << "b";
    fs::create_symlink(outside, top / "sub" / "link.txt");
    fs::create_directory(dir_ / "outside-dir");
    fs::create_directory_symlink(dir_ / "outside-dir", top / "dirlink");
    for (const fs::path& p : {top, top / "sub", top / "sub" / "deeper", dir_ / "outside-dir"})
        ::chmod(p.c_str(), 0755);
    for (const fs::path& p : {top / "a.pdf", top / "sub" / "b.pdf", outside})
        ::chmod(p.c_str(), 0666);

    ASSERT_TRUE(restrict_dir_to_owner(top));
    struct Case {
        fs::path path;
        unsigned mode;
    } cases[] = {{top, 0700},
                 {top / "sub", 0700},
                 {top / "sub" / "deeper", 0700},
                 {top / "a.pdf", 0600},
                 {top / "sub" / "b.pdf", 0600},
                 // what the links point at is left alone
                 {outside, 0666},
                 {dir_ / "outside-dir", 0755}};
    for (const Case& c : cases)
        EXPECT_EQ(mode_of(c.path), c.mode) << c.path;

    fs::create_directory_symlink(top, dir_ / "toplink");
    EXPECT_EQ(restrict_dir_to_owner(dir_ / "toplink").error(),
              "restrict folder: " + (dir_ / "toplink").string() + ": Not a directory");
    EXPECT_EQ(restrict_dir_to_owner(dir_ / "missing").error(),
              "restrict folder: " + (dir_ / "missing").string() + ": No such file or directory");
}

// The hand-off through the desktop: a stub application installed as the user's default for PDF files (a
// desktop entry and mimeapps.list in private XDG folders) receives the copy. The desktop's folders are read
// once per process, so this runs in a fresh copy of the test program with those folders set.
constexpr const char* stub_child_flag = "KIVORA_PRINT_STUB_CHILD";

TEST_F(PrintCommands, TheDefaultApplicationReceivesTheCopy) {
    const fs::path data = dir_ / "data", config = dir_ / "config";
    fs::create_directories(data / "applications");
    fs::create_directories(config);
    const fs::path received = dir_ / "received.txt";
    const fs::path stub =
        script("stub-viewer.sh", "#!/bin/sh\n{ printf '%s\\n' \"$1\"; cat \"$1\"; } > \"" +
                                     received.string() + ".part\"\nmv \"" + received.string() + ".part\" \"" +
                                     received.string() + "\"\n");
    std::ofstream(data / "applications" / "kivora-stub-viewer.desktop")
        << "[Desktop Entry]\nType=Application\nName=Stub viewer\nExec=" << stub.string()
        << " %f\nMimeType=application/pdf;\n";
    std::ofstream(config / "mimeapps.list")
        << "[Default Applications]\napplication/pdf=kivora-stub-viewer.desktop\n";

    const std::string filter = "--gtest_filter=PrintCommands.TheDefaultApplicationReceivesTheCopyChild";
    std::vector<std::string> env_text = {"XDG_DATA_HOME=" + data.string(),
                                         "XDG_CONFIG_HOME=" + config.string(),
                                         "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
                                         std::string(stub_child_flag) + "=" + received.string(),
                                         "PATH=/usr/bin:/bin",
                                         "HOME=" + dir_.string()};
    std::vector<char*> envp;
    for (std::string& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<char*> argv = {self.data(), const_cast<char*>(filter.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::exists(received));
}

TEST_F(PrintCommands, TheDefaultApplicationReceivesTheCopyChild) {
    const char* received_at = std::getenv(stub_child_flag);
    if (!received_at) GTEST_SKIP() << "runs only inside TheDefaultApplicationReceivesTheCopy";
    // The runtime folder was set for the whole child; SetUp pointed it into this test's own folder.
    ::setenv("XDG_RUNTIME_DIR", (fs::path(received_at).parent_path() / "run").c_str(), 1);
    t.app.states().get<OpenerService>()->with(
        [](OpenerService& service) { service.opener = kivora_platform::desktop_opener(); });
    const fs::path folder = fs::path(received_at).parent_path() / "run" / std::string(product_identifier) /
                            ("kivora-print-" + std::to_string(::getpid()));
    ASSERT_EQ(print(pdf_text), plain_answer);
    // The stub writes the path it was given and the file's bytes, then renames its output into place.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(received_at) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string got = read_text(received_at);
    ASSERT_FALSE(got.empty()) << "the stub application was not started";
    const std::string path = got.substr(0, got.find('\n'));
    EXPECT_EQ(fs::path(path).parent_path(), folder);
    EXPECT_EQ(got.substr(got.find('\n') + 1), pdf_text);
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(owner_of(folder), ::geteuid());
    EXPECT_EQ(mode_of(path), 0600u);
    // The stub was started by GIO without a main loop: reap it so the fixture finds no child left.
    while (::waitpid(-1, nullptr, 0) > 0) {
    }
}

} // namespace
} // namespace print_commands_test
