/*
 * Runs the GTK window with its WebKit view and links the page to the command bridge. Calls from
 * the page arrive on the app's own URI scheme: serve_scheme_request answers an asset or passes a
 * channel call to handle_channel_request, which checks it, builds an Invocation and gives it to
 * the bridge. The answer returns through a resolver and an idle callback, deliver_reply, on the
 * main loop. Large arguments and answers travel in pieces kept in uploads_ and downloads_. build
 * must come before run, and every exit ends in finish_exit, which acts once and clears window_ and
 * view_.
 */
#include "gtk_shell.hpp"

#include "gtk_dialogs.hpp"
#include "kivora_lib/asset_table.hpp"
#include "kivora_lib/open_url.hpp"
#include "kivora_lib/run_events.hpp"
#include "kivora_lib/user_actions.hpp"
#include "ocr_scheme_gtk.hpp"
#include "page_shim.hpp"

#include "base/json.hpp"
#include "base/json_writer.hpp"
#include "base/random.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <memory>
#include <optional>
#include <string_view>
#include <unistd.h>
#include <vector>
#include <webkit2/webkit2.h>

namespace kivora_shell {

using kivora_base::JsonValue;

namespace {

// Joins the origin and a page name with one slash, so the name is given without a leading one:
// "index.html" becomes app_origin + "/index.html". The result passes allow_navigation, which looks
// for the same prefix.
std::string app_url(std::string_view page) {
    return std::string(app_origin) + "/" + std::string(page);
}

#ifndef NDEBUG
// Debug builds only: KIVORA_DEV_SERVER=1 loads the page from the local development server, which sends
// the development policy itself.
bool use_development_server() {
    // Exactly "1" switches the server on; "true", "01" or an unset variable leave the page on the
    // app scheme.
    const char* v = std::getenv("KIVORA_DEV_SERVER");
    return v != nullptr && std::string_view(v) == "1";
}
#endif

// A command answer on its way to the page; finished on the main thread.
struct PendingReply {
    // Holds its own reference, taken in handle_channel_request and dropped at the end of
    // deliver_reply, so the request outlives a command that answers long after the scheme callback
    // has returned.
    WebKitURISchemeRequest* request;
    // Starts as an empty error and is replaced by the resolver's callback before deliver_reply is
    // queued.
    kivora_lib::CommandResult result;
    // Used for the marker line and to recognise take_pending_open_paths, not for dispatch. It is
    // still empty when a request is rejected before its name is read.
    std::string name;
    GtkShell* shell;
};

// Finishes a channel request with body (taken without a copy) as content_type.
void finish_channel_request(WebKitURISchemeRequest* request, GBytes* body, const char* content_type) {
    // The stream keeps its own reference to the bytes, so the caller's reference can be dropped at
    // the end of this function. Callers must not use body afterwards.
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* answer =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    // Failed commands are sent with status 200 too: the page tells them apart by the "err" member
    // of the JSON, not by the HTTP status.
    webkit_uri_scheme_response_set_status(answer, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(answer, content_type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The type is repeated here because the response has its own header list, and the web view
    // then reads the type from that list.
    soup_message_headers_append(headers, "Content-Type", content_type);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(answer, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
    g_object_unref(stream);
    g_bytes_unref(body);
}

// Wraps text in a GBytes without copying the characters again. The string is moved to the heap
// first, since the bytes point into it until the last reference is dropped, and only then does the
// callback delete it.
GBytes* bytes_of_text(std::string text) {
    auto* owned = new std::string(std::move(text));
    return g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
}

// Idle callback that turns a command result into one of four answers: {"err": text}, {"download":
// id, "size": n} for bytes above channel_piece_bytes, the raw bytes as application/octet-stream,
// or {"ok": value}. It owns the PendingReply and returns G_SOURCE_REMOVE, so it runs once for each
// queued reply; a second run would use freed memory.
gboolean deliver_reply(gpointer data) {
    std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
    std::string marker;
    if (!pending->result) {
        JsonValue envelope = JsonValue::object();
        envelope.add_member("err", JsonValue(pending->result.error()));
        finish_channel_request(pending->request, bytes_of_text(kivora_base::write_json_compact(envelope)),
                               "application/json");
        marker = "command " + pending->name + " error: " + pending->result.error();
    } else if (auto* bytes = std::get_if<kivora_lib::Bytes>(&*pending->result);
               bytes != nullptr && bytes->size() > kivora_lib::channel_piece_bytes) {
        // A large answer is fetched by the page in pieces, so that no response holds it whole.
        std::size_t size = bytes->size();
        // The page needs both members: the id names the kept bytes, and the size tells it how far
        // to raise X-Kivora-Offset. The size was read above, before the bytes are moved into
        // keep_download.
        JsonValue envelope = JsonValue::object();
        envelope.add_member("download", JsonValue(pending->shell->keep_download(std::move(*bytes))));
        envelope.add_member("size", JsonValue(size));
        finish_channel_request(pending->request, bytes_of_text(kivora_base::write_json_compact(envelope)),
                               "application/json");
        marker = "command " + pending->name + " ok";
    } else if (bytes != nullptr) {
        // The answer's bytes go to the page as they are, without a copy here.
        auto* owned = new kivora_lib::Bytes(std::move(*bytes));
        // data() is taken after the move to the heap, so the pointer stays valid until the free
        // callback deletes the vector.
        GBytes* body = g_bytes_new_with_free_func(
            owned->data(), owned->size(), [](gpointer d) { delete static_cast<kivora_lib::Bytes*>(d); },
            owned);
        finish_channel_request(pending->request, body, "application/octet-stream");
        marker = "command " + pending->name + " ok";
    } else {
        JsonValue envelope = JsonValue::object();
        envelope.add_member("ok", std::get<JsonValue>(*pending->result));
        finish_channel_request(pending->request, bytes_of_text(kivora_base::write_json_compact(envelope)),
                               "application/json");
        marker = "command " + pending->name + " ok";
        // The documents handed to the front end are part of what the smoke tests check.
        if (pending->name == "take_pending_open_paths")
            marker += " " + kivora_base::write_json_compact(std::get<JsonValue>(*pending->result));
    }
    // Drops the reference taken in handle_channel_request. It comes after the answer is finished,
    // as finishing still needs the request.
    g_object_unref(pending->request);
    pending->shell->record_marker(marker);
    return G_SOURCE_REMOVE;
}

// Compares every byte and gathers the differences with OR instead of stopping at the first one, so
// the time taken does not tell how many leading characters matched. Two empty tokens count as
// different, so a run that has no token accepts none.
bool same_token(std::string_view a, std::string_view b) {
    if (a.size() != b.size() || a.empty()) return false;
    unsigned char differ = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differ == 0;
}

// One part of a call's body as X-Kivora-Lengths lists it: a length ("<digits>"), or an upload sent ahead
// ("u<digits>", its id): a large byte argument, or the JSON text itself when it is long.
struct ChannelPart {
    // Bytes this part takes up in the request body. It stays 0 for an upload, whose size is kept
    // with its entry in uploads_, so the lengths alone describe the body.
    std::size_t length = 0;
    std::optional<std::uint64_t> upload;
};

// Parses plain digits only: a sign, a space or empty text gives nullopt. The limit of 15 digits
// keeps the value below 10^15, so the multiplication cannot overflow 64 bits. Leading zeros are
// accepted, so "007" is 7.
std::optional<std::uint64_t> decimal(std::string_view text) {
    if (text.empty() || text.size() > 15 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text)
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    return value;
}

// Splits the header at its commas and keeps the order, which gives the parts their meaning: the
// first is the JSON text, the others are attachments. "12,u3,5" gives a length of 12, upload 3 and
// a length of 5. An empty header or one bad item such as in "12,,5" makes the whole list nullopt.
std::optional<std::vector<ChannelPart>> channel_parts(std::string_view header) {
    std::vector<ChannelPart> out;
    while (!header.empty()) {
        // find answers npos for the last item, and min turns that into the rest of the header.
        std::size_t end = std::min(header.find(','), header.size());
        std::string_view item = header.substr(0, end);
        bool uploaded = item.starts_with('u');
        auto value = decimal(uploaded ? item.substr(1) : item);
        if (!value) return std::nullopt;
        out.push_back(uploaded ? ChannelPart{0, *value} : ChannelPart{static_cast<std::size_t>(*value), {}});
        // Skips the comma as well; min keeps the step within the header after the last item, which
        // has no comma.
        header.remove_prefix(std::min(end + 1, header.size()));
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// Reads exactly size bytes of stream into out; false when the stream ends early or fails.
bool read_exactly(GInputStream* stream, std::uint8_t* out, std::size_t size) {
    gsize got = 0;
    // A size of 0 succeeds without touching the stream or out, which may then be null, as for an
    // empty vector. g_input_stream_read_all also reports success when the stream ends early, so
    // the count has to be compared too.
    return size == 0 || (g_input_stream_read_all(stream, out, size, &got, nullptr, nullptr) && got == size);
}

// True when the stream holds nothing more.
bool at_end(GInputStream* stream) {
    std::uint8_t extra = 0;
    gsize got = 0;
    // Tries to read one byte more. A failed read counts as not at the end, so the caller refuses
    // the call rather than taking it as complete.
    return g_input_stream_read_all(stream, &extra, 1, &got, nullptr, nullptr) && got == 0;
}

// TRUE keeps GTK from destroying the window by its default handler; the shell destroys it itself
// in finish_exit.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer user_data) {
    return static_cast<GtkShell*>(user_data)->on_close_request() ? TRUE : FALSE;
}

// GLib runs this from the main loop, not inside the signal handler, so it may allocate memory and
// call GTK. The source is kept, because the app can prevent the exit and a later signal must still
// be heard.
gboolean on_unix_signal(gpointer user_data) {
    static_cast<GtkShell*>(user_data)->exit_with(0);
    return G_SOURCE_CONTINUE;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer user_data) {
    static_cast<GtkShell*>(user_data)->serve_scheme_request(request);
}

// Limits where the view may go: a request for a new window is ignored whatever its address, and
// other navigations must pass allow_navigation. TRUE means the decision was made here, FALSE
// leaves it to WebKit's default. Response decisions are of another type than the cast below
// expects, so they leave first.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer user_data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* action_decision = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(action_decision);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    // A missing address is checked as empty text, which lacks the required prefix and is therefore
    // ignored.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
        !static_cast<GtkShell*>(user_data)->allow_navigation(uri != nullptr ? uri : "")) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

// Answering no widget makes WebKit open no second view, for example on window.open.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

// Denies every permission the page asks for, such as camera or location. TRUE stops the signal
// here, so no other handler decides on the request again.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

#ifdef KIVORA_TEST_HOOKS
// Test program only: every load the page and its workers start, as the network log of the smoke tests
// (an address cut to its first 200 bytes: a data address can hold a whole file).
void on_resource_load_started(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*, gpointer shell) {
    const char* uri = webkit_web_resource_get_uri(resource);
    std::string_view address = uri != nullptr ? uri : "";
    static_cast<const GtkShell*>(shell)->record_marker("load " + std::string(address.substr(0, 200)));
}
#endif

} // namespace

GtkShell::GtkShell(std::filesystem::path profile_dir) : profile_dir_(std::move(profile_dir)) {
#ifdef KIVORA_TEST_HOOKS
    // Test program only: the smoke tests read what the shell did from this file.
    if (const char* marker = std::getenv("KIVORA_TEST_MARKER"); marker != nullptr && marker[0] == '/')
        marker_ = std::filesystem::path(marker);
#endif
}

// The context is the one object released here; it stays null when build was not called. The window
// is destroyed earlier, by finish_exit.
GtkShell::~GtkShell() {
    if (context_ != nullptr) g_object_unref(context_);
}

// Appends one line to the marker file, or does nothing when no marker path is set. The file is
// opened for each line and the line goes out in a single write, so what was recorded stays
// readable even if the program stops right after. Failures are ignored, as the log must not change
// how the shell behaves.
void GtkShell::record_marker(const std::string& line) const {
    if (!marker_) return;
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, and a file
    // created here is for its owner only (0600).
    int fd = ::open(marker_->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}

// Sets up the web context, the view, the window and the handlers, then starts loading the page.
// The order matters: the sandbox and the scheme are set on the context first, the scripts are
// added before the view exists, and the load comes after the signal handlers, so the first
// navigation already passes through them. app and bridge are kept as pointers and must outlive the
// shell's use of them.
void GtkShell::build(kivora_lib::App& app, kivora_lib::Bridge& bridge) {
    app_ = &app;
    bridge_ = &bridge;
    const kivora_lib::AppContext& ctx = app.context();

    // The web view keeps everything it stores inside the private profile folder.
    std::string data_dir = (profile_dir_ / "data").string();
    std::string cache_dir = (profile_dir_ / "cache").string();
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data_manager);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(data_manager);
    // The web process renders documents from outside: it runs in WebKit's bubblewrap sandbox. This must
    // be set before the first web view of the context exists.
    webkit_web_context_set_sandbox_enabled(context_, TRUE);

    // Passes this as user data, so the shell must stay at the same address for as long as the
    // context can deliver requests.
    webkit_web_context_register_uri_scheme(context_, app_scheme, on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    // Counts the scheme as secure, as https is, so its pages are not treated as insecure content;
    // the next call lets it take part in cross-origin requests.
    webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme);
    register_ocr_scheme(context_, app);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // A fresh channel token for this run: only the script in the top-level frame holds it.
    auto token = kivora_base::random_id_hex32();
    // If no random token can be made the member is left empty. same_token then refuses each call's
    // token, so uploads and downloads fail and commands reach the bridge with the flag off.
    channel_token_ = token ? *token : std::string();
    std::string shim = page_shim_with_token(channel_token_);
    // Injected at document start, so the channel is in place before the page's own scripts run,
    // and in the top frame only, so embedded frames do not receive the token.
    WebKitUserScript* script =
        webkit_user_script_new(shim.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
#ifdef KIVORA_TEST_HOOKS
    // Test program only: a smoke test's window starts as if the update reminder had just been shown, as the
    // browser tests' windows do, so that the reminder never covers a page the test reads from the screen.
    if (marker_) {
        WebKitUserScript* seen = webkit_user_script_new(
            "try { if (localStorage.getItem('kivora.updates.reminderLast') === null)"
            " localStorage.setItem('kivora.updates.reminderLast', String(Date.now())); } catch (e) {}",
            WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, seen);
        webkit_user_script_unref(seen);
    }
#endif

    // Both properties can be set only while the view is being constructed, which is why the
    // context and the content manager are prepared above.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                         "user-content-manager", content, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
#ifdef NDEBUG
    webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
#ifdef KIVORA_TEST_HOOKS
    if (marker_) g_signal_connect(view_, "resource-load-started", G_CALLBACK(on_resource_load_started), this);
#endif

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), ctx.window.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), ctx.window.width, ctx.window.height);
    GdkGeometry hints{};
    hints.min_width = ctx.window.min_width;
    hints.min_height = ctx.window.min_height;
    // The mask says which fields of hints count; with GDK_HINT_MIN_SIZE the zeroed rest is
    // ignored.
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(window_), ctx.window.resizable ? TRUE : FALSE);
    attach_menu_and_view();
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete_event), this);
    register_ocr_language_dialog(app, GTK_WINDOW(window_));

    g_unix_signal_add(SIGTERM, on_unix_signal, this);
    g_unix_signal_add(SIGINT, on_unix_signal, this);

    // An exit asked for by the app takes the same way as a signal: exit_with, then the decision of
    // on_exit_requested.
    app.set_exit_handler([this](int code) { exit_with(code); });
    std::string page = app_url(ctx.window.content);
