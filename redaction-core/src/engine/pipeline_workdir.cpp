/*
 * Makes a private working folder and creates, writes, reads and removes entries in it.
 * WorkingFolder::create keeps a descriptor of the new folder, and files and subfolders are then
 * opened or made relative to that descriptor, while removal goes by the stored path. The UniqueFd
 * inside closes the descriptor and the folder's destructor deletes the tree. Failed system calls
 * come back as errors built from errno.
 */
#include "pipeline_workdir.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/data_folders.hpp"
#include "redaction_core/engine/pipeline.hpp"

namespace redaction_core::engine {
namespace {

namespace fs = std::filesystem;

std::atomic<std::uint64_t> g_working_folder_counter{0};

EngineError errno_error(int err) {
    return EngineError::io(std::strerror(err));
}

} // namespace

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

// The source is left at -1, so that its destructor does not close the descriptor a second time.
UniqueFd::UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

// Gives the descriptor up before closing it, so the destructor does not try again after a failure.
// An interrupted close counts as done, and closing an empty object succeeds.
std::expected<void, EngineError> UniqueFd::close() {
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return std::unexpected(errno_error(errno));
    return {};
}

std::expected<fs::path, EngineError> engine_temp_base() {
    auto base = kivora_platform::private_temp_base_dir(kEngineTempFolderId);
    if (!base) return std::unexpected(EngineError::io(base.error()));
    if (auto ensured = kivora_platform::ensure_private_dir(*base); !ensured)
        return std::unexpected(EngineError::io(ensured.error()));
    return *base;
}

std::uint64_t next_working_folder_number() {
    // Relaxed order is enough, as only the distinctness of the numbers matters.
    return g_working_folder_counter.fetch_add(1, std::memory_order_relaxed);
}

std::expected<WorkingFolder, EngineError> WorkingFolder::create(const fs::path& base, std::uint64_t number) {
    // mkdtemp makes the folder exclusively (a fresh random suffix until the name is new) with mode 0700.
    std::string pattern =
        (base / ("kivora-redact-" + std::to_string(::getpid()) + "-" + std::to_string(number) + "-XXXXXX")).string();
    // The chosen suffix is written into the pattern in place, so the path can be built only after
    // this call.
    if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(errno_error(errno));
    fs::path path(pattern);
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Saved first, because rmdir may overwrite errno.
        const int err = errno;
        ::rmdir(path.c_str());
        return std::unexpected(errno_error(err));
    }
    // From here the object owns the folder, so each early return below also deletes it.
    WorkingFolder folder(std::move(path), UniqueFd(fd));
    struct stat st {};
    if (::fstat(folder.fd_.get(), &st) != 0) return std::unexpected(errno_error(errno));
    // The mask finds group and other permissions: 0700 gives 0, while 0750 gives 0050 and is
    // refused.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0077) != 0)
        return std::unexpected(EngineError::io("the working folder is not private"));
    return folder;
}

// The emptied path tells the other object's destructor to delete nothing; otherwise the moved-from
// object would remove the folder still in use.
WorkingFolder::WorkingFolder(WorkingFolder&& other) noexcept
    : path_(std::exchange(other.path_, fs::path())), fd_(std::move(other.fd_)) {}

WorkingFolder::~WorkingFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::expected<UniqueFd, EngineError> WorkingFolder::create_file(std::string_view name) const {
    // A string_view need not end in a null byte, which the system call requires.
    const std::string entry(name);
    const int fd = ::openat(fd_.get(), entry.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(errno_error(errno));
    return UniqueFd(fd);
}

std::expected<void, EngineError> WorkingFolder::write_new_file(std::string_view name,
                                                               std::span<const std::uint8_t> bytes) const {
    auto file = create_file(name);
    if (!file) return std::unexpected(file.error());
    std::size_t done = 0;
    // A write may take only part of the bytes, so the loop goes on from where the last one ended.
    while (done < bytes.size()) {
        const ssize_t n = ::write(file->get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno_error(errno));
        // Treated as an error, since retrying without progress could loop forever.
        if (n == 0) return std::unexpected(errno_error(EIO));
        done += static_cast<std::size_t>(n);
    }
    // Closed explicitly so that a failure reported on closing reaches the caller.
    return file->close();
}

std::expected<void, EngineError> WorkingFolder::create_folder(std::string_view name) const {
    const std::string entry(name);
    if (::mkdirat(fd_.get(), entry.c_str(), 0700) != 0) return std::unexpected(errno_error(errno));
    return {};
}

void WorkingFolder::remove_entry(std::string_view name) const noexcept {
    std::error_code ignored;
    fs::remove_all(path_ / name, ignored);
}

std::expected<std::vector<std::uint8_t>, EngineError> WorkingFolder::read_file(std::string_view name) const {
    const std::string entry(name);
    UniqueFd file(::openat(fd_.get(), entry.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) return std::unexpected(errno_error(errno));
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return std::unexpected(errno_error(errno));
    // The check is made on the opened descriptor, so it concerns the same file that is read below.
    if (!S_ISREG(st.st_mode)) return std::unexpected(errno_error(EINVAL));
    std::vector<std::uint8_t> bytes;
    // The size only saves reallocations; the loop reads until the end of the file, whatever its
    // length by then.
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno_error(errno));
        if (n == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

} // namespace redaction_core::engine
