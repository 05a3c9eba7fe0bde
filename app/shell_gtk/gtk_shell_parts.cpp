// The parts of the window around the web view: the application menu, the dialog service and the files
// dropped on the window.
#include "gtk_dialogs.hpp"
#include "gtk_menu.hpp"
#include "gtk_shell.hpp"

#include "kivora_lib/recent_files.hpp"
#include "kivora_lib/user_actions.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <iostream>

namespace kivora_shell {

namespace {

// Files reach the program only by a real drop from outside it. A drag that the page itself started (its
// source is this program's own widget) is never taken as files, and neither is the data the web view
// fetches while a drag merely moves over it: the shell asks for the files itself once the user drops them,
// and takes only that delivery.
gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                      gpointer user_data) {
    auto* shell = static_cast<GtkShell*>(user_data);
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    bool offers_files = false;
    for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next)
        offers_files = offers_files || GDK_POINTER_TO_ATOM(t->data) == uri_list;
    if (!offers_files) return FALSE; // the page's own kinds of drop
    if (gtk_drag_get_source_widget(context) != nullptr) {
        // Started inside the program: refused as a drop of files, and the page does not get it either.
        gtk_drag_finish(context, FALSE, FALSE, time);
        return TRUE;
    }
    shell->expect_dropped_files(context);
    gtk_drag_get_data(widget, context, uri_list, time);
    return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                           guint, guint time, gpointer user_data) {
    auto* shell = static_cast<GtkShell*>(user_data);
    // What the web view fetched while a drag moves over it goes on to the web view (which shows the page
    // no file names before a drop, and never gets this drop); only the shell's own request counts.
    if (!shell->take_dropped_files(context)) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    gchar** uris = gtk_selection_data_get_uris(data);
    if (uris == nullptr) {
        gtk_drag_finish(context, FALSE, FALSE, time);
        return;
    }
    std::vector<std::string> paths;
    for (gchar** uri = uris; *uri != nullptr; ++uri) {
        gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
        if (path == nullptr) continue; // not a local file
        paths.emplace_back(path);
        g_free(path);
    }
    g_strfreev(uris);
    gtk_drag_finish(context, TRUE, FALSE, time);
    shell->on_files_dropped(paths);
}

// What activates a control in the web view: the primary button pressed once, or Return, Enter or the
// space bar pressed with no command modifier, by the user (events that another program sent through the
// display server are marked and do not count). A right click, the wheel or a typed letter is no action.
gboolean on_view_button(GtkWidget*, GdkEventButton* event, gpointer user_data) {
    if (!event->send_event && event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY)
        static_cast<GtkShell*>(user_data)->on_user_action();
    return FALSE;
}

// Keys are seen on the window, before anything inside it handles them: the web view may consume an
// activating key (its input method does) before a handler of its own would run. Only a key meant for the
// web view (it has the focus) counts, once per press: a held key's auto-repeats and a space typed among
// letters are no action.
gboolean on_window_key(GtkWidget* window, GdkEventKey* event, gpointer user_data) {
    auto* shell = static_cast<GtkShell*>(user_data);
    const bool space = event->keyval == GDK_KEY_space || event->keyval == GDK_KEY_KP_Space;
    const bool activates = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter ||
                           event->keyval == GDK_KEY_ISO_Enter || space;
    const bool modified = (event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK)) != 0;
    const gunichar typed = gdk_keyval_to_unicode(event->keyval);
    const bool printable = !modified && !space && typed != 0 && g_unichar_isgraph(typed);
    const bool first = shell->first_press(event->hardware_keycode, printable, space, event->time);
    if (!event->send_event && first && activates && !modified && shell->view_has_focus(window))
        shell->on_user_action();
    return FALSE;
}

gboolean on_window_key_release(GtkWidget*, GdkEventKey* event, gpointer user_data) {
    static_cast<GtkShell*>(user_data)->key_released(event->hardware_keycode);
    return FALSE;
}

gboolean on_window_focus_out(GtkWidget*, GdkEvent*, gpointer user_data) {
    static_cast<GtkShell*>(user_data)->key_released(std::nullopt);
    return FALSE;
}

// A space this soon after a typed character is part of the text being typed.
constexpr std::uint32_t typing_pause_ms = 1000;

} // namespace

