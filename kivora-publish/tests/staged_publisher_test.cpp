#include "kivora_publish/staged_publisher.hpp"

#include "testing/child_folder_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace staged_publisher_test {

using namespace kivora_publish;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view not_regular = "refusing to write: existing path is not a regular file";
constexpr std::string_view never_replaces =
    "refusing to publish: a file already exists at the destination and this output never replaces one";

std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

std::expected<void, std::string> equal_to(std::span<const std::uint8_t> read_back, std::string_view written) {
    if (!std::ranges::equal(read_back, bytes(written)))
        return std::unexpected(std::string("the file read back from disk differs from the file written"));
    return {};
}

ReadBackVerifier equals(std::string_view written) {
    return [w = std::string(written)](std::span<const std::uint8_t> read_back) {
        return equal_to(read_back, w);
    };
}

class StagedPublisher : public kivora_testing::ChildFolderTest {
protected:
    StagedPublisher() : ChildFolderTest("kivora-publish") {}
    std::vector<std::string> names(const fs::path& folder) const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder))
            out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::string> names() const { return names(dir_); }
    std::expected<void, std::string> publish(const std::string& dest, std::string_view text, PublishMode mode,
                                             const PublishSystem& system = system_calls()) {
        return publish_staged(dest, bytes(text), mode, equals(text), system);
    }
    // An emptied folder and the destination in it: "out.pdf", holding "old" when mode replaces.
    std::string fresh_destination(PublishMode mode) {
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        return mode == PublishMode::Replace ? put("out.pdf", "old") : at("out.pdf");
    }
    // The destination as fresh_destination left it.
    void expect_untouched(const std::string& dest, PublishMode mode) const {
        if (mode == PublishMode::Replace)
            EXPECT_EQ(read_text(dest), "old");
        else
            EXPECT_FALSE(fs::exists(dest));
    }
    // The staging file present in the folder now (empty when there is none).
    std::string staging_name() const {
        for (const std::string& name : names())
            if (name.starts_with(".kivora-")) return name;
        return {};
    }
};

PublishSystem with(std::function<void(PublishSystem&)> change) {
    PublishSystem system = system_calls();
    change(system);
    return system;
}

