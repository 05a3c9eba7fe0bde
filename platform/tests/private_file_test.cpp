#include "platform/private_file.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace private_file_test {

namespace fs = std::filesystem;
using kivora_platform::replace_private_file;

namespace {

class PrivateFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kivora-private-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static unsigned mode(const fs::path& p) {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    static std::expected<void, std::string> write(const fs::path& p, std::string_view text) {
        return replace_private_file(
            p, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    fs::path dir_;
};

TEST_F(PrivateFile, OwnerOnlyWhateverTheUmaskAndWhatWasThere) {
    const fs::path folder = dir_ / "a" / "b";
    const fs::path file = folder / "list.json";
    mode_t old = ::umask(0);
    ASSERT_TRUE(write(file, "[1]").has_value());
    EXPECT_EQ(mode(folder), 0700u);
    EXPECT_EQ(mode(file), 0600u);
    EXPECT_EQ(read(file), "[1]");

    // A wider file and folder from before are replaced and narrowed.
    ::chmod(folder.c_str(), 0755);
    ::chmod(file.c_str(), 0644);
    ASSERT_TRUE(write(file, "[2]").has_value());
    ::umask(old);
    EXPECT_EQ(mode(folder), 0700u);
    EXPECT_EQ(mode(file), 0600u);
    EXPECT_EQ(read(file), "[2]");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

    // A link at the target is replaced by the file, its target left alone.
    const fs::path target = dir_ / "elsewhere";
    std::ofstream(target) << "keep";
    fs::remove(file);
    fs::create_symlink(target, file);
    ASSERT_TRUE(write(file, "[3]").has_value());
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(read(target), "keep");
}

TEST_F(PrivateFile, AFailedWriteLeavesThePreviousFile) {
    const fs::path file = dir_ / "list.json";
    ASSERT_TRUE(write(file, "old").has_value());
    // The temporary name is taken by a folder that cannot be removed as a file.
    fs::create_directories(dir_ / ("list.json.tmp" + std::to_string(::getpid())) / "x");
    auto failed = write(file, "new");
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().starts_with("create " + file.string() + ".tmp")) << failed.error();
    EXPECT_EQ(read(file), "old");

    // A folder where the file belongs: the rename fails and the temporary file is removed.
    fs::remove_all(dir_ / ("list.json.tmp" + std::to_string(::getpid())));
    fs::create_directories(dir_ / "taken.json" / "x");
    failed = write(dir_ / "taken.json", "new");
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().starts_with("rename ")) << failed.error();
    EXPECT_FALSE(fs::exists(dir_ / ("taken.json.tmp" + std::to_string(::getpid()))));
}

} // namespace

} // namespace private_file_test
