// The parts of the window around the web view: the application menu, the dialog service and the files
// dropped on the window.
#include "gtk_dialogs.hpp"
#include "gtk_menu.hpp"
#include "gtk_shell.hpp"

#include "kivora_lib/recent_files.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <iostream>

namespace kivora_shell {

namespace {

// A drop of files: the paths go to the open-documents handling, and the web view never sees them (it
// would otherwise try to show the file itself).
void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                           guint, guint time, gpointer user_data) {
    gchar** uris = gtk_selection_data_get_uris(data);
    if (uris == nullptr) return; // not files: the page handles its own drags
    std::vector<std::string> paths;
    for (gchar** uri = uris; *uri != nullptr; ++uri) {
        gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
        if (path == nullptr) continue; // not a local file
        paths.emplace_back(path);
        g_free(path);
    }
    g_strfreev(uris);
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    gtk_drag_finish(context, TRUE, FALSE, time);
    static_cast<GtkShell*>(user_data)->on_files_dropped(paths);
}

} // namespace

void GtkShell::on_files_dropped(const std::vector<std::string>& paths) {
    if (app_ != nullptr) kivora_lib::recent_files::on_files_dropped(*app_, paths);
}

void GtkShell::attach_menu_and_view() {
    dialogs_ = std::make_shared<GtkDialogService>(window_);
    app_->states().manage<kivora_lib::DialogServiceState>(kivora_lib::DialogServiceState{dialogs_});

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
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
}

} // namespace kivora_shell
