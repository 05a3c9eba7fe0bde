#include "platform/private_file.hpp"

#include "platform/data_folders.hpp"
#include "platform/regular_file.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivora_platform {

namespace fs = std::filesystem;

std::expected<void, std::string> replace_private_file(const fs::path& file,
                                                      std::span<const std::uint8_t> contents) {
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    if (auto secured = ensure_private_dir(folder); !secured) return std::unexpected(secured.error());
    fs::path temp = file;
    temp += ".tmp" + std::to_string(::getpid());
    // A temporary file left by an earlier run of this process id is ours to replace; a link is removed,
    // never followed.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT)
        return std::unexpected("create " + temp.string() + ": " + system_error_text(errno));
    FileHandle handle(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!handle) return std::unexpected("create " + temp.string() + ": " + system_error_text(errno));
    auto fail = [&](std::string step, int error) -> std::expected<void, std::string> {
        ::unlink(temp.c_str());
        return std::unexpected(step + " " + temp.string() + ": " + system_error_text(error));
    };
    // The process's umask can only narrow the mode; make it exactly owner read and write.
    if (::fchmod(handle.get(), 0600) != 0) return fail("create", errno);
    if (auto written = write_and_flush(handle.get(), contents); !written) {
        ::unlink(temp.c_str());
        return std::unexpected("write " + temp.string() + ": " + written.error());
    }
    if (::close(handle.release()) != 0) return fail("write", errno);
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        return std::unexpected("rename " + file.string() + ": " + system_error_text(error));
    }
    return {};
}

} // namespace kivora_platform
