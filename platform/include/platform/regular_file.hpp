#pragma once
// Reading a file named by outside input: opened once without following a link (and without blocking on a
// FIFO), checked on the open descriptor, read from that descriptor. Never a test of the name followed by a
// second open of the name.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace kivora_platform {

// An owned file descriptor, closed on destruction.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

struct RegularFile {
    FileHandle handle;
    struct stat status {};
};

enum class OpenFailure {
    missing,     // nothing can be found at the path (or a folder on the way is missing)
    not_regular, // a link, a folder, a FIFO, a device or a socket
    other,       // any other refusal of the system (permissions, ...)
};

struct OpenError {
    OpenFailure kind;
    std::string reason; // the system's description, e.g. "No such file or directory"
};

// Opens path for reading (O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) and checks with fstat that it is a
// regular file.
std::expected<RegularFile, OpenError> open_regular_file(const std::string& path);

// Paths named by outside input, walked without following a link in any component: every folder on the way
// is opened on its parent's descriptor with O_NOFOLLOW (a relative path starts at the current folder), so a
// folder swapped for a link after it was chosen leads nowhere. Failures: a link on the way is not_regular
// ("Too many levels of symbolic links"), a missing folder missing, anything else other.

// The folder itself (opened O_RDONLY | O_DIRECTORY).
std::expected<FileHandle, OpenError> open_folder_no_links(const std::string& dir);

// The folder holding path's last component, and that last name (never empty, "." or "..").
struct FolderAndName {
    FileHandle folder;
    std::string name;
};
std::expected<FolderAndName, OpenError> open_parent_no_links(const std::string& path);

// open_regular_file for name inside an opened folder (name itself never followed when it is a link).
std::expected<RegularFile, OpenError> open_regular_file_in(int folder, const std::string& name);

// open_regular_file, following no link in any component.
std::expected<RegularFile, OpenError> open_regular_file_no_links(const std::string& path);

// Reads the whole of an opened regular file from its descriptor, at most max_bytes. A file larger than that
// (also one that grows past it while it is read) gives "the file is larger than the N-byte limit"; a failed
// allocation gives "out of memory"; a failed read the system's description.
std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const RegularFile& file,
                                                                      std::size_t max_bytes);

// At most max_bytes from the start of the opened file (fewer when the file is shorter).
std::expected<std::vector<std::uint8_t>, std::string> read_file_head(const RegularFile& file,
                                                                     std::size_t max_bytes);

// Writes all of bytes to fd (retrying interrupted and short writes; a write that takes nothing is an error)
// and flushes the file to the disk. The error is the system's description. A large write goes in pieces of
// kWritebackPiece, and the disk is set to work on each piece while the next is copied (start_writeback), so
// that the flush at the end waits only for the last pieces.
std::expected<void, std::string> write_and_flush(int fd, std::span<const std::uint8_t> bytes);

inline constexpr std::size_t kWritebackPiece = 8 << 20;

// Asks the system to start writing the file's dirty pages to the disk now, without waiting for them
// (sync_file_range SYNC_FILE_RANGE_WRITE). Only a hint: it makes nothing durable and its failure is
// ignored; durability comes from the fsync that must follow.
void start_writeback(int fd);

// The system's description of an errno value.
std::string system_error_text(int error);

} // namespace kivora_platform
