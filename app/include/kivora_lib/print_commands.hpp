#pragma once
// Printing: print_pdf writes a checked copy of the document into the process's private print folder
// ("kivora-print-<pid>" in the per-user private temporary base) and hands it to the desktop's default
// application for PDF files, from which the user prints. The folder helpers are shared with the other
// private folders of the program.

#include "kivora_lib/dispatcher.hpp"
#include "kivora_lib/print_temp_dir.hpp"

#include <expected>
#include <filesystem>
#include <string>

namespace kivora_lib {

// Creates path (its parent must exist and be the private base) with mode 0700, or reuses it when it is a
// folder, not a link, owned by the effective user and of mode 0700; anything else at that name is refused.
// Then restricts it with restrict_dir_to_owner. Errors: "create print temp dir: <reason>" or the
// restriction's text.
std::expected<void, std::string> create_owner_only_dir(const std::filesystem::path& path);

// Sets mode 0700 on path and every folder under it and 0600 on every file under it, never following a
// link (links are left as they are). Error: "restrict folder: <reason>".
std::expected<void, std::string> restrict_dir_to_owner(const std::filesystem::path& path);

// print_will_hand_off and print_pdf.
void register_print_commands(Dispatcher& commands);

} // namespace kivora_lib
