#include "platform/data_folders.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <optional>
#include <utility>
#include <vector>

#include "owned_fd.hpp"

namespace kivora_platform {
namespace {

namespace fs = std::filesystem;

std::string errno_text(int err) {
    return std::strerror(err);
}

// An environment value that names an absolute folder; relative values are ignored as the XDG rules say.
const char* absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return nullptr;
    return value;
}

// Whether another user could replace or rename entries of a folder with these attributes: it is owned
// by someone other than us and root, or writable by others (or by a group that is not ours) without the
// sticky bit that keeps them from renaming our entries.
std::optional<std::string> foreign_control(const struct stat& st) {
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return "is owned by another user";
    bool sticky = (st.st_mode & S_ISVTX) != 0;
    if (!sticky && (st.st_mode & S_IWOTH) != 0) return "is writable by other users";
    if (!sticky && (st.st_mode & S_IWGRP) != 0 && st.st_gid != ::getegid()) return "is writable by other users";
    return std::nullopt;
}

} // namespace

std::optional<std::string> store_file_untrusted(const struct stat& status) {
    if (status.st_uid != ::geteuid()) return "is owned by another user";
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "is writable by other users";
    return std::nullopt;
}

namespace {

// Opens an absolute folder component by component from "/", each on the descriptor of its parent and
// without following links, refusing any folder on the way that another user controls: a parent that is
// a link, or one another user may write, could be swapped for a folder of theirs after our check.
std::expected<OwnedFd, std::string> open_folder_chain(const fs::path& dir) {
    fs::path absolute = dir.is_absolute() ? dir : fs::absolute(dir);
    OwnedFd current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (current.get() < 0) return std::unexpected("open folder /: " + errno_text(errno));
    fs::path walked = "/";
    for (const auto& part : absolute.lexically_normal()) {
        if (part == "/" || part.empty() || part == ".") continue;
        struct stat parent_st {};
        if (::fstat(current.get(), &parent_st) != 0)
            return std::unexpected("stat folder " + walked.string() + ": " + errno_text(errno));
        if (auto why = foreign_control(parent_st)) return std::unexpected("folder " + walked.string() + " " + *why);
        walked /= part;
        if (part == "..") return std::unexpected("folder " + walked.string() + " is not a plain path");
        int next = ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            int err = errno;
            struct stat link_st {};
            if (err == ENOTDIR && ::fstatat(current.get(), part.c_str(), &link_st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(link_st.st_mode))
                err = ELOOP;
            if (err == ELOOP) return std::unexpected("folder " + walked.string() + " is a link");
            if (err == ENOTDIR) return std::unexpected("folder " + walked.string() + " is not a folder");
            return std::unexpected("open folder " + walked.string() + ": " + errno_text(err));
        }
        current = OwnedFd(next);
    }
    return current;
}

// Opens dir through open_folder_chain, checks on the descriptor that it is a folder owned by us, and sets
// mode 0700 on it.
std::expected<void, std::string> secure_existing(const fs::path& dir) {
    auto fd = open_folder_chain(dir);
    if (!fd) return std::unexpected(fd.error());
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0)
        return std::unexpected("stat folder " + dir.string() + ": " + errno_text(errno));
    if (!S_ISDIR(st.st_mode)) return std::unexpected("folder " + dir.string() + " is not a folder");
    if (st.st_uid != ::geteuid())
        return std::unexpected("folder " + dir.string() + " is owned by another user");
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd->get(), 0700) != 0)
        return std::unexpected("chmod folder " + dir.string() + ": " + errno_text(errno));
    return {};
}

// Why the folders could not be made: the system's reason for a component that could not be created, or,
// with in_the_way set, that something other than a folder sits where the last component belongs.
struct FolderFailure {
    std::string text;
    bool in_the_way = false;
};

