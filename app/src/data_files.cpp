#include "kivora_lib/data_files.hpp"

#include "base/time.hpp"
#include "base/unicode_props.hpp"
#include "base/utf.hpp"
#include "platform/data_folders.hpp"

#include <cstdlib>

namespace kivora_lib {

bool is_unicode_blank(std::string_view text) {
    return kivora_base::utf8_is_valid(text) && kivora_base::trim_white_space(text).empty();
}

std::expected<std::filesystem::path, std::string> app_data_folder(const AppContext& context) {
    return kivora_platform::app_data_dir(context.product.identifier);
}

std::optional<std::filesystem::path> data_dir_override() {
    const char* value = std::getenv("KIVORA_DATA_DIR");
    if (value == nullptr) return std::nullopt;
    std::string_view dir(value);
    if (!kivora_base::utf8_is_valid(dir) || is_unicode_blank(dir)) return std::nullopt;
    return std::filesystem::path(std::string(dir));
}

std::expected<std::filesystem::path, std::string> data_file_path(const AppContext& context,
                                                                 std::string_view name) {
    if (auto dir = data_dir_override()) return *dir / std::string(name);
    auto folder = app_data_folder(context);
    if (!folder) return std::unexpected(folder.error());
    return *folder / std::string(name);
}

std::expected<void, std::string> check_store_dir_for_reading(const std::filesystem::path& dir) {
    std::error_code ec;
    auto status = std::filesystem::symlink_status(dir, ec);
    if (ec && (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)) return {};
    if (!ec && status.type() == std::filesystem::file_type::not_found) return {};
    return kivora_platform::secure_private_dir(dir);
}

std::string now_rfc3339() {
    return kivora_base::format_rfc3339_utc(std::chrono::system_clock::now(),
                                           kivora_base::Rfc3339Fraction::trimmed);
}

} // namespace kivora_lib
