/*
 * Checks how the qpdf program is chosen from an optional override, the folder of the executable
 * and a colon-separated search path. The fixture fills a private folder with small scripts, and
 * each test compares the program returned by locate_qpdf_from with the path it expects. The inputs
 * go in as arguments, so the environment stays untouched; the relative-entry test alone changes
 * process state, the working directory.
 */
#include "kivora_lib/qpdf_location.hpp"

#include "testing/child_folder_fixture.hpp"

#include <gtest/gtest.h>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace qpdf_location_test {

namespace {

namespace fs = std::filesystem;
using kivora_lib::locate_qpdf_from;

class LocateQpdf : public kivora_testing::ChildFolderTest {
protected:
    LocateQpdf() : ChildFolderTest("kivora-locate-qpdf") {}
    fs::path folder(const std::string& name, std::initializer_list<std::string> files) {
        fs::path path = dir_ / name;
        fs::create_directories(path);
        for (const std::string& file : files)
            script(name + "/" + file, "#!/bin/sh\n");
        return path;
    }
};

TEST_F(LocateQpdf, ChoosesTheVariableThenTheExecutablesFolderThenTheSearchPath) {
    const fs::path bin = folder("bin", {"qpdf"});
    const fs::path exe_plain = folder("exe-plain", {"qpdf", "other"});
    const fs::path exe_versioned = folder("exe-versioned", {"qpdf-12.0"});
    // None of these counts as a match: wrong case, an extension, a prefix, and a dash with no
    // version after it. The search therefore falls through to bin.
    const fs::path exe_wrong_case = folder("exe-case", {"QPDF", "qpdf.exe", "xqpdf", "qpdf-"});
    const std::string search = ":relative:" + bin.string();
    struct Case {
        std::optional<std::string> qpdf_bin;
        std::optional<fs::path> exe;
        std::string search_path;
        fs::path expected;
    };
    const Case cases[] = {
        {std::string(""), exe_plain, search, ""}, // set though empty: the folder is not searched
        {std::string("qpdf-custom"), exe_plain, search, "qpdf-custom"},
        {std::nullopt, exe_plain, search, exe_plain / "qpdf"},
        {std::nullopt, exe_versioned, search, exe_versioned / "qpdf-12.0"},
        {std::nullopt, exe_wrong_case, search, bin / "qpdf"},
        {std::nullopt, std::nullopt, search, bin / "qpdf"},
        {std::nullopt, dir_ / "missing", "::" + bin.string(), bin / "qpdf"},
    };
    for (const Case& c : cases) {
        const auto settings = locate_qpdf_from(c.qpdf_bin, c.exe, c.search_path);
        EXPECT_EQ(settings.program, c.expected) << c.qpdf_bin.value_or("(unset)") << " " << c.search_path;
        // 1024 * 1024 * 1024, the same whichever way the program was chosen.
        EXPECT_EQ(settings.memory_limit, 1073741824u);
        EXPECT_TRUE(settings.located);
    }
}

TEST_F(LocateQpdf, RelativeSearchPathEntriesAreSkipped) {
    folder("rel", {"qpdf"});
    const fs::path saved = fs::current_path();
    fs::current_path(dir_);
    const auto settings = locate_qpdf_from(std::nullopt, std::nullopt, "rel:./rel:");
    // Restored before the expectations because the working directory belongs to the whole process.
    fs::current_path(saved);
    EXPECT_TRUE(settings.program.is_absolute()) << settings.program;
    EXPECT_NE(settings.program.parent_path().filename(), "rel");
}

TEST_F(LocateQpdf, TwoMatchesBesideTheExecutableGiveTheListingsFirst) {
    const fs::path exe = folder("both", {"qpdf-12.0", "qpdf"});
    fs::path first;
    // Directory order is unspecified, so the expected match is read from a listing of the same
    // folder.
    for (const auto& entry : fs::directory_iterator(exe)) {
        first = entry.path();
        break;
    }
    EXPECT_EQ(locate_qpdf_from(std::nullopt, exe, "").program, first);
}

} // namespace

} // namespace qpdf_location_test
