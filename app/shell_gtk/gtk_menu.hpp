#pragma once
// The application menu on GTK 3: a GtkMenuBar built from the menu table, with accelerators on the
// window's accelerator group. Choices are handed to the application menu's handler from the main loop.

#include "kivora_lib/app.hpp"
#include "kivora_lib/app_menu.hpp"

#include <expected>
#include <functional>
#include <string>
#include <string_view>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkAccelGroup GtkAccelGroup;

namespace kivora_shell {

// The actions of the standard items, carried out by the shell.
using StandardActionHandler = std::function<void(kivora_lib::app_menu::StandardAction)>;

// GTK's accelerator text for the shell notation ("CmdOrCtrl+Shift+G" -> "<Control><Shift>g",
// "Alt+CmdOrCtrl+1" -> "<Alt><Control>1", "CmdOrCtrl+=" -> "<Control>equal"); empty when it has no key.
std::string gtk_accelerator_text(std::string_view accelerator);

// The labels of a menu's (or menu bar's) items in order, separators as "-", joined with ", ".
std::string menu_labels(GtkWidget* menu_shell);

// Builds the menu bar, registers the menu state with app and answers the bar (or the first error).
// marker, when set, receives "menu <title> shown: <label>, <label>, ..." whenever a menu opens.
std::expected<GtkWidget*, std::string> build_gtk_menu_bar(kivora_lib::App& app, GtkAccelGroup* accel_group,
                                                          StandardActionHandler standard,
                                                          std::function<void(const std::string&)> marker);

} // namespace kivora_shell
