/*
 * Decides which paths may be read, written or replaced, using sets filled from dialog choices,
 * open events and the program's own outputs. check_read_allowed and check_write_allowed judge a
 * path by its text, while guard_verified_output judges it by the file it resolves to. A chosen
 * folder is also held open from the moment it is recorded, and open_approved_parent and
 * open_approved_folder refuse when the path has since come to lead to a different folder. The sets
 * live in two states, one for reading and one for writing, set up by register_path_states, and
 * each set is reached under its own lock.
 */
#include "kivora_lib/path_gates.hpp"

#include "base/case_mapping.hpp"
#include "base/utf.hpp"
#include "kivora_lib/app.hpp"
#include "saprel/digest.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace kivora_lib {
namespace {

std::string parent_refusal(std::string_view gate) {
    return std::string(gate) + " refused: path may not contain a \"..\" component";
}

// A path as components: whether it starts at the root, and its names (empty ones, from doubled or
// trailing separators, and "." after the first component left out, as the system resolves them).
struct Components {
    bool absolute = false;
    // Views into the parsed text, which must outlive this value.
    std::vector<std::string_view> names;
    friend bool operator==(const Components&, const Components&) = default;
};

// "/a//b/./c/" gives an absolute path with the names a, b, c, while "./a" keeps its leading "."
// and so differs from "a". A ".." is kept as a name for has_parent_component to find. Both "" and
// "/" give no names.
Components components_of(std::string_view path) {
    Components out;
    out.absolute = !path.empty() && path.front() == '/';
    std::size_t start = 0;
    // The bound is inclusive because start may equal the size after a trailing separator; substr
    // then gives an empty name, which is dropped. After the last name start is size + 1 and the
    // loop ends.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view name = path.substr(start, end - start);
        if (!name.empty() && (name != "." || (start == 0 && !out.absolute))) out.names.push_back(name);
        start = end + 1;
    }
    return out;
}

// The suffix must follow the whole member directly and match in letter case, unlike
// strip_sidecar_suffix, which ignores ASCII case.
bool is_sidecar_of(std::string_view member, std::string_view path) {
    if (!path.starts_with(member)) return false;
    std::string_view rest = path.substr(member.size());
    for (std::string_view suffix : sidecar_suffixes)
        if (rest == suffix) return true;
    return false;
}

// A path that does not resolve, such as one with no file yet, has no key and counts as not in the
// set.
bool key_in(const PathTextSet& keys, std::string_view path) {
    auto key = verified_output_key(path);
    return key && keys.contains(*key);
}

using kivora_platform::FileHandle;
using kivora_platform::OpenError;
using kivora_platform::OpenFailure;

