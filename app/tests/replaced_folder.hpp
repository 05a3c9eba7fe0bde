#pragma once
// A chosen folder moved away and replaced between choosing it and using it: first by another, empty folder,
// then by a link to another folder.

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

namespace kivora_test {

// Moves folder to folder + ".moved" and runs use once with another folder in its place and once with a link
// to elsewhere (an existing folder), each replacement removed afterwards; every time, nothing may be in the
// moved folder, in elsewhere or in the replacement afterwards. Then moves the folder back.
inline void with_folder_replaced(const std::filesystem::path& folder, const std::filesystem::path& elsewhere,
                                 const std::function<void()>& use) {
    namespace fs = std::filesystem;
    const fs::path moved = folder.string() + ".moved";
    fs::rename(folder, moved);
    for (bool link : {false, true}) {
        SCOPED_TRACE(link ? "replaced by a link" : "replaced by another folder");
        if (link)
            fs::create_directory_symlink(elsewhere, folder);
        else
            fs::create_directory(folder);
        use();
        EXPECT_TRUE(fs::is_empty(moved));
        EXPECT_TRUE(fs::is_empty(elsewhere));
        EXPECT_TRUE(fs::is_empty(folder));
        fs::remove(folder);
    }
    fs::rename(moved, folder);
}

} // namespace kivora_test
