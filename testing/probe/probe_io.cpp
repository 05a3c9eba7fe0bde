#include "probe_io.hpp"

#include <cstdint>
#include <fstream>

namespace {
// Largest input read (the bounded loader refuses far less anyway).
constexpr std::uintmax_t kMaxInputBytes = 1ull << 31;
} // namespace

std::optional<std::string> read_probe_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || static_cast<std::uintmax_t>(size) > kMaxInputBytes) return std::nullopt;
    in.seekg(0, std::ios::beg);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (!in.read(bytes.data(), size)) return std::nullopt;
    return bytes;
}
