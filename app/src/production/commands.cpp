#include "kivora_lib/production/commands.hpp"

#include "base/case_mapping.hpp"
#include "kivora_lib/app.hpp"
#include "kivora_lib/file_commands.hpp"
#include "kivora_lib/production/build_revision.hpp"
#include "kivora_lib/production/continuation.hpp"
#include "kivora_lib/production/verify_manifest.hpp"
#include "kivora_lib/production/write_manifest.hpp"
#include "kivora_lib/user_actions.hpp"
#include "kivora_seal/production/terms_mac.hpp"
#include "kivora_seal/seal_v2/key_store.hpp"
#include "kivora_verify/production/manifest_file.hpp"
#include "platform/data_folders.hpp"

#include <set>

namespace kivora_lib::production {

using kivora_base::JsonValue;
namespace kp = kivora_seal::production;
namespace kvp = kivora_verify::production;
namespace seal_v2 = kivora_seal::seal_v2;

namespace {

// This installation's seal keys (created on first use), or none when they can be neither loaded nor
// created; the keys wipe themselves when released.
std::optional<seal_v2::SealKeys> installation_keys(CommandCall& call, kivora_platform::Keystore& keystore) {
    auto keys = seal_v2::load_or_create_seal_key(
        keystore, kivora_platform::app_data_dir(call.app.context().product.identifier));
    if (!keys) return std::nullopt;
    return std::move(*keys);
}

// A manifest read from a file and trusted, or none.
std::optional<kp::SealedProduction> read_trusted(const std::string& path) {
    auto read = kvp::read_production_manifest(path);
    if (!read) return std::nullopt;
    const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&*read);
    if (bytes == nullptr) return std::nullopt;
    auto sealed = kvp::read_sealed_batch_manifest(*bytes);
    if (!sealed) return std::nullopt;
    return std::move(*sealed);
}

// The arguments `terms` and `exclusions` of a folder-run command.
struct RunTermsArgs {
    std::vector<kp::RunTerm> terms;
    std::vector<std::string> exclusions;
};

std::expected<RunTermsArgs, std::string> run_terms_args(CommandCall& call) {
    auto list = call.args.record_list("terms");
    if (!list) return std::unexpected(list.error());
    auto terms = kp::run_terms_from_value(*list);
    if (!terms) return std::unexpected(call.args.refusal("terms", terms.error().message));
    auto exclusions = call.args.list_of_texts("exclusions");
    if (!exclusions) return std::unexpected(exclusions.error());
    return RunTermsArgs{std::move(*terms), std::move(*exclusions)};
}

CommandResult batch_terms_mac(CommandCall& call, kivora_platform::Keystore& keystore) {
    auto args = run_terms_args(call);
    if (!args) return std::unexpected(args.error());
    auto work = [&]() -> std::optional<std::string> {
        const auto keys = installation_keys(call, keystore);
        if (!keys) return std::nullopt;
        return kp::compute_terms_mac(*keys, args->terms, args->exclusions);
    };
    auto mac = kivora_base::run_guarded("computing the term-list MAC", work);
    if (!mac) return std::unexpected(mac.error());
    if (!*mac) return JsonValue(nullptr);
    if (!term_list_started(call.app, **mac)) {
        if (!take_user_action(call.app, call.received_at))
            return std::unexpected(std::string(no_user_action_refusal));
        record_started_term_list(call.app, **mac);
    }
    return JsonValue(std::move(**mac));
}

CommandResult read_batch_manifest(CommandCall& call, kivora_platform::Keystore& keystore) {
    auto output_dir = call.args.path("outputDir");
    if (!output_dir) return std::unexpected(output_dir.error());
    auto work = [&]() -> CommandResult {
        std::optional<std::string> own_fingerprint;
        if (const auto keys = installation_keys(call, keystore))
            own_fingerprint = seal_v2::seal_key_fingerprint_hex(*keys);
        ApprovedReadPaths* read = approved_read_paths(call.app);
        ApprovedWritePaths* write = approved_write_paths(call.app);
        if (read == nullptr) return std::unexpected(std::string("approved-read-paths state poisoned"));
        if (write == nullptr) return std::unexpected(std::string("approved-write-paths state poisoned"));
        return read_folder_productions(*read, *write, *output_dir, own_fingerprint);
    };
    return kivora_base::run_guarded("reading the manifest", work);
}

CommandResult write_manifest(CommandCall& call, kivora_platform::Keystore& keystore) {
    ManifestWriteRequest request;
    auto output_dir = call.args.path("outputDir");
    if (!output_dir) return std::unexpected(output_dir.error());
    auto text = call.args.text("manifestJson");
    if (!text) return std::unexpected(text.error());
    auto args = run_terms_args(call);
    if (!args) return std::unexpected(args.error());
    request.output_dir = std::move(*output_dir);
    request.manifest_json = std::move(*text);
    request.terms = std::move(args->terms);
    request.exclusions = std::move(args->exclusions);
    request.terms_started = [&call](std::string_view mac) { return term_list_started(call.app, mac); };
    auto work = [&]() -> CommandResult {
        ApprovedWritePaths* write = approved_write_paths(call.app);
        if (write == nullptr) return std::unexpected(std::string("approved-write-paths state poisoned"));
        const ProductInfo& product = call.app.context().product;
        const SealKeySource keys{keystore, kivora_platform::app_data_dir(product.identifier)};
        const BuildIdentity build{product.version.text(), std::string(engine_commit())};
        auto written = write_batch_manifest(*write, keys, build, request);
        if (!written) return std::unexpected(written.error());
        return JsonValue(std::move(*written));
    };
    return kivora_base::run_guarded("writing the manifest", work);
}

CommandResult verify_manifest(CommandCall& call, kivora_platform::Keystore& keystore) {
    auto path = call.args.path("path");
    if (!path) return std::unexpected(path.error());
    auto work = [&]() -> CommandResult {
        const std::optional<std::string> own_fingerprint = stored_seal_key_fingerprint(keystore);
        ApprovedReadPaths* read = approved_read_paths(call.app);
        ApprovedWritePaths* write = approved_write_paths(call.app);
        if (read == nullptr) return std::unexpected(std::string("approved-read-paths state poisoned"));
        if (write == nullptr) return std::unexpected(std::string("approved-write-paths state poisoned"));
        return verify_batch_manifest(*read, *write, *path, own_fingerprint);
    };
    return kivora_base::run_guarded("verifying", work);
}

// The manifests of an output folder the user chose are read natively and only as sealed manifests this
// installation can verify: the folder's choice admits them, although the page itself may read back only what
// this run wrote there.
std::expected<void, std::string> may_read_folder_manifest(ApprovedReadPaths& read, ApprovedWritePaths& write,
                                                          const std::string& path) {
    auto readable = check_read_allowed(read, write, path);
    if (readable || check_write_allowed(write, path)) return {};
    return readable;
}

} // namespace