TEST_F(StagedPublisher, PublishesInBothModesLeavingOnlyTheDestination) {
    for (PublishMode mode : {PublishMode::NeverReplace, PublishMode::Replace}) {
        SCOPED_TRACE(mode == PublishMode::Replace ? "Replace" : "NeverReplace");
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        ASSERT_TRUE(publish(at("out.pdf"), "new bytes", mode));
        EXPECT_EQ(read_text(at("out.pdf")), "new bytes");
        EXPECT_EQ(fs::hard_link_count(at("out.pdf")), 1u); // the staging name of a hard link is gone
        ASSERT_TRUE(publish(at("empty.pdf"), "", mode));
        EXPECT_EQ(fs::file_size(at("empty.pdf")), 0u);
        EXPECT_EQ(names(), (std::vector<std::string>{"empty.pdf", "out.pdf"}));
        struct stat status {};
        ASSERT_EQ(::stat(at("out.pdf").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
    }
    // Replace over an existing file, longer than the new one.
    std::string kept = put("old.pdf", "old contents that are longer");
    ASSERT_TRUE(publish(kept, "new", PublishMode::Replace));
    EXPECT_EQ(read_text(kept), "new");
    EXPECT_EQ(names(), (std::vector<std::string>{"empty.pdf", "old.pdf", "out.pdf"}));
}

TEST_F(StagedPublisher, TheVerifierSeesTheBytesReadBackAndItsValueIsAnswered) {
    std::vector<std::uint8_t> seen;
    auto published = publish_staged_with_value<std::size_t>(
        at("out.pdf"), bytes("abc"), PublishMode::NeverReplace,
        [&](std::span<const std::uint8_t> read_back) -> std::expected<std::size_t, std::string> {
            seen.assign(read_back.begin(), read_back.end());
            return read_back.size() * 10;
        });
    ASSERT_TRUE(published) << published.error();
    EXPECT_EQ(*published, 30u);
    EXPECT_EQ(seen, bytes("abc"));
}

TEST_F(StagedPublisher, DestinationsThatAreNotRegularFilesAreRefusedAtOnce) {
    std::string secret = put("secret.txt", "not to be replaced");
    fs::create_symlink(secret, dir_ / "link.pdf");
    fs::create_symlink(dir_ / "nowhere", dir_ / "dangling.pdf");
    fs::create_directory(dir_ / "folder.pdf");
    ASSERT_EQ(::mkfifo(at("fifo.pdf").c_str(), 0600), 0);
    std::string kept = put("kept.pdf", "old");
    struct Case {
        std::string destination;
        PublishMode mode;
        std::string answer;
    } cases[] = {
        {at("link.pdf"), PublishMode::Replace, std::string(not_regular)},
        {at("link.pdf"), PublishMode::NeverReplace, std::string(not_regular)},
        {at("dangling.pdf"), PublishMode::Replace, std::string(not_regular)},
        {at("folder.pdf"), PublishMode::Replace, std::string(not_regular)},
        {at("fifo.pdf"), PublishMode::Replace, std::string(not_regular)},
        {at("fifo.pdf"), PublishMode::NeverReplace, std::string(not_regular)},
        {"/dev/null", PublishMode::Replace, std::string(not_regular)},
        {kept, PublishMode::NeverReplace, std::string(never_replaces)},
        {at("missing/x.pdf"), PublishMode::Replace,
         "cannot resolve destination directory: No such file or directory"},
        {at("x/.."), PublishMode::Replace, "cannot resolve destination directory: No such file or directory"},
        {dir_.string() + "/..", PublishMode::Replace, std::string(not_regular)},
        {at("folder.pdf") + "/", PublishMode::Replace, std::string(not_regular)},
        {"", PublishMode::Replace, "refusing to write: destination has no file name"},
        {at("missing") + "/", PublishMode::Replace,
         "cannot resolve destination directory: No such file or directory"},
        {at("secret.txt/x.pdf"), PublishMode::Replace,
         "cannot resolve destination directory: Not a directory"},
    };
    std::vector<std::string> before = names();
    for (const Case& c : cases) {
        auto r = publish(c.destination, "new", c.mode);
        ASSERT_FALSE(r) << c.destination;
        EXPECT_EQ(r.error(), c.answer) << c.destination;
    }
    EXPECT_EQ(names(), before);
    EXPECT_EQ(read_text(secret), "not to be replaced");
    EXPECT_EQ(read_text(kept), "old");
    EXPECT_TRUE(fs::is_empty(dir_ / "folder.pdf"));
}

TEST_F(StagedPublisher, AVerifierRefusalLeavesTheDestinationAsItWas) {
    std::string kept = put("kept.pdf", "old");
    for (PublishMode mode : {PublishMode::NeverReplace, PublishMode::Replace}) {
        std::string dest = mode == PublishMode::Replace ? kept : at("new.pdf");
        auto r = publish_staged(dest, bytes("new"), mode, [](std::span<const std::uint8_t>) {
            return std::expected<void, std::string>(std::unexpected(std::string("it carries a report")));
        });
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "refusing to publish the output: it carries a report");
    }
    EXPECT_EQ(read_text(kept), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"kept.pdf"});
}

// The staged file changes between its write and its reading back (another writer, a failing disk): it is
// refused before any verifier sees it, and nothing of it stays.
TEST_F(StagedPublisher, AStagedFileThatDoesNotHoldTheBytesWrittenIsRefused) {
    const std::string written(1200000, 'w'); // more than two pieces of the reading back
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
    } cases[] = {
        {"one byte changed in the last piece",
         [](const fs::path& p) {
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(1199999);
             f.put('x');
         }},
        {"one byte changed in the first piece",
         [](const fs::path& p) {
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             f.put('x');
         }},
        {"one byte more",
         [](const fs::path& p) { std::ofstream(p, std::ios::app | std::ios::binary) << 'w'; }},
        {"one byte fewer", [](const fs::path& p) { fs::resize_file(p, 1199999); }},
        {"emptied", [](const fs::path& p) { fs::resize_file(p, 0); }},
    };
    for (PublishMode mode : {PublishMode::NeverReplace, PublishMode::Replace}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) +
                         (mode == PublishMode::Replace ? ", Replace" : ", NeverReplace"));
            const std::string dest = fresh_destination(mode);
            auto system =
                with([&](PublishSystem& s) { s.after_write = [&] { c.change(dir_ / staging_name()); }; });
            bool judged = false;
            auto r = publish_staged(
                dest, bytes(written), mode,
                [&](std::span<const std::uint8_t>) -> std::expected<void, std::string> {
                    judged = true;
                    return {};
                },
                system);
            ASSERT_FALSE(r);
            EXPECT_EQ(
                r.error(),
                "refusing to publish the output: the file read back from disk differs from the file written");
            EXPECT_FALSE(judged);
            EXPECT_EQ(staging_name(), "");
            expect_untouched(dest, mode);
        }
    }
}