#ifndef NDEBUG
    if (use_development_server()) page = std::string(kivora_lib::development_server_url) + "/";
#endif
    webkit_web_view_load_uri(view_, page.c_str());
    gtk_widget_show_all(window_);
}

// An exit may already have been carried out before the loop starts. finish_exit then had no loop
// to quit, so entering gtk_main here would wait for a quit that has already been and gone.
int GtkShell::run() {
    if (!exit_code_) gtk_main();
    return exit_code_.value_or(0);
}

// Carries out an exit that was already agreed to. exit_code_ is set first and guards the rest:
// calls made again while the dialogs are cancelled or the window is destroyed return at once, and
// the first code is the one run answers.
void GtkShell::finish_exit(int code) {
    if (exit_code_) return;
    exit_code_ = code;
    kivora_lib::on_exit(*app_);
    record_marker("exit " + std::to_string(code));
    if (dialogs_) dialogs_->cancel_all();
    if (message_boxes_) message_boxes_->cancel_all();
    if (window_ != nullptr) {
        // The members are cleared before the window is destroyed, so callbacks that run during or
        // after the destruction, such as a queued emit, see null instead of a dead widget.
        GtkWidget* window = window_;
        window_ = nullptr;
        view_ = nullptr;
        gtk_widget_destroy(window);
    }
    // Quitting is valid only inside a running loop; without one, run sees exit_code_ and does not
    // start it.
    if (gtk_main_level() > 0) gtk_main_quit();
}

