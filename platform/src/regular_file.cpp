#include "platform/regular_file.hpp"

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

std::expected<RegularFile, OpenError> open_regular_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        int error = errno;
        if (error == ELOOP)
            return std::unexpected(OpenError{OpenFailure::not_regular, system_error_text(error)});
        if (error == ENOENT || error == ENOTDIR)
            return std::unexpected(OpenError{OpenFailure::missing, system_error_text(error)});
        // A FIFO without a writer, a device or a socket can refuse a non-blocking open; say what it is.
        struct stat status {};
        if ((error == ENXIO || error == ENODEV || error == EOPNOTSUPP) &&
            ::lstat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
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

std::expected<void, std::string> write_and_flush(int fd, std::span<const std::uint8_t> bytes) {
    for (std::size_t written = 0; written < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(system_error_text(errno));
        if (n == 0) return std::unexpected(std::string("the system accepted no bytes"));
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return std::unexpected(system_error_text(errno));
    return {};
}

std::expected<std::vector<std::uint8_t>, std::string> read_file_head(const RegularFile& file,
                                                                     std::size_t max_bytes) {
    std::vector<std::uint8_t> head(max_bytes);
    auto got = fill(file.handle.get(), head, 0);
    if (!got) return std::unexpected(got.error());
    head.resize(*got);
    return head;
}

} // namespace kivora_platform
