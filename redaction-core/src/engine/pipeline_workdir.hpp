#pragma once
// The pipeline's private working folder: created fresh (never an existing path) with mode 0700 under the
// user's private temporary base, named "kivora-redact-<pid>-<n>-<random>"; files in it are created
// exclusively, without following links, with mode 0600, and read through one descriptor each. The folder
// and everything in it is removed when the object goes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "redaction_core/engine_error.hpp"

namespace redaction_core::engine {

// An owned file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept;
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    // Closes now; the system's error text when closing reports a failure.
    std::expected<void, EngineError> close();

private:
    int fd_ = -1;
};

// The user's private temporary base, created owner-only when missing and checked.
std::expected<std::filesystem::path, EngineError> engine_temp_base();

// The counter of working folders in this process (its value before the increment).
std::uint64_t next_working_folder_number();

class WorkingFolder {
public:
    // A fresh folder "kivora-redact-<pid>-<number>-<random>" under `base`.
    static std::expected<WorkingFolder, EngineError> create(const std::filesystem::path& base,
                                                            std::uint64_t number);

    WorkingFolder(WorkingFolder&& other) noexcept;
    WorkingFolder& operator=(WorkingFolder&&) = delete;
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;
    ~WorkingFolder();

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path entry(std::string_view name) const { return path_ / name; }

    // A new file (O_EXCL, O_NOFOLLOW, 0600) opened for writing.
    std::expected<UniqueFd, EngineError> create_file(std::string_view name) const;
    // A new file holding exactly `bytes`, closed.
    std::expected<void, EngineError> write_new_file(std::string_view name, std::span<const std::uint8_t> bytes) const;
    // A new folder (0700).
    std::expected<void, EngineError> create_folder(std::string_view name) const;
    // Removes an entry and everything under it; errors are ignored.
    void remove_entry(std::string_view name) const noexcept;
    // The whole regular file, read through one descriptor opened without following links.
    std::expected<std::vector<std::uint8_t>, EngineError> read_file(std::string_view name) const;

private:
    WorkingFolder(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

    std::filesystem::path path_;
    UniqueFd fd_;
};

} // namespace redaction_core::engine