// Asks the app first, which may prevent the exit; the process then goes on as before.
void GtkShell::exit_with(int code) {
    if (kivora_lib::on_exit_requested(*app_, code) == kivora_lib::ExitDecision::proceed) finish_exit(code);
}

bool GtkShell::on_close_request() {
    // nullopt marks an exit by closing the window, where no code was given, in contrast to
    // exit_with.
    if (kivora_lib::on_exit_requested(*app_, std::nullopt) == kivora_lib::ExitDecision::prevent) return true;
    finish_exit(0);
    return true; // the window is destroyed by the exit itself
}

// True when uri starts with the app's origin and a slash. The slash matters: without it an origin
// ending in "app" would also match a longer host such as "app.other". The same test guards
// navigation, scheme requests and the page check of the command channel.
bool GtkShell::allow_navigation(const std::string& uri) const {
    std::string prefix = std::string(app_origin) + "/";
#ifndef NDEBUG
    if (use_development_server()) prefix = std::string(kivora_lib::development_server_url) + "/";
#endif
    return uri.compare(0, prefix.size(), prefix) == 0;
}

void GtkShell::register_operations(kivora_lib::Dispatcher& operations) {
    // Opens a web or mail link with the system's default handler, once the user confirmed the address.
    kivora_lib::register_open_url_operation(
        operations, [](const std::string& url) -> std::expected<void, std::string> {
            // GLib fills error on failure and leaves freeing it to the caller, so the message is
            // copied into text first.
            GError* error = nullptr;
            if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
                std::string text = error != nullptr ? error->message : "unknown error";
                if (error != nullptr) g_error_free(error);
                return std::unexpected(text);
            }
            return {};
        });
}

