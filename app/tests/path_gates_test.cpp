#include "kivora_lib/path_gates.hpp"

#include "base/case_mapping.hpp"
#include "base/utf.hpp"
#include "testing/child_folder_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace path_gates_test {

using namespace kivora_lib;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view read_refusal =
    "read refused: this path was not approved via an OS open dialog (or a prior write) in this session";
constexpr std::string_view write_refusal =
    "write refused: this path was not approved via an OS save dialog in this session";

class PathGates : public kivora_testing::ChildFolderTest {
protected:
    PathGates() : ChildFolderTest("kivora-gates") {}
    std::string touch(const std::string& name) const { return put(name, "x"); }
    std::string read_answer(const std::string& path) {
        auto r = check_read_allowed(read_, write_, path);
        return r ? "ok" : r.error();
    }
    std::string write_answer(const std::string& path) {
        auto r = check_write_allowed(write_, path);
        return r ? "ok" : r.error();
    }
    std::string guard_answer(const std::string& path) {
        auto r = guard_verified_output(write_, path);
        return r ? "ok" : r.error();
    }
    ApprovedReadPaths read_;
    ApprovedWritePaths write_;
};

TEST_F(PathGates, SaveDialogApprovesSidecarsAndOpenDialogApprovesTheAnchor) {
    std::string out = at("out.pdf");
    std::string in = at("in.pdf");
    record_save_dialog_choice(write_, out);
    record_open_dialog_choice(read_, in);
    // What may be written may be read back once this session wrote it.
    for (std::string written : {out, out + ".audit.json", out + ".audit.html", out + ".anchor.json",
                                out + ".audit.txt", in + ".audit.json"})
        record_written(write_, written);
    struct Case {
        std::string path, read, write;
    } cases[] = {
        {out, "ok", "ok"},
        {out + ".audit.json", "ok", "ok"},
        {out + ".audit.html", "ok", "ok"},
        {out + ".anchor.json", "ok", "ok"},
        {out + ".audit.txt", std::string(read_refusal), std::string(write_refusal)},
        {out + ".AUDIT.JSON", std::string(read_refusal), std::string(write_refusal)},
        {out + ".audit.json.audit.json", std::string(read_refusal), std::string(write_refusal)},
        {in, "ok", std::string(write_refusal)},
        {in + ".anchor.json", "ok", std::string(write_refusal)},
        {in + ".audit.json", std::string(read_refusal), std::string(write_refusal)},
        // Exact text: another letter case or written form is another path.
        {at("OUT.pdf"), std::string(read_refusal), std::string(write_refusal)},
        {dir_.string() + "//out.pdf", std::string(read_refusal), std::string(write_refusal)},
        {"", std::string(read_refusal), std::string(write_refusal)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_answer(c.path), c.read) << c.path;
        EXPECT_EQ(write_answer(c.path), c.write) << c.path;
    }
}