// Creates the missing components of dir, each with mode 0700. A component above the last that is not a
// folder makes the next creation fail with the system's reason ("Not a directory"); a link to a folder
// there is followed, as the system follows it. The last component must end up a folder and not a link: a
// file there gives the same "Not a directory", a link (to anything) "folder <path> is a link", so neither
// is passed as made.
std::expected<void, FolderFailure> create_missing_folders(const fs::path& dir) {
    if (dir.empty()) return std::unexpected(FolderFailure{"the path is empty"});
    const fs::path normal = dir.lexically_normal();
    fs::path walked;
    fs::path last;
    for (const auto& part : normal) {
        walked /= part;
        if (part == "/" || part.empty()) continue;
        last = walked;
        if (::mkdir(walked.c_str(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(FolderFailure{errno_text(errno)});
    }
    struct stat st {};
    if (last.empty()) return {};
    if (::lstat(last.c_str(), &st) != 0) return std::unexpected(FolderFailure{errno_text(errno)});
    if (S_ISLNK(st.st_mode)) return std::unexpected(FolderFailure{"folder " + last.string() + " is a link", true});
    if (!S_ISDIR(st.st_mode)) return std::unexpected(FolderFailure{errno_text(ENOTDIR), true});
    return {};
}

} // namespace

std::expected<fs::path, std::string> home_dir() {
    if (const char* home = absolute_env("HOME")) return fs::path(home);
    std::vector<char> buffer(16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return fs::path(found->pw_dir);
    return std::unexpected(std::string("HOME is not set"));
}

std::expected<fs::path, std::string> user_data_base_dir() {
    if (const char* data = absolute_env("XDG_DATA_HOME")) return fs::path(data);
    auto home = home_dir();
    if (!home) return std::unexpected(std::string("neither XDG_DATA_HOME nor HOME is set"));
    return *home / ".local" / "share";
}

std::expected<fs::path, std::string> app_data_dir(std::string_view app_id) {
    auto base = user_data_base_dir();
    if (!base) return std::unexpected(base.error());
    return *base / fs::path(std::string(app_id));
}

std::expected<fs::path, std::string> private_temp_base_dir(std::string_view app_id) {
    if (const char* runtime = absolute_env("XDG_RUNTIME_DIR")) return fs::path(runtime) / std::string(app_id);
    if (const char* cache = absolute_env("XDG_CACHE_HOME"))
        return fs::path(cache) / std::string(app_id) / "tmp";
    auto home = home_dir();
    if (!home) return std::unexpected(std::string("neither XDG_RUNTIME_DIR nor HOME is set"));
    return *home / ".cache" / std::string(app_id) / "tmp";
}

std::expected<void, std::string> create_fresh_private_dir(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0)
        return std::unexpected("create folder " + dir.string() + ": " + errno_text(errno));
    return secure_existing(dir);
}

std::expected<void, std::string> create_dirs_owner_only(const fs::path& dir) {
    if (auto created = create_missing_folders(dir); !created) return std::unexpected(created.error().text);
    return {};
}

std::expected<void, std::string> secure_private_dir(const fs::path& dir) {
    return secure_existing(dir);
}

std::expected<void, std::string> ensure_private_dir(const fs::path& dir) {
    // Something in the way of the folder itself is named by the check below, in its own words.
    if (auto created = create_missing_folders(dir); !created && !created.error().in_the_way)
        return std::unexpected("create folder " + dir.string() + ": " + created.error().text);
    return secure_existing(dir);
}

std::expected<std::filesystem::path, std::string> create_private_work_dir(std::string_view app_id,
                                                                          std::string_view name) {
    auto base = private_temp_base_dir(app_id);
    if (!base) return std::unexpected(base.error());
    if (auto ensured = ensure_private_dir(*base); !ensured) return std::unexpected(ensured.error());
    const std::filesystem::path dir = *base / std::string(name);
    if (auto created = create_fresh_private_dir(dir); !created) return std::unexpected(created.error());
    return dir;
}

} // namespace kivora_platform