// Bytes that are also in a file are copied from it by the kernel, and what is published is still exactly
// the bytes: a source that differs is caught by the read-back; one that is shorter, longer or cannot be
// copied from is left aside and the bytes are written from memory.
TEST_F(StagedPublisher, ACopyFromASourceFilePublishesExactlyTheBytes) {
    const std::string written(1200000, 'w');
    std::string changed = written;
    changed[600000] = 'x';
    struct Case {
        const char* name;
        std::string source; // the source file's content; empty: a pipe holding the bytes
        bool published;
    } cases[] = {
        {"the same bytes", written, true},
        {"one byte changed", changed, false},
        {"one byte shorter", written.substr(1), true},
        {"one byte longer", written + "w", true},
        {"a pipe", "", true},
    };
    for (PublishMode mode : {PublishMode::NeverReplace, PublishMode::Replace}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) +
                         (mode == PublishMode::Replace ? ", Replace" : ", NeverReplace"));
            const std::string dest = fresh_destination(mode);
            int pipe_ends[2] = {-1, -1};
            kivora_platform::FileHandle source;
            kivora_platform::FileHandle pipe_writer;
            if (c.source.empty()) {
                ASSERT_EQ(::pipe(pipe_ends), 0);
                source = kivora_platform::FileHandle(pipe_ends[0]);
                pipe_writer = kivora_platform::FileHandle(pipe_ends[1]);
                ASSERT_EQ(::write(pipe_writer.get(), written.data(), 4096), 4096);
            } else {
                source = kivora_platform::FileHandle(::open(put("source.pdf", c.source).c_str(), O_RDONLY));
                ASSERT_TRUE(source);
            }
            auto r = publish_staged_copy(dest, bytes(written), source.get(), mode, equals(written));
            if (c.published) {
                ASSERT_TRUE(r) << r.error();
                EXPECT_EQ(read_text(dest), written);
            } else {
                ASSERT_FALSE(r);
                EXPECT_EQ(r.error(), "refusing to publish the output: the file read back from disk differs "
                                     "from the file written");
                expect_untouched(dest, mode);
            }
            EXPECT_EQ(staging_name(), "");
        }
    }
}

// A file of several write pieces (the disk set to work on each while the next is written) is published
// whole and in order, from memory and from a source file, and read back byte for byte by the caller.
TEST_F(StagedPublisher, AFileOfSeveralWritePiecesIsPublishedExactly) {
    std::string written(2 * kivora_platform::kWritebackPiece + 12345, '\0');
    for (std::size_t k = 0; k < written.size(); ++k)
        written[k] = static_cast<char>((k * 2654435761u) >> 13);
    const std::string source_path = put("source.pdf", written);
    for (bool from_file : {false, true}) {
        SCOPED_TRACE(from_file ? "from a source file" : "from memory");
        const std::string dest = at(from_file ? "copied.pdf" : "written.pdf");
        kivora_platform::FileHandle source(::open(source_path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(source);
        auto r = from_file ? publish_staged_copy(dest, bytes(written), source.get(),
                                                 PublishMode::NeverReplace, equals(written))
                           : publish_staged(dest, bytes(written), PublishMode::NeverReplace, equals(written));
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(read_text(dest) == written);
    }
    EXPECT_EQ(staging_name(), "");
}

TEST_F(StagedPublisher, AStagingFileSwappedBeforePublishingIsNotPublished) {
    for (PublishMode mode : {PublishMode::NeverReplace, PublishMode::Replace}) {
        std::string dest = mode == PublishMode::Replace ? put("out.pdf", "old") : at("fresh.pdf");
        // The verifier runs between the write and the publish: swap the staging name for another file.
        auto swap = [&](std::span<const std::uint8_t>) -> std::expected<void, std::string> {
            std::string name = staging_name();
            EXPECT_EQ(name.size(), std::string(".kivora-0123456789abcdef.tmp").size());
            fs::remove(dir_ / name);
            std::ofstream(dir_ / name) << "planted";
            return {};
        };
        auto r = publish_staged(dest, bytes("new"), mode, swap);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "refusing to publish the output: the staged file was replaced by a different "
                             "file after it was written");
    }
    EXPECT_EQ(read_text(at("out.pdf")), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"out.pdf"}); // the planted file went with the staging name
}