TEST_F(PathGates, OutputFolderApprovesOnlyDirectChildren) {
    record_save_dir_choice(write_, dir_.string() + "/out/");
    std::string base = dir_.string();
    struct Case {
        std::string path, write;
    } cases[] = {
        {base + "/out/a.pdf", "ok"},
        {base + "//out//a.pdf", "ok"},
        {base + "/out/a.pdf/", "ok"},
        {base + "/out/sub/a.pdf", std::string(write_refusal)},
        {base + "/OUT/a.pdf", std::string(write_refusal)},
        {base + "/out", std::string(write_refusal)},
        {base + "/out/", std::string(write_refusal)},
        {"out/a.pdf", std::string(write_refusal)},
        {"/", std::string(write_refusal)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(write_answer(c.path), c.write) << c.path;
        // Choosing the folder discloses nothing in it; what this session wrote there may be read back.
        EXPECT_EQ(read_answer(c.path), read_refusal) << c.path;
        record_written(write_, c.path);
        EXPECT_EQ(read_answer(c.path), c.write == "ok" ? "ok" : std::string(read_refusal)) << c.path;
    }
    // A source folder plays no part in the read gate.
    record_source_dir_choice(read_, base + "/src");
    EXPECT_EQ(read_answer(base + "/src/a.pdf"), read_refusal);
}

TEST_F(PathGates, ParentComponentsAreRefusedBeforeAnySetIsConsulted) {
    std::string base = dir_.string();
    record_save_dir_choice(write_, base);
    record_save_dialog_choice(write_, base + "/../b.pdf");
    record_open_dialog_choice(read_, base + "/../b.pdf");
    for (std::string path : {base + "/../b.pdf", std::string("a/../b.pdf"), std::string(".."), base + "/x/..",
                             std::string("../x")}) {
        EXPECT_EQ(read_answer(path), "read refused: path may not contain a \"..\" component") << path;
        EXPECT_EQ(write_answer(path), "write refused: path may not contain a \"..\" component") << path;
        auto opened = approve_open_path(read_, path);
        ASSERT_FALSE(opened) << path;
        EXPECT_EQ(opened.error(), "open-event refused: path may not contain a \"..\" component");
    }
    // Two dots inside a name are no component.
    EXPECT_EQ(write_answer(base + "/a..b.pdf"), "ok");
    EXPECT_EQ(write_answer(base + "/x...pdf"), "ok");
    EXPECT_FALSE(has_parent_component("/...pdf"));
    EXPECT_FALSE(has_parent_component("a..b/c.."));
}

TEST_F(PathGates, ApproveOpenPathApprovesOnlyPathsThatAreText) {
    std::string good = at("caf\xC3\xA9.pdf");
    auto text = approve_open_path(read_, good);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, good);
    EXPECT_EQ(read_answer(good), "ok");
    // A stand-in text would name another file: the one whose name really holds U+FFFD.
    for (std::string bad : {at("caf\xE9.pdf"), at("\xFF.pdf"), at("a\xC3.pdf")}) {
        auto refused = approve_open_path(read_, bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error(), "open-event refused: the path's name is not valid UTF-8 text");
        EXPECT_EQ(read_answer(bad), read_refusal);
        EXPECT_EQ(read_answer(kivora_base::utf8_lossy(bad)), read_refusal);
    }
}

