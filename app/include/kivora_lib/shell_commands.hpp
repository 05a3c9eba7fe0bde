#pragma once
// The commands of the application shell that need nothing beyond the shell itself, and the shell's own
// operations that do not need the desktop toolkit.

#include "kivora_lib/dispatcher.hpp"

namespace kivora_lib {

// set_unsaved_state, print_will_hand_off and print_pdf (print_commands.hpp), the file commands (file_commands.hpp), menu_sync, the recent-file
// commands and the file pickers.
void register_shell_commands(Dispatcher& commands);

// app.version, app.name, app.identifier, process.exit, updater.check (no update service on Linux: it
// always answers "no update").
void register_shell_operations(Dispatcher& operations);

} // namespace kivora_lib