std::expected<JsonValue, std::string>
read_folder_productions(ApprovedReadPaths& read, ApprovedWritePaths& write, const std::string& output_dir,
                        const std::optional<std::string>& own_fingerprint) {
    const std::string current = folder_child(output_dir, kCurrentManifestName);
    if (auto allowed = may_read_folder_manifest(read, write, current); !allowed)
        return std::unexpected(allowed.error());
    auto file = kvp::read_production_manifest(current);
    if (!file) return std::unexpected(file.error());
    const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&*file);
    if (bytes == nullptr) return JsonValue(nullptr);
    auto latest = kvp::read_sealed_batch_manifest(*bytes);
    if (!latest)
        return std::unexpected(
            "production-manifest.json in the output folder cannot be trusted, so Kivora will not use it (" +
            latest.error().message() + ")");
    if (auto refusal = kvp::continuation_refusal(*latest, own_fingerprint))
        return std::unexpected("production-manifest.json in the output folder: " + *refusal);

    JsonValue earlier = JsonValue::array();
    // The outputs these productions of this installation record may be read back to be proven, as long as the
    // folder they lie in is a chosen output folder and the file there still holds the bytes recorded: a
    // file of another name, or one changed since, is not admitted by a row that names it.
    const auto admit_outputs = [&](const kp::SealedProduction& production) {
        for (const kp::FileRow& row : production.manifest.files) {
            const bool produced = row.disposition == kp::Disposition::produced ||
                                  row.disposition == kp::Disposition::already_produced;
            if (!produced || !row.output) continue;
            const std::string path = folder_child(output_dir, row.output->name);
            if (!check_write_allowed(write, path)) continue;
            if (output_vouched_for(write, path, row.output->sha256)) {
                record_produced_output(write, path);
                continue;
            }
            auto digest = approved_file_sha256(&read, write, path, max_read_file_bytes);
            if (!digest || !kivora_base::ascii_iequals(*digest, row.output->sha256)) continue;
            record_produced_output(write, path);
            vouch_for_output(write, path, *digest, facts_of_row(row));
        }
    };
    admit_outputs(*latest);
    std::set<std::string, std::less<>> seen{latest->manifest.run.id};
    std::optional<std::string> next = latest->manifest.run.resumes;
    while (next && earlier.as_array().size() < kMaxChainLength && !seen.contains(*next)) {
        const std::string path = folder_child(output_dir, kept_manifest_name(*next));
        if (!may_read_folder_manifest(read, write, path)) break;
        auto entry = read_trusted(path);
        if (!entry || entry->manifest.run.id != *next || kvp::continuation_refusal(*entry, own_fingerprint))
            break;
        seen.insert(*next);
        admit_outputs(*entry);
        next = entry->manifest.run.resumes;
        earlier.push_back(kvp::sealed_production_to_value(*entry));
    }
    JsonValue answer = JsonValue::object();
    answer.add_member("latest", kvp::sealed_production_to_value(*latest));
    answer.add_member("earlier", std::move(earlier));
    return answer;
}

namespace {

// The page learns a list's MAC, and has manifests sealed over it, only for a list a click or key press
// started a run with, never for lists of its own guessing.
struct StartedTermLists {
    std::set<std::string, std::less<>> macs;
};

std::shared_ptr<Guarded<StartedTermLists>> started_term_lists(App& app) {
    app.states().manage<StartedTermLists>();
    return app.states().get<StartedTermLists>();
}

} // namespace

void record_started_term_list(App& app, const std::string& mac) {
    if (auto lists = started_term_lists(app)) lists->with([&](StartedTermLists& l) { l.macs.insert(mac); });
}

bool term_list_started(App& app, std::string_view mac) {
    auto lists = started_term_lists(app);
    return lists && lists->with([&](StartedTermLists& l) { return l.macs.contains(mac); });
}

void register_production_commands(Dispatcher& commands, kivora_platform::Keystore& keystore) {
    commands.register_command("batch_terms_mac", CommandRun::async,
                              [&keystore](CommandCall& call) { return batch_terms_mac(call, keystore); });
    commands.register_command("write_batch_manifest", CommandRun::async,
                              [&keystore](CommandCall& call) { return write_manifest(call, keystore); });
    commands.register_command("verify_batch_manifest", CommandRun::async,
                              [&keystore](CommandCall& call) { return verify_manifest(call, keystore); });
    commands.register_command("read_batch_manifest", CommandRun::async,
                              [&keystore](CommandCall& call) { return read_batch_manifest(call, keystore); });
}

} // namespace kivora_lib::production
