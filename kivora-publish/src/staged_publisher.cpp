#include "kivora_publish/staged_publisher.hpp"

#include "base/hex.hpp"
#include "base/random.hpp"
#include "platform/regular_file.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace kivora_publish {
namespace {

using kivora_platform::FileHandle;
using kivora_platform::system_error_text;

struct Identity {
    dev_t device;
    ino_t inode;
    bool operator==(const Identity&) const = default;
};

Identity identity_of(const struct stat& status) {
    return {status.st_dev, status.st_ino};
}

// The destination's folder (opened) and the file's name in it.
struct Destination {
    FileHandle folder;
    std::string folder_path; // canonical
    std::string name;
    std::string path() const { return folder_path + (folder_path.ends_with('/') ? "" : "/") + name; }
};

std::expected<Destination, std::string> resolve_destination(const std::string& destination) {
    std::string text = destination;
    while (text.size() > 1 && text.ends_with('/'))
        text.pop_back();
    auto slash = text.rfind('/');
    std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : text.substr(0, slash);
    std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
    std::unique_ptr<char, decltype(&std::free)> canonical(::realpath(parent.c_str(), nullptr), &std::free);
    if (!canonical)
        return std::unexpected("cannot resolve destination directory: " + system_error_text(errno));
    if (name.empty() || name == "." || name == "..")
        return std::unexpected(std::string("refusing to write: destination has no file name"));
    FileHandle folder(::open(canonical.get(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return std::unexpected("cannot resolve destination directory: " + system_error_text(errno));
    return Destination{std::move(folder), canonical.get(), std::move(name)};
}

// Whether name in folder is, right now, the file with this identity (a link or a folder never is). An error
// is the system's errno.
std::expected<bool, int> is_same_regular_file(const FileHandle& folder, const std::string& name,
                                              Identity identity) {
    struct stat status {};
    if (::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(errno);
    return S_ISREG(status.st_mode) && identity_of(status) == identity;
}

// The whole staged file, read from its descriptor into one buffer of the written size.
std::expected<std::vector<std::uint8_t>, std::string> read_back(int fd, std::size_t size) {
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(size);
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string("out of memory"));
    }
    std::size_t filled = 0;
    while (filled < size) {
        ssize_t n = ::pread(fd, bytes.data() + filled, size - filled, static_cast<off_t>(filled));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(system_error_text(errno));
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    bytes.resize(filled);
    return bytes;
}

std::expected<void, std::string> compare_published_copy(const Destination& dest, Identity identity,
                                                        std::span<const std::uint8_t> bytes) {
    auto same = is_same_regular_file(dest.folder, dest.name, identity);
    if (!same)
        return std::unexpected("the destination could not be inspected: " + system_error_text(same.error()));
    if (!*same)
        return std::unexpected(std::string("the file at the destination is not the file that was verified"));
    auto reread = [](int error) {
        return std::unexpected("the destination could not be reread: " + system_error_text(error));
    };
    FileHandle file(::openat(dest.folder.get(), dest.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file) return reread(errno);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return reread(errno);
    if (identity_of(status) != identity)
        return std::unexpected(
            std::string("the file opened at the destination is not the file that was verified"));
    const std::string changed = "the published file's content changed after it was verified";
    std::array<std::uint8_t, 65536> chunk{};
    std::size_t offset = 0;
    for (;;) {
        ssize_t n = ::read(file.get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return reread(errno);
        if (n == 0) break;
        auto got = static_cast<std::size_t>(n);
        if (offset + got > bytes.size() ||
            !std::equal(chunk.begin(), chunk.begin() + n, bytes.begin() + offset))
            return std::unexpected(changed);
        offset += got;
    }
    if (offset != bytes.size()) return std::unexpected(changed);
    return {};
}

std::expected<void, std::string> remove_staging_name(const Destination& dest, const std::string& staged_name,
                                                     Identity identity) {
    std::string staged_path = dest.folder_path + "/" + staged_name;
    auto same = is_same_regular_file(dest.folder, staged_name, identity);
    if (!same && same.error() == ENOENT) return {};
    if (!same)
        return std::unexpected("the output was published, but whether a copy remains at " + staged_path +
                               " could not be determined (" + system_error_text(same.error()) + ")");
    if (!*same) return {};
    if (::unlinkat(dest.folder.get(), staged_name.c_str(), 0) != 0)
        return std::unexpected("the output was published, but a second name for it remains at " +
                               staged_path + " and could not be removed (" + system_error_text(errno) + ")");
    return {};
}

std::string describe_publish_failure(const Destination& dest, Identity identity, const std::string& reason) {
    std::string refused = "refusing to publish the output: " + reason;
    auto same = is_same_regular_file(dest.folder, dest.name, identity);
    if (!same && same.error() == ENOENT) return refused + "; nothing remains at the destination";
    if (!same)
        return refused + "; the destination could not be inspected (" + system_error_text(same.error()) +
               ") and was left in place \u2014 the file at " + dest.path() + " must not be used";
    if (!*same)
        return refused + "; the file now at " + dest.path() +
               " was not created by this save and was left in place \u2014 it must not be used";
    if (::unlinkat(dest.folder.get(), dest.name.c_str(), 0) != 0)
        return refused + "; removing it failed (" + system_error_text(errno) + ") \u2014 the file at " +
               dest.path() + " must not be used";
    return refused + "; it was removed";
}

} // namespace

std::expected<void, std::string> publish_staged(const std::string& destination,
                                                std::span<const std::uint8_t> bytes, PublishMode mode,
                                                const ReadBackCheck& check) {
    (void)mode; // replacing is the only mode so far
    struct stat existing {};
    if (::lstat(destination.c_str(), &existing) == 0 &&
        (S_ISDIR(existing.st_mode) || S_ISLNK(existing.st_mode)))
        return std::unexpected(std::string("refusing to write: existing path is not a regular file"));

    auto dest = resolve_destination(destination);
    if (!dest) return std::unexpected(dest.error());
    std::array<std::uint8_t, 8> random{};
    if (auto drawn = kivora_base::os_random_bytes(random); !drawn)
        return std::unexpected("staging name: " + drawn.error());
    std::string staged_name = ".kivora-" + kivora_base::hex_lower(random) + ".tmp";
    std::string staged_path = dest->folder_path + (dest->folder_path.ends_with('/') ? "" : "/") + staged_name;

    FileHandle staged(::openat(dest->folder.get(), staged_name.c_str(),
                               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
    if (!staged) return std::unexpected("write failed: " + system_error_text(errno));

    // Before the rename every failure removes the staging name, whatever it names by then.
    auto clean_up = [&](std::string text) -> std::expected<void, std::string> {
        ::close(staged.release());
        if (::unlinkat(dest->folder.get(), staged_name.c_str(), 0) != 0 && errno != ENOENT)
            text += "; the unpublished staged file at " + staged_path + " could not be removed (" +
                    system_error_text(errno) + ") and must not be used";
        return std::unexpected(std::move(text));
    };
    struct stat status {};
    if (::fstat(staged.get(), &status) != 0) return clean_up("write failed: " + system_error_text(errno));
    Identity identity = identity_of(status);
    if (auto written = kivora_platform::write_and_flush(staged.get(), bytes); !written)
        return clean_up("write failed: " + written.error());
    auto reread = read_back(staged.get(), bytes.size());
    if (!reread) return clean_up("reread failed: " + reread.error());
    if (auto judged = check(*reread, bytes); !judged)
        return clean_up("refusing to publish the output: " + judged.error());
    auto same = is_same_regular_file(dest->folder, staged_name, identity);
    if (!same) return clean_up("refusing to publish the output: " + system_error_text(same.error()));
    if (!*same)
        return clean_up("refusing to publish the output: the staged file was replaced by a different file "
                        "after it was written");
    if (::renameat(dest->folder.get(), staged_name.c_str(), dest->folder.get(), dest->name.c_str()) != 0)
        return clean_up("rename failed: " + system_error_text(errno));
    (void)::fsync(dest->folder.get());

    auto compared = compare_published_copy(*dest, identity, bytes);
    auto removed = remove_staging_name(*dest, staged_name, identity);
    if (compared && removed) return {};
    if (compared) return std::unexpected(removed.error());
    std::string failure = describe_publish_failure(*dest, identity, compared.error());
    if (!removed) failure += "; " + removed.error();
    return std::unexpected(std::move(failure));
}

std::expected<void, std::string> publish_written_file(const std::string& destination,
                                                      std::span<const std::uint8_t> bytes,
                                                      const ReadBackCheck& check_saved_copy) {
    return publish_staged(destination, bytes, PublishMode::replace, check_saved_copy);
}

} // namespace kivora_publish
