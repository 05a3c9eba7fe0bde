#pragma once
// The path gates: the front end may read only what the user chose (an open dialog, a dropped file, a
// command-line document, Open Recent, a PDF listed from a chosen source folder) or what this session
// wrote, and write only what the user chose in a save dialog (a file, its three sidecars, or a direct
// child of a chosen output folder that is named as the redaction writes its files: a PDF, a sidecar of
// one, or a production manifest). Choosing where to write discloses nothing already there.
// Nothing here is stored: both states start empty with the process.
//
// Path texts are compared exactly as text (byte for byte, case-sensitive, never canonicalised). Only the
// verified-output keys are canonical: the resolved path, byte for byte (never case-folded: two names that
// differ only in letter case are two files, and two verified outputs).
//
// Locks: every set has its own lock. The read and write gates hold at most one at a time. The verified-output
// guard and approve_output_sidecars hold `verified_outputs` while they take `save_dialog_paths`, always in
// that order; nothing takes them in the other order.

#include "kivora_lib/managed_states.hpp"
#include "kivora_seal/production/manifest.hpp"
#include "platform/regular_file.hpp"

#include <array>
#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace kivora_lib {

class App;

using PathTextSet = std::set<std::string, std::less<>>;

// A folder chosen in a folder dialog, held open from the moment it was chosen (O_PATH, reached without
// following a link in any component) with the device and inode it had then. Files in it are reached through
// this descriptor, so a folder renamed away and replaced by another (or by a link) is never worked in.
struct HeldFolder {
    kivora_platform::FileHandle handle;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};
// By the folder's path text as chosen; none when the folder could not be opened when it was chosen.
using HeldFolders = std::map<std::string, std::shared_ptr<const HeldFolder>, std::less<>>;

struct ApprovedReadPaths {
    Guarded<PathTextSet> files;   // approved for reading
    Guarded<PathTextSet> folders; // approved for listing (source-folder dialog)
    Guarded<HeldFolders> held;    // the folders of `folders`, held open
};

// The latest path chosen in a save dialog, and when.
struct SaveChoice {
    std::string path;
    std::chrono::steady_clock::time_point at;
};

// An output this side vouches for (see vouch_for_output): the SHA-256 (lowercase hexadecimal) of the bytes
// that lie there, and what this side knows of the facts a production row states about it: the output's
// seal, verdict, report schema, seal key and removal count (none when only the bytes are known). The
// source's digest a row states is that of the file as the run read it, which the redaction's own input
// need not be byte for byte; it is not among them.
struct OutputFacts {
    bool sealed = false;
    bool all_passed = false;
    std::optional<kivora_seal::production::OverallStatus> audit_overall;
    std::string audit_schema;
    std::optional<std::string> seal_public_key;
    std::uint64_t occurrences_removed = 0;
};
struct VouchedOutput {
    std::string sha256;
    std::optional<OutputFacts> facts;
};

struct ApprovedWritePaths {
    Guarded<PathTextSet> files;             // chosen in the save dialog
    Guarded<PathTextSet> folders;           // chosen in the output-folder dialog
    Guarded<PathTextSet> verified_outputs;  // verified_output_key of outputs published since start-up
    Guarded<PathTextSet> save_dialog_paths; // chosen in a save dialog, until published as a verified output
    Guarded<PathTextSet> written;           // written by this session through the write gate: readable
    Guarded<HeldFolders> held;              // the folders of `folders`, held open
    Guarded<PathTextSet> produced; // outputs the folders' trusted production manifests record: readable
    // Outputs this side vouches for (see vouch_for_output), by the path as its components.
    Guarded<std::map<std::string, VouchedOutput, std::less<>>> vouched;
    Guarded<std::optional<SaveChoice>> latest_save_choice; // until taken
};

// Appended to an output's path to name its sidecars, in this order.
inline constexpr std::array<std::string_view, 3> sidecar_suffixes = {".audit.json", ".audit.html",
                                                                     ".anchor.json"};

