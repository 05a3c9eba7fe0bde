#include "kivora_lib/write_file_bytes.hpp"

#include "base/json_writer.hpp"
#include "kivora_lib/path_gates.hpp"
#include "platform/child_process.hpp"
#include "test_support.hpp"
#include "testing/child_folder_fixture.hpp"
#include "testing/pdf_builder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace write_file_bytes_test {

using namespace kivora_lib;
using kivora_base::JsonValue;
namespace fs = std::filesystem;

namespace {

const std::string never_replaces =
    "refusing to publish: a file already exists at the destination and this output never replaces one";

JsonValue bytes_arg(std::string_view text) {
    JsonValue list = JsonValue::array();
    for (unsigned char c : text)
        list.push_back(JsonValue(static_cast<unsigned>(c)));
    return list;
}

class WriteFileBytes : public kivora_testing::ChildFolderTest {
protected:
    WriteFileBytes() : ChildFolderTest("kivora-write-bytes"), commands(t.app, t.pool) {
        register_path_states(t.app);
        register_write_file_bytes(commands);
    }
    ApprovedWritePaths& writes() { return *approved_write_paths(t.app); }

    // "ok:<json>" or the error.
    std::string write(const std::string& path, std::string_view contents) {
        JsonValue payload = JsonValue::object();
        payload.add_member("path", JsonValue(path));
        payload.add_member("contents", bytes_arg(contents));
        return kivora_test::command_answer(commands, "write_file_bytes", std::move(payload));
    }
    // The attachment names qpdf lists for the file.
    std::string qpdf_attachments(const std::string& path) {
        kivora_platform::ChildOptions options;
        options.program = "qpdf";
        options.args = {"--list-attachments", path};
        auto run = kivora_platform::run_child(options, {});
        return run ? std::string(run->stdout_bytes.begin(), run->stdout_bytes.end()) : "qpdf did not run";
    }

    kivora_test::TestApp t;
    Dispatcher commands;
};

TEST_F(WriteFileBytes, ReplacesOnlyWhatTheUserChoseOrThisRunWrote) {
    const std::string plain = "ok:{\"stripped_kivora_evidence\":false}";
    fs::create_directory(dir_ / "out");
    record_save_dir_choice(writes(), at("out"));
    std::string chosen = put("out/chosen.pdf", "old chosen");
    record_save_dialog_choice(writes(), chosen);
    std::string lying = put("out/lying.pdf", "the user's file");
    std::string fresh = at("out/fresh.pdf");
    std::string fifo = at("out/fifo.pdf");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto readable = [&](const std::string& path) {
        return check_read_allowed(*approved_read_paths(t.app), writes(), path).has_value();
    };
    EXPECT_FALSE(readable(lying)); // a file that lies in a chosen folder is not the page's to read

    EXPECT_EQ(write(chosen, "new chosen"), plain);
    EXPECT_EQ(read_text(chosen), "new chosen");
    EXPECT_EQ(write(lying, "new"), never_replaces); // it merely lies in the approved folder
    EXPECT_EQ(read_text(lying), "the user's file");
    EXPECT_FALSE(readable(fresh));
    EXPECT_EQ(write(fresh, "first"), plain);
    EXPECT_TRUE(readable(fresh));             // what this run saved may be read back
    EXPECT_EQ(write(fresh, "second"), plain); // this run wrote it
    EXPECT_EQ(read_text(fresh), "second");
    fs::remove(fresh);
    std::ofstream(fresh) << "another program's";
    EXPECT_EQ(write(fresh, "third"), never_replaces); // another file took the name
    EXPECT_EQ(read_text(fresh), "another program's");
    EXPECT_EQ(write(fifo, "x"), "refusing to write: existing path is not a regular file");
    EXPECT_EQ(write(at("elsewhere.pdf"), "x"), write_not_approved_refusal);
    approve_output_sidecars(writes(), chosen);
    EXPECT_EQ(write(chosen, "x"), verified_output_refusal);
    EXPECT_EQ(read_text(chosen), "new chosen");
    for (const auto& entry : fs::directory_iterator(dir_ / "out"))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".kivora-")) << entry.path();
}