// Takes one channel POST and answers it later through pending. X-Kivora-Download comes first, then
// X-Kivora-Upload, then a command. pending is freed only in deliver_reply, so each way out must
// settle the resolver or hand it to the bridge; a return without either would leave the page
// waiting and leak the request.
void GtkShell::handle_channel_request(void* request_ptr) {
    auto* request = static_cast<WebKitURISchemeRequest*>(request_ptr);
    auto* pending = new PendingReply{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
                                     std::unexpected(std::string()), "", this};
    // Answers are always delivered by the main loop (never on a pool thread, not even after the loop ended).
    auto deliver = [pending](kivora_lib::CommandResult result) {
        // The result is stored before the callback is queued. g_idle_add may be called from
        // another thread, so a command can finish on a worker while the WebKit objects are touched
        // by the main loop alone.
        pending->result = std::move(result);
        g_idle_add(deliver_reply, pending);
    };
    kivora_lib::Resolver resolver(deliver);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    auto header = [&](const char* name) -> std::optional<std::string> {
        const char* value = headers != nullptr ? soup_message_headers_get_one(headers, name) : nullptr;
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    };
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    auto name = header("X-Kivora-Command");
    auto upload = header("X-Kivora-Upload");
    auto download = header("X-Kivora-Download");
    // One of the three headers must be present, and a name that is too long is rejected before it
    // is copied into the reply or the invocation.
    if (method == nullptr || std::string_view(method) != "POST" || (!name && !upload && !download) ||
        (name && name->size() > kivora_lib::max_command_name_bytes)) {
        resolver.reject(std::string(kivora_lib::malformed_message_text));
        return;
    }
    // Upload and download requests may carry no command name; both then appear as "upload" in the
    // marker file.
    pending->name = name.value_or("upload");
    // Only the headers are read before the call is known to come from the program's own page, through the
    // top-level frame's script: a frame inside the page may reach the same address but not the token.
    // Nothing of an untrusted call's body is read.
    auto token = header("X-Kivora-Token");
    const char* page = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
    // All conditions must hold: the view shows a page of the own origin, the token matches, and
    // the request comes from this very view. view_ is null after an exit, which makes the first
    // one fail.
    bool trusted = page != nullptr && allow_navigation(page) && token && same_token(*token, channel_token_) &&
                   webkit_uri_scheme_request_get_web_view(request) == view_;
    // The body stream belongs to the caller and has to be released once on every path: by refuse,
    // in the upload and download branches, or after the last part is read.
    GInputStream* body = trusted ? webkit_uri_scheme_request_get_http_body(request) : nullptr;
    auto refuse = [&](std::string_view text) {
        if (body != nullptr) g_object_unref(body);
        resolver.reject(std::string(text));
    };
    if (download) {
        if (!trusted) return refuse("the command channel refused a download without the channel token");
        if (body != nullptr) g_object_unref(body);
        // A missing offset becomes empty text, which decimal rejects, so the piece is refused
        // rather than read from 0.
        auto piece = download_piece(*download, header("X-Kivora-Offset").value_or(""));
        if (!piece) return resolver.reject(piece.error());
        return resolver.resolve_bytes(std::move(*piece));
    }
    if (upload) {
        if (!trusted) return refuse("the command channel refused an upload without the channel token");
        auto answer = receive_upload(*upload, header("X-Kivora-Upload-Size").value_or(""), body);
        if (body != nullptr) g_object_unref(body);
        if (!answer) return resolver.reject(answer.error());
        return resolver.resolve_json(std::move(*answer));
    }
    // name is set here: the check above demands one of the three headers, and the other two have
    // returned. A call that failed the check still goes on, with the flag false and an empty
    // payload, so the bridge decides what to answer.
    kivora_lib::Invocation invocation{*name, JsonValue::object(), app_->context().window.label, trusted,
                                      resolver};
    if (trusted) {
        auto parts = channel_parts(header("X-Kivora-Lengths").value_or(""));
        // One part for the JSON text, plus the attachments.
        if (!parts || parts->size() > 1 + kivora_lib::max_command_attachments)
            return refuse(kivora_lib::malformed_message_text);
        if ((*parts)[0].length > kivora_lib::max_command_json_bytes)
            return refuse(kivora_lib::oversized_message_text);
        for (std::size_t i = 0; i < parts->size(); ++i) {
            // Sizes are checked before memory is taken for them, so a header claiming a huge
            // length costs nothing.
            if ((*parts)[i].length > kivora_lib::max_argument_bytes)
                return refuse(kivora_lib::oversized_message_text);
            // Unknown ids are refused before the first extract, so such a call does not use up the
            // valid uploads it also names.
            if ((*parts)[i].upload && !uploads_.contains(*(*parts)[i].upload))
                return refuse(kivora_lib::malformed_message_text);
        }
        // Without a body the call is valid only if it expects no bytes from it: "0" or "u3,u4"
        // pass, "0,5" does not.
        if (body == nullptr) {
            bool empty = true;
            for (const ChannelPart& part : *parts)
                empty = empty && part.length == 0;
            if (!empty) return refuse(kivora_lib::malformed_message_text);
        }
        // The JSON text: sent ahead (parsed where it was received, with no second copy), or the body's start.
        kivora_lib::Bytes json;
        if ((*parts)[0].upload) {
            // extract removes the entry, so an upload serves one call at most. For "u4,u4" both
            // ids pass the check above, but the second extract finds nothing and the call is
            // refused.
            auto node = uploads_.extract(*(*parts)[0].upload);
            if (node.empty() || node.mapped().bytes.size() != node.mapped().size)
                return refuse(kivora_lib::malformed_message_text); // used twice, or not complete
            // The limit for JSON is checked again here, since an uploaded part has length 0 in the
            // header and was admitted only under the limit for arguments.
            if (node.mapped().size > kivora_lib::max_command_json_bytes)
                return refuse(kivora_lib::oversized_message_text);
            json = std::move(node.mapped().bytes);
        } else {
            json.resize((*parts)[0].length);
            if (body != nullptr && !read_exactly(body, json.data(), json.size()))
                return refuse(kivora_lib::malformed_message_text);
        }
        // Empty JSON text stands for a call without arguments and is parsed as an empty object.
        auto args = kivora_lib::parse_command_arguments(
            json.empty() ? std::string_view("{}")
                         : std::string_view(reinterpret_cast<const char*>(json.data()), json.size()));
        if (!args) return refuse(args.error());
        // Frees the JSON text before the attachments are read, so a long one is not held beside
        // them.
        json = kivora_lib::Bytes();
        auto attachments = std::make_shared<std::vector<kivora_lib::Bytes>>();
        // Attachments are taken in header order, as those in the body follow one another without
        // separators; reading them in another order would mix up their bytes.
        for (std::size_t i = 1; i < parts->size(); ++i) {
            const ChannelPart& part = (*parts)[i];
            if (part.upload) {
                auto node = uploads_.extract(*part.upload);
                if (node.empty() || node.mapped().bytes.size() != node.mapped().size)
                    return refuse(kivora_lib::malformed_message_text); // used twice, or not complete
                attachments->push_back(std::move(node.mapped().bytes));
                continue;
            }
            kivora_lib::Bytes bytes(part.length);
            if (body != nullptr && !read_exactly(body, bytes.data(), bytes.size()))
                return refuse(kivora_lib::malformed_message_text);
            attachments->push_back(std::move(bytes));
        }
        // Bytes left over mean that the lengths and the body disagree. With "2,3" a body of 6
        // bytes is refused here, one of 4 bytes already in read_exactly.
        if (body != nullptr && !at_end(body)) return refuse(kivora_lib::malformed_message_text);
        if (body != nullptr) g_object_unref(body);
        invocation.payload = std::move(*args);
        invocation.attachments = std::move(attachments);
    }
    bridge_->handle(std::move(invocation));
}

