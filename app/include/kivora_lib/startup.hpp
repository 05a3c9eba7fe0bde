#pragma once
// The steps of start-up that do not need the desktop shell: the keystore purge switch, the context
// thread, the private web-view profile folder, the managed states, the setup hook and the stale
// print-folder cleanup. The shell (app/shell_gtk) calls them in this order.

#include "kivora_lib/app.hpp"
#include "platform/keystore.hpp"

#include <array>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_lib {

inline constexpr std::string_view purge_keystore_switch = "--kivora-uninstall-purge-keystore";

struct KeystoreEntryName {
    std::string_view service, user;
};
// The entries the purge switch removes, in this order.
inline constexpr std::array<KeystoreEntryName, 3> purged_keystore_entries = {{
    {"app.kivora.signing-key", "default"},
    {"app.kivora.signing-key", "seal-v2"},
    {"app.kivora.pades-signing-key", "default"},
}};

// The allocator's settings for the whole process, made first at start-up, before any other thread runs.
// The proposal inbox's poll builds an answer of some megabytes, and its text, and frees them again every
// two seconds; by default the allocator maps the text's buffer afresh and hands the freed top of the heap
// back to the system every time, then takes page faults to grow both again at the next poll, which costs
// more than the listing itself. Blocks below 32 MiB come from the heap and up to 64 MiB of free heap is
// kept.
void set_allocator_thresholds();

// True when the first argument after the program path equals the switch exactly, byte for byte. Anywhere
// else it is not a switch (a document may carry that name).
bool has_purge_switch(std::span<const std::string> args);

// Deletes the three entries in order, attempting every one whatever the others did; true when every
// entry is gone (removed, or there was none).
bool purge_keystore(kivora_platform::Keystore& keystore);

// The purge switch's whole work: the three entries as above, then the signing side's key files in the
// application data folder (the classical fallback seed and the legacy private-key file), deleted by name.
// True only when every entry and both files are gone; a data folder that cannot be named is a failure.
bool purge_keystore(kivora_platform::Keystore& keystore,
                    const std::expected<std::filesystem::path, std::string>& data_folder);

// Why the context could not be had.
struct ContextFailure {
    enum class Kind { thread_start, build } kind;
    std::string text;
};

// Runs build on a dedicated thread named "kivora-context" with an 8 MiB stack and waits for it. A thread
// that cannot be started gives "unable to create thread with 8MiB stack: <reason>"; a failing or throwing
// build gives its text with kind build.
std::expected<AppContext, ContextFailure>
build_context_on_thread(const std::function<std::expected<AppContext, std::string>()>& build);

// Creates <user data base>/<app id>/webview2 owner-only and answers it. Errors: the data base's error
// when no folder can be named ("neither XDG_DATA_HOME nor HOME is set"), "create WebKitGTK profile dir
// <path>: <reason>", or the owner-only check's text.
std::expected<std::filesystem::path, std::string> secure_webview_profile_dir(const AppContext& context);
std::string
profile_stderr_line(std::string_view error); // "kivora: cannot secure the WebKitGTK profile directory: ..."
std::string profile_stop_message(std::string_view error); // "refusing to start without a pinned, ..."

// Sets WEBVIEW2_USER_DATA_FOLDER to folder. Call only while the process has a single thread.
void set_webview2_user_data_folder(const std::filesystem::path& folder);

// Registers the managed states that exist, in their fixed order.
void register_managed_states(App& app);

// The document arguments of a command line: the arguments after the program path that do not begin with
// "-", whose extension is "pdf" or "eml" under ASCII case folding and that name an existing file that is
// not a folder (links followed), in command-line order and as written.
std::vector<std::string> document_arguments(std::span<const std::string> args);

// The setup hook, once, on the main thread before the event loop. Always succeeds.
void setup_app(App& app);

// Removes print folders ("kivora-print-<pid>") under temp_base whose process is gone or whose newest
// entry is more than 24 hours older than now. Entries that are links or belong to another user are left
// alone. Reports nothing.
void clean_stale_print_dirs(const std::filesystem::path& temp_base,
                            std::chrono::system_clock::time_point now);

} // namespace kivora_lib
