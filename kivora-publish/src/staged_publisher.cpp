#include "kivora_publish/staged_publisher.hpp"

#include "base/hex.hpp"
#include "base/random.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace kivora_publish {
namespace {

using kivora_platform::FileHandle;
using kivora_platform::system_error_text;

constexpr std::string_view not_regular_refusal = "refusing to write: existing path is not a regular file";
constexpr std::string_view never_replaces_refusal =
    "refusing to publish: a file already exists at the destination and this output never replaces one";
constexpr std::string_view em_dash = "\u2014";
constexpr std::string_view read_back_differs = "the file read back from disk differs from the file written";

int real_link(int folder, const char* from, const char* to) {
    return ::linkat(folder, from, folder, to, 0) == 0 ? 0 : errno;
}

int real_rename(int folder, const char* from, const char* to, unsigned flags) {
    return ::renameat2(folder, from, folder, to, flags) == 0 ? 0 : errno;
}

// Whether name (relative to folder) is, right now, a regular file with this identity. Anything that is not
// a regular file by its own metadata is never opened.
std::expected<bool, SystemError> same_regular_at(int folder, const std::string& name, FileIdentity identity) {
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(SystemError{errno});
    if (!S_ISREG(status.st_mode)) return false;
    FileHandle file(
        ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file) {
        if (errno == ELOOP) return false; // became a link in between
        return std::unexpected(SystemError{errno});
    }
    if (::fstat(file.get(), &status) != 0) return std::unexpected(SystemError{errno});
    return S_ISREG(status.st_mode) && identity_of(status) == identity;
}

// The pieces a file is read back in: large enough that a large file costs few calls, small enough that
// the memory used does not grow with the file.
constexpr std::size_t kReadPiece = 512 * 1024;

// Whether the open file holds exactly bytes, read from its start in pieces, so that the memory used does
// not grow with the file. A file that is longer, shorter or different anywhere does not; the reading stops
// at the first piece that shows it. A read error is its errno value.
std::expected<bool, int> holds_exactly(int fd, std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> chunk(std::min(kReadPiece, bytes.size() + 1));
    std::size_t offset = 0;
    for (;;) {
        ssize_t n = ::pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno);
        if (n == 0) return offset == bytes.size();
        auto got = static_cast<std::size_t>(n);
        if (got > bytes.size() - offset || !std::equal(chunk.begin(), chunk.begin() + n,
                                                       bytes.begin() + static_cast<std::ptrdiff_t>(offset)))
            return false;
        offset += got;
    }
}

