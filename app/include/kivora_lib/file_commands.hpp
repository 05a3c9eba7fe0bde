#pragma once
// The front end's general file and window commands: read_file_bytes, write_new_file, path_exists,
// list_pdfs_under, open_output_sidecar and open_output_folder. Every path passes a path gate first; files are
// opened once without following links and checked on the descriptor.
//
// write_file_bytes is not registered here: it needs the removal of a carried audit report and the read-back
// check of the saved copy, which belong to the seal and publishing code.

#include "kivora_lib/dispatcher.hpp"
#include "platform/opener.hpp"

#include <cstddef>
#include <memory>

namespace kivora_lib {

// The shell's opener service (a managed state; start-up registers the desktop's).
struct OpenerService {
    std::shared_ptr<kivora_platform::Opener> opener;
};

// The largest file read_file_bytes answers (the object layer's largest document).
inline constexpr std::size_t max_read_file_bytes = std::size_t{1} << 30;
// An e-mail message (a name ending in .eml, any case) larger than the window converts is not read at all:
// "the email is too large to convert (more than 128 MiB)".
inline constexpr std::size_t max_email_file_bytes = std::size_t{128} << 20;

void register_file_commands(Dispatcher& commands);
// The shell's "shell:opener.reveal_item_in_dir" {path}: the file manager shows the file selected in its
// folder (or the folder); the path passes the read gate and a user action must precede it. Failure: "open
// failed: <error>".
void register_reveal_operation(Dispatcher& operations);

} // namespace kivora_lib
