#pragma once
// Recent files and opened documents. A document reaches the front end from outside the open dialog as a
// command-line argument, a drop on the window or an Open Recent choice. Each such path is approved for
// reading first, then delivered: queued in PendingOpenPaths until the front end drains the queue once
// with take_pending_open_paths, and sent as the event `open-document` after that.
//
// The recent list (at most 10 paths, most recent first, no two equal) is kept in `recent-files.json` in the
// application data folder, a compact JSON array of strings. The list discloses the names and places of the
// user's documents, so the folder is owner-only (0700) and the file is written owner-only (0600) through a
// temporary file renamed over it, so that a failed write never leaves a cut list behind.

#include "kivora_lib/app_menu.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_lib {

class App;
class Dispatcher;

// Paths waiting for the front end (a managed state registered at start-up).
struct PendingOpenPaths {
    std::vector<std::string> queue;
    bool taken = false; // set for good by the first take_pending_open_paths
};

namespace recent_files {

inline constexpr std::size_t max_recent_entries = 10;
inline constexpr std::string_view recent_file_name = "recent-files.json";

// The managed state, registered by the setup hook.
struct RecentFiles {
    std::optional<std::filesystem::path> file; // none: the list lives in memory only
    std::vector<std::string> entries;
};

// The list in the text of recent-files.json: an array of strings and nothing but white space after it,
// its first 10 entries; anything else gives an empty list.
std::vector<std::string> parse_recent_list(std::string_view text);
// Reads file as above; a missing or unreadable file gives an empty list.
std::vector<std::string> load_recent_list(const std::filesystem::path& file);
// The compact JSON array.
std::string recent_list_json(const std::vector<std::string>& entries);

// Writes list to file: the parent folder is created (0700) or narrowed to 0700, the file replaced by a
// 0600 file through a temporary file. The error is the reason.
std::expected<void, std::string> write_recent_list(const std::filesystem::path& file,
                                                   const std::vector<std::string>& list);

// The label of an entry: its last path component, or the whole text when it has none.
std::string entry_label(std::string_view path);
// The items of the Open Recent submenu for list.
std::vector<app_menu::RecentMenuItem> recent_menu_items(const std::vector<std::string>& list);

// Registers RecentFiles with file and entries (kept when already registered).
void register_recent_files(App& app, std::optional<std::filesystem::path> file,
                           std::vector<std::string> entries);

// Puts path first, persists the list and answers a copy of the new list (none when the state is absent).
std::optional<std::vector<std::string>> push_recent(App& app, std::string_view path);
// Writes list; a failure is written to standard error as "recent-files: could not persist list: <reason>".
void persist_recent(App& app, const std::vector<std::string>& list);
std::vector<std::string> recent_snapshot(App& app);
// Replaces the Open Recent items; a failure goes to standard error as "failed to rebuild Open Recent
// menu: <reason>". Nothing happens without a menu.
void rebuild_recent_menu(App& app, const std::vector<std::string>& list);
// push_recent, then rebuild_recent_menu with the new list.
void record_recent_file(App& app, std::string_view path);
void clear_recent(App& app);
// Reopens entry index: an entry that is no longer a regular file leaves the list silently.
void open_recent_entry(App& app, std::uint64_t index);

// Adds path to the queue unless the front end has taken it; true when queued.
bool queue_pending_open_path(App& app, std::string_view path);
// Queues path, or emits `open-document` once the queue was taken.
void deliver_open_document(App& app, std::string_view path);
// Moves the queue out and marks it taken.
std::vector<std::string> take_pending_open_paths(App& app);
// The labels of the recent entries, most recent first.
std::vector<std::string> list_recent_file_names(App& app);

// Files dropped on the window, in the order the shell reports them: each PDF or EML that is a regular
// file is approved, recorded and delivered.
void on_files_dropped(App& app, const std::vector<std::string>& paths);

// The extension of path's last component: what follows its last "."; empty without one, and for a name
// whose only "." leads it.
std::string_view file_extension(std::string_view path);
// True when path's extension is "pdf" or "eml", A-Z folded.
bool has_document_extension(std::string_view path);
// Whether path names a regular file, links followed. Only a filter: the file is opened and checked
// again when it is read.
bool is_regular_file(std::string_view path);

// The setup hook's part: load the list from the application data folder, push the paths queued before
// start-up, rebuild Open Recent, then approve, record and queue the document arguments.
void setup_open_documents(App& app);

// take_pending_open_paths, list_recent_file_names and open_recent_file.
void register_recent_commands(Dispatcher& commands);

} // namespace recent_files
} // namespace kivora_lib