// PNG images and CSV lists go through the same command: the carried-report removal leaves bytes that are
// no PDF as they are, also when they hold PDF-like text.
TEST_F(WriteFileBytes, BytesThatAreNoPdfAreWrittenUnchanged) {
    fs::create_directory(dir_ / "out");
    const std::string png_head("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0", 29);
    struct Case {
        std::string name, contents;
    } cases[] = {
        {"page-1.png", png_head + "%PDF-1.7 trailer<</Root 1 0 R>> %%EOF kivora-audit.json"},
        {"log.csv", "page,code\n1,\"%PDF-1.4\"\n2,\"startxref 0 %%EOF\"\n"},
        {"names.csv", "file,attachment\na.pdf,kivora-audit.json\n"},
        {"empty.csv", ""},
    };
    for (const Case& c : cases) {
        record_save_dialog_choice(writes(), at("out/" + c.name));
        EXPECT_EQ(write(at("out/" + c.name), c.contents), "ok:{\"stripped_kivora_evidence\":false}")
            << c.name;
        EXPECT_EQ(read_text(at("out/" + c.name)), c.contents) << c.name;
    }
}

TEST_F(WriteFileBytes, AChosenFolderMovedAwayAndReplacedTakesNothing) {
    const std::string plain = "ok:{\"stripped_kivora_evidence\":false}";
    fs::create_directories(dir_ / "out");
    fs::create_directories(dir_ / "elsewhere");
    record_save_dir_choice(writes(), at("out"));
    ASSERT_EQ(write(at("out/first.pdf"), "first"), plain);
    fs::rename(dir_ / "out", dir_ / "out.moved");
    const std::string replaced =
        "cannot resolve destination directory: " + std::string(folder_replaced_reason);
    // Another folder, then a link to one, where the chosen folder was.
    fs::create_directory(dir_ / "out");
    EXPECT_EQ(write(at("out/second.pdf"), "second"), replaced);
    EXPECT_EQ(write(at("out/first.pdf"), "again"), replaced);
    EXPECT_TRUE(fs::is_empty(dir_ / "out"));
    fs::remove(dir_ / "out");
    fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "out");
    EXPECT_FALSE(write(at("out/second.pdf"), "second").starts_with("ok:"));
    EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
    EXPECT_EQ(read_text(at("out.moved/first.pdf")), "first");
    EXPECT_FALSE(fs::exists(dir_ / "out.moved" / "second.pdf"));
    // Moved back, the folder is the chosen one again.
    fs::remove(dir_ / "out");
    fs::rename(dir_ / "out.moved", dir_ / "out");
    EXPECT_EQ(write(at("out/second.pdf"), "second"), plain);
    EXPECT_EQ(read_text(at("out/second.pdf")), "second");
}

TEST_F(WriteFileBytes, ABrokenCarriedReportIsStrippedBeforeSaving) {
    fs::create_directory(dir_ / "out");
    record_save_dir_choice(writes(), at("out"));
    put("in.pdf", kivora_testing::one_page_pdf("BT /F1 24 Tf 72 700 Td (Figures) Tj ET"));
    put("kivora-audit.json", R"({"schema":"kivora.audit/v2"})");
    kivora_platform::ChildOptions options;
    options.program = "qpdf";
    options.args = {"--add-attachment", at("kivora-audit.json"), "--key=kivora-audit.json", "--",
                    at("in.pdf"),       at("carrying.pdf")};
    auto run = kivora_platform::run_child(options, {});
    ASSERT_TRUE(run && run->exit_code == 0);
    ASSERT_NE(qpdf_attachments(at("carrying.pdf")).find("kivora-audit.json"), std::string::npos);

    std::string dest = at("out/saved.pdf");
    EXPECT_EQ(write(dest, read_text(at("carrying.pdf"))), "ok:{\"stripped_kivora_evidence\":true}");
    EXPECT_EQ(qpdf_attachments(dest).find("kivora-audit.json"), std::string::npos) << qpdf_attachments(dest);
}

} // namespace

} // namespace write_file_bytes_test
