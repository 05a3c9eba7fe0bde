#pragma once
// The per-user folders of the program on Linux, and owner-only folders.
//
// Folders (XDG base directories):
//   - user data base: $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share, else the home
//     folder from the password database joined with .local/share;
//   - application data folder: the user data base joined with the application identifier;
//   - private temporary base: $XDG_RUNTIME_DIR/<app id> when XDG_RUNTIME_DIR is an absolute path, else
//     $XDG_CACHE_HOME/<app id>/tmp (default ~/.cache/<app id>/tmp); never a shared /tmp name;
//   - home folder: $HOME when absolute, else the password database.
// Nothing is created by the name functions.
//
// Owner-only folders: every folder the program creates for the user is created with mode 0700, and an
// existing folder is accepted only after it was opened component by component from "/" without following
// links (each component opened on its parent's descriptor), every folder on the way is owned by us or
// root and not writable by other users (unless sticky, as /tmp is), and the open descriptor shows a
// folder owned by the effective user; its mode is then set to 0700 on that descriptor. Fresh folders (working folders with predictable names) are created exclusively:
// an existing entry of that name is an error, never reused.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace kivora_platform {

// $HOME (absolute) or the password database's home folder.
std::expected<std::filesystem::path, std::string> home_dir();

// The base of per-user data ($XDG_DATA_HOME or ~/.local/share). Error when neither XDG_DATA_HOME nor a
// home folder is known: "neither XDG_DATA_HOME nor HOME is set".
std::expected<std::filesystem::path, std::string> user_data_base_dir();

// user_data_base_dir() / app_id.
std::expected<std::filesystem::path, std::string> app_data_dir(std::string_view app_id);

// The per-user private temporary base for app_id (see above); not created.
std::expected<std::filesystem::path, std::string> private_temp_base_dir(std::string_view app_id);

// Creates dir and any missing parents with mode 0700 (existing folders are left as they are). The error is
// the system's reason for the first component that could not be created, e.g. "Permission denied" or
// "Not a directory" (a file where a folder belongs, dir itself included); dir itself may not be a link:
// "folder <path> is a link" (links above it are followed).
std::expected<void, std::string> create_dirs_owner_only(const std::filesystem::path& dir);

// Checks an existing folder and the folders above it as described above and sets its mode to 0700.
// Errors name the first folder that fails: "folder <path> is a link", "folder <path> is not a folder",
// "folder <path> is owned by another user", "folder <path> is writable by other users",
// "open folder <path>: <reason>", "chmod folder <path>: <reason>".
std::expected<void, std::string> secure_private_dir(const std::filesystem::path& dir);

// Why a file read from one of the program's stores cannot be trusted: it is owned by another user ("is owned
// by another user") or may be written by its group or others ("is writable by other users"); nothing when
// it is the user's own and only theirs to write.
std::optional<std::string> store_file_untrusted(const struct stat& status);

// Makes dir an owner-only folder: creates it and any missing parents with mode 0700, or accepts an
// existing folder after the descriptor checks above, and sets its mode to 0700. Errors name the path and
// the system's reason, e.g. "create folder /x/y: Permission denied", "folder /x/y is a link",
// "folder /x/y is owned by another user".
std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir);

// Creates dir (its parent must exist) exclusively with mode 0700 and checks it as above. An existing
// entry of that name gives "create folder <path>: File exists".
std::expected<void, std::string> create_fresh_private_dir(const std::filesystem::path& dir);

// A new working folder named name in the private temporary base of app_id (the base made owner-only
// first), created exclusively with mode 0700 and checked as above: never a folder that existed before.
std::expected<std::filesystem::path, std::string> create_private_work_dir(std::string_view app_id,
                                                                          std::string_view name);

} // namespace kivora_platform
