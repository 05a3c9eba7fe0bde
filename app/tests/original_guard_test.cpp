#include "kivora_lib/original_guard.hpp"

#include "kivora_lib/path_gates.hpp"
#include "testing/child_folder_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace original_guard_test {

using namespace kivora_lib;
namespace fs = std::filesystem;

namespace {

class OriginalGuard : public kivora_testing::ChildFolderTest {
protected:
    OriginalGuard() : ChildFolderTest("kivora-guard") {}
    std::string answer(const std::string& destination, bool poisoned = false) {
        auto r = guard_not_original(poisoned ? nullptr : &read_, destination);
        return r ? "ok" : r.error();
    }
    ApprovedReadPaths read_;
};

TEST_F(OriginalGuard, RefusesEveryNameOfAnOpenedFile) {
    std::string opened = put("a.pdf", "original");
    std::string certificate = put("b.pdf.kivora-check.pdf", "opened certificate");
    std::string gone = put("gone.pdf", "x");
    std::string other = put("other.pdf", "y");
    fs::create_hard_link(opened, dir_ / "hard.pdf");
    fs::create_symlink(opened, dir_ / "soft.pdf");
    fs::create_directory(dir_ / "sub");
    ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
    for (const std::string& path : {opened, certificate, gone, at("pipe")})
        record_open_dialog_choice(read_, path);
    fs::remove(gone);

    const std::string refused(replaces_original_refusal);
    const std::string cannot_check = std::string(original_check_failed) + "File name too long";
    struct Case {
        std::string destination;
        bool poisoned;
        std::string answer;
    } cases[] = {
        {opened, false, refused},
        {at("hard.pdf"), false, refused},     // another name, the same file
        {at("soft.pdf"), false, refused},     // a link to it
        {at("sub/../a.pdf"), false, refused}, // the same canonical path
        {certificate, false, refused},        // the certificate a save would write over
        {at("pipe"), false, refused},         // a FIFO is judged without waiting on it
        {other, false, "ok"},
        {gone, false, "ok"},         // nothing there, and the approved file is gone
        {at("new.pdf"), true, "ok"}, // nothing there: the approved paths are not read
        {other, true, "approved-read-paths state poisoned"},
        {at(std::string(300, 'n')), false, cannot_check},
    };
    for (const Case& c : cases)
        EXPECT_EQ(answer(c.destination, c.poisoned), c.answer) << c.destination;
}

TEST_F(OriginalGuard, AnApprovedPathThatCannotBeInspectedRefuses) {
    std::string dest = put("out.pdf", "x");
    record_open_dialog_choice(read_, at(std::string(300, 'n')));
    EXPECT_EQ(answer(dest), std::string(original_check_failed) + "File name too long");
}

} // namespace

} // namespace original_guard_test
