#include "platform/regular_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <new>
#include <unistd.h>

namespace kivora_platform {
namespace {

// Reads into buffer from offset filled until the end of file or the buffer is full.
std::expected<std::size_t, std::string> fill(int fd, std::vector<std::uint8_t>& buffer, std::size_t filled) {
    while (filled < buffer.size()) {
        ssize_t got = ::read(fd, buffer.data() + filled, buffer.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_error_text(errno));
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    return filled;
}

} // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

FileHandle::~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
}

std::string system_error_text(int error) {
    char buffer[256];
    return std::string(::strerror_r(error, buffer, sizeof buffer));
}

namespace {

// Opens name (relative to folder, or AT_FDCWD) for reading without following a link at its end, and checks
// on the descriptor that it is a regular file.
std::expected<RegularFile, OpenError> open_regular_at(int folder, const char* name) {
    int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        int error = errno;
        if (error == ELOOP)
            return std::unexpected(OpenError{OpenFailure::not_regular, system_error_text(error)});
        if (error == ENOENT || error == ENOTDIR)
            return std::unexpected(OpenError{OpenFailure::missing, system_error_text(error)});
        // A FIFO without a writer, a device or a socket can refuse a non-blocking open; say what it is.
        struct stat status {};
        if ((error == ENXIO || error == ENODEV || error == EOPNOTSUPP) &&
            ::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(status.st_mode))
            return std::unexpected(OpenError{OpenFailure::not_regular, system_error_text(error)});
        return std::unexpected(OpenError{OpenFailure::other, system_error_text(error)});
    }
    RegularFile file{FileHandle(fd), {}};
    if (::fstat(fd, &file.status) != 0)
        return std::unexpected(OpenError{OpenFailure::other, system_error_text(errno)});
    if (!S_ISREG(file.status.st_mode))
        return std::unexpected(OpenError{OpenFailure::not_regular, "not a regular file"});
    // Reads of a regular file never block; clear the flag so nothing later sees EAGAIN.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return file;
}

} // namespace

std::expected<RegularFile, OpenError> open_regular_file(const std::string& path) {
    return open_regular_at(AT_FDCWD, path.c_str());
}

std::expected<RegularFile, OpenError> open_regular_file_in(int folder, const std::string& name) {
    return open_regular_at(folder, name.c_str());
}

namespace {

OpenError open_error(int error) {
    if (error == ELOOP) return OpenError{OpenFailure::not_regular, system_error_text(error)};
    if (error == ENOENT || error == ENOTDIR) return OpenError{OpenFailure::missing, system_error_text(error)};
    return OpenError{OpenFailure::other, system_error_text(error)};
}

// The names of path's components ("" and "." left out), and whether it starts at "/".
std::vector<std::string> names_of(const std::string& path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = std::min(path.find('/', start), path.size());
        std::string name = path.substr(start, end - start);
        if (!name.empty() && name != ".") out.push_back(std::move(name));
        start = end + 1;
    }
    return out;
}

