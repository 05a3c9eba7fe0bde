#pragma once
// Replacing a small per-user file that only its owner may read (lists of the user's documents, saved
// records): the folder is made owner-only (see data_folders.hpp), the new contents are written to a
// temporary file beside the target, created exclusively with mode 0600 without following a link, flushed,
// and renamed over the target. A failure leaves the previous file as it was and removes the temporary file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace kivora_platform {

// The temporary file is "<file name>.tmp<process id>". Errors: the folder's error from
// ensure_private_dir, or "<step> <path>: <reason>" for the step that failed ("create", "write", "rename").
std::expected<void, std::string> replace_private_file(const std::filesystem::path& file,
                                                      std::span<const std::uint8_t> contents);

} // namespace kivora_platform
