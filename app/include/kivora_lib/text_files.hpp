#pragma once
// Reading the program's own small text records (sessions, signatures, manifests) and naming the per-user
// folder ".kivora" that several of them live in.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace kivora_lib {

// The folder ".kivora" in the user's home folder; the relative path ".kivora" (against the current
// folder) when no home folder is known. Nothing is created.
std::filesystem::path profile_kivora_dir();

// The whole file as UTF-8 text, opened once without following a link; nothing when no file exists. The
// error is the system's description, "stream did not contain valid UTF-8", or the size limit's text for a
// file larger than max_bytes.
std::expected<std::optional<std::string>, std::string> read_text_file(const std::filesystem::path& path,
                                                                      std::size_t max_bytes);

} // namespace kivora_lib