// Opens dir without following a link in any component and holds it (O_PATH) with its identity; none when
// that fails.
std::shared_ptr<const HeldFolder> hold_folder(std::string_view dir) {
    auto walked = kivora_platform::open_folder_no_links(std::string(dir));
    if (!walked) return nullptr;
    auto held = std::make_shared<HeldFolder>();
    // Opening "." relative to the walked descriptor reaches the same folder without resolving the
    // path a second time, so nothing can be swapped in between the two opens.
    held->handle = FileHandle(::openat(walked->get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat status {};
    if (!held->handle || ::fstat(held->handle.get(), &status) != 0) return nullptr;
    held->device = status.st_dev;
    held->inode = status.st_ino;
    return held;
}

// A folder that could not be held is still recorded, with a null entry: reopen_held then refuses
// it, whereas a missing entry would let open_approved_parent fall back to the plain walk.
// Recording the same text again replaces the earlier hold.
void record_held(Guarded<HeldFolders>& held, std::string_view dir) {
    // Opened before the lock is taken.
    std::shared_ptr<const HeldFolder> folder = hold_folder(dir);
    held.with([&](HeldFolders& folders) { folders.insert_or_assign(std::string(dir), std::move(folder)); });
}

// Tells "not a chosen folder" (found is false) from "chosen, but could not be held" (found is
// true, folder is null); open_approved_parent treats the two differently.
struct HeldMatch {
    bool found = false;
    std::shared_ptr<const HeldFolder> folder; // null when it could not be held
};

// Compares components rather than text, so a folder recorded as "/a/b/" is found for "/a/b"; hence
// the scan instead of a map lookup. The shared pointer in the answer keeps the descriptor open
// after the lock is released, even if the entry is replaced meanwhile.
HeldMatch held_folder_of(Guarded<HeldFolders>& held, const Components& folder) {
    return held.with([&](HeldFolders& folders) {
        for (const auto& [text, entry] : folders)
            if (components_of(text) == folder) return HeldMatch{true, entry};
        return HeldMatch{};
    });
}

// walked is the folder as the path leads to it now; the answer is the held folder opened for reading, when
// walked is still that folder.
std::expected<FileHandle, OpenError> reopen_held(const HeldMatch& match, const FileHandle& walked) {
    // Also taken for a match that was never found, since its folder is null too;
    // open_approved_folder relies on this to refuse folders that were not recorded.
    if (!match.folder)
        return std::unexpected(OpenError{OpenFailure::other, std::string(folder_not_held_reason)});
    struct stat status {};
    if (::fstat(walked.get(), &status) != 0)
        return std::unexpected(OpenError{OpenFailure::other, kivora_platform::system_error_text(errno)});
    // An inode number is unique only within its device, so both must agree. A folder deleted and
    // created again under the same name fails here.
    if (status.st_dev != match.folder->device || status.st_ino != match.folder->inode)
        return std::unexpected(OpenError{OpenFailure::other, std::string(folder_replaced_reason)});
    // An O_PATH descriptor cannot be used to list the folder, so a readable one is opened through
    // it, again by "." and not by path.
    FileHandle folder(::openat(match.folder->handle.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return std::unexpected(OpenError{OpenFailure::other, kivora_platform::system_error_text(errno)});
    return folder;
}

} // namespace

namespace {
// Looks up the direct parent only: with "/a" held, "/a/x.pdf" matches and "/a/b/x.pdf" does not.
// Write folders come first, and a match there ends the search even when its folder could not be
// held. read may be null, which leaves the write folders alone to search.
HeldMatch held_parent_of(ApprovedReadPaths* read, ApprovedWritePaths& write, std::string_view path) {
    Components folder = components_of(path);
    if (folder.names.empty()) return {};
    folder.names.pop_back();
    HeldMatch match = held_folder_of(write.held, folder);
    if (!match.found && read != nullptr) match = held_folder_of(read->held, folder);
    return match;
}
} // namespace

// True also for a chosen folder that could not be held; opening a file in it is then refused by
// open_approved_parent.
bool in_chosen_folder(ApprovedReadPaths* read, ApprovedWritePaths& write, std::string_view path) {
    return held_parent_of(read, write, path).found;
}

std::expected<kivora_platform::FolderAndName, OpenError>
open_approved_parent(ApprovedReadPaths* read, ApprovedWritePaths& write, std::string_view path) {
    // The path as it leads now, without following a link: a link on the way is refused as before.
    auto walked = kivora_platform::open_parent_no_links(std::string(path));
    if (!walked) return walked;
    HeldMatch match = held_parent_of(read, write, path);
    // The parent is no chosen folder, as with a single file picked in a dialog, so there is no
    // held identity to compare and the link-free walk is the answer.
    if (!match.found) return walked;
    auto held = reopen_held(match, walked->folder);
    if (!held) return std::unexpected(held.error());
    // From here the caller works in the folder held since the choice; only the file name comes
    // from the walk.
    walked->folder = std::move(*held);
    return walked;
}

// Unlike open_approved_parent, this refuses a folder that was not recorded. The lookup is by exact
// text, so "/a/" does not find a folder recorded as "/a".
std::expected<FileHandle, OpenError> open_approved_folder(Guarded<HeldFolders>& held,
                                                          const std::string& dir) {
    auto walked = kivora_platform::open_folder_no_links(dir);
    if (!walked) return walked;
    HeldMatch match = held.with([&](HeldFolders& folders) {
        auto it = folders.find(dir);
        return it == folders.end() ? HeldMatch{} : HeldMatch{true, it->second};
    });
    return reopen_held(match, *walked);
}

// Only a whole component counts: "a/../b" is caught, "a..b" is not.
bool has_parent_component(std::string_view path) {
    for (std::string_view name : components_of(path).names)
        if (name == "..") return true;
    return false;
}

// Passes an approved file, its anchor, or a path that is both writable now and recorded as written
// or produced; neither of these two is enough alone. Membership in read.folders is not consulted,
// so a file is not readable here just because its source folder was chosen.
std::expected<void, std::string> check_read_allowed(ApprovedReadPaths& read, ApprovedWritePaths& write,
                                                    std::string_view path) {
    if (has_parent_component(path)) return std::unexpected(parent_refusal("read"));
    bool approved = read.files.with([&](PathTextSet& files) {
        // The 12 below is the length of ".anchor.json". For the member "/d/a.pdf", 8 characters
        // long, only the 20-character "/d/a.pdf.anchor.json" fits; without the length test
        // "/d/a.pdf.x.anchor.json" would pass too.
        if (files.contains(path)) return true;
        // The timestamp anchor beside an opened document.
        for (const std::string& member : files)
            if (path.size() == member.size() + 12 && path.starts_with(member) &&
                path.ends_with(".anchor.json"))
                return true;
        return false;
    });
    if (approved) return {};
    // What this session wrote may be read back, and the outputs its chosen folders' own productions record;
    // nothing else that happens to lie where it may write.
    if (check_write_allowed(write, path) && (write.written.with([&](PathTextSet& written) {
            return written.contains(path);
        }) || write.produced.with([&](PathTextSet& produced) { return produced.contains(path); })))
        return {};
    return std::unexpected(std::string(read_not_approved_refusal));
}

// Tries the chosen files and their sidecars first, whatever their names, then the chosen folders,
// where the name must also pass is_output_file_name. With the folder "/out" chosen, "/out/a.pdf"
// passes, "/out/.a.pdf" is refused for its name, and "/out/sub/a.pdf" is not approved because only
// direct children count.
std::expected<void, std::string> check_write_allowed(ApprovedWritePaths& write, std::string_view path) {
    if (has_parent_component(path)) return std::unexpected(parent_refusal("write"));
    bool approved = write.files.with([&](PathTextSet& files) {
        if (files.contains(path)) return true;
        for (const std::string& member : files)
            if (is_sidecar_of(member, path)) return true;
        return false;
    });
    if (approved) return {};
    Components parent = components_of(path);
    // A path without a last component ("", "/") has no parent and matches nothing.
    if (!parent.names.empty()) {
        // The name views the text of path, so it stays valid after pop_back removes it from the
        // parent's names.
        std::string_view name = parent.names.back();
        parent.names.pop_back();
        approved = write.folders.with([&](PathTextSet& folders) {
            for (const std::string& member : folders)
                if (components_of(member) == parent) return true;
            return false;
        });
        if (approved && !is_output_file_name(name)) return std::unexpected(std::string(output_name_refusal));
        if (approved) return {};
    }
    return std::unexpected(std::string(write_not_approved_refusal));
}

// Letter case is folded for ASCII only, so "A.PDF" passes. A leading dot refuses the name before
// any suffix is tried, so ".pdf" fails.
bool is_output_file_name(std::string_view name) {
    std::string folded(name);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (folded.empty() || folded.front() == '.') return false;
    if (folded.ends_with(".pdf")) return true;
    for (std::string_view suffix : sidecar_suffixes)
        if (folded.ends_with(suffix)) return true;
    // Page images exported into a chosen folder, each under a name of its own.
    if (folded.ends_with(".png")) return true;
    // A production's privilege log, written once beside its outputs and never replaced.
    if (folded == "privilege-log.csv") return true;
    // The prefix is 20 characters long and its final dot may also be the dot of ".json":
    // "production-manifest.json", 24 characters, passes, as does "production-manifest.2.json".
    constexpr std::string_view manifest = "production-manifest.";
    return folded.starts_with(manifest) && folded.size() >= manifest.size() + 4 && folded.ends_with(".json");
}

// Grants nothing alone: check_read_allowed accepts a produced path only while check_write_allowed
// accepts it too.
void record_produced_output(ApprovedWritePaths& write, std::string_view path) {
    write.produced.with([&](PathTextSet& produced) { produced.emplace(path); });
}

namespace {
// The path as its components: "/" before each name of an absolute path, between the names of another.
std::string component_text(std::string_view path) {
    // Serves as the key of write.vouched, so that "/a//b/" and "/a/b" reach the same record. Links
    // are not resolved and the file need not exist.
    Components parts = components_of(path);
    std::string text;
    for (std::string_view name : parts.names) {
        if (!text.empty() || parts.absolute) text += '/';
        text += name;
    }
    return text;
}

std::string lower_hex(std::string_view hex) {
    std::string out(hex);
    for (char& c : out)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return out;
}
} // namespace

// Vouching again for the same path replaces the whole record, so a later call without facts also
// drops the facts stored earlier.
void vouch_for_output(ApprovedWritePaths& write, std::string_view path, std::string_view sha256_hex,
                      std::optional<OutputFacts> facts) {
    std::string key = component_text(path);
    VouchedOutput output{lower_hex(sha256_hex), std::move(facts)};
    write.vouched.with([&](auto& vouched) { vouched.insert_or_assign(std::move(key), std::move(output)); });
}

bool output_vouched_for(ApprovedWritePaths& write, std::string_view path, std::string_view sha256_hex) {
    const std::string key = component_text(path);
    const std::string digest = lower_hex(sha256_hex);
    return write.vouched.with([&](auto& vouched) {
        auto found = vouched.find(key);
        // An empty digest matches nothing, even if the record itself holds an empty one.
        return found != vouched.end() && !digest.empty() && found->second.sha256 == digest;
    });
}

OutputFacts facts_of_row(const kivora_seal::production::FileRow& row) {
    OutputFacts facts;
    if (!row.output) return facts;
    facts.sealed = row.output->sealed;
    facts.all_passed = row.output->all_passed;
    facts.audit_overall = row.output->audit_overall;
    facts.audit_schema = row.output->audit_schema;
    facts.seal_public_key = row.output->seal_public_key;
    facts.occurrences_removed = row.output->occurrences_removed;
    return facts;
}

// None means no objection, which includes a row without an output, a path never vouched for, and
// one vouched for without facts. The facts are copied out under the lock and compared after it is
// released.
std::optional<std::string> row_facts_refusal(ApprovedWritePaths& write, std::string_view path,
                                             const kivora_seal::production::FileRow& row) {
    if (!row.output) return std::nullopt;
    const std::string key = component_text(path);
    auto known = write.vouched.with([&](auto& vouched) -> std::optional<OutputFacts> {
        auto found = vouched.find(key);
        return found != vouched.end() ? found->second.facts : std::nullopt;
    });
    if (!known) return std::nullopt;
    const OutputFacts stated = facts_of_row(row);
    // Only the first difference is named, in the order verdict, seal, schema, count: a row that
    // differs in both verdict and seal is refused for the verdict.
    const char* differs = nullptr;
    if (stated.all_passed != known->all_passed || stated.audit_overall != known->audit_overall)
        differs = "the verdict of its report";
    else if (stated.sealed != known->sealed || stated.seal_public_key != known->seal_public_key)
        differs = "its seal";
    else if (stated.audit_schema != known->audit_schema)
        differs = "its report's schema";
    else if (stated.occurrences_removed != known->occurrences_removed)
        differs = "the number of occurrences removed";
    if (differs == nullptr) return std::nullopt;
    return "the batch manifest's row for " + row.output->name + " states " + differs +
           " otherwise than Kivora recorded when it produced that file; nothing was sealed";
}

// Each failure gives none, be it the folder check, the open or the read, so the caller learns only
// that there is no digest.
std::optional<std::string> approved_file_sha256(ApprovedReadPaths* read, ApprovedWritePaths& write,
                                                std::string_view path, std::size_t limit) {
    auto parent = open_approved_parent(read, write, path);
    if (!parent) return std::nullopt;
    // Opened by name relative to the folder's descriptor, so a change to the path after
    // open_approved_parent cannot lead to a file in another folder.
    auto file = kivora_platform::open_regular_file_in(parent->folder.get(), parent->name);
    if (!file) return std::nullopt;
    auto bytes = kivora_platform::read_whole_file(*file, limit);
    if (!bytes) return std::nullopt;
    return saprel::sha256_hex(std::span<const std::uint8_t>(*bytes));
}

void record_written(ApprovedWritePaths& write, std::string_view path) {
    write.written.with([&](PathTextSet& written) { written.emplace(path); });
}

std::expected<void, std::string> guard_verified_output(ApprovedWritePaths& write, std::string_view path) {
    // save_dialog_paths is locked inside verified_outputs, in the same order as in
    // approve_output_sidecars. Nesting them the other way round anywhere could deadlock.
    bool refused = write.verified_outputs.with([&](PathTextSet& keys) {
        bool chosen =
            write.save_dialog_paths.with([&](PathTextSet& chosen) { return chosen.contains(path); });
        // A path the user chose again in a save dialog is judged by its own key only.
        if (chosen) return key_in(keys, path);
        // A sidecar is refused along with its output, even when the sidecar does not exist yet and
        // so has no key of its own.
        if (auto base = strip_sidecar_suffix(path); base && key_in(keys, *base)) return true;
        return key_in(keys, path);
    });
    if (refused) return std::unexpected(std::string(verified_output_refusal));
    return {};
}

// A path with a sidecar suffix answers false, although approve_output_sidecars puts the keys of
// sidecars into the same set.
bool is_verified_output(ApprovedWritePaths& write, std::string_view path) {
    if (strip_sidecar_suffix(path)) return false;
    return write.verified_outputs.with([&](PathTextSet& keys) { return key_in(keys, path); });
}

// Returns the very text it stored, which a later check_read_allowed must be given, as files are
// matched by exact text. The file is not required to exist.
std::expected<std::string, std::string> approve_open_path(ApprovedReadPaths& read, std::string_view path) {
    if (has_parent_component(path)) return std::unexpected(parent_refusal("open-event"));
    if (!kivora_base::utf8_is_valid(path))
        return std::unexpected("open-event refused: " + std::string(path_not_text_reason));
    std::string text(path);
    read.files.with([&](PathTextSet& files) { files.insert(text); });
    return text;
}

// The key is the resolved path, so a link and its target share one key. It needs an existing file:
// before the output is written there is none.
std::optional<std::string> verified_output_key(std::string_view path) {
    std::string name(path);
    // The C calls below stop at a null character and would judge a shorter path than the one
    // given.
    if (name.empty() || name.find('\0') != std::string::npos) return std::nullopt;
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return std::nullopt;
    // With a null buffer realpath allocates the result itself, which must be released with free.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(name.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    // Exactly as resolved: names that differ only in letter case are different files here.
    return std::string(resolved.get());
}

// None tells callers that the path is no sidecar. The first suffix in list order that fits is the
// one removed.
std::optional<std::string> strip_sidecar_suffix(std::string_view path) {
    for (std::string_view suffix : sidecar_suffixes)
        if (kivora_base::ascii_iends_with(path, suffix))
            return std::string(path.substr(0, path.size() - suffix.size()));
    return std::nullopt;
}

// Call this once the output is on disk, because keys come only from existing files. The written
// set takes each sidecar path whether or not that file exists; verified_outputs takes only those
// that resolve.
void approve_output_sidecars(ApprovedWritePaths& write, std::string_view output) {
    write.written.with([&](PathTextSet& written) {
        written.emplace(output);
        for (std::string_view suffix : sidecar_suffixes)
            written.emplace(std::string(output) + std::string(suffix));
    });
    write.verified_outputs.with([&](PathTextSet& keys) {
        std::optional<std::string> output_key = verified_output_key(output);
        if (output_key) keys.insert(*output_key);
        for (std::string_view suffix : sidecar_suffixes)
            if (auto key = verified_output_key(std::string(output) + std::string(suffix))) keys.insert(*key);
        // Without this return an empty output_key would equal the empty key of each chosen sidecar
        // whose base does not resolve, and the erase below would drop unrelated choices.
        if (!output_key) return;
        write.save_dialog_paths.with([&](PathTextSet& chosen) {
            // Forgets earlier choices of this output's sidecars, so guard_verified_output again
            // refuses them through their base. A choice of the output itself stays, as it has no
            // suffix to strip.
            std::erase_if(chosen, [&](const std::string& entry) {
                auto base = strip_sidecar_suffix(entry);
                return base && verified_output_key(*base) == output_key;
            });
        });
    });
}

void record_open_dialog_choice(ApprovedReadPaths& read, std::string_view path) {
    read.files.with([&](PathTextSet& files) { files.emplace(path); });
}

void record_source_dir_choice(ApprovedReadPaths& read, std::string_view dir) {
    record_held(read.held, dir);
    read.folders.with([&](PathTextSet& folders) { folders.emplace(dir); });
}

// Choosing a path again lifts the protection of the file there and of its sidecars, so that
// guard_verified_output lets them be replaced. The protection returns when approve_output_sidecars
// records the new output.
void record_save_dialog_choice(ApprovedWritePaths& write, std::string_view path) {
    write.files.with([&](PathTextSet& files) { files.emplace(path); });
    // Keys are resolved before the lock is taken; only the removal happens under it.
    std::vector<std::string> stale;
    if (auto key = verified_output_key(path)) stale.push_back(std::move(*key));
    for (std::string_view suffix : sidecar_suffixes)
        if (auto key = verified_output_key(std::string(path) + std::string(suffix)))
            stale.push_back(std::move(*key));
    write.verified_outputs.with([&](PathTextSet& keys) {
        for (const std::string& key : stale)
            keys.erase(key);
    });
    write.save_dialog_paths.with([&](PathTextSet& chosen) { chosen.emplace(path); });
    write.latest_save_choice.with([&](std::optional<SaveChoice>& latest) {
        latest = SaveChoice{std::string(path), std::chrono::steady_clock::now()};
    });
}

// Works once: the choice is cleared even when the path differs or the time has run out. With a
// lifetime of 60 s, a take 60 s after the choice succeeds and a second take fails.
bool take_latest_save_choice(ApprovedWritePaths& write, std::string_view path,
                             std::chrono::steady_clock::duration lifetime) {
    const auto now = std::chrono::steady_clock::now();
    return write.latest_save_choice.with([&](std::optional<SaveChoice>& latest) {
        // now was read before the lock, so a choice recorded in between may be later than it. The
        // negative age would pass the lifetime test, hence the separate comparison.
        const bool fresh =
            latest && latest->path == path && now >= latest->at && now - latest->at <= lifetime;
        latest.reset();
        return fresh;
    });
}

// The folder is held before it is listed. In the other order check_write_allowed could pass while
// open_approved_parent still found no held folder and skipped the identity check.
void record_save_dir_choice(ApprovedWritePaths& write, std::string_view dir) {
    record_held(write.held, dir);
    write.folders.with([&](PathTextSet& folders) { folders.emplace(dir); });
}

void register_path_states(App& app) {
    app.states().manage<ApprovedReadPaths>();
    app.states().manage<ApprovedWritePaths>();
}

namespace {
// States are never removed, so the address stays valid after the registry's lock is released; each set
// inside has its own lock.
template <class T> T* state_of(App& app) {
    auto state = app.states().get<T>();
    return state ? state->with([](T& value) { return &value; }) : nullptr;
}
} // namespace

ApprovedReadPaths* approved_read_paths(App& app) {
    return state_of<ApprovedReadPaths>(app);
}

ApprovedWritePaths* approved_write_paths(App& app) {
    return state_of<ApprovedWritePaths>(app);
}

// A missing state refuses the read with an error instead of counting as an empty set.
std::expected<void, std::string> check_read_allowed(App& app, std::string_view path) {
    ApprovedReadPaths* read = approved_read_paths(app);
    ApprovedWritePaths* write = approved_write_paths(app);
    if (read == nullptr) return std::unexpected(std::string("approved-read-paths state poisoned"));
    if (write == nullptr) return std::unexpected(std::string("approved-write-paths state poisoned"));
    return check_read_allowed(*read, *write, path);
}

} // namespace kivora_lib