// Handles both steps of an upload. "new" reserves room for the announced size and answers an id; a
// later request with that id appends its body and answers null. Pieces carry no offset, so the
// page must send them in order. Whether the upload is complete is checked only when a command uses
// it.
std::expected<JsonValue, std::string> GtkShell::receive_upload(const std::string& upload,
                                                               const std::string& size, GInputStream* body) {
    if (upload == "new") {
        // A large byte argument travels ahead in pieces, so that the web view never holds it whole for the
        // program: its room is taken once, at its full size.
        auto total = decimal(size);
        if (!total || *total > kivora_lib::max_argument_bytes)
            return std::unexpected(std::string(kivora_lib::oversized_message_text));
        // Makes room by dropping the first entry in the map's order, so uploads that were begun
        // and not used cannot pile up. A command naming the dropped id is refused.
        if (uploads_.size() >= kivora_lib::max_command_attachments) uploads_.erase(uploads_.begin());
        Upload fresh{static_cast<std::size_t>(*total), {}};
        fresh.bytes.reserve(fresh.size);
        std::uint64_t id = next_upload_++;
        uploads_.emplace(id, std::move(fresh));
        return JsonValue(id);
    }
    auto id = decimal(upload);
    // Text that is no number is treated like an unknown id.
    auto it = id ? uploads_.find(*id) : uploads_.end();
    if (it == uploads_.end()) return std::unexpected(std::string(kivora_lib::malformed_message_text));
    Upload& pending_upload = it->second;
    kivora_lib::Bytes& bytes = pending_upload.bytes;
    std::uint8_t block[65536];
    for (;;) {
        gsize got = 0;
        if (body == nullptr) break;
        // A failed read ends the loop like the end of the body. The missing bytes show later, when
        // the command compares the received size with the announced one.
        if (!g_input_stream_read_all(body, block, sizeof block, &got, nullptr, nullptr)) got = 0;
        if (got == 0) break;
        // Going past the announced size discards the whole upload. With 100000 announced, reads of
        // 65536 and 34464 bytes just fit; one byte more is refused. Staying within the size also
        // keeps the vector inside its reserved room.
        if (bytes.size() + got > pending_upload.size) {
            uploads_.erase(it);
            return std::unexpected(std::string(kivora_lib::oversized_message_text));
        }
        bytes.insert(bytes.end(), block, block + got);
    }
    return JsonValue(nullptr);
}

