/*
 * Implements the matter profile commands and registers them with the dispatcher. A body reads its
 * arguments, returns the first failure as text, works on the profiles folder and answers with
 * JSON. in_store resolves the folder ahead of the body for the commands that stay inside the
 * store; export and import resolve it themselves, after the path gates have let the outside file
 * through. Save, delete and duplicate hold the store lock while they read and change the folder.
 */
#include "kivora_lib/matter_profiles/profile_commands.hpp"

#include "base/json_texts.hpp"
#include "kivora_lib/app.hpp"
#include "kivora_lib/data_files.hpp"
#include "kivora_lib/held_destination.hpp"
#include "kivora_lib/matter_profiles/fingerprint.hpp"
#include "kivora_lib/matter_profiles/profile_check.hpp"
#include "kivora_lib/matter_profiles/profile_exchange.hpp"
#include "kivora_lib/matter_profiles/profile_store.hpp"
#include "kivora_lib/path_gates.hpp"
#include "kivora_lib/write_file_bytes.hpp"
#include "kivora_publish/output_kinds.hpp"

#include <algorithm>

namespace kivora_lib::matter_profiles {

namespace {

using kivora_base::JsonValue;
using Folder = std::filesystem::path;

// A record argument read with the record's strict reader.
template <class T>
std::expected<T, std::string> record_arg(CommandCall& call, std::string_view key, bool list) {
    // list has to agree with T: true for a vector of records, false for a single record.
    auto value = list ? call.args.record_list(key) : call.args.record(key);
    if (!value) return std::unexpected(value.error());
    auto decoded = kivora_base::decode_json<T>(*value);
    // Decoding knows nothing of the argument it came from, so the message goes through refusal
    // together with the key.
    if (!decoded) return std::unexpected(call.args.refusal(key, decoded.error().message));
    return std::move(*decoded);
}

std::expected<std::vector<ProfileCode>, std::string> device_codes_arg(CommandCall& call) {
    return record_arg<std::vector<ProfileCode>>(call, "codes", true);
}

// The saved profile and its fingerprint, or the fingerprint's failure (the file is written by then).
CommandResult saved_answer(MatterProfile profile) {
    // Has to come before the profile is moved into the answer below.
    auto fingerprint = profile_fingerprint_hex(profile);
    if (!fingerprint) return std::unexpected(fingerprint.error());
    return profile_with_fingerprint_json({std::move(profile), std::move(*fingerprint)});
}

CommandResult list_command(CommandCall& call, const Folder& folder) {
    auto known = call.args.list_of_texts("knownCodeIds");
    if (!known) return std::unexpected(known.error());
    const ProfileListing listing = list_profiles(folder);
    JsonValue profiles = JsonValue::array();
    for (const MatterProfile& profile : listing.profiles) {
        auto fingerprint = profile_fingerprint_hex(profile);
        // Fails the whole listing; a profile without a fingerprint is not moved to the errors
        // list.
        if (!fingerprint) return std::unexpected(fingerprint.error());
        const std::vector<std::string> used = used_codes(profile);
        std::vector<std::string> missing;
        // Keeps the codes the caller does not know, in the order of used: with A, B and C used and
        // A and C known, missing holds B.
        std::copy_if(used.begin(), used.end(), std::back_inserter(missing), [&](const std::string& code) {
            return std::find(known->begin(), known->end(), code) == known->end();
        });
        JsonValue summary = JsonValue::object();
        summary.add_member("id", JsonValue(profile.id));
        summary.add_member("name", JsonValue(profile.name));
        summary.add_member("term_count", JsonValue(static_cast<std::uint64_t>(profile.terms.size())));
        summary.add_member("code_count", JsonValue(static_cast<std::uint64_t>(used.size())));
        summary.add_member("updated_at", JsonValue(profile.updated_at));
        summary.add_member("fingerprint", JsonValue(std::move(*fingerprint)));
        summary.add_member("missing_codes", kivora_base::json_text_array(missing));
        summary.add_member("used_codes", kivora_base::json_text_array(used));
        profiles.push_back(std::move(summary));
    }
    // Files that could not be listed are reported beside the profiles with their reasons, and the
    // command still succeeds.
    JsonValue errors = JsonValue::array();
    for (const ProfileFileError& error : listing.errors) {
        JsonValue entry = JsonValue::object();
        entry.add_member("file", JsonValue(error.file));
        entry.add_member("reason", JsonValue(error.reason));
        errors.push_back(std::move(entry));
    }
    JsonValue out = JsonValue::object();
    out.add_member("profiles", std::move(profiles));
    out.add_member("errors", std::move(errors));
    return out;
}

CommandResult get_command(CommandCall& call, const Folder& folder) {
    auto id = call.args.text("id");
    if (!id) return std::unexpected(id.error());
    auto profile = read_profile_file(folder, *id);
    if (!profile) return std::unexpected(profile.error());
    // Answers the profile alone, whereas save and duplicate add its fingerprint.
    return profile_json(*profile);
}

CommandResult save_command(CommandCall& call, const Folder& folder) {
    auto received = record_arg<MatterProfile>(call, "profile", false);
    if (!received) return std::unexpected(received.error());
    auto known = call.args.list_of_texts("knownCodeIds");
    if (!known) return std::unexpected(known.error());
    // Taken before the wait for the lock, so a save that has to queue carries the time it was
    // asked for, not the time it was written.
    const std::string now = now_rfc3339();
    // Held until the function returns, so no other holder of the lock can change the folder
    // between profile_to_save and the write.
    auto guard = profile_store_lock().acquire();
    if (!guard) return std::unexpected(guard.error());
    auto profile = profile_to_save(folder, std::move(*received), now);
    if (!profile) return std::unexpected(profile.error());
    // Checks the result of profile_to_save, not the received record, because that result is what
    // reaches the disk.
    if (auto checked = check_codes_known(*profile, *known); !checked)
        return std::unexpected(checked.error().text());
    if (auto written = write_profile_file(folder, *profile, false); !written)
        return std::unexpected(written.error());
    return saved_answer(std::move(*profile));
}

CommandResult delete_command(CommandCall& call, const Folder& folder) {
    auto id = call.args.text("id");
    if (!id) return std::unexpected(id.error());
    // The lock is taken after the id has been read, so a call with a bad argument fails without
    // waiting.
    auto guard = profile_store_lock().acquire();
    if (!guard) return std::unexpected(guard.error());
    if (auto deleted = delete_profile_file(folder, *id); !deleted) return std::unexpected(deleted.error());
    return json_answer(nullptr);
}

CommandResult duplicate_command(CommandCall& call, const Folder& folder) {
    auto id = call.args.text("id");
    if (!id) return std::unexpected(id.error());
    const std::string now = now_rfc3339();
    auto guard = profile_store_lock().acquire();
    if (!guard) return std::unexpected(guard.error());
    auto source = read_profile_file(folder, *id);
    if (!source) return std::unexpected(source.error());
    // Read under the same lock as the source and the write, so the profiles given to
    // duplicate_profile are still the current ones when the copy is written. Files the listing
    // could not read are not passed on.
    const ProfileListing listing = list_profiles(folder);
    auto copy = duplicate_profile(*source, listing.profiles, now);
    if (!copy) return std::unexpected(copy.error());
    // This command receives no known code ids, so the copy is checked for form alone and may use a
    // code this device lacks.
    if (auto checked = check_matter_profile(*copy); !checked) return std::unexpected(checked.error().text());
    if (auto written = write_profile_file(folder, *copy, false); !written)
        return std::unexpected(written.error());
    return saved_answer(std::move(*copy));
}

CommandResult effective_command(CommandCall& call, const Folder& folder) {
    auto id = call.args.text("id");
    if (!id) return std::unexpected(id.error());
    auto terms = record_arg<std::vector<Term>>(call, "effectiveTerms", true);
    if (!terms) return std::unexpected(terms.error());
    auto exclusions = call.args.list_of_texts("effectiveExclusions");
    if (!exclusions) return std::unexpected(exclusions.error());
    // Writes nothing: the caller's lists stand in for the stored ones during this computation, and
    // edited tells whether the two fingerprints differ.
    auto fingerprints = effective_profile_fingerprints(folder, *id, *terms, *exclusions);
    if (!fingerprints) return std::unexpected(fingerprints.error());
    JsonValue out = JsonValue::object();
    out.add_member("fingerprint", JsonValue(std::move(fingerprints->fingerprint)));
    out.add_member("effective_fingerprint", JsonValue(std::move(fingerprints->effective_fingerprint)));
    out.add_member("edited", JsonValue(fingerprints->edited));
    return out;
}

// Turns a null state into an error, so callers can write **write once the expected holds a value:
// the first star opens the expected, the second follows the pointer.
std::expected<ApprovedWritePaths*, std::string> write_paths(CommandCall& call) {
    ApprovedWritePaths* write = approved_write_paths(call.app);
    if (write == nullptr) return std::unexpected(std::string("approved-write-paths state poisoned"));
    return write;
}

CommandResult export_command(CommandCall& call) {
    auto id = call.args.text("id");
    if (!id) return std::unexpected(id.error());
    auto path = call.args.path("path");
    if (!path) return std::unexpected(path.error());
    auto codes = device_codes_arg(call);
    if (!codes) return std::unexpected(codes.error());
    auto write = write_paths(call);
    if (!write) return std::unexpected(write.error());
    // The two gates are separate, and guard_verified_output can still refuse a path the first one
    // allowed. Both run before the profile is read or the target is prepared.
    if (auto allowed = check_write_allowed(**write, *path); !allowed) return std::unexpected(allowed.error());
    if (auto guarded = guard_verified_output(**write, *path); !guarded)
        return std::unexpected(guarded.error());
    auto folder = profiles_folder(call.app.context());
    if (!folder) return std::unexpected(folder.error());
    // The whole file is built in memory before the target is prepared, so an unknown id or a
    // failed export does not touch the destination.
    auto bytes = export_file_bytes(*folder, *id, *codes);
    if (!bytes) return std::unexpected(bytes.error());
    // Replaces only what the user chose in a save dialog or this session wrote.
    const bool may_replace = replace_mode_for(call.app, *path) == kivora_publish::PublishMode::Replace;
    auto target = publish_target(approved_read_paths(call.app), **write, *path);
    if (!target) return std::unexpected(target.error());
    auto published = publish_at(std::move(*target), [&](auto&& destination) {
        // A view, not a copy; bytes belongs to the enclosing function and outlives the publish_at
        // call.
        const auto profile = std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
        return may_replace ? kivora_publish::publish_replacing_output(std::move(destination), profile)
                           : kivora_publish::publish_new_file(std::move(destination), profile);
    });
    if (!published) return std::unexpected(published.error());
    // Recorded after the publish has succeeded, so a failed export does not mark the path as
    // written by this session, which would count towards replacing it later.
    record_written(**write, *path);
    note_session_written(call.app, *path);
    return json_answer(nullptr);
}

// The bytes of the file to import, read only when the read gate lets the path through.
std::expected<std::vector<std::uint8_t>, std::string> fetch_import_file(CommandCall& call,
                                                                        const std::string& path) {
    ApprovedReadPaths* read = approved_read_paths(call.app);
    if (read == nullptr) return std::unexpected(std::string("approved-read-paths state poisoned"));
    auto write = write_paths(call);
    if (!write) return std::unexpected(write.error());
    if (auto allowed = check_read_allowed(*read, **write, path); !allowed)
        return std::unexpected(allowed.error());
    return read_profile_bytes(path);
}

CommandResult import_preview_command(CommandCall& call) {
    auto path = call.args.path("path");
    if (!path) return std::unexpected(path.error());
    auto codes = device_codes_arg(call);
    if (!codes) return std::unexpected(codes.error());
    auto bytes = fetch_import_file(call, *path);
    if (!bytes) return std::unexpected(bytes.error());
    auto folder = profiles_folder(call.app.context());
    if (!folder) return std::unexpected(folder.error());
    // The answer comes from the file and the device's codes as they are now; the bytes are dropped
    // afterwards and the commit reads the file again.
    return preview_import(*folder, *bytes, *codes);
}

CommandResult import_commit_command(CommandCall& call) {
    auto path = call.args.path("path");
    if (!path) return std::unexpected(path.error());
    auto codes = device_codes_arg(call);
    if (!codes) return std::unexpected(codes.error());
    // The choice's name as a text, or as the only member of an object.
    std::expected<ImportChoice, std::string> choice;
    // text stays in scope through the else branches. When the argument reads neither as a text nor
    // as a record, the error returned is the one from the text attempt.
    if (auto text = call.args.text("choice"))
        choice = read_import_choice(JsonValue(std::move(*text)));
    else if (auto record = call.args.record("choice"))
        choice = read_import_choice(*record);
    else
        return std::unexpected(text.error());
    if (!choice) return std::unexpected(call.args.refusal("choice", choice.error()));
    auto token = call.args.text("previewToken");
    if (!token) return std::unexpected(token.error());
    // Passes the read gate and reads the file anew, so the bytes may differ from those previewed.
    // commit_import receives the preview's token along with them.
    auto bytes = fetch_import_file(call, *path);
    if (!bytes) return std::unexpected(bytes.error());
    auto folder = profiles_folder(call.app.context());
    if (!folder) return std::unexpected(folder.error());
    return commit_import(*folder, *bytes, *codes, *choice, *token, now_rfc3339());
}

// A command body that first resolves the profiles folder.
CommandBody in_store(CommandResult (*body)(CommandCall&, const Folder&)) {
    // Captures a plain function pointer by value, so the returned body stays valid for as long as
    // it is kept. The folder is resolved at each call, not at registration, and its failure is
    // reported before any argument error.
    return [body](CommandCall& call) -> CommandResult {
        auto folder = profiles_folder(call.app.context());
        if (!folder) return std::unexpected(folder.error());
        return body(call, *folder);
    };
}

} // namespace

// Callers reach the commands by these names, so a renamed one stops being found. Export runs async
// and the others sync. The export and import bodies are registered without in_store because they
// check their paths before they need the folder.
void register_matter_profile_commands(Dispatcher& commands) {
    commands.register_command("matter_profiles_list", CommandRun::sync, in_store(list_command));
    commands.register_command("matter_profile_get", CommandRun::sync, in_store(get_command));
    commands.register_command("matter_profile_save", CommandRun::sync, in_store(save_command));
    commands.register_command("matter_profile_delete", CommandRun::sync, in_store(delete_command));
    commands.register_command("matter_profile_duplicate", CommandRun::sync, in_store(duplicate_command));
    commands.register_command("matter_profile_effective", CommandRun::sync, in_store(effective_command));
    commands.register_command("matter_profile_export", CommandRun::async, export_command);
    commands.register_command("matter_profile_import_preview", CommandRun::sync, import_preview_command);
    commands.register_command("matter_profile_import_commit", CommandRun::sync, import_commit_command);
}

} // namespace kivora_lib::matter_profiles
