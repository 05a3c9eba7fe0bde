#include "kivora_lib/file_commands.hpp"

#include "base/case_mapping.hpp"
#include "base/utf.hpp"
#include "kivora_lib/app.hpp"
#include "kivora_lib/native_documents.hpp"
#include "kivora_lib/path_gates.hpp"
#include "kivora_lib/recent_files.hpp"
#include "kivora_lib/user_actions.hpp"
#include "platform/regular_file.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

namespace kivora_lib {
namespace {

using kivora_base::JsonValue;
using kivora_platform::system_error_text;

constexpr std::string_view read_state_poisoned = "approved-read-paths state poisoned";
constexpr std::string_view write_state_poisoned = "approved-write-paths state poisoned";

struct GateStates {
    ApprovedReadPaths* read;
    ApprovedWritePaths* write;
};

std::expected<GateStates, std::string> gate_states(App& app) {
    GateStates states{approved_read_paths(app), approved_write_paths(app)};
    if (!states.read) return std::unexpected(std::string(read_state_poisoned));
    if (!states.write) return std::unexpected(std::string(write_state_poisoned));
    return states;
}

// The gates a command passes before it touches path.
enum class Gate { read, write, write_guarded };

std::expected<GateStates, std::string> pass_gate(App& app, Gate gate, std::string_view path) {
    auto states = gate_states(app);
    if (!states) return states;
    std::expected<void, std::string> passed = gate == Gate::read
                                                  ? check_read_allowed(*states->read, *states->write, path)
                                                  : check_write_allowed(*states->write, path);
    if (passed && gate == Gate::write_guarded) passed = guard_verified_output(*states->write, path);
    if (!passed) return std::unexpected(passed.error());
    return states;
}

// A folder command's own gate: no ".." component, and dir, exactly as written, chosen in a folder dialog.
// Refusals: "<what> refused: path may not contain a \"..\" component", "<what> refused: <not_chosen>".
std::expected<void, std::string> chosen_folder(Guarded<PathTextSet>& folders, const std::string& dir,
                                               std::string_view what, std::string_view not_chosen) {
    std::string refused = std::string(what) + " refused: ";
    if (has_parent_component(dir))
        return std::unexpected(refused + "path may not contain a \"..\" component");
    if (!folders.with([&](PathTextSet& set) { return set.contains(dir); }))
        return std::unexpected(refused + std::string(not_chosen));
    return {};
}

using kivora_base::ascii_iends_with;

// A regular file at an approved path, opened inside its folder as open_approved_parent reaches it.
std::expected<kivora_platform::RegularFile, kivora_platform::OpenError>
open_approved_file(GateStates states, std::string_view path) {
    auto parent = open_approved_parent(states.read, *states.write, path);
    if (!parent) return std::unexpected(parent.error());
    return kivora_platform::open_regular_file_in(parent->folder.get(), parent->name);
}

CommandResult read_file_bytes(CommandCall& call) {
    auto path = call.args.path("path");
    if (!path) return std::unexpected(path.error());
    auto gate = pass_gate(call.app, Gate::read, *path);
    if (!gate) return std::unexpected(gate.error());
    auto file = open_approved_file(*gate, *path);
    if (!file) {
        switch (file.error().kind) {
        case kivora_platform::OpenFailure::missing:
            return std::unexpected("stat failed: " + file.error().reason);
        case kivora_platform::OpenFailure::not_regular:
            return std::unexpected(std::string("refusing to read: not a regular file"));
        case kivora_platform::OpenFailure::other:
            break;
        }
        return std::unexpected("read failed: " + file.error().reason);
    }
    if (ascii_iends_with(*path, ".eml") &&
        static_cast<std::uint64_t>(file->status.st_size) > max_email_file_bytes)
        return std::unexpected("the email is too large to convert (more than " +
                               std::to_string(max_email_file_bytes >> 20) + " MiB)");
    auto bytes = kivora_platform::read_whole_file(*file, max_read_file_bytes);
    if (!bytes) return std::unexpected("read failed: " + bytes.error());
    // A file the user chose (not one the page wrote in this session) is the document the user opened.
    const bool chosen = gate->read->files.with([&](PathTextSet& files) { return files.contains(*path); });
    const bool written = gate->write->written.with([&](PathTextSet& w) { return w.contains(*path); });
    if (chosen && !written) note_native_document(call.app, *bytes, *path);
    return CommandAnswer(std::move(*bytes));
}

CommandResult write_new_file(CommandCall& call) {
    auto path = call.args.path("path");
    if (!path) return std::unexpected(path.error());
    auto contents = call.args.bytes("contents");
    if (!contents) return std::unexpected(contents.error());
    auto gate = pass_gate(call.app, Gate::write_guarded, *path);
    if (!gate) return std::unexpected(gate.error());

    // The file is made inside the folder reached without following any link, and everything after works
    // on that folder's descriptor: a folder swapped for a link leads nowhere.
    auto parent = open_approved_parent(gate->read, *gate->write, *path);
    if (!parent) return std::unexpected("write failed: " + parent.error().reason);
    const int folder = parent->folder.get();
    const char* name = parent->name.c_str();
    // O_EXCL: nothing that exists at the path (a file, a folder, a link, even a dangling one) is opened.
    kivora_platform::FileHandle file(
        ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666));
    if (!file) {
        if (errno == EEXIST)
            return std::unexpected(
                std::string("EEXIST: a file already exists at this path; nothing was written"));
        return std::unexpected("write failed: " + system_error_text(errno));
    }
    struct stat created {};
    (void)::fstat(file.get(), &created);
    // After a failure, remove what was created, and only that: the entry must still be this command's file.
    auto fail = [&](const std::string& reason) -> CommandResult {
        if (file) ::close(file.release());
        struct stat now {};
        if (::fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == created.st_dev &&
            now.st_ino == created.st_ino)
            (void)::unlinkat(folder, name, 0);
        return std::unexpected("write failed: " + reason);
    };
    if (auto written = kivora_platform::write_and_flush(file.get(), *contents); !written)
        return fail(written.error());
    if (::close(file.release()) != 0) return fail(system_error_text(errno));
    // The new entry survives a crash once its folder is flushed; a failure there is not reported (the file
    // itself is flushed).
    (void)::fsync(folder);
    record_written(*gate->write, *path);
    return json_answer(nullptr);
}

// Whether a name is taken is answered for a path that may be read, and for one that may be written: a folder
// run plans its outputs and their reports in the folder the user chose and must see what already sits there.
// Only the existence of an output-kind name is disclosed; reading such a file still needs the read gate.
CommandResult path_exists(CommandCall& call) {
    auto path = call.args.path("path");
    if (!path) return std::unexpected(path.error());
    // A name the write gate would accept (an output's name in a chosen folder) may be asked about too: the
    // answer says only whether that name is taken.
    auto gate = pass_gate(call.app, Gate::read, *path);
    if (!gate) {
        auto states = gate_states(call.app);
        if (!states || !check_write_allowed(*states->write, *path)) return std::unexpected(gate.error());
        gate = *states;
    }
    auto parent = open_approved_parent(gate->read, *gate->write, *path);
    if (!parent) {
        if (parent.error().kind == kivora_platform::OpenFailure::other)
            return std::unexpected("exists check refused: " + parent.error().reason);
        return json_answer(false);
    }
    // The last name may be a link (a document opened through one): it is followed, inside the folder.
    struct stat status {};
    return json_answer(::fstatat(parent->folder.get(), parent->name.c_str(), &status, 0) == 0);
}

// True when the name's extension is "pdf" in any letter case.
bool has_pdf_extension(std::string_view name) {
    return kivora_base::ascii_iequals(recent_files::file_extension(name), "pdf");
}

CommandResult list_pdfs_under(CommandCall& call) {
    auto dir = call.args.path("dir");
    if (!dir) return std::unexpected(dir.error());
    auto states = gate_states(call.app);
    if (!states) return std::unexpected(states.error());
    if (auto chosen = chosen_folder(states->read->folders, *dir, "folder",
                                    "this folder was not approved via an OS folder dialog in this session");
        !chosen)
        return std::unexpected(chosen.error());

    auto failed = [](int error) {
        return std::unexpected("list folder failed: " + system_error_text(error));
    };
    auto folder = open_approved_folder(states->read->held, *dir);
    if (!folder) return std::unexpected("list folder failed: " + folder.error().reason);
    int fd = folder->release();
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        int error = errno;
        ::close(fd);
        return failed(error);
    }
    std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, &::closedir);
    std::vector<std::string> kept;
    for (;;) {
        errno = 0;
        dirent* entry = ::readdir(listing);
        if (!entry) {
            if (errno != 0) return failed(errno);
            break;
        }
        std::string_view name = entry->d_name;
        // A name that is no valid text cannot be approved as itself (see path_not_text_reason).
        if (name == "." || name == ".." || !has_pdf_extension(name) || !kivora_base::utf8_is_valid(name))
            continue;
        struct stat status {};
        if (::fstatat(::dirfd(listing), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            return failed(errno);
        if (S_ISDIR(status.st_mode) || S_ISLNK(status.st_mode)) continue;
        kept.push_back(*dir + (dir->ends_with('/') ? "" : "/") + std::string(name));
    }
    std::stable_sort(kept.begin(), kept.end());
    JsonValue answer = JsonValue::array();
    std::vector<std::string> texts;
    texts.reserve(kept.size());
    for (const std::string& path : kept)
        texts.push_back(path);
    states->read->files.with([&](PathTextSet& files) {
        for (const std::string& text : texts)
            files.insert(text);
    });
    for (std::string& text : texts)
        answer.push_back(JsonValue(std::move(text)));
    return json_answer(std::move(answer));
}

std::shared_ptr<kivora_platform::Opener> opener_of(App& app) {
    auto state = app.states().get<OpenerService>();
    return state ? state->with([](OpenerService& service) { return service.opener; }) : nullptr;
}

// The page can write any bytes into an approved output folder, so a file is handed to the desktop only when
// the user asked for it, this session wrote it, it is one of the program's own kinds of output, a plain
// regular file, and nothing the desktop would run.
CommandResult open_output_sidecar(CommandCall& call) {
    auto path = call.args.path("path");
    if (!path) return std::unexpected(path.error());
    auto gate = pass_gate(call.app, Gate::write, *path);
    if (!gate) return std::unexpected(gate.error());
    if (!gate->write->written.with([&](PathTextSet& written) { return written.contains(*path); }))
        return std::unexpected(
            std::string("open refused: this file was not written by Kivora in this session"));
    if (!take_user_action(call.app, call.received_at)) return std::unexpected(std::string(no_user_action_refusal));
    bool known_kind = ascii_iends_with(*path, ".pdf");
    for (std::string_view suffix : sidecar_suffixes)
        known_kind = known_kind || ascii_iends_with(*path, suffix);
    if (!known_kind)
        return std::unexpected(std::string(
            "open refused: only a PDF or its .audit.json, .audit.html or .anchor.json file may be opened"));
    auto file = open_approved_file(*gate, *path);
    if (!file) {
        if (file.error().kind == kivora_platform::OpenFailure::not_regular)
            return std::unexpected(std::string("open refused: not a regular file"));
        return std::unexpected("open refused: " + file.error().reason);
    }
    if ((file->status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0)
        return std::unexpected(std::string("open refused: the file is executable"));
    auto head = kivora_platform::read_file_head(*file, 4096);
    if (!head) return std::unexpected("open refused: " + head.error());
    std::string name = path->substr(path->rfind('/') == std::string::npos ? 0 : path->rfind('/') + 1);
    std::string type = kivora_platform::guess_content_type(name, *head);
    if (kivora_platform::content_type_runs(type))
        return std::unexpected("open refused: files of type " + type + " are not opened");
    auto opener = opener_of(call.app);
    if (!opener) return std::unexpected(std::string("open failed: no opener service"));
    if (auto opened = opener->open_file(*path, type); !opened)
        return std::unexpected("open failed: " + opened.error());
    return json_answer(nullptr);
}

CommandResult open_output_folder(CommandCall& call) {
    auto dir = call.args.path("dir");
    if (!dir) return std::unexpected(dir.error());
    auto states = gate_states(call.app);
    if (!states) return std::unexpected(states.error());
    if (auto chosen = chosen_folder(states->write->folders, *dir, "open",
                                    "that folder was not chosen in a folder dialog");
        !chosen)
        return std::unexpected(chosen.error());
    struct stat status {};
    if (::lstat(dir->c_str(), &status) != 0)
        return std::unexpected("open refused: " + system_error_text(errno));
    if (!S_ISDIR(status.st_mode))
        return std::unexpected(std::string("open refused: that path is no longer a folder"));
    if (auto held = open_approved_folder(states->write->held, *dir); !held)
        return std::unexpected("open refused: " + held.error().reason);
    if (!take_user_action(call.app, call.received_at))
        return std::unexpected(std::string(no_user_action_refusal));
    auto opener = opener_of(call.app);
    if (!opener) return std::unexpected(std::string("open failed: no opener service"));
    if (auto shown = opener->reveal_folder(*dir); !shown)
        return std::unexpected("open failed: " + shown.error());
    return json_answer(nullptr);
}

// "Show in folder": the file manager shows a file the page may read (one the user opened or this session
// wrote) selected in its folder, or else the folder. Only for a click the shell saw.
CommandResult reveal_item_in_dir(CommandCall& call) {
    auto path = call.args.path("path");
    if (!path) return std::unexpected(path.error());
    auto gate = pass_gate(call.app, Gate::read, *path);
    if (!gate) return std::unexpected(gate.error());
    if (!take_user_action(call.app, call.received_at)) return std::unexpected(std::string(no_user_action_refusal));
    auto opener = opener_of(call.app);
    if (!opener) return std::unexpected(std::string("open failed: no opener service"));
    if (auto shown = opener->reveal_item(*path); !shown)
        return std::unexpected("open failed: " + shown.error());
    return json_answer(nullptr);
}

} // namespace

void register_reveal_operation(Dispatcher& operations) {
    // It may wait for the file manager to start.
    operations.register_operation("shell:opener.reveal_item_in_dir", CommandRun::async, reveal_item_in_dir);
}

void register_file_commands(Dispatcher& commands) {
    commands.register_command("read_file_bytes", CommandRun::sync, read_file_bytes);
    commands.register_command("write_new_file", CommandRun::sync, write_new_file);
    commands.register_command("path_exists", CommandRun::sync, path_exists);
    commands.register_command("list_pdfs_under", CommandRun::sync, list_pdfs_under);
    commands.register_command("open_output_sidecar", CommandRun::sync, open_output_sidecar);
    commands.register_command("open_output_folder", CommandRun::sync, open_output_folder);
}

} // namespace kivora_lib
