#pragma once
// File reading shared by the probe's sub-commands.

#include <optional>
#include <string>

// The whole file at path (at most 2 GiB), or none when it cannot be read.
std::optional<std::string> read_probe_file(const char* path);