// Keeps a large answer until the page has fetched it through download_piece, and returns the id to
// fetch it by. When the table is full the first entry is dropped, and later requests for its
// pieces are refused.
std::uint64_t GtkShell::keep_download(kivora_lib::Bytes bytes) {
    if (downloads_.size() >= kivora_lib::max_command_attachments) downloads_.erase(downloads_.begin());
    std::uint64_t id = next_download_++;
    downloads_.emplace(id, std::move(bytes));
    return id;
}

// Copies up to channel_piece_bytes from offset. If a piece were 4 bytes and the answer 10, offsets
// 0, 4 and 8 would give 4, 4 and 2 bytes. An offset at or past the end is refused, so a piece is
// never empty. The entry goes once the last byte is handed out, whether or not earlier pieces were
// fetched, so the page has to ask in rising order.
std::expected<kivora_lib::Bytes, std::string> GtkShell::download_piece(const std::string& download,
                                                                       const std::string& offset) {
    auto id = decimal(download);
    auto at = decimal(offset);
    auto it = id ? downloads_.find(*id) : downloads_.end();
    if (it == downloads_.end() || !at || *at >= it->second.size())
        return std::unexpected(std::string(kivora_lib::malformed_message_text));
    const kivora_lib::Bytes& whole = it->second;
    std::size_t start = static_cast<std::size_t>(*at);
    std::size_t end = std::min(whole.size(), start + kivora_lib::channel_piece_bytes);
    // The piece is a copy, which is why the entry it came from can be erased before returning.
    kivora_lib::Bytes piece(whole.begin() + static_cast<std::ptrdiff_t>(start),
                            whole.begin() + static_cast<std::ptrdiff_t>(end));
    if (end == whole.size()) downloads_.erase(it); // the page has it all
    return piece;
}

