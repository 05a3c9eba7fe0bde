/*
 * Answers four commands that put a file or folder dialog in front of the user and enter the choice
 * in the session's path approvals. Handlers that take arguments read them first, so a malformed
 * call is refused before any dialog can open. All four then go through run_dialog, which checks
 * the user action, finds the dialog service and tests the result. A cancel answers null and a
 * failure answers its text, both without recording an approval. The approval is recorded before
 * the path is returned, so the page never receives a path whose approval is still to come.
 */
#include "kivora_lib/file_pickers.hpp"

#include "base/json_record.hpp"
#include "base/utf.hpp"
#include "kivora_lib/app.hpp"
#include "kivora_lib/path_gates.hpp"
#include "kivora_lib/recent_files.hpp"
#include "kivora_lib/user_actions.hpp"

#include <algorithm>
#include <array>
#include <sys/stat.h>

namespace kivora_lib {

using kivora_base::JsonValue;

namespace {

// The values pick_open_path accepts for its purpose argument; any other text is refused. The
// choice of value matters only after the dialog: "document" can add the file to the recent files,
// "import" does not.
constexpr std::array<std::string_view, 2> purposes = {"document", "import"};

// Decodes the filters in their given order and stops at the first bad one, so the caller gets
// either the whole list or an error, never a part. An empty list is accepted and gives no filters.
std::expected<std::vector<DialogFilter>, std::string> read_filters(const ArgReader& args) {
    auto list = args.record_list("filters");
    if (!list) return std::unexpected(list.error());
    std::vector<DialogFilter> filters;
    for (const JsonValue& item : list->as_array()) {
        kivora_base::RecordReader reader(item, "DialogFilter", {kivora_base::UnknownMembers::ignore, false});
        DialogFilter filter;
        // A missing or mistyped member does not stop the code here. The reader keeps the error
        // until finish() is asked, so filter must not be used before that check passes.
        filter.name = reader.required<std::string>("name");
        filter.extensions = reader.required<std::vector<std::string>>("extensions");
        if (auto done = reader.finish(); !done)
            return std::unexpected(args.refusal("filters", done.error().message));
        filters.push_back(std::move(filter));
    }
    return filters;
}

// The lambda copies the shared pointer out of the state, so the dialog later runs on the caller's
// own reference and not inside the with call. An absent state and a null service end in the same
// error.
std::expected<std::shared_ptr<DialogService>, std::string> dialog_service(App& app) {
    auto state = app.states().get<DialogServiceState>();
    auto service = state ? state->with([](DialogServiceState& s) { return s.service; }) : nullptr;
    if (!service) return std::unexpected(std::string("no dialog service is available"));
    return service;
}

// The folder that holds path (text before its last component), or none when that is empty.
std::optional<std::string> parent_folder(std::string_view path) {
    // Trailing slashes are no component of their own: "/a/b//" shrinks to "/a/b" and gives "/a".
    // The size test keeps a path made only of slashes at "/" instead of emptying it.
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    auto slash = path.rfind('/');
    // A bare name such as "a.pdf" has no folder text, and the root has no parent.
    if (slash == std::string_view::npos || path == "/") return std::nullopt;
    // For "/a.pdf" the slash is at 0, and the substr below would give an empty string, so the root
    // is returned by name.
    if (slash == 0) return std::string("/");
    return std::string(path.substr(0, slash));
}

// Shows request and turns the outcome into the chosen path's text: none when cancelled, the failure text
// (resolve_prefix and the service's reason) when the choice is no file-system path. A dialog opens only for
// a click or key press the window saw: the page cannot put one in front of the user unasked.
std::expected<std::optional<std::string>, std::string>
run_dialog(CommandCall& call, const DialogRequest& request, std::string_view resolve_prefix) {
    App& app = call.app;
    // This comes first, so a call without a user action is refused before the dialog service is
    // even looked up.
    if (!take_user_action(app, call.received_at)) return std::unexpected(std::string(no_user_action_refusal));
    auto service = dialog_service(app);
    if (!service) return std::unexpected(service.error());
    // The choice has two layers. An empty outer optional is a cancel, which counts as success
    // without a path; a filled one holds either the path or the reason it could not be resolved.
    DialogChoice choice = (*service)->show(request);
    if (!choice) return std::optional<std::string>();
    if (!*choice) return std::unexpected(std::string(resolve_prefix) + choice->error());
    // A name that is no valid text cannot travel to the page and back as itself; any stand-in for it would
    // name another file.
    if (!kivora_base::utf8_is_valid(**choice))
        return std::unexpected(std::string(resolve_prefix) + std::string(path_not_text_reason));
    return std::optional<std::string>(**choice);
}

// Gives the page the path as a string, or null for a cancel, so a cancel can be told from a
// refusal.
CommandResult answer(const std::optional<std::string>& text) {
    return text ? JsonValue(*text) : JsonValue(nullptr);
}

CommandResult pick_open_path(CommandCall& call) {
    auto filters = read_filters(call.args);
    if (!filters) return std::unexpected(filters.error());
    auto default_path = call.args.optional_text("defaultPath");
    if (!default_path) return std::unexpected(default_path.error());
    auto purpose = call.args.text("purpose");
    if (!purpose) return std::unexpected(purpose.error());
    if (std::find(purposes.begin(), purposes.end(), *purpose) == purposes.end())
        return std::unexpected(
            call.args.refusal("purpose", kivora_base::json_unknown_variant(*purpose, purposes, {}).message));

    // The dialog starts with no folder or name of its own; the two nullopts are replaced below
    // only when the default path proves usable.
    DialogRequest request{DialogKind::open_file, std::move(*filters), std::nullopt, std::nullopt};
    // The default is only a hint: absent, or no longer a regular file, it is dropped without an
    // error. For "/docs/a.pdf" the dialog starts in "/docs".
    if (*default_path && recent_files::is_regular_file(**default_path)) {
        request.start_folder = parent_folder(**default_path);
        request.suggested_name = recent_files::entry_label(**default_path);
    }
    auto chosen = run_dialog(call, request, "resolve chosen path: ");
    // Both early ends leave here, the cancel as null and the failure unchanged. Past this line
    // **chosen holds a path; the other pickers rely on the same test.
    if (!chosen || !*chosen) return chosen ? answer(*chosen) : std::unexpected(chosen.error());
    ApprovedReadPaths* read = approved_read_paths(call.app);
    if (read == nullptr) return std::unexpected(std::string("approved-read-paths state is not available"));
    // The approval is recorded for either purpose; the recent files below get only a "document"
    // with a document extension.
    record_open_dialog_choice(*read, **chosen);
    if (*purpose == "document" && recent_files::has_document_extension(**chosen))
        recent_files::record_recent_file(call.app, **chosen);
    return answer(*chosen);
}

// Unlike in pick_open_path, the default path is required and is not looked up on disk, since an
// output to be saved need not exist yet. Its parent and label are passed on as suggestions, and
// only the path the user finally chooses is approved.
CommandResult pick_save_path(CommandCall& call) {
    auto default_path = call.args.text("defaultPath");
    if (!default_path) return std::unexpected(default_path.error());
    auto filter_name = call.args.text("filterName");
    if (!filter_name) return std::unexpected(filter_name.error());
    auto extensions = call.args.list_of_texts("filterExtensions");
    if (!extensions) return std::unexpected(extensions.error());

    DialogRequest request{DialogKind::save_file,
                          {DialogFilter{*filter_name, *extensions}},
                          parent_folder(*default_path),
                          recent_files::entry_label(*default_path)};
    auto chosen = run_dialog(call, request, "resolve chosen path: ");
    if (!chosen || !*chosen) return chosen ? answer(*chosen) : std::unexpected(chosen.error());
    ApprovedWritePaths* write = approved_write_paths(call.app);
    if (write == nullptr) return std::unexpected(std::string("approved-write-paths state is not available"));
    // The chosen file becomes writable (with its sidecars), and an output this run published and verified
    // there may be replaced now that the user chose it again.
    record_save_dialog_choice(*write, **chosen);
    return answer(*chosen);
}

// The folder goes into the write approvals, the state open_output_folder consults, and gives no
// entry in the read approvals here.
CommandResult pick_save_dir(CommandCall& call) {
    auto chosen =
        run_dialog(call, DialogRequest{DialogKind::choose_folder, {}, {}, {}}, "resolve chosen directory: ");
    if (!chosen || !*chosen) return chosen ? answer(*chosen) : std::unexpected(chosen.error());
    ApprovedWritePaths* write = approved_write_paths(call.app);
    if (write == nullptr) return std::unexpected(std::string("approved-write-paths state is not available"));
    record_save_dir_choice(*write, **chosen);
    return answer(*chosen);
}

// The same dialog as pick_save_dir, but the folder goes into the read approvals, where
// list_pdfs_under looks for it. Keep the two apart: swapping the states would turn a folder chosen
// for reading into one for writing.
CommandResult pick_source_dir(CommandCall& call) {
    auto chosen =
        run_dialog(call, DialogRequest{DialogKind::choose_folder, {}, {}, {}}, "resolve chosen folder: ");
    if (!chosen || !*chosen) return chosen ? answer(*chosen) : std::unexpected(chosen.error());
    ApprovedReadPaths* read = approved_read_paths(call.app);
    if (read == nullptr) return std::unexpected(std::string("approved-read-paths state is not available"));
    record_source_dir_choice(*read, **chosen);
    return answer(*chosen);
}

} // namespace

// All four run async because show() returns only with the user's choice, so a handler lasts as
// long as its dialog stays open.
void register_file_picker_commands(Dispatcher& commands) {
    commands.register_command("pick_open_path", CommandRun::async, pick_open_path);
    commands.register_command("pick_save_path", CommandRun::async, pick_save_path);
    commands.register_command("pick_save_dir", CommandRun::async, pick_save_dir);
    commands.register_command("pick_source_dir", CommandRun::async, pick_source_dir);
}

} // namespace kivora_lib
