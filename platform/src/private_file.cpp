/*
 * Writes and opens files with mode 0600, and opens none through a symbolic link at the end of its
 * path. A replacement is written to a temporary file, flushed there and only then renamed over the
 * target, so a failed write leaves the old contents in place and a reader never sees half of the
 * new. Appending and creating a new file work on the named path directly. Failures come back as
 * error values that carry the system's text.
 */
#include "platform/private_file.hpp"

#include "platform/data_folders.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivora_platform {

// Both paths must be on one filesystem, since rename fails across two. A regular file already at
// temporary is truncated and reused.
std::expected<void, ReplaceError> replace_file_owner_only(const std::filesystem::path& temporary,
                                                          const std::filesystem::path& target,
                                                          std::span<const std::uint8_t> bytes) {
    // The reason is built before this body runs, so the unlink cannot overwrite the errno being
    // reported.
    auto fail = [&](ReplaceError::Stage stage, std::string reason) {
        (void)::unlink(temporary.c_str());
        return std::unexpected(ReplaceError{stage, std::move(reason)});
    };
    int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        int error = errno;
        // A link or a folder at the temporary name is not ours to remove.
        return std::unexpected(ReplaceError{ReplaceError::Stage::create, system_error_text(error)});
    }
    FileHandle handle(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) return fail(ReplaceError::Stage::create, system_error_text(errno));
    // O_CREAT makes only regular files, so anything else was there before this call and is left in
    // place.
    if (!S_ISREG(status.st_mode)) {
        handle = FileHandle();
        return std::unexpected(ReplaceError{ReplaceError::Stage::create, "not a regular file"});
    }
    // A temporary file left behind by an earlier run keeps its mode on truncation: set it again.
    if ((status.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)
        return fail(ReplaceError::Stage::write, system_error_text(errno));
    if (auto written = write_and_flush(fd, bytes); !written)
        return fail(ReplaceError::Stage::write, written.error());
    // The bytes were already synced by write_and_flush, so the target's name only ever moves to
    // complete contents.
    handle = FileHandle();
    if (std::rename(temporary.c_str(), target.c_str()) != 0)
        return fail(ReplaceError::Stage::rename, system_error_text(errno));
    return {};
}

std::expected<void, std::string> replace_private_file(const std::filesystem::path& file,
                                                      std::span<const std::uint8_t> contents) {
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    if (auto secured = ensure_private_dir(folder); !secured) return std::unexpected(secured.error());
    std::filesystem::path temp = file;
    // The suffix keeps the file in the target's own folder, as rename needs, and differs between
    // running processes: "keys" in process 412 becomes "keys.tmp412".
    temp += ".tmp" + std::to_string(::getpid());
    // A temporary file left by an earlier run of this process id is ours to replace; a link is removed,
    // never followed.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT)
        return std::unexpected("create " + temp.string() + ": " + system_error_text(errno));
    auto replaced = replace_file_owner_only(temp, file, contents);
    if (!replaced) {
        const ReplaceError& e = replaced.error();
        switch (e.stage) {
        case ReplaceError::Stage::create: return std::unexpected("create " + temp.string() + ": " + e.reason);
        case ReplaceError::Stage::write: return std::unexpected("write " + temp.string() + ": " + e.reason);
        case ReplaceError::Stage::rename: return std::unexpected("rename " + file.string() + ": " + e.reason);
        }
    }
    return {};
}

std::expected<FileHandle, std::string> open_append_owner_only(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) return std::unexpected(system_error_text(errno));
    FileHandle handle(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) return std::unexpected(system_error_text(errno));
    if (!S_ISREG(status.st_mode)) return std::unexpected(std::string("not a regular file"));
    // Only the owner (or a privileged process) may change the mode, so another user's file is left
    // alone; a failed change does not stop the append.
    if ((status.st_mode & 07777) != 0600 && status.st_uid == ::geteuid()) (void)::fchmod(fd, 0600);
    return handle;
}

std::expected<void, std::string> write_new_owner_only_file(const std::filesystem::path& path,
                                                           std::span<const std::uint8_t> bytes) {
    // O_EXCL makes an existing name fail with EEXIST, so nothing is ever overwritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so EIO stands in; the value is saved before close
            // can change it.
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            return std::unexpected(std::string(std::strerror(err)));
        }
        done += static_cast<std::size_t>(n);
    }
    // On Linux the descriptor is released even when close reports EINTR, so that is no failure and
    // must not be retried.
    if (::close(fd) != 0 && errno != EINTR) return std::unexpected(std::string(std::strerror(errno)));
    return {};
}

} // namespace kivora_platform