// Another process creates a file at the destination after the first look and before the publish, with and
// without hard links, and with a file system that cannot refuse a name on rename.
TEST_F(StagedPublisher, AFileCreatedAtTheDestinationInBetweenIsNeverReplaced) {
    struct Case {
        const char* name;
        int link_error;   // 0: the real link
        int rename_error; // for RENAME_NOREPLACE; 0: the real call
        bool planted;
        std::string answer; // empty: published
    } cases[] = {
        {"link", 0, 0, true, std::string(never_replaces)},
        {"no links, no-replace rename", EPERM, 0, true, std::string(never_replaces)},
        {"no links, no-replace rename, nothing there", EPERM, 0, false, ""},
        {"no links, no flags: look then rename, nothing there", EPERM, EINVAL, false, ""},
        {"no links, no flags: look then rename, something there", EPERM, EINVAL, true,
         std::string(never_replaces)},
        {"no links, rename refused", EPERM, EACCES, false,
         "rename failed: Permission denied (no-replace publish fell back to rename because hard links are "
         "unavailable here: Operation not permitted)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        std::string dest = at("out.pdf");
        auto system = with([&](PublishSystem& s) {
            if (c.link_error) s.link = [&](int, const char*, const char*) { return c.link_error; };
            if (c.rename_error) {
                s.rename = [&](int folder, const char* from, const char* to, unsigned flags) {
                    if (flags & RENAME_NOREPLACE) return c.rename_error;
                    return system_calls().rename(folder, from, to, flags);
                };
            }
            if (c.planted) s.before_publish = [&] { std::ofstream(dest) << "theirs"; };
        });
        auto r = publish(dest, "ours", PublishMode::NeverReplace, system);
        if (c.answer.empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(read_text(dest), "ours");
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.answer);
            EXPECT_EQ(read_text(dest), c.planted ? "theirs" : "");
        }
        EXPECT_EQ(staging_name(), "");
    }
}

// The published file is changed before it is compared: the refused copy goes, and a replaced file comes
// back to its name, unless the file system cannot exchange names.
TEST_F(StagedPublisher, AFailedComparisonRemovesTheCopyAndNeverLosesTheReplacedFile) {
    const std::string changed =
        "refusing to publish the output: the published file's content changed after it "
        "was verified; it was removed";
    struct Case {
        const char* name;
        PublishMode mode;
        bool existing;
        bool exchange_supported;
        std::string content_after; // what is at the destination afterwards ("-" for nothing)
    } cases[] = {
        {"replace over a file", PublishMode::Replace, true, true, "old"},
        {"replace, nothing there", PublishMode::Replace, false, true, "-"},
        {"replace without exchange", PublishMode::Replace, true, false, "-"},
        {"never replace", PublishMode::NeverReplace, false, true, "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        std::string dest = at("out.pdf");
        if (c.existing) put("out.pdf", "old");
        auto system = with([&](PublishSystem& s) {
            if (!c.exchange_supported) {
                s.rename = [](int folder, const char* from, const char* to, unsigned flags) {
                    if (flags & RENAME_EXCHANGE) return EINVAL;
                    return system_calls().rename(folder, from, to, flags);
                };
            }
            s.after_publish = [&] { std::ofstream(dest, std::ios::app) << "+"; };
        });
        auto r = publish(dest, "new", c.mode, system);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), changed);
        if (c.content_after == "-")
            EXPECT_FALSE(fs::exists(dest));
        else
            EXPECT_EQ(read_text(dest), c.content_after);
        EXPECT_EQ(staging_name(), "");
    }
}

// The exchange back fails: the refused copy is removed and the replaced file stays, named, under the
// staging name.
TEST_F(StagedPublisher, AReplacedFileThatCannotBePutBackIsNamed) {
    std::string dest = put("out.pdf", "old");
    int exchanges = 0;
    auto system = with([&](PublishSystem& s) {
        s.rename = [&](int folder, const char* from, const char* to, unsigned flags) {
            if ((flags & RENAME_EXCHANGE) && ++exchanges == 2) return EIO;
            return system_calls().rename(folder, from, to, flags);
        };
        s.after_publish = [&] { std::ofstream(dest, std::ios::app) << "+"; };
    });
    auto r = publish(dest, "new", PublishMode::Replace, system);
    ASSERT_FALSE(r);
    std::string kept = staging_name();
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(r.error(), "refusing to publish the output: the published file's content changed after it was "
                         "verified; it was removed; the file it replaced is kept at " +
                             at(kept));
    EXPECT_EQ(read_text(at(kept)), "old");
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_EQ(exchanges, 2);
}

