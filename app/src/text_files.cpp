/*
 * Locates the .kivora folder and reads whole text files under a size limit. Reading keeps three
 * outcomes apart: the text, an empty optional for a missing file, and an error, so a caller can
 * treat absence as normal while content that is not UTF-8 still fails.
 */
#include "kivora_lib/text_files.hpp"

#include "base/utf.hpp"
#include "platform/data_folders.hpp"
#include "platform/regular_file.hpp"

namespace kivora_lib {

// Without a home directory the path is relative and so depends on the process's working directory.
std::filesystem::path profile_kivora_dir() {
    auto home = kivora_platform::home_dir();
    if (!home) return std::filesystem::path(".kivora");
    return *home / ".kivora";
}

std::expected<std::optional<std::string>, std::string> read_text_file(const std::filesystem::path& path,
                                                                      std::size_t max_bytes) {
    auto file = kivora_platform::open_regular_file(path.string());
    if (!file) {
        if (file.error().kind == kivora_platform::OpenFailure::missing) return std::optional<std::string>();
        return std::unexpected(file.error().reason);
    }
    auto bytes = kivora_platform::read_whole_file(*file, max_bytes);
    if (!bytes) return std::unexpected(bytes.error());
    std::string text(bytes->begin(), bytes->end());
    if (!kivora_base::utf8_is_valid(text))
        return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return std::optional<std::string>(std::move(text));
}

} // namespace kivora_lib