void GtkShell::on_files_dropped(const std::vector<std::string>& paths) {
    if (app_ != nullptr) kivora_lib::recent_files::on_files_dropped(*app_, paths);
}

void GtkShell::expect_dropped_files(void* drag_context) {
    drop_context_ = drag_context;
}

bool GtkShell::take_dropped_files(void* drag_context) {
    if (drag_context == nullptr || drag_context != drop_context_) return false;
    drop_context_ = nullptr;
    return true;
}

bool GtkShell::view_has_focus(GtkWidget* window) const {
    return view_ != nullptr && gtk_window_get_focus(GTK_WINDOW(window)) == GTK_WIDGET(view_);
}

void GtkShell::on_user_action() {
    if (app_ != nullptr) kivora_lib::note_user_action(*app_);
}

bool GtkShell::first_press(unsigned keycode, bool printable, bool space, std::uint32_t time) {
    const bool repeat = !held_keys_.insert(keycode).second;
    const bool typing = space && last_typed_at_ && time - *last_typed_at_ < typing_pause_ms;
    if (printable || (space && typing)) last_typed_at_ = time;
    return !repeat && !typing;
}

void GtkShell::key_released(std::optional<unsigned> keycode) {
    if (keycode)
        held_keys_.erase(*keycode);
    else
        held_keys_.clear();
}

void GtkShell::attach_menu_and_view() {
    dialogs_ = std::make_shared<GtkDialogService>(window_);
    app_->states().manage<kivora_lib::DialogServiceState>(kivora_lib::DialogServiceState{dialogs_});
    message_boxes_ = std::make_shared<GtkMessageBoxService>(window_);
    message_boxes_->on_shown = [this](const std::string& line) { record_marker(line); };
    app_->states().manage<kivora_lib::MessageBoxServiceState>(
        kivora_lib::MessageBoxServiceState{message_boxes_});

    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(window_), accel);
    auto standard = [this](kivora_lib::app_menu::StandardAction action) {
        using kivora_lib::app_menu::StandardAction;
        switch (action) {
        case StandardAction::close_window:
            on_close_request();
            break;
        case StandardAction::cut:
            if (view_ != nullptr) webkit_web_view_execute_editing_command(view_, WEBKIT_EDITING_COMMAND_CUT);
            break;
        case StandardAction::copy:
            if (view_ != nullptr) webkit_web_view_execute_editing_command(view_, WEBKIT_EDITING_COMMAND_COPY);
            break;
        case StandardAction::paste:
            if (view_ != nullptr)
                webkit_web_view_execute_editing_command(view_, WEBKIT_EDITING_COMMAND_PASTE);
            break;
        case StandardAction::full_screen:
            if (window_ == nullptr) break;
            full_screen_ = !full_screen_;
            if (full_screen_)
                gtk_window_fullscreen(GTK_WINDOW(window_));
            else
                gtk_window_unfullscreen(GTK_WINDOW(window_));
            break;
        case StandardAction::minimize:
            if (window_ != nullptr) gtk_window_iconify(GTK_WINDOW(window_));
            break;
        case StandardAction::maximize:
            if (window_ == nullptr) break;
            if (gtk_window_is_maximized(GTK_WINDOW(window_)))
                gtk_window_unmaximize(GTK_WINDOW(window_));
            else
                gtk_window_maximize(GTK_WINDOW(window_));
            break;
        case StandardAction::none:
            break;
        }
    };
    auto marker = [this](const std::string& line) { record_marker(line); };
    auto bar = build_gtk_menu_bar(*app_, accel, standard, marker);
    g_object_unref(accel); // the window keeps it

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    if (bar) {
        gtk_box_pack_start(GTK_BOX(box), *bar, FALSE, FALSE, 0);
        record_marker("menu bar: " + menu_labels(*bar));
        g_object_unref(*bar); // the box keeps it
    } else {
        std::cerr << "kivora: the application menu could not be built: " << bar.error() << std::endl;
    }
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view_), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_view_button), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(on_window_key), this);
    g_signal_connect(window_, "key-release-event", G_CALLBACK(on_window_key_release), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_window_focus_out), this);
}

} // namespace kivora_shell