// Opens the folders names[0..count) one inside the other from "/" or the current folder.
std::expected<FileHandle, OpenError> walk_folders(bool absolute, const std::vector<std::string>& names,
                                                  std::size_t count) {
    FileHandle current(::open(absolute ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current) return std::unexpected(open_error(errno));
    for (std::size_t i = 0; i < count; ++i) {
        if (names[i] == "..") return std::unexpected(OpenError{OpenFailure::other, "a \"..\" component"});
        FileHandle next(
            ::openat(current.get(), names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            int error = errno;
            struct stat status {};
            // A link to a file or to nothing answers ENOTDIR rather than ELOOP: it is a link all the same.
            if (error == ENOTDIR &&
                ::fstatat(current.get(), names[i].c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(status.st_mode))
                error = ELOOP;
            return std::unexpected(open_error(error));
        }
        current = std::move(next);
    }
    return current;
}

} // namespace

std::expected<FileHandle, OpenError> open_folder_no_links(const std::string& dir) {
    auto names = names_of(dir);
    return walk_folders(!dir.empty() && dir.front() == '/', names, names.size());
}

std::expected<FolderAndName, OpenError> open_parent_no_links(const std::string& path) {
    auto names = names_of(path);
    if (names.empty() || names.back() == "..")
        return std::unexpected(OpenError{OpenFailure::other, "the path names no file"});
    auto folder = walk_folders(!path.empty() && path.front() == '/', names, names.size() - 1);
    if (!folder) return std::unexpected(folder.error());
    return FolderAndName{std::move(*folder), names.back()};
}

std::expected<RegularFile, OpenError> open_regular_file_no_links(const std::string& path) {
    auto parent = open_parent_no_links(path);
    if (!parent) return std::unexpected(parent.error());
    return open_regular_file_in(parent->folder.get(), parent->name);
}

std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const RegularFile& file,
                                                                      std::size_t max_bytes) {
    auto too_large = [&] { return fmt::format("the file is larger than the {}-byte limit", max_bytes); };
    auto size = static_cast<std::uint64_t>(file.status.st_size < 0 ? 0 : file.status.st_size);
    if (size > max_bytes) return std::unexpected(too_large());
    std::vector<std::uint8_t> bytes;
    try {
        // One byte more than the recorded size shows whether the file grew since fstat.
        bytes.resize(static_cast<std::size_t>(size) + (size < max_bytes ? 1 : 0));
        std::size_t filled = 0;
        for (;;) {
            auto got = fill(file.handle.get(), bytes, filled);
            if (!got) return std::unexpected(got.error());
            filled = *got;
            if (filled < bytes.size()) break;
            if (bytes.size() > max_bytes) return std::unexpected(too_large());
            // It grew: read on in steps, never past the limit plus one byte.
            std::size_t next =
                bytes.size() + std::min<std::size_t>(bytes.size() + 4096, max_bytes + 1 - bytes.size());
            bytes.resize(next);
        }
        bytes.resize(filled);
        bytes.shrink_to_fit();
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string("out of memory"));
    } catch (const std::length_error&) {
        return std::unexpected(std::string("out of memory"));
    }
    return bytes;
}

void start_writeback(int fd) {
    (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

std::expected<void, std::string> write_and_flush(int fd, std::span<const std::uint8_t> bytes) {
    for (std::size_t written = 0; written < bytes.size();) {
        const std::size_t piece = std::min(kWritebackPiece, bytes.size() - written);
        ssize_t n = ::write(fd, bytes.data() + written, piece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(system_error_text(errno));
        if (n == 0) return std::unexpected(std::string("the system accepted no bytes"));
        written += static_cast<std::size_t>(n);
        if (written < bytes.size()) start_writeback(fd);
    }
    if (::fsync(fd) != 0) return std::unexpected(system_error_text(errno));
    return {};
}

std::expected<std::vector<std::uint8_t>, std::string> read_file_head(const RegularFile& file,
                                                                     std::size_t max_bytes) {
    // Room for the recorded size and one byte more (which shows a file that grew since fstat), never more
    // than max_bytes: a large limit costs nothing for a small file. A file that grew is read on in steps.
    const auto size = static_cast<std::uint64_t>(file.status.st_size < 0 ? 0 : file.status.st_size);
    std::vector<std::uint8_t> head;
    try {
        head.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size + 1, max_bytes)));
        std::size_t filled = 0;
        for (;;) {
            auto got = fill(file.handle.get(), head, filled);
            if (!got) return std::unexpected(got.error());
            filled = *got;
            if (filled < head.size() || head.size() == max_bytes) break;
            head.resize(head.size() + std::min<std::size_t>(head.size() + 4096, max_bytes - head.size()));
        }
        head.resize(filled);
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string("out of memory"));
    } catch (const std::length_error&) {
        return std::unexpected(std::string("out of memory"));
    }
    return head;
}

} // namespace kivora_platform
