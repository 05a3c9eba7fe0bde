#pragma once
// A test fixture for code that runs child programs: a private temporary folder per test (mkdtemp, mode
// 0700), removed afterwards, with executable scripts written into it; after each test it checks that every
// child the test started was reaped, so a run that leaves a zombie or an unwaited child fails the test.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <span>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>

#include "testing/bytes.hpp"

namespace kivora_testing {

class ChildFolderTest : public ::testing::Test {
protected:
    // prefix names the folder in the system's temporary folder: "<prefix>-XXXXXX".
    explicit ChildFolderTest(std::string prefix) : prefix_(std::move(prefix)) {}

    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix_ + "-XXXXXX")).string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        errno = 0;
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // A script named name in the folder with body as its contents, mode 0700 (or 0600).
    std::filesystem::path script(const std::string& name, const std::string& body, bool executable = true) {
        std::filesystem::path path = dir_ / name;
        std::ofstream(path) << body;
        ::chmod(path.c_str(), executable ? 0700 : 0600);
        return path;
    }

    // The path of name inside the folder, as text.
    std::string at(const std::string& name) const { return (dir_ / name).string(); }
    // Writes contents to name inside the folder and answers its path.
    std::string put(const std::string& name, std::string_view contents) const {
        std::ofstream(dir_ / name, std::ios::binary) << contents;
        return at(name);
    }
    // The whole contents of the file at path ("" when it cannot be read).
    static std::string read_text(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path dir_;

private:
    std::string prefix_;
};

} // namespace kivora_testing
