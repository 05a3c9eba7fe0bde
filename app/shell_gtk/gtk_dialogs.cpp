#include "gtk_dialogs.hpp"

#include "base/case_mapping.hpp"

#include <gtk/gtk.h>

namespace kivora_shell {

using kivora_lib::DialogChoice;
using kivora_lib::DialogKind;
using kivora_lib::DialogRequest;

std::string case_insensitive_pattern(std::string_view extension) {
    std::string pattern = "*.";
    for (char c : extension) {
        const char lower = kivora_base::ascii_lower(c);
        const char upper = kivora_base::ascii_upper(c);
        if (lower != upper) {
            pattern += '[';
            pattern += lower;
            pattern += upper;
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
            pattern += '[';
            pattern += c;
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

std::optional<std::string> documents_folder() {
    for (const char* folder : {g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS), g_get_home_dir()})
        if (folder != nullptr && g_file_test(folder, G_FILE_TEST_IS_DIR)) return std::string(folder);
    return std::nullopt;
}

template <typename Answer> Answer MainThreadQuestions<Answer>::ask(std::function<void(std::uint64_t)> open) {
    std::future<Answer> outcome;
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return Answer{};
        id = next_id_++;
        outcome = waiting_[id].get_future();
    }
    g_idle_add(
        [](gpointer p) -> gboolean {
            std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(p));
            (*job)();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>([open = std::move(open), id] { open(id); }));
    return outcome.get();
}

template <typename Answer> bool MainThreadQuestions<Answer>::waiting(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    return waiting_.contains(id);
}

template <typename Answer> void MainThreadQuestions<Answer>::finish(std::uint64_t id, Answer answer) {
    std::lock_guard lock(mutex_);
    auto it = waiting_.find(id);
    if (it == waiting_.end()) return;
    it->second.set_value(std::move(answer));
    waiting_.erase(it);
}

template <typename Answer> void MainThreadQuestions<Answer>::cancel_all() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (auto& [id, promise] : waiting_)
        promise.set_value(Answer{});
    waiting_.clear();
}

template class MainThreadQuestions<DialogChoice>;
template class MainThreadQuestions<std::optional<std::string>>;

namespace {

struct Response {
    GtkDialogService* service;
    std::uint64_t id;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* r = static_cast<Response*>(data);
    DialogChoice choice;
    if (response == GTK_RESPONSE_ACCEPT) {
        char* filename = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        if (filename != nullptr) {
            choice = std::expected<std::string, std::string>(std::string(filename));
            g_free(filename);
        } else {
            choice = std::expected<std::string, std::string>(
                std::unexpected(std::string("the chosen entry is not a local file")));
        }
    }
    r->service->finish(r->id, std::move(choice));
    delete r;
    g_object_unref(dialog);
}

} // namespace

DialogChoice GtkDialogService::show(const DialogRequest& request) {
    // The dialogs run in the main loop; waiting for one there would never end.
    if (g_main_context_is_owner(g_main_context_default()))
        return std::expected<std::string, std::string>(
            std::unexpected(std::string("a dialog cannot be awaited on the main thread")));
    return questions_.ask([this, request](std::uint64_t id) { open_on_main(id, request); });
}

void GtkDialogService::open_on_main(std::uint64_t id, const DialogRequest& request) {
    if (!questions_.waiting(id)) return; // cancelled meanwhile
    GtkFileChooserAction action = request.kind == DialogKind::save_file ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : request.kind == DialogKind::choose_folder
                                      ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* accept = request.kind == DialogKind::save_file ? "_Save" : "_Open";
    GtkWindow* parent = parent_ != nullptr ? GTK_WINDOW(parent_) : nullptr;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(nullptr, parent, action, accept, "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    for (const kivora_lib::DialogFilter& f : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const std::string& ext : f.extensions)
            gtk_file_filter_add_pattern(filter, case_insensitive_pattern(ext).c_str());
        if (f.extensions.empty()) gtk_file_filter_add_pattern(filter, "*");
        gtk_file_chooser_add_filter(chooser, filter); // the chooser takes the floating reference
    }
    if (request.start_folder) {
        gtk_file_chooser_set_current_folder(chooser, request.start_folder->c_str());
    } else if (request.kind == DialogKind::save_file) {
        // A name proposed without a folder is saved where the user keeps documents, not in the folder the
        // program happened to be started from.
        if (auto documents = documents_folder())
            gtk_file_chooser_set_current_folder(chooser, documents->c_str());
    }
    if (request.suggested_name) {
        if (request.kind == DialogKind::save_file) {
            gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
            gtk_file_chooser_set_current_name(chooser, request.suggested_name->c_str());
        } else if (request.start_folder) {
            std::string file = *request.start_folder + "/" + *request.suggested_name;
            gtk_file_chooser_set_filename(chooser, file.c_str());
        }
    }
    auto* response = new Response{this, id};
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), response);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void GtkDialogService::finish(std::uint64_t id, DialogChoice choice) {
    questions_.finish(id, std::move(choice));
}