inline constexpr std::string_view read_not_approved_refusal =
    "read refused: this path was not approved via an OS open dialog (or a prior write) in this session";
inline constexpr std::string_view write_not_approved_refusal =
    "write refused: this path was not approved via an OS save dialog in this session";
inline constexpr std::string_view output_name_refusal =
    "write refused: a chosen folder takes only PDF files, their .audit.json, .audit.html and .anchor.json "
    "files, production manifests and PNG page images";
inline constexpr std::string_view verified_output_refusal =
    "write refused: this file is a verified Kivora output saved in this session; choose it again in the save "
    "dialog to replace it";

// Why a use of a chosen folder is refused when its path no longer leads to the folder that was chosen, and
// when the folder could not be opened when it was chosen.
inline constexpr std::string_view folder_replaced_reason =
    "the chosen folder was moved or replaced since it was chosen; choose it again";
inline constexpr std::string_view folder_not_held_reason =
    "the chosen folder could not be opened when it was chosen; choose it again";

// True when a component of path (split at "/") is "..". Two dots inside a name are no component.
bool has_parent_component(std::string_view path);

std::expected<void, std::string> check_read_allowed(ApprovedReadPaths& read, ApprovedWritePaths& write,
                                                    std::string_view path);
std::expected<void, std::string> check_write_allowed(ApprovedWritePaths& write, std::string_view path);
// Whether name (a last path component) is one the redaction writes into a chosen folder: not hidden, and
// ending (A-Z folded) in ".pdf", ".png" (exported page images) or a sidecar suffix, or
// "production-manifest.<...>.json", or "privilege-log.csv".
bool is_output_file_name(std::string_view name);
// For a command that acts in the user's name right after the user chose in a save dialog where its result
// goes (signing): true when path is the latest save-dialog choice, made no longer than lifetime ago; the
// choice serves once (it is spent either way).
bool take_latest_save_choice(ApprovedWritePaths& write, std::string_view path,
                             std::chrono::steady_clock::duration lifetime);
// A path the write gate accepted was written: it may be read back from now on.
void record_written(ApprovedWritePaths& write, std::string_view path);
// An output that a production manifest of a chosen output folder records, the manifest sealed by this
// installation (an earlier run's, perhaps before the program was started again): it may be read back while
// the write gate accepts its path, so that the run continuing the production can prove it. It is never
// opened on the desktop as this session's own output.
void record_produced_output(ApprovedWritePaths& write, std::string_view path);
// An output this side published and checked itself (a committed delivery), or one that a production
// manifest sealed by this installation records and whose bytes, read natively, still hash as recorded:
// path and the SHA-256 (hexadecimal, either case) of its bytes. Only such outputs may be recorded as
// produced in a manifest this installation seals. Paths are compared by their components.
// facts: what this side knows of the row that may record it.
void vouch_for_output(ApprovedWritePaths& write, std::string_view path, std::string_view sha256_hex,
                      std::optional<OutputFacts> facts = std::nullopt);
bool output_vouched_for(ApprovedWritePaths& write, std::string_view path, std::string_view sha256_hex);
// Why a production row that records the output at path (one this side vouches for with these bytes) may not
// be sealed: a fact it states that differs from what this side knows of that output. None when it agrees
// (or nothing is known beyond the bytes).
std::optional<std::string> row_facts_refusal(ApprovedWritePaths& write, std::string_view path,
                                             const kivora_seal::production::FileRow& row);
// The facts a trusted production row states about its output.
OutputFacts facts_of_row(const kivora_seal::production::FileRow& row);
// The SHA-256 (lowercase hexadecimal) of the regular file at path, reached as open_approved_parent reaches
// it; none when it cannot be read (or is larger than limit bytes).
std::optional<std::string> approved_file_sha256(ApprovedReadPaths* read, ApprovedWritePaths& write,
                                                std::string_view path, std::size_t limit);
