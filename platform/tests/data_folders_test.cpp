#include "platform/data_folders.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace data_folders_test {

namespace fs = std::filesystem;
using namespace kivora_platform;

namespace {

// Sets or clears environment variables for one test and restores them afterwards.
class EnvGuard {
public:
    void set(const char* name, const char* value) {
        remember(name);
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~EnvGuard() {
        for (auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    void remember(const char* name) {
        for (auto& s : saved_)
            if (s.first == name) return;
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class DataFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("kivora-folders-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(root_, fs::perms::owner_all, ec);
        fs::remove_all(root_, ec);
    }
    static unsigned mode_of(const fs::path& p) {
        struct stat st {};
        ::lstat(p.c_str(), &st);
        return st.st_mode & 07777;
    }
    fs::path root_;
    EnvGuard env_;
};

TEST_F(DataFoldersTest, FoldersFollowTheXdgVariables) {
    env_.set("XDG_DATA_HOME", "/data/home");
    env_.set("HOME", "/home/someone");
    env_.set("XDG_RUNTIME_DIR", "/run/user/1000");
    EXPECT_EQ(app_data_dir("app.kivora").value(), fs::path("/data/home/app.kivora"));
    EXPECT_EQ(private_temp_base_dir("app.kivora").value(), fs::path("/run/user/1000/app.kivora"));

    // Relative values are ignored, as the base-directory rules say.
    env_.set("XDG_DATA_HOME", "relative/data");
    env_.set("XDG_RUNTIME_DIR", nullptr);
    env_.set("XDG_CACHE_HOME", nullptr);
    EXPECT_EQ(app_data_dir("app.kivora").value(), fs::path("/home/someone/.local/share/app.kivora"));
    EXPECT_EQ(private_temp_base_dir("app.kivora").value(), fs::path("/home/someone/.cache/app.kivora/tmp"));
    env_.set("XDG_CACHE_HOME", "/cache");
    EXPECT_EQ(private_temp_base_dir("app.kivora").value(), fs::path("/cache/app.kivora/tmp"));
}

TEST_F(DataFoldersTest, EnsurePrivateDirCreatesParentsOwnerOnly) {
    fs::path dir = root_ / "a" / "b" / "webview2";
    ASSERT_TRUE(ensure_private_dir(dir).has_value());
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(root_ / "a"), 0700u);
    // An existing folder with a wider mode is narrowed; calling again is fine.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    ASSERT_TRUE(ensure_private_dir(dir).has_value());
    EXPECT_EQ(mode_of(dir), 0700u);
}

TEST_F(DataFoldersTest, EnsurePrivateDirRefusesLinksAndFiles) {
    fs::create_directories(root_ / "real");
    fs::create_directory_symlink(root_ / "real", root_ / "link");
    auto linked = ensure_private_dir(root_ / "link");
    ASSERT_FALSE(linked.has_value());
    EXPECT_EQ(linked.error(), "folder " + (root_ / "link").string() + " is a link");
    EXPECT_NE(mode_of(root_ / "real"), 0u);

    {
        std::FILE* f = std::fopen((root_ / "file").c_str(), "w");
        std::fclose(f);
    }
    auto file = ensure_private_dir(root_ / "file");
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error(), "folder " + (root_ / "file").string() + " is not a folder");
}

// Every folder above the checked one counts: a parent that is a link (into a folder another user
// controls), or one that other users may write, could be swapped after the check.
TEST_F(DataFoldersTest, EveryFolderOnThePathIsChecked) {
    fs::create_directories(root_ / "elsewhere" / "profile");
    fs::create_directory_symlink(root_ / "elsewhere", root_ / "linked-parent");
    auto linked = ensure_private_dir(root_ / "linked-parent" / "profile");
    ASSERT_FALSE(linked.has_value());
    EXPECT_EQ(linked.error(), "folder " + (root_ / "linked-parent").string() + " is a link");
    EXPECT_FALSE(secure_private_dir(root_ / "linked-parent" / "profile").has_value());

    fs::create_directories(root_ / "open" / "profile");
    ASSERT_EQ(::chmod((root_ / "open").c_str(), 0777), 0);
    auto open = ensure_private_dir(root_ / "open" / "profile");
    ASSERT_FALSE(open.has_value());
    EXPECT_EQ(open.error(), "folder " + (root_ / "open").string() + " is writable by other users");

    // Sticky, as /tmp is: others cannot rename our entries, so it is accepted.
    ASSERT_EQ(::chmod((root_ / "open").c_str(), 01777), 0);
    EXPECT_TRUE(ensure_private_dir(root_ / "open" / "profile").has_value());
    EXPECT_EQ(mode_of(root_ / "open" / "profile"), 0700u);

    if (::geteuid() == 0) {
        fs::create_directories(root_ / "theirs" / "profile");
        ASSERT_EQ(::chown((root_ / "theirs").c_str(), 65534, 65534), 0);
        auto theirs = ensure_private_dir(root_ / "theirs" / "profile");
        ASSERT_FALSE(theirs.has_value());
        EXPECT_EQ(theirs.error(), "folder " + (root_ / "theirs").string() + " is owned by another user");
    }
}

// Something other than a folder where a folder should be is refused, never answered as made: a file, or a
// link (to a folder, to a file, or to nothing) as the folder itself; a file or a dangling link above it
// fails the next creation with the system's reason. A link to a folder above it is followed, as the
// system follows it.
TEST_F(DataFoldersTest, CreateDirsRefusesWhatIsNotAFolder) {
    fs::create_directories(root_ / "real");
    {
        std::FILE* f = std::fopen((root_ / "file").c_str(), "w");
        std::fclose(f);
    }
    fs::create_directory_symlink(root_ / "real", root_ / "link-to-folder");
    fs::create_symlink(root_ / "file", root_ / "link-to-file");
    fs::create_symlink(root_ / "nowhere", root_ / "dangling");
    const std::string not_a_directory = std::strerror(ENOTDIR);
    const std::string no_entry = std::strerror(ENOENT);
    auto is_a_link = [&](const char* name) { return "folder " + (root_ / name).string() + " is a link"; };
    struct Case {
        fs::path dir;
        std::string error; // empty: made
    };
    const std::vector<Case> cases = {
        {root_ / "file", not_a_directory},
        {root_ / "file" / "below", not_a_directory},
        {root_ / "link-to-folder", is_a_link("link-to-folder")},
        {root_ / "link-to-file", is_a_link("link-to-file")},
        {root_ / "dangling", is_a_link("dangling")},
        {root_ / "dangling" / "below", no_entry},
        {root_ / "link-to-file" / "below", not_a_directory},
        {root_ / "link-to-folder" / "below", ""},
        {root_ / "real" / "x" / "y" / "", ""},
        {root_ / "real", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir.string());
        const auto made = create_dirs_owner_only(c.dir);
        if (c.error.empty()) {
            ASSERT_TRUE(made.has_value()) << made.error();
            EXPECT_TRUE(fs::is_directory(c.dir));
        } else {
            ASSERT_FALSE(made.has_value());
            EXPECT_EQ(made.error(), c.error);
        }
    }
    EXPECT_EQ(mode_of(root_ / "real" / "below"), 0700u); // made through the followed link
    EXPECT_EQ(mode_of(root_ / "real" / "x"), 0700u);
    EXPECT_FALSE(fs::exists(root_ / "nowhere"));
    EXPECT_TRUE(fs::is_regular_file(root_ / "file"));

    // ensure_private_dir keeps its own wording for the entry in the way and prefixes a system reason.
    EXPECT_EQ(ensure_private_dir(root_ / "file").error(), "folder " + (root_ / "file").string() + " is not a folder");
    EXPECT_EQ(ensure_private_dir(root_ / "dangling").error(), is_a_link("dangling"));
    EXPECT_EQ(ensure_private_dir(root_ / "file" / "below").error(),
              "create folder " + (root_ / "file" / "below").string() + ": " + not_a_directory);
}

TEST_F(DataFoldersTest, FreshDirIsExclusive) {
    fs::path dir = root_ / "work";
    ASSERT_TRUE(create_fresh_private_dir(dir).has_value());
    EXPECT_EQ(mode_of(dir), 0700u);
    auto again = create_fresh_private_dir(dir);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "create folder " + dir.string() + ": File exists");
    auto missing_parent = create_fresh_private_dir(root_ / "no" / "such");
    EXPECT_FALSE(missing_parent.has_value());
}

TEST_F(DataFoldersTest, FolderOfAnotherOwnerIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
    fs::path dir = root_ / "theirs";
    fs::create_directory(dir);
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    auto r = ensure_private_dir(dir);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "folder " + dir.string() + " is owned by another user");
}

} // namespace

} // namespace data_folders_test