void GtkDialogService::cancel_all() {
    questions_.cancel_all();
}

namespace {

struct BoxResponse {
    GtkMessageBoxService* service;
    std::uint64_t id;
    std::vector<std::string> labels;
    std::vector<GtkWidget*> buttons;
    guint arming = 0; // the timeout that makes the buttons answer, until it ran
};

void on_box_destroyed(GtkWidget*, gpointer data);

void on_box_response(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<BoxResponse> r(static_cast<BoxResponse*>(data));
    g_signal_handlers_disconnect_by_func(dialog, reinterpret_cast<gpointer>(on_box_destroyed), r.get());
    if (r->arming != 0) g_source_remove(r->arming);
    std::optional<std::string> pressed;
    if (response >= 0 && static_cast<std::size_t>(response) < r->labels.size())
        pressed = r->labels[static_cast<std::size_t>(response)];
    gtk_widget_destroy(GTK_WIDGET(dialog));
    r->service->finish(r->id, std::move(pressed));
}

// The box has been up long enough to have been seen: its buttons answer from now on, and still none has
// the keyboard focus.
gboolean arm_box(gpointer data) {
    auto* r = static_cast<BoxResponse*>(data);
    r->arming = 0;
    for (GtkWidget* button : r->buttons)
        gtk_widget_set_sensitive(button, TRUE);
    if (r->buttons.empty()) return G_SOURCE_REMOVE;
    GtkWidget* yes = r->buttons.front();
    GtkWidget* box = gtk_widget_get_toplevel(yes);
    gtk_window_set_focus(GTK_WINDOW(box), nullptr);
    if (r->service->on_shown) {
        // Where the yes is on the screen, for the test program's clicks.
        gint x = 0, y = 0, left = 0, top = 0;
        gtk_widget_translate_coordinates(yes, box, gtk_widget_get_allocated_width(yes) / 2,
                                         gtk_widget_get_allocated_height(yes) / 2, &x, &y);
        gdk_window_get_origin(gtk_widget_get_window(box), &left, &top);
        r->service->on_shown("message box ready: " + r->labels.front() + " at " + std::to_string(left + x) +
                             " " + std::to_string(top + y));
    }
    return G_SOURCE_REMOVE;
}

// A box destroyed without an answer (with its window) stops waiting to be armed.
void on_box_destroyed(GtkWidget*, gpointer data) {
    auto* r = static_cast<BoxResponse*>(data);
    if (r->arming != 0) g_source_remove(r->arming);
    r->arming = 0;
}

} // namespace

std::optional<std::string> GtkMessageBoxService::show(const kivora_lib::MessageBoxRequest& request) {
    if (g_main_context_is_owner(g_main_context_default())) return std::nullopt;
    bool idle = false;
    if (!box_up_.compare_exchange_strong(idle, true)) return std::nullopt; // one box at a time
    auto pressed = questions_.ask([this, request](std::uint64_t id) { open_on_main(id, request); });
    box_up_ = false;
    return pressed;
}

void GtkMessageBoxService::open_on_main(std::uint64_t id, const kivora_lib::MessageBoxRequest& request) {
    if (!questions_.waiting(id)) return; // cancelled meanwhile
    GtkWindow* parent = parent_ != nullptr ? GTK_WINDOW(parent_) : nullptr;
    // The texts are the front end's own; "%s" keeps them from being read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", request.title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", request.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
    auto* response = new BoxResponse{this, id, request.buttons, {}, 0};
    for (std::size_t i = 0; i < request.buttons.size(); ++i) {
        GtkWidget* button =
            gtk_dialog_add_button(GTK_DIALOG(dialog), request.buttons[i].c_str(), static_cast<gint>(i));
        gtk_button_set_use_underline(GTK_BUTTON(button), FALSE); // no letter key presses it
        gtk_widget_set_can_default(button, FALSE);
        if (i == 0) gtk_widget_set_can_focus(button, FALSE);
        gtk_widget_set_sensitive(button, FALSE);
        response->buttons.push_back(button);
    }
    g_signal_connect(dialog, "response", G_CALLBACK(on_box_response), response);
    g_signal_connect(dialog, "destroy", G_CALLBACK(on_box_destroyed), response);
    gtk_widget_show_all(dialog);
    gtk_window_set_focus(GTK_WINDOW(dialog), nullptr);
    response->arming = g_timeout_add(box_arming_delay_ms, arm_box, response);
    if (on_shown) {
        std::string line = "message box " + request.title + ":";
        for (std::size_t i = 0; i < request.buttons.size(); ++i)
            line += (i == 0 ? " " : ", ") + request.buttons[i];
        on_shown(line);
    }
}

void GtkMessageBoxService::finish(std::uint64_t id, std::optional<std::string> pressed) {
    questions_.finish(id, std::move(pressed));
}

void GtkMessageBoxService::cancel_all() {
    questions_.cancel_all();
}

} // namespace kivora_shell
