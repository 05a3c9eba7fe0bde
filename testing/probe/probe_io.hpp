#pragma once
// File reading shared by the probe's sub-commands.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// The whole file at path (at most 2 GiB), or none when it cannot be read.
std::optional<std::string> read_probe_file(const char* path);

// Writes the bytes to a new file (never replacing or following an existing one); false, with a line on
// standard error, when it cannot.
bool write_new_file(const char* path, std::span<const std::uint8_t> bytes);
