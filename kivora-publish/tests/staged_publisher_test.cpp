#include "kivora_publish/staged_publisher.hpp"

#include "testing/child_folder_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace staged_publisher_test {

using namespace kivora_publish;
namespace fs = std::filesystem;

namespace {

class StagedPublisher : public kivora_testing::ChildFolderTest {
protected:
    StagedPublisher() : ChildFolderTest("kivora-publish") {}
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir_))
            out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
    static std::expected<void, std::string> equal_bytes(std::span<const std::uint8_t> read_back,
                                                        std::span<const std::uint8_t> written) {
        if (!std::ranges::equal(read_back, written))
            return std::unexpected(std::string("the file read back from disk differs from the file written"));
        return {};
    }
};

TEST_F(StagedPublisher, ReplacesAFileAndLeavesOnlyTheDestination) {
    std::string dest = put("out.pdf", "old contents that are longer");
    std::vector<std::uint8_t> seen;
    auto check = [&](std::span<const std::uint8_t> read_back, std::span<const std::uint8_t> written) {
        seen.assign(read_back.begin(), read_back.end());
        return equal_bytes(read_back, written);
    };
    ASSERT_TRUE(publish_written_file(dest, bytes("new"), check));
    EXPECT_EQ(read_text(dest), "new");
    EXPECT_EQ(seen, bytes("new"));
    EXPECT_EQ(names(), std::vector<std::string>{"out.pdf"});
    // Zero bytes and a destination that did not exist.
    ASSERT_TRUE(publish_written_file(at("empty.pdf"), {}, equal_bytes));
    EXPECT_EQ(fs::file_size(at("empty.pdf")), 0u);
    EXPECT_EQ(names(), (std::vector<std::string>{"empty.pdf", "out.pdf"}));
}

TEST_F(StagedPublisher, RefusalsLeaveNothingNewAndTheOldFileIntact) {
    std::string secret = put("secret.txt", "not to be replaced");
    fs::create_symlink(secret, dir_ / "link.pdf");
    fs::create_directory(dir_ / "folder.pdf");
    std::string kept = put("kept.pdf", "old");
    auto refuse = [](std::span<const std::uint8_t>, std::span<const std::uint8_t>) {
        return std::expected<void, std::string>(std::unexpected(std::string("it carries a report")));
    };
    struct Case {
        std::string destination;
        ReadBackCheck check;
        std::string answer;
    } cases[] = {
        {at("link.pdf"), equal_bytes, "refusing to write: existing path is not a regular file"},
        {at("folder.pdf"), equal_bytes, "refusing to write: existing path is not a regular file"},
        {at("missing/x.pdf"), equal_bytes, "cannot resolve destination directory: No such file or directory"},
        {at("x/.."), equal_bytes, "cannot resolve destination directory: No such file or directory"},
        {dir_.string() + "/..", equal_bytes, "refusing to write: existing path is not a regular file"},
        {kept, refuse, "refusing to publish the output: it carries a report"},
    };
    std::vector<std::string> before = names();
    for (const Case& c : cases) {
        auto r = publish_written_file(c.destination, bytes("new"), c.check);
        ASSERT_FALSE(r) << c.destination;
        EXPECT_EQ(r.error(), c.answer) << c.destination;
    }
    EXPECT_EQ(names(), before);
    EXPECT_EQ(read_text(secret), "not to be replaced");
    EXPECT_EQ(read_text(kept), "old");
}

TEST_F(StagedPublisher, AStagingFileSwappedBeforeTheRenameIsNotPublished) {
    std::string dest = put("out.pdf", "old");
    // The check runs between the write and the rename: swap the staging name for another file there.
    auto swap = [&](std::span<const std::uint8_t>,
                    std::span<const std::uint8_t>) -> std::expected<void, std::string> {
        for (const auto& entry : fs::directory_iterator(dir_)) {
            std::string name = entry.path().filename().string();
            if (!name.starts_with(".kivora-")) continue;
            EXPECT_EQ(name.size(), std::string(".kivora-0123456789abcdef.tmp").size());
            fs::remove(entry.path());
            std::ofstream(entry.path()) << "planted";
        }
        return {};
    };
    auto r = publish_written_file(dest, bytes("new"), swap);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "refusing to publish the output: the staged file was replaced by a different file "
                         "after it was written");
    EXPECT_EQ(read_text(dest), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"out.pdf"});
}

TEST_F(StagedPublisher, TheStagingFileIsOwnerOnly) {
    ::umask(022);
    ASSERT_TRUE(publish_written_file(at("out.pdf"), bytes("x"), equal_bytes));
    struct stat status {};
    ASSERT_EQ(::stat(at("out.pdf").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

} // namespace

} // namespace staged_publisher_test
