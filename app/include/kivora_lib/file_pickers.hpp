#pragma once
// The file pickers: pick_open_path, pick_save_path, pick_save_dir and pick_source_dir. Each shows a
// native dialog and enters the path the user chose into the approved-path sets the gates consult; it is the
// ordinary way a path becomes trusted. The dialogs run on the main thread; the picker's task waits for
// the outcome on its worker.

#include "kivora_lib/dispatcher.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kivora_lib {

// One file-type entry of a dialog: its label and its extensions without the leading dot.
struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;
    friend bool operator==(const DialogFilter&, const DialogFilter&) = default;
};

enum class DialogKind { open_file, save_file, choose_folder };

struct DialogRequest {
    DialogKind kind = DialogKind::open_file;
    std::vector<DialogFilter> filters;
    std::optional<std::string> start_folder;
    std::optional<std::string> suggested_name;
};

// What a closed dialog gives: nothing (cancelled), or the chosen entry as a file-system path (raw bytes,
// not necessarily valid text) or the reason it is not one.
using DialogChoice = std::optional<std::expected<std::string, std::string>>;

// The desktop's dialogs. show blocks the calling thread until the dialog closes; it is called from a
// worker, never from the thread that runs the dialogs.
class DialogService {
public:
    virtual ~DialogService() = default;
    virtual DialogChoice show(const DialogRequest& request) = 0;
};

// The dialog service (a managed state; the desktop shell registers its own).
struct DialogServiceState {
    std::shared_ptr<DialogService> service;
};

// The four picker commands (asynchronous).
void register_file_picker_commands(Dispatcher& commands);

} // namespace kivora_lib
