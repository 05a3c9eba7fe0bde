/*
 * Reads whole files into memory and creates new output files for the probe's commands, with
 * failure reported through the return value.
 */
#include "probe_io.hpp"

#include <cstdint>
#include <fstream>
#include <cerrno>
#include <cstring>
#include <iostream>

#include <fcntl.h>
#include <unistd.h>

namespace {
// Largest input read (the bounded loader refuses far less anyway).
constexpr std::uintmax_t kMaxInputBytes = 1ull << 31;
} // namespace

std::optional<std::string> read_probe_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(0, std::ios::end);
    // tellg gives -1 on failure, so the sign is tested before the cast, which would turn -1 into a
    // huge unsigned size.
    const std::streamoff size = in.tellg();
    if (size < 0 || static_cast<std::uintmax_t>(size) > kMaxInputBytes) return std::nullopt;
    in.seekg(0, std::ios::beg);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    // A file that became shorter since it was measured fails here instead of coming back padded
    // with zero bytes.
    if (!in.read(bytes.data(), size)) return std::nullopt;
    return bytes;
}

// Writes the bytes to a new file (never replacing or following an existing one).
bool write_new_file(const char* path, std::span<const std::uint8_t> bytes) {
    // The mode gives access to the owner alone.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::cerr << "probe: cannot create " << path << ": " << std::strerror(errno) << "\n";
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // The call was interrupted before it wrote anything, so the same range is tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            std::cerr << "probe: cannot write " << path << ": " << std::strerror(errno) << "\n";
            ::close(fd);
            return false;
        }
        // write may take less than it was given: after 4 of 10 bytes, the next call starts at
        // offset 4 and asks for 6.
        done += static_cast<std::size_t>(n);
    }
    // Closing can report a write error that was delayed until now, so its result counts.
    return ::close(fd) == 0;
}
