#pragma once
// The managed state holding this process's print folder, once printing has created one; the folder is
// removed when the program exits.

#include <filesystem>
#include <optional>

namespace kivora_lib {

struct PrintTempDir {
    std::optional<std::filesystem::path> dir;
};

} // namespace kivora_lib
