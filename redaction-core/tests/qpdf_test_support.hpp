#pragma once
// Shared by the qpdf runner and job tests: a private temporary folder and fake qpdf programs in it.

#include "redaction_core/qpdf.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>

namespace qpdf_test {

inline std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

class QpdfFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "kivora-qpdf-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // Every run reaps its qpdf: nothing is left for this process to wait for.
        errno = 0;
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // An executable script in the folder; settings that run it as qpdf.
    redaction_core::qpdf::QpdfSettings fake(const std::string& name, const std::string& body) {
        std::filesystem::path path = dir_ / name;
        std::ofstream(path) << body;
        ::chmod(path.c_str(), 0700);
        redaction_core::qpdf::QpdfSettings settings;
        settings.program = path;
        return settings;
    }

    // A fake that writes each of its arguments on its own line to "args" and then runs `then`.
    redaction_core::qpdf::QpdfSettings recording_fake(const std::string& then) {
        return fake("recording", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                     (dir_ / "args").string() + "\"\n" + then + "\n");
    }

    std::vector<std::string> recorded_args() {
        std::ifstream in(dir_ / "args");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    std::filesystem::path write_file(const std::string& name, std::string_view bytes) {
        std::filesystem::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::string read_file(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::filesystem::path dir_;
};

} // namespace qpdf_test
