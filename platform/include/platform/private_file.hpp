#pragma once
// Owner-only files the program keeps for the user (saved signatures, review sessions, logs, stores):
// created with mode 0600, opened without following a link, and replaced whole through a temporary file
// and a rename, so that a reader never sees a half-written file and a failed write never damages the
// previous one.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/regular_file.hpp"

namespace kivora_platform {

struct ReplaceError {
    enum class Stage { create, write, rename } stage;
    std::string reason; // the system's description
};

// Writes bytes to temporary (created or truncated, never through a link, mode 0600 also when it existed),
// flushes it and renames it over target. On any failure the temporary file is removed (ignoring the
// outcome) and target is left as it was.
std::expected<void, ReplaceError> replace_file_owner_only(const std::filesystem::path& temporary,
                                                          const std::filesystem::path& target,
                                                          std::span<const std::uint8_t> bytes);
inline std::expected<void, ReplaceError> replace_file_owner_only(const std::filesystem::path& temporary,
                                                                 const std::filesystem::path& target,
                                                                 std::string_view text) {
    return replace_file_owner_only(
        temporary, target,
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Replacing a small per-user file that only its owner may read (lists of the user's documents, saved
// records): the folder is made owner-only (see data_folders.hpp), a temporary file "<file name>.tmp<process
// id>" beside the target (a leftover of that name is removed first, a link never followed) is written
// through replace_file_owner_only. Errors: the folder's error from ensure_private_dir, or "<step> <path>:
// <reason>" for the step that failed ("create", "write", "rename").
std::expected<void, std::string> replace_private_file(const std::filesystem::path& file,
                                                      std::span<const std::uint8_t> contents);

// Creates path as a new file (an existing entry of that name, a link included, is an error) with mode
// 0600 and writes bytes to it; the error is the system's description.
std::expected<void, std::string> write_new_owner_only_file(const std::filesystem::path& path,
                                                           std::span<const std::uint8_t> bytes);

// Opens path for appending, creating it with mode 0600 when missing, never through a link; an existing
// file of ours is set to 0600. The error is the system's description.
std::expected<FileHandle, std::string> open_append_owner_only(const std::filesystem::path& path);

} // namespace kivora_platform
