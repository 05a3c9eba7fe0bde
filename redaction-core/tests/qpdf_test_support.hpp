#pragma once
// Shared by the qpdf runner and job tests: a private temporary folder and fake qpdf programs in it.

#include "redaction_core/qpdf.hpp"
#include "testing/child_folder_fixture.hpp"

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

using kivora_testing::bytes_of;
using kivora_testing::text_of;

class QpdfFixture : public kivora_testing::ChildFolderTest {
protected:
    QpdfFixture() : ChildFolderTest("kivora-qpdf") {}

    // An executable script in the folder; settings that run it as qpdf.
    redaction_core::qpdf::QpdfSettings fake(const std::string& name, const std::string& body) {
        redaction_core::qpdf::QpdfSettings settings;
        settings.program = script(name, body);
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
};

} // namespace qpdf_test