// Entry point for every request on the app scheme. The channel path is tested first, so an asset
// of the same path could not be reached. A request outside the own origin gets the same "not
// found" error as a missing asset.
void GtkShell::serve_scheme_request(void* request_ptr) {
    auto* request = static_cast<WebKitURISchemeRequest*>(request_ptr);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    bool own_origin = uri != nullptr && allow_navigation(uri);
    if (own_origin && path != nullptr && std::string_view(path) == kivora_lib::channel_path) {
        handle_channel_request(request);
        return;
    }
    kivora_lib::AssetResponse response;
    if (own_origin && path != nullptr && app_ != nullptr && app_->context().assets != nullptr)
        response = kivora_lib::serve_asset(*app_->context().assets, path);
    else
        response.status = 404;
    if (response.status != 200) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // Copies the body, because response is local while WebKit may read the stream after this
    // function has returned.
    GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* answer =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
    webkit_uri_scheme_response_set_status(answer, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(answer, response.content_type.c_str());
    // With its own header list the web view reads the type from the headers: without a Content-Type there,
    // "nosniff" makes it drop the style sheet and the page shows unstyled.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", response.content_type.c_str());
    for (const auto& [header, value] : response.headers)
        soup_message_headers_append(headers, header.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(answer, headers);
    webkit_uri_scheme_request_finish_with_response(request, answer);
    // WebKit holds its own references for as long as it sends the answer; these calls release only
    // the ones made here.
    g_object_unref(answer);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Sends an event to the page by running a script in it. Success means that the script was queued,
// not that the page received it. Event and payload are written as JSON, so quotes inside them
// cannot end the literal and become code.
std::expected<void, std::string> GtkShell::emit(std::string_view window, std::string_view event,
                                                const JsonValue& payload) {
    if (window != "main") return std::unexpected("no window labelled " + std::string(window));
    // The leading test makes the script do nothing on a page where the channel object does not
    // exist.
    std::string script = "window.__KIVORA__ && window.__KIVORA__._emit(" + kivora_base::json_quote(event) +
                         ", " + kivora_base::write_json_compact(payload) + ");";
    struct Emit {
        GtkShell* shell;
        std::string script;
    };
    // The job owns its script text, as the caller's views may be gone when the loop runs it. The
    // view is looked up only then, since an exit in between sets it to null.
    auto* job = new Emit{this, std::move(script)};
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* e = static_cast<Emit*>(data);
            if (e->shell->view_ != nullptr)
                webkit_web_view_evaluate_javascript(e->shell->view_, e->script.c_str(), -1, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr);
            delete e;
            return G_SOURCE_REMOVE;
        },
        job);
    return {};
}

// False before build has made the window and again once finish_exit has cleared it, even for
// "main".
bool GtkShell::has_window(std::string_view window) const {
    return window == "main" && window_ != nullptr;
}

} // namespace kivora_shell
