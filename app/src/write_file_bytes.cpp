#include "kivora_lib/write_file_bytes.hpp"

#include "kivora_lib/app.hpp"
#include "kivora_lib/path_gates.hpp"
#include "kivora_publish/output_kinds.hpp"
#include "kivora_verify/carried/carried_report.hpp"

#include <optional>
#include <sys/stat.h>

namespace kivora_lib {
namespace {

using kivora_base::JsonValue;

std::shared_ptr<Guarded<SessionWrittenFiles>> written_files(App& app) {
    app.states().manage<SessionWrittenFiles>(); // kept when already registered
    return app.states().get<SessionWrittenFiles>();
}

// The key of the file path names now, or none when it cannot be named.
std::optional<std::tuple<std::uint64_t, std::uint64_t, std::int64_t>> key_of(const std::string& path) {
    auto identity = kivora_publish::file_identity(path);
    struct stat status {};
    if (!identity || ::fstat(identity->second.get(), &status) != 0) return std::nullopt;
    return std::tuple(identity->first.volume_serial_number, identity->first.file_index,
                      static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec);
}

CommandResult write_file_bytes(CommandCall& call) {
    auto path = call.args.path("path");
    if (!path) return std::unexpected(path.error());
    auto contents = call.args.bytes("contents");
    if (!contents) return std::unexpected(contents.error());
    ApprovedWritePaths* write = approved_write_paths(call.app);
    if (!write) return std::unexpected(std::string("approved-write-paths state poisoned"));
    if (auto allowed = check_write_allowed(*write, *path); !allowed) return std::unexpected(allowed.error());
    if (auto guarded = guard_verified_output(*write, *path); !guarded)
        return std::unexpected(guarded.error());

    auto stripped = kivora_verify::remove_carried_report(*contents);
    if (!stripped) return std::unexpected(stripped.error());
    const std::span<const std::uint8_t> bytes(stripped->bytes);
    const auto mode = replace_mode_for(call.app, *path);
    auto check = [&](std::span<const std::uint8_t> read_back) {
        return kivora_verify::check_saved_copy(bytes, read_back);
    };
    std::expected<void, std::string> published;
    ApprovedReadPaths* read = approved_read_paths(call.app);
    if (in_chosen_folder(read, *write, *path)) {
        // Into a folder chosen in a folder dialog: through the descriptor held since it was chosen (its path
        // must still lead to it), so the publisher never walks the folder's path again.
        auto parent = open_approved_parent(read, *write, *path);
        if (!parent) return std::unexpected("cannot resolve destination directory: " + parent.error().reason);
        auto destination = kivora_publish::resolve_destination_in(std::move(parent->folder), parent->name);
        if (!destination) return std::unexpected(destination.error());
        published = kivora_publish::publish_staged_in(std::move(*destination), bytes, mode, check);
    } else {
        published = kivora_publish::publish_staged(*path, bytes, mode, check);
    }
    if (!published) return std::unexpected(published.error());
    // What this run wrote may be read back by the page, as every file the file commands write.
    record_written(*write, *path);
    note_session_written(call.app, *path);
    JsonValue answer = JsonValue::object();
    answer.add_member("stripped_kivora_evidence", JsonValue(stripped->removed));
    return CommandAnswer(std::move(answer));
}

} // namespace

bool may_replace_saved_file(App& app, const std::string& path) {
    if (ApprovedWritePaths* write = approved_write_paths(app);
        write && write->files.with([&](PathTextSet& files) { return files.contains(path); }))
        return true;
    auto key = key_of(path);
    if (!key) return false;
    auto files = written_files(app);
    return files->with([&](SessionWrittenFiles& written) { return written.files.contains(*key); });
}

kivora_publish::PublishMode replace_mode_for(App& app, const std::string& path) {
    bool allowed = may_replace_saved_file(app, path);
    // The sidecars of a file chosen in a save dialog go with it.
    if (auto output = strip_sidecar_suffix(path); !allowed && output)
        if (ApprovedWritePaths* write = approved_write_paths(app))
            allowed = write->files.with([&](PathTextSet& files) { return files.contains(*output); });
    return allowed ? kivora_publish::PublishMode::Replace : kivora_publish::PublishMode::NeverReplace;
}

void note_session_written(App& app, const std::string& path) {
    if (auto key = key_of(path)) {
        auto files = written_files(app);
        files->with([&](SessionWrittenFiles& written) { written.files.insert(*key); });
    }
}

void register_write_file_bytes(Dispatcher& commands) {
    commands.register_command("write_file_bytes", CommandRun::sync, write_file_bytes);
}

} // namespace kivora_lib
