#pragma once
// What qpdf reads from a memory file handed to it as a descriptor (named to it as /proc/self/fd/3, ...):
// nothing it reads this way is ever written to disk.

#include <cstddef>
#include <cstdint>

namespace redaction_core::qpdf::detail {

// Writes every byte, retrying interrupted and short writes; false on any other failure.
bool write_all(int fd, const std::uint8_t* data, std::size_t size);

// An anonymous memory file, overwritten with zeros and closed when it goes.
class MemoryFile {
public:
    explicit MemoryFile(const char* name);
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    ~MemoryFile();
    // Negative when the file could not be made.
    int fd() const { return fd_; }

private:
    int fd_;
};

} // namespace redaction_core::qpdf::detail