TEST_F(StagedPublisher, AFileThatTookTheDestinationNameIsLeftAndNamed) {
    for (PublishMode mode : {PublishMode::NeverReplace, PublishMode::Replace}) {
        SCOPED_TRACE(mode == PublishMode::Replace ? "Replace" : "NeverReplace");
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        std::string dest = at("out.pdf");
        if (mode == PublishMode::Replace) put("out.pdf", "old");
        auto system = with([&](PublishSystem& s) {
            s.after_publish = [&] {
                fs::remove(dest);
                std::ofstream(dest) << "theirs";
            };
        });
        auto r = publish(dest, "new", mode, system);
        ASSERT_FALSE(r);
        std::string expected =
            "refusing to publish the output: the file at the destination is not the file that "
            "was verified; the file now at " +
            dest + " was not created by this save and was left in place \u2014 it must not be used";
        std::string kept_at;
        if (mode == PublishMode::Replace) {
            kept_at = staging_name();
            ASSERT_FALSE(kept_at.empty());
            expected += "; the file it replaced is kept at " + at(kept_at);
            EXPECT_EQ(read_text(at(kept_at)), "old");
        } else {
            EXPECT_EQ(staging_name(), "");
        }
        EXPECT_EQ(r.error(), expected);
        EXPECT_EQ(read_text(dest), "theirs");
    }
}

TEST_F(StagedPublisher, AFolderBehindALinkIsPublishedInItsCanonicalFolder) {
    fs::create_directory(dir_ / "real");
    fs::create_directory_symlink(dir_ / "real", dir_ / "via");
    ASSERT_TRUE(publish(at("via/out.pdf"), "x", PublishMode::NeverReplace));
    EXPECT_EQ(read_text(at("real/out.pdf")), "x");
    EXPECT_TRUE(fs::is_symlink(dir_ / "via"));
    auto resolved = resolve_destination(at("via/out.pdf"));
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->path(), fs::canonical(dir_ / "real").string() + "/out.pdf");

    // Without a folder: the current folder.
    fs::path before = fs::current_path();
    fs::current_path(dir_ / "real");
    auto r = publish("here.pdf", "y", PublishMode::NeverReplace);
    fs::current_path(before);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_text(at("real/here.pdf")), "y");
}

TEST_F(StagedPublisher, PathHelpersJudgeFilesByIdentity) {
    std::string file = put("a.pdf", "a");
    fs::create_hard_link(file, dir_ / "hard.pdf");
    fs::create_symlink(file, dir_ / "soft.pdf");
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    auto a = file_identity(file);
    ASSERT_TRUE(a);
    auto hard = file_identity(at("hard.pdf"));
    auto soft = file_identity(at("soft.pdf"));
    auto fifo = file_identity(at("fifo")); // named without waiting for a writer
    ASSERT_TRUE(hard && soft && fifo);
    EXPECT_EQ(a->first, hard->first);
    EXPECT_EQ(a->first, soft->first);
    EXPECT_NE(a->first, fifo->first);
    EXPECT_TRUE(file_identity(at("none")).error().not_found());

    EXPECT_EQ(is_same_regular_file(a->first, at("hard.pdf")), true);
    EXPECT_EQ(is_same_regular_file(a->first, at("soft.pdf")), false); // a link is never the file
    EXPECT_EQ(is_same_regular_file(fifo->first, at("fifo")), false);  // nor is a FIFO, and it is not opened
    EXPECT_TRUE(is_same_regular_file(a->first, at("none")).error().not_found());

    EXPECT_TRUE(metadata_if_present(file).value().has_value());
    EXPECT_FALSE(metadata_if_present(at("none")).value().has_value());
    EXPECT_FALSE(metadata_if_present(at("a.pdf/x")).value().has_value()); // a file on the way

    EXPECT_TRUE(same_canonical_path(file, at("soft.pdf")));
    EXPECT_TRUE(same_canonical_path(file, dir_.string() + "/./a.pdf"));
    EXPECT_FALSE(same_canonical_path(file, at("hard.pdf"))); // another name of the same file
    EXPECT_FALSE(same_canonical_path(at("none"), at("none")));
}

} // namespace

} // namespace staged_publisher_test