TEST_F(PathGates, VerifiedOutputsAndTheirSidecarsAreGuardedUntilChosenAgain) {
    fs::create_directory(dir_ / "out");
    record_save_dir_choice(write_, at("out"));
    std::string p = touch("out/p.pdf");
    touch("out/p.pdf.audit.html");
    std::string other = at("out/other.pdf");
    for (std::string path : {p, p + ".audit.html", p + ".AUDIT.JSON", other})
        EXPECT_EQ(guard_answer(path), "ok") << path;

    approve_output_sidecars(write_, p);
    struct Case {
        std::string path, guard;
    } cases[] = {
        {p, std::string(verified_output_refusal)},
        {p + ".audit.html", std::string(verified_output_refusal)},
        // Sidecars that do not exist are recognised by their base, in any letter case of the suffix.
        {p + ".AUDIT.JSON", std::string(verified_output_refusal)},
        {p + ".anchor.json", std::string(verified_output_refusal)},
        // Other written forms of the same file give the same key.
        {at("out//p.pdf"), std::string(verified_output_refusal)},
        {at("out/./p.pdf"), std::string(verified_output_refusal)},
        {other, "ok"},
        {p + ".audit.pdf", "ok"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(write_answer(c.path), "ok") << c.path;
        EXPECT_EQ(guard_answer(c.path), c.guard) << c.path;
    }
    // A link to the output resolves to it.
    fs::create_symlink(p, dir_ / "out" / "link.pdf");
    EXPECT_EQ(guard_answer(at("out/link.pdf")), verified_output_refusal);

    // Chosen again in the save dialog: the output and its sidecars may be written again.
    record_save_dialog_choice(write_, p);
    EXPECT_EQ(guard_answer(p), "ok");
    EXPECT_EQ(guard_answer(p + ".audit.html"), "ok");
    EXPECT_EQ(guard_answer(p + ".AUDIT.JSON"), "ok");

    // Publishing again forgets the save-dialog choices of its sidecars.
    record_save_dialog_choice(write_, p + ".audit.html");
    record_save_dialog_choice(write_, other + ".audit.html");
    approve_output_sidecars(write_, p);
    EXPECT_EQ(guard_answer(p), verified_output_refusal);
    EXPECT_EQ(guard_answer(p + ".audit.html"), verified_output_refusal);
    EXPECT_FALSE(
        write_.save_dialog_paths.with([&](PathTextSet& s) { return s.contains(p + ".audit.html"); }));
    EXPECT_TRUE(
        write_.save_dialog_paths.with([&](PathTextSet& s) { return s.contains(other + ".audit.html"); }));
}

TEST_F(PathGates, ASidecarChosenExplicitlyIsJudgedByItsOwnKey) {
    std::string p = touch("p.pdf");
    approve_output_sidecars(write_, p);
    // The sidecar does not exist, so it has no key of its own: choosing it lets it be written even though
    // its base is a verified output.
    record_save_dialog_choice(write_, p + ".audit.json");
    EXPECT_EQ(guard_answer(p + ".audit.json"), "ok");
    EXPECT_EQ(guard_answer(p), verified_output_refusal);
}

TEST_F(PathGates, KeysAreCanonicalAndKeepLetterCase) {
    std::string p = touch("\xC3\x84RGER.pdf"); // "ÄRGER.pdf"
    auto key = verified_output_key(p);
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, fs::canonical(p).string());
    EXPECT_TRUE(key->ends_with("/\xC3\x84RGER.pdf")) << *key;
    // Another letter case is another file, with a key of its own.
    auto other = verified_output_key(touch("\xC3\xA4rger.pdf"));
    ASSERT_TRUE(other);
    EXPECT_NE(*other, *key);
    EXPECT_FALSE(verified_output_key(at("missing.pdf")));
    EXPECT_FALSE(verified_output_key(""));
    EXPECT_EQ(strip_sidecar_suffix("a.pdf.Audit.Html"), "a.pdf");
    EXPECT_EQ(strip_sidecar_suffix("A.PDF.ANCHOR.JSON"), "A.PDF");
    EXPECT_FALSE(strip_sidecar_suffix("a.pdf.audit.txt"));
    EXPECT_EQ(kivora_base::unicode_lower("\xC4\xB0X"), "i\xCC\x87x"); // U+0130 lengthens
}

// The guard and the sidecar approval take the same two locks in the same order; the gates and the save
// dialog take one at a time. Many threads doing all of it at once must finish.
TEST_F(PathGates, GuardAndSidecarApprovalOnManyThreadsDoNotDeadlock) {
    record_save_dir_choice(write_, dir_.string());
    std::vector<std::string> outputs;
    for (int i = 0; i < 4; ++i)
        outputs.push_back(touch("o" + std::to_string(i) + ".pdf"));
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 12; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 150; ++i) {
                const std::string& p = outputs[(t + i) % outputs.size()];
                switch ((t + i) % 4) {
                case 0:
                    approve_output_sidecars(write_, p);
                    break;
                case 1:
                    (void)guard_verified_output(write_, p + ".audit.json");
                    break;
                case 2:
                    record_save_dialog_choice(write_, p);
                    break;
                default:
                    (void)check_read_allowed(read_, write_, p);
                    break;
                }
            }
            done.fetch_add(1);
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(done.load(), 12);
    // Whatever the interleaving, a final publication guards every output.
    for (const std::string& p : outputs)
        approve_output_sidecars(write_, p);
    for (const std::string& p : outputs)
        EXPECT_EQ(guard_answer(p), verified_output_refusal);
}

} // namespace

} // namespace path_gates_test
