#pragma once
// Where the program's stores live, and the record time.
//
// The data folder is the folder named by KIVORA_DATA_DIR (read at every call) when that variable is set,
// is valid UTF-8 and holds more than Unicode white space (its value is then used exactly as set, spaces
// included); otherwise the application data folder, $XDG_DATA_HOME/<app id> (default
// ~/.local/share/<app id>).

#include "kivora_lib/app_context.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kivora_lib {

// The folder KIVORA_DATA_DIR names, read now, exactly as set: nothing when the variable is unset, is not
// valid UTF-8 or holds only Unicode white space.
std::optional<std::filesystem::path> data_dir_override();

// The shell's application data folder for this application (not created).
std::expected<std::filesystem::path, std::string> app_data_folder(const AppContext& context);

// The path of name (one path component, e.g. "ocr-languages") inside the data folder, or the shell's
// error text when no data folder can be named. Nothing is created.
std::expected<std::filesystem::path, std::string> data_file_path(const AppContext& context,
                                                                 std::string_view name);

// Before a store folder is read: a folder that does not exist passes (it holds nothing); an existing one
// must pass the owner-only checks of its whole chain (opened from "/" without following links, every
// folder on the way ours or root's and not writable by others, the folder itself ours), as before a write.
// The error is the check's text.
std::expected<void, std::string> check_store_dir_for_reading(const std::filesystem::path& dir);

// True when text consists only of Unicode White_Space characters (or is empty). Text that is not valid
// UTF-8 counts as not blank.
bool is_unicode_blank(std::string_view text);

// The current UTC time as RFC 3339 text, "YYYY-MM-DDTHH:MM:SS[.fraction]Z", the fraction (up to nine
// digits, trailing zeros removed) only when the sub-second part is not zero; the empty text when the
// time cannot be written so.
std::string now_rfc3339();

} // namespace kivora_lib
