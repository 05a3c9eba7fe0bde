#include "platform/file_lock.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kivora_platform {

std::expected<FileLock, std::string> FileLock::open(const std::filesystem::path& path, int* error_number) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        int err = errno;
        if (error_number) *error_number = err;
        return std::unexpected(std::string(std::strerror(err)));
    }
    if (error_number) *error_number = 0;
    return FileLock(fd);
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

FileLock::Attempt FileLock::try_lock() {
    if (fd_ < 0) return Attempt::io_error;
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return Attempt::locked;
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? Attempt::held_elsewhere : Attempt::io_error;
    }
}

void FileLock::close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

} // namespace kivora_platform
