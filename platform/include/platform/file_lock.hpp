#pragma once
// An exclusive lock on a whole file, shared by every thread and process of the user: flock(2) on an open
// file description, so two handles of one process exclude each other too. The lock file is opened for
// writing and created when missing (never truncated or written, never a link); closing it releases the
// lock.

#include <expected>
#include <filesystem>
#include <string>

namespace kivora_platform {

class FileLock {
public:
    // What one attempt to take the lock without waiting gave.
    enum class Attempt { locked, held_elsewhere, io_error };

    // Opens (creates, mode 0600) path. The error is the system's reason, e.g. "Permission denied", with
    // error_number set to its errno.
    static std::expected<FileLock, std::string> open(const std::filesystem::path& path, int* error_number);

    FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock() { close(); }

    // One non-blocking attempt at the exclusive lock.
    Attempt try_lock();
    // Closes the file, releasing the lock.
    void close() noexcept;

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

} // namespace kivora_platform