// Fills the empty staged file with bytes and flushes it. With a source file said to hold the same bytes,
// the kernel copies them from it (copy_file_range) instead of taking them from memory; when that cannot be
// done, or the source turns out shorter or longer, the file is emptied and written from memory. Either
// way the read-back then compares the file with bytes, so a source that held anything else is caught.
std::expected<void, std::string> fill_staged_file(int staged, std::span<const std::uint8_t> bytes,
                                                  std::optional<int> source) {
    if (source && !bytes.empty()) {
        loff_t from = 0;
        std::size_t copied = 0;
        while (copied < bytes.size()) {
            const std::size_t piece = std::min(kivora_platform::kWritebackPiece, bytes.size() - copied);
            const ssize_t n = ::copy_file_range(*source, &from, staged, nullptr, piece, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            copied += static_cast<std::size_t>(n);
            if (copied < bytes.size()) kivora_platform::start_writeback(staged);
        }
        char more = 0;
        if (copied == bytes.size() && ::pread(*source, &more, 1, from) == 0) {
            if (::fsync(staged) != 0) return std::unexpected(system_error_text(errno));
            return {};
        }
        if (::ftruncate(staged, 0) != 0 || ::lseek(staged, 0, SEEK_SET) != 0)
            return std::unexpected(system_error_text(errno));
    }
    return kivora_platform::write_and_flush(staged, bytes);
}

std::expected<void, std::string> link_or_rename_no_replace(const ResolvedDestination& dest,
                                                           const std::string& staged_name,
                                                           const PublishSystem& system) {
    const char* staged = staged_name.c_str();
    const char* target = dest.name.c_str();
    int linked = system.link(dest.folder.get(), staged, target);
    if (linked == 0) return {};
    if (linked == EEXIST) return std::unexpected(std::string(never_replaces_refusal));
    // No hard links here: a rename that itself refuses an existing name.
    int renamed = system.rename(dest.folder.get(), staged, target, RENAME_NOREPLACE);
    if (renamed == 0) return {};
    if (renamed == EEXIST) return std::unexpected(std::string(never_replaces_refusal));
    if (renamed == EINVAL || renamed == ENOSYS) {
        // This file system cannot refuse an existing name on rename: look first. A file created between
        // the look and the rename would be replaced; no better is possible here.
        struct stat status {};
        if (::fstatat(dest.folder.get(), target, &status, AT_SYMLINK_NOFOLLOW) == 0)
            return std::unexpected(std::string(never_replaces_refusal));
        if (errno != ENOENT)
            return std::unexpected("refusing to publish: the destination could not be inspected (" +
                                   system_error_text(errno) + ") and hard links are unavailable here (" +
                                   system_error_text(linked) + ")");
        renamed = system.rename(dest.folder.get(), staged, target, 0);
        if (renamed == 0) return {};
    }
    return std::unexpected("rename failed: " + system_error_text(renamed) +
                           " (no-replace publish fell back to rename because hard links are unavailable "
                           "here: " +
                           system_error_text(linked) + ")");
}

std::expected<void, std::string> compare_published_copy(const ResolvedDestination& dest,
                                                        FileIdentity identity,
                                                        std::span<const std::uint8_t> bytes) {
    auto same = same_regular_at(dest.folder.get(), dest.name, identity);
    if (!same) return std::unexpected("the destination could not be inspected: " + same.error().text());
    if (!*same)
        return std::unexpected(std::string("the file at the destination is not the file that was verified"));
    auto reread = [](int error) {
        return std::unexpected("the destination could not be reread: " + system_error_text(error));
    };
    FileHandle file(::openat(dest.folder.get(), dest.name.c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file) return reread(errno);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return reread(errno);
    if (!S_ISREG(status.st_mode) || identity_of(status) != identity)
        return std::unexpected(
            std::string("the file opened at the destination is not the file that was verified"));
    auto same_content = holds_exactly(file.get(), bytes);
    if (!same_content) return reread(same_content.error());
    if (!*same_content)
        return std::unexpected(std::string("the published file's content changed after it was verified"));
    return {};
}

// After a hard link the staging name is the output's second name; after a rename it is gone.
std::expected<void, std::string> remove_staging_name(const ResolvedDestination& dest,
                                                     const std::string& staged_name, FileIdentity identity) {
    std::string staged_path = dest.path_of(staged_name);
    auto same = same_regular_at(dest.folder.get(), staged_name, identity);
    if (!same && same.error().not_found()) return {};
    if (!same)
        return std::unexpected("the output was published, but whether a copy remains at " + staged_path +
                               " could not be determined (" + same.error().text() + ")");
    if (!*same) return {};
    if (::unlinkat(dest.folder.get(), staged_name.c_str(), 0) != 0)
        return std::unexpected("the output was published, but a second name for it remains at " +
                               staged_path + " and could not be removed (" + system_error_text(errno) + ")");
    return {};
}

// What a replace by exchange left under the staging name: the file that was at the destination.
struct Replaced {
    bool exchanged = false;
    std::optional<FileIdentity> identity; // of the replaced file, when it was a regular file
};

// Removes the replaced file after the published copy compared equal.
std::expected<void, std::string> remove_replaced_file(const ResolvedDestination& dest,
                                                      const std::string& staged_name,
                                                      const Replaced& replaced) {
    if (!replaced.identity) return {};
    std::string staged_path = dest.path_of(staged_name);
    auto same = same_regular_at(dest.folder.get(), staged_name, *replaced.identity);
    if (!same && same.error().not_found()) return {};
    if (!same)
        return std::unexpected("the output was published, but whether the file it replaced remains at " +
                               staged_path + " could not be determined (" + same.error().text() + ")");
    if (!*same) return {};
    if (::unlinkat(dest.folder.get(), staged_name.c_str(), 0) != 0)
        return std::unexpected("the output was published, but the file it replaced remains at " +
                               staged_path + " and could not be removed (" + system_error_text(errno) + ")");
    return {};
}

// After a failed comparison: removes the published file, when it is still the one this call published,
// and says what became of the destination. After a replace by exchange the replaced file is put back in
// its place instead, and wherever it stays it is named.
std::string describe_publish_failure(const ResolvedDestination& dest, const std::string& staged_name,
                                     FileIdentity identity, const std::string& reason,
                                     const Replaced& replaced, const PublishSystem& system) {
    std::string refused = "refusing to publish the output: " + reason;
    std::string kept =
        replaced.exchanged ? "; the file it replaced is kept at " + dest.path_of(staged_name) : std::string();
    auto same = same_regular_at(dest.folder.get(), dest.name, identity);
    if (!same && same.error().not_found()) return refused + "; nothing remains at the destination" + kept;
    if (!same)
        return refused + "; the destination could not be inspected (" + same.error().text() +
               ") and was left in place " + std::string(em_dash) + " the file at " + dest.path() +
               " must not be used" + kept;
    if (!*same)
        return refused + "; the file now at " + dest.path() +
               " was not created by this save and was left in " + "place " + std::string(em_dash) +
               " it must not be used" + kept;
    if (replaced.exchanged &&
        system.rename(dest.folder.get(), staged_name.c_str(), dest.name.c_str(), RENAME_EXCHANGE) == 0) {
        // The replaced file is back; the refused copy now has the staging name.
        (void)::fsync(dest.folder.get());
        auto ours = same_regular_at(dest.folder.get(), staged_name, identity);
        if (ours && *ours && ::unlinkat(dest.folder.get(), staged_name.c_str(), 0) != 0)
            return refused + "; removing it failed (" + system_error_text(errno) + ") " +
                   std::string(em_dash) + " the file at " + dest.path_of(staged_name) + " must not be used";
        return refused + "; it was removed";
    }
    if (::unlinkat(dest.folder.get(), dest.name.c_str(), 0) != 0)
        return refused + "; removing it failed (" + system_error_text(errno) + ") " + std::string(em_dash) +
               " the file at " + dest.path() + " must not be used" + kept;
    return refused + "; it was removed" + kept;
}

} // namespace

FileIdentity identity_of(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

bool SystemError::not_found() const {
    return code == ENOENT;
}

const PublishSystem& system_calls() {
    static const PublishSystem calls{real_link, real_rename, {}, {}, {}};
    return calls;
}

std::string ResolvedDestination::path() const {
    return path_of(name);
}

std::string ResolvedDestination::path_of(const std::string& other_name) const {
    return folder_path + (folder_path.ends_with('/') ? "" : "/") + other_name;
}

namespace {
std::unexpected<std::string> unresolved(int error) {
    return std::unexpected("cannot resolve destination directory: " + system_error_text(error));
}
} // namespace

std::expected<ResolvedDestination, std::string> resolve_destination(const std::string& destination) {
    auto slash = destination.rfind('/');
    std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : destination.substr(0, slash);
    std::string name = slash == std::string::npos ? destination : destination.substr(slash + 1);
    // The folder is opened once (links followed) and its final path read from the descriptor, so the
    // folder used and the path named are the same folder.
    FileHandle folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return unresolved(errno);
    return resolve_destination_in(std::move(folder), std::move(name));
}

std::expected<ResolvedDestination, std::string> resolve_destination_in(FileHandle folder, std::string name) {
    std::string link = "/proc/self/fd/" + std::to_string(folder.get());
    std::array<char, PATH_MAX + 1> target{};
    ssize_t length = ::readlink(link.c_str(), target.data(), PATH_MAX);
    if (length < 0) return unresolved(errno);
    std::string canonical(target.data(), static_cast<std::size_t>(length));
    if (!canonical.starts_with('/')) return unresolved(ENOENT); // the folder was removed
    if (name.empty() || name == "." || name == "..")
        return std::unexpected(std::string("refusing to write: destination has no file name"));
    return ResolvedDestination{std::move(folder), std::move(canonical), std::move(name)};
}

namespace {

// What already lies at the destination name: nothing, or a regular file that mode may replace.
std::expected<void, std::string> check_existing(int folder, const char* name, PublishMode mode) {
    struct stat existing {};
    if (::fstatat(folder, name, &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(existing.st_mode)) return std::unexpected(std::string(not_regular_refusal));
        if (mode == PublishMode::NeverReplace) return std::unexpected(std::string(never_replaces_refusal));
    }
    return {};
}

// The staged steps in a resolved folder; the staged file filled from source when there is one.
std::expected<void, std::string> publish_staged_in_from(ResolvedDestination dest,
                                                        std::span<const std::uint8_t> bytes,
                                                        std::optional<int> source, PublishMode mode,
                                                        const ReadBackVerifier& verify,
                                                        const PublishSystem& system);

} // namespace

std::expected<void, std::string> publish_staged(const std::string& destination,
                                                std::span<const std::uint8_t> bytes, PublishMode mode,
                                                const ReadBackVerifier& verify, const PublishSystem& system) {
    return publish_staged_copy(destination, bytes, std::nullopt, mode, verify, system);
}

std::expected<void, std::string> publish_staged_copy(const std::string& destination,
                                                     std::span<const std::uint8_t> bytes,
                                                     std::optional<int> source, PublishMode mode,
                                                     const ReadBackVerifier& verify,
                                                     const PublishSystem& system) {
    // 1. The destination as given, without following a link.
    if (auto fits = check_existing(AT_FDCWD, destination.c_str(), mode); !fits) return fits;
    // 2. The folder.
    auto dest = resolve_destination(destination);
    if (!dest) return std::unexpected(dest.error());
    return publish_staged_in_from(std::move(*dest), bytes, source, mode, verify, system);
}

std::expected<void, std::string> publish_staged_in(ResolvedDestination dest,
                                                   std::span<const std::uint8_t> bytes, PublishMode mode,
                                                   const ReadBackVerifier& verify,
                                                   const PublishSystem& system) {
    return publish_staged_in_from(std::move(dest), bytes, std::nullopt, mode, verify, system);
}

namespace {

std::expected<void, std::string> publish_staged_in_from(ResolvedDestination dest,
                                                        std::span<const std::uint8_t> bytes,
                                                        std::optional<int> source, PublishMode mode,
                                                        const ReadBackVerifier& verify,
                                                        const PublishSystem& system) {
    // 1 again, in the folder that is used.
    if (auto fits = check_existing(dest.folder.get(), dest.name.c_str(), mode); !fits) return fits;
    // 3, 4: a random staging name, the staging file created there.
    std::array<std::uint8_t, 8> random{};
    if (auto drawn = kivora_base::os_random_bytes(random); !drawn)
        return std::unexpected("staging name: " + drawn.error());
    const std::string staged_name = ".kivora-" + kivora_base::hex_lower(random) + ".tmp";
    const std::string staged_path = dest.path_of(staged_name);
    FileHandle staged(::openat(dest.folder.get(), staged_name.c_str(),
                               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
    if (!staged) return std::unexpected("write failed: " + system_error_text(errno));

    // Before publishing, every failure removes the staging name, whatever it names by then.
    auto clean_up = [&](std::string text) -> std::expected<void, std::string> {
        ::close(staged.release());
        if (::unlinkat(dest.folder.get(), staged_name.c_str(), 0) != 0 && errno != ENOENT)
            text += "; the unpublished staged file at " + staged_path + " could not be removed (" +
                    system_error_text(errno) + ") and must not be used";
        return std::unexpected(std::move(text));
    };
    // 5 to 9: identity, write and flush, read back, verify, the staging name still the staged file.
    struct stat status {};
    if (::fstat(staged.get(), &status) != 0) return clean_up("write failed: " + system_error_text(errno));
    const FileIdentity identity = identity_of(status);
    if (auto written = fill_staged_file(staged.get(), bytes, source); !written)
        return clean_up("write failed: " + written.error());
    if (system.after_write) system.after_write();
    // The file is read back piece by piece against the bytes written; only when it holds exactly them does
    // the verifier judge them, so it judges what is on disk without a second copy of the file in memory.
    auto reread = holds_exactly(staged.get(), bytes);
    if (!reread) return clean_up("reread failed: " + system_error_text(reread.error()));
    if (!*reread) return clean_up("refusing to publish the output: " + std::string(read_back_differs));
    if (auto judged = verify(bytes); !judged)
        return clean_up("refusing to publish the output: " + judged.error());
    auto same = same_regular_at(dest.folder.get(), staged_name, identity);
    if (!same) return clean_up("refusing to publish the output: " + same.error().text());
    if (!*same)
        return clean_up("refusing to publish the output: the staged file was replaced by a different file "
                        "after it was written");

    // 10. Publish.
    if (system.before_publish) system.before_publish();
    Replaced replaced;
    if (mode == PublishMode::NeverReplace) {
        if (auto published = link_or_rename_no_replace(dest, staged_name, system); !published)
            return clean_up(published.error());
    } else {
        int renamed =
            system.rename(dest.folder.get(), staged_name.c_str(), dest.name.c_str(), RENAME_EXCHANGE);
        if (renamed == 0) {
            replaced.exchanged = true;
            if (::fstatat(dest.folder.get(), staged_name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(status.st_mode))
                replaced.identity = identity_of(status);
        } else {
            // Nothing to exchange with, or a file system without exchange: a plain rename.
            if (renamed == ENOENT || renamed == EINVAL || renamed == ENOSYS)
                renamed = system.rename(dest.folder.get(), staged_name.c_str(), dest.name.c_str(), 0);
            if (renamed != 0) return clean_up("rename failed: " + system_error_text(renamed));
        }
    }
    (void)::fsync(dest.folder.get());
    if (system.after_publish) system.after_publish();

    // 11. Compare the published file, then deal with the staging name.
    auto compared = compare_published_copy(dest, identity, bytes);
    std::expected<void, std::string> result;
    if (replaced.exchanged) {
        if (compared)
            result = remove_replaced_file(dest, staged_name, replaced);
        else
            result = std::unexpected(
                describe_publish_failure(dest, staged_name, identity, compared.error(), replaced, system));
    } else {
        auto removed = remove_staging_name(dest, staged_name, identity);
        if (compared && !removed)
            result = std::unexpected(removed.error());
        else if (!compared) {
            std::string failure =
                describe_publish_failure(dest, staged_name, identity, compared.error(), replaced, system);
            if (!removed) failure += "; " + removed.error();
            result = std::unexpected(std::move(failure));
        }
    }
    // The published file was flushed before it was published and the folder right after: the removal of a
    // second name or of the replaced file needs no flush of its own.
    // 12. The staged descriptor closes here, after the link or rename, the comparison and the removal.
    return result;
}

} // namespace

std::expected<bool, SystemError> is_same_regular_file(FileIdentity identity, const std::string& path) {
    return same_regular_at(AT_FDCWD, path, identity);
}

std::expected<std::pair<FileIdentity, FileHandle>, SystemError> file_identity(const std::string& path) {
    FileHandle handle(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!handle) return std::unexpected(SystemError{errno});
    struct stat status {};
    if (::fstat(handle.get(), &status) != 0) return std::unexpected(SystemError{errno});
    return std::pair(identity_of(status), std::move(handle));
}

std::expected<std::optional<struct stat>, SystemError> metadata_if_present(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) return std::optional(status);
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<struct stat>();
    return std::unexpected(SystemError{errno});
}

bool same_canonical_path(const std::string& a, const std::string& b) {
    std::unique_ptr<char, decltype(&std::free)> first(::realpath(a.c_str(), nullptr), &std::free);
    std::unique_ptr<char, decltype(&std::free)> second(::realpath(b.c_str(), nullptr), &std::free);
    return first && second && std::string_view(first.get()) == std::string_view(second.get());
}

} // namespace kivora_publish