// Run after check_write_allowed accepted path.
std::expected<void, std::string> guard_verified_output(ApprovedWritePaths& write, std::string_view path);
// True when path is an output (not a sidecar) that this session published as a verified output and that was
// not chosen again in a save dialog since.
bool is_verified_output(ApprovedWritePaths& write, std::string_view path);

// Why a path whose bytes are no valid UTF-8 is never approved: the page knows paths as text only, and a
// stand-in text (U+FFFD for each invalid sequence) would name another file or none.
inline constexpr std::string_view path_not_text_reason = "the path's name is not valid UTF-8 text";

// Approves a path that arrived from outside the dialogs (dropped, command line, Open Recent) for reading
// and answers the text that was approved, byte for byte the path; a path that is no valid UTF-8 is
// refused ("open-event refused: " and path_not_text_reason).
std::expected<std::string, std::string> approve_open_path(ApprovedReadPaths& read, std::string_view path);

// The canonical key of an existing path (its resolved path, byte for byte), or none when it does not exist
// or cannot be resolved.
std::optional<std::string> verified_output_key(std::string_view path);
// path without its sidecar suffix (recognised with A-Z folded), or none.
std::optional<std::string> strip_sidecar_suffix(std::string_view path);

// Records a verified output just published at output: the keys of output and of its sidecars enter
// `verified_outputs`, and every save-dialog choice that is output or one of its sidecars is forgotten. The
// output and its sidecars count as written by this session.
void approve_output_sidecars(ApprovedWritePaths& write, std::string_view output);

// What the dialogs record (the file pickers call these with the chosen path's text).
// Open dialog: path becomes readable.
void record_open_dialog_choice(ApprovedReadPaths& read, std::string_view path);
// Source-folder dialog: dir may be listed.
void record_source_dir_choice(ApprovedReadPaths& read, std::string_view dir);
// Save dialog: path (and its sidecars) becomes writable; the verified-output marks of path and its sidecars
// are cleared and path is remembered as a save-dialog choice. The sets are taken one after another.
void record_save_dialog_choice(ApprovedWritePaths& write, std::string_view path);
// Output-folder dialog: direct children of dir become writable.
void record_save_dir_choice(ApprovedWritePaths& write, std::string_view dir);

// The folder a command works in to reach path, and path's last name. When path's folder (compared by
// components) is one chosen in a folder dialog (read's or write's), the folder is the one held since it was
// chosen: path's folder is walked without following a link and must still be that folder (same device and
// inode), else the use is refused (kind other, folder_replaced_reason or folder_not_held_reason). Any other
// folder is reached without following a link. read may be null. The answered descriptor is the folder
// opened for reading (O_RDONLY | O_DIRECTORY), so it can be listed and flushed.
std::expected<kivora_platform::FolderAndName, kivora_platform::OpenError>
open_approved_parent(ApprovedReadPaths* read, ApprovedWritePaths& write, std::string_view path);

// Whether path's folder (compared by components) was chosen in a folder dialog (read's or write's).
bool in_chosen_folder(ApprovedReadPaths* read, ApprovedWritePaths& write, std::string_view path);

// A chosen folder itself (dir exactly as it was chosen, in held), checked as open_approved_parent checks a
// path's folder.
std::expected<kivora_platform::FileHandle, kivora_platform::OpenError>
open_approved_folder(Guarded<HeldFolders>& held, const std::string& dir);

// Registers both states (empty) with app; a state already registered is kept.
void register_path_states(App& app);
// The registered states, or nullptr when register_path_states has not run.
ApprovedReadPaths* approved_read_paths(App& app);
ApprovedWritePaths* approved_write_paths(App& app);
// check_read_allowed over the application's registered states ("approved-read-paths state poisoned" or
// "approved-write-paths state poisoned" when they are not registered).
std::expected<void, std::string> check_read_allowed(App& app, std::string_view path);

} // namespace kivora_lib
