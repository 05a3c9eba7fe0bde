#pragma once
// The desktop shell on GTK 3 and WebKitGTK: the window `main` with its web view, the app scheme that
// serves the compiled-in front end, the command channel into the bridge, events into the page and the
// run events (close requests, exits with a code, SIGTERM/SIGINT).

#include "kivora_lib/app.hpp"
#include "kivora_lib/bridge.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _GInputStream GInputStream;

namespace kivora_shell {

class GtkDialogService;
class GtkMessageBoxService;

inline constexpr const char* app_scheme = "kivora";
inline constexpr const char* app_origin = "kivora://localhost";

class GtkShell final : public kivora_lib::EventSink {
public:
    // The profile folder holds the web view's data and cache.
    explicit GtkShell(std::filesystem::path profile_dir);
    ~GtkShell() override;
    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

    // The shell operations that need the desktop (the opener).
    static void register_operations(kivora_lib::Dispatcher& operations);
    // Wires the application handle and the bridge, creates the window `main` and loads the page.
    void build(kivora_lib::App& app, kivora_lib::Bridge& bridge);
    // Runs the event loop until an exit goes ahead; answers the exit code.
    int run();
    // The process-control service: an exit with a code, never prevented.
    void exit_with(int code);

    std::expected<void, std::string> emit(std::string_view window, std::string_view event,
                                          const kivora_base::JsonValue& payload) override;
    bool has_window(std::string_view window) const override;

    // The window's web view (nullptr once the window is gone).
    WebKitWebView* web_view() const { return view_; }

    // Test mode: when KIVORA_TEST_MARKER names a file, every answered command and the exit are recorded in
    // it, one line each.
    void record_marker(const std::string& line) const;

    // Internal entry points of the GTK callbacks.
    // One request of the page's command channel (a POST to the app scheme's channel path).
    void handle_channel_request(void* request);
    bool on_close_request();
    void serve_scheme_request(void* request);
    bool allow_navigation(const std::string& uri) const;

    // Files dropped on the web view (paths as the toolkit reports them).
    void on_files_dropped(const std::vector<std::string>& paths);
    // A drop from outside the program whose files the shell asked for; take_dropped_files answers whether
    // a delivery of files belongs to it (once).
    void expect_dropped_files(void* drag_context);
    bool take_dropped_files(void* drag_context);
    // Keeps a large byte answer for the page to fetch in pieces; answers its id.
    std::uint64_t keep_download(kivora_lib::Bytes bytes);
    // The piece of a kept answer at offset (the last piece lets the answer go).
    std::expected<kivora_lib::Bytes, std::string> download_piece(const std::string& download,
                                                                 const std::string& offset);
    // The user pressed a button or an activating key in the web view.
    void on_user_action();
    // A key went down in the window (keycode: the key itself; printable: it types a character) at time
    // (the toolkit's milliseconds): whether it is the key's first press, not an auto-repeat of a held key,
    // and, for a space, not one typed among letters (the space in "john smith").
    bool first_press(unsigned keycode, bool printable, bool space, std::uint32_t time);
    // The key went up, or (none) the window lost the keyboard: the next press of it is a first one.
    void key_released(std::optional<unsigned> keycode);
    // Whether the web view holds the keyboard focus of window.
    bool view_has_focus(GtkWidget* window) const;

private:
    void finish_exit(int code);
    // One piece of an upload ("new" with its total size answers the upload's id; "<id>" appends the body).
    std::expected<kivora_base::JsonValue, std::string>
    receive_upload(const std::string& upload, const std::string& size, GInputStream* body);
    // The menu bar above the web view, the dialog service and the drop handler (gtk_shell_parts.cpp).
    void attach_menu_and_view();

    std::filesystem::path profile_dir_;
    kivora_lib::App* app_ = nullptr;
    kivora_lib::Bridge* bridge_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::optional<int> exit_code_;
    std::optional<std::filesystem::path> marker_;
    std::string channel_token_;
    std::shared_ptr<GtkDialogService> dialogs_;
    std::shared_ptr<GtkMessageBoxService> message_boxes_;
    bool full_screen_ = false;
    std::set<unsigned> held_keys_;               // keys down in the window, by keycode
    std::optional<std::uint32_t> last_typed_at_; // when the last character was typed
    void* drop_context_ = nullptr; // the drop whose files were asked for
    // Large byte arguments sent ahead in pieces (each reserved at its full size), until a call uses them.
    struct Upload {
        std::size_t size = 0; // announced
        kivora_lib::Bytes bytes;
    };
    std::map<std::uint64_t, Upload> uploads_;
    // Large byte answers, until the page has fetched their last piece.
    std::map<std::uint64_t, kivora_lib::Bytes> downloads_;
    std::uint64_t next_download_ = 1;
    std::uint64_t next_upload_ = 1;
};

} // namespace kivora_shell
