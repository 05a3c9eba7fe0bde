#include "kivora_lib/production/write_manifest.hpp"

#include "kivora_lib/held_destination.hpp"
#include "kivora_lib/production/continuation.hpp"
#include "kivora_publish/output_kinds.hpp"
#include "kivora_seal/seal_v2/key_store.hpp"
#include "kivora_seal/seal_v2/keys.hpp"
#include "kivora_verify/production/manifest_file.hpp"
#include "kivora_verify/seal_verify.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace kivora_lib::production {

namespace kp = kivora_seal::production;
namespace kvp = kivora_verify::production;
namespace seal_v2 = kivora_seal::seal_v2;

namespace {

// One mutex per manifest path, alive while some call holds or waits for it.
class ManifestLocks {
public:
    class Held {
    public:
        Held(ManifestLocks& owner, std::map<std::string, std::pair<std::mutex, std::size_t>>::iterator entry)
            : owner_(owner), entry_(entry) {
            entry_->second.first.lock();
        }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held() {
            entry_->second.first.unlock();
            std::lock_guard lock(owner_.mutex_);
            if (--entry_->second.second == 0) owner_.entries_.erase(entry_);
        }

    private:
        ManifestLocks& owner_;
        std::map<std::string, std::pair<std::mutex, std::size_t>>::iterator entry_;
    };

    // Blocks until no other call holds key's mutex.
    std::unique_ptr<Held> hold(const std::string& key) {
        std::map<std::string, std::pair<std::mutex, std::size_t>>::iterator entry;
        {
            std::lock_guard lock(mutex_);
            entry = entries_.try_emplace(key).first;
            ++entry->second.second;
        }
        return std::make_unique<Held>(*this, entry);
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::pair<std::mutex, std::size_t>> entries_;
};

ManifestLocks& manifest_locks() {
    static ManifestLocks locks;
    return locks;
}

// The manifest path with its folder resolved (links, "." and repeated separators), so that every
// spelling of one folder takes the same lock; the text itself when it cannot be resolved.
std::string canonical_manifest_key(const std::string& path) {
    std::error_code error;
    auto canonical = std::filesystem::weakly_canonical(std::filesystem::path(path), error);
    return error ? path : canonical.string();
}

std::optional<std::string> terms_record_refusal(const kp::Terms& record,
                                                const ManifestWriteRequest& request) {
    const auto count = [&](auto member) {
        return static_cast<std::uint64_t>(std::count_if(request.terms.begin(), request.terms.end(), member));
    };
    if (record.count != request.terms.size())
        return "the batch manifest's term count does not match the run's terms";
    if (record.case_sensitive_terms != count([](const kp::RunTerm& t) { return t.case_sensitive; }) ||
        record.whole_word_terms != count([](const kp::RunTerm& t) { return t.whole_word; }) ||
        record.regex_terms != count([](const kp::RunTerm& t) { return t.regex; }))
        return "the batch manifest's term options do not match the run's terms";
    if (record.substitutions != count([](const kp::RunTerm& t) { return !t.label.empty(); }))
        return "the batch manifest's label count does not match the run's labels";
    if (record.exclusions != request.exclusions.size())
        return "the batch manifest's exclusion count does not match the run's";
    return std::nullopt;
}

bool repeats_a_string(const ManifestWriteRequest& request) {
    std::set<std::string_view> terms;
    for (const kp::RunTerm& term : request.terms)
        if (!terms.insert(term.text).second) return true;
    std::set<std::string_view> exclusions;
    for (const std::string& exclusion : request.exclusions)
        if (!exclusions.insert(exclusion).second) return true;
    return false;
}

// What a run keeps between the writes of its manifest: the installation's keys, so that they are not
// derived again after every file, and the sealed text of its rows, so that rows already written are not
// written again (used only under the manifest's lock). An entry is wiped when its run writes its final
// manifest, when another run writes that manifest, and when more manifests than a few are being written
// at once (the oldest goes).
struct RunState {
    seal_v2::KeptSealKeys keys;
    kp::KeptRowTexts rows;
    // The rows read from the run's last manifest text (read before the manifest's lock is taken).
    std::mutex sent_mutex;
    kp::KeptRowReads sent;
};

class RunStates {
public:
    // The state of whichever run last wrote manifest, if any.
    std::shared_ptr<RunState> for_manifest(const std::string& manifest) {
        std::lock_guard lock(mutex_);
        auto entry = std::find_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) { return e.manifest == manifest; });
        return entry != entries_.end() ? entry->state : nullptr;
    }

    std::shared_ptr<RunState> for_run(const std::string& manifest, const std::string& run_id) {
        std::lock_guard lock(mutex_);
        auto entry = std::find_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) { return e.manifest == manifest; });
        if (entry != entries_.end() && entry->run_id == run_id) return entry->state;
        if (entry != entries_.end()) entries_.erase(entry);
        if (entries_.size() == kKeptRuns) entries_.erase(entries_.begin());
        entries_.push_back({manifest, run_id, std::make_shared<RunState>()});
        return entries_.back().state;
    }

    void run_ended(const std::string& manifest) {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [&](const Entry& e) { return e.manifest == manifest; });
    }

private:
    static constexpr std::size_t kKeptRuns = 4;
    struct Entry {
        std::string manifest;
        std::string run_id;
        std::shared_ptr<RunState> state; // wiped when the last user lets go
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

RunStates& run_states() {
    static RunStates states;
    return states;
}

// The keys that seal this call's manifest: the installation's, else one-time keys.
struct CallKeys {
    seal_v2::SealKeys keys;
    bool one_time = false;
};

std::expected<CallKeys, std::string> call_keys(const SealKeySource& source, seal_v2::KeptSealKeys& kept) {
    if (auto own = kept.load_or_create(source.keystore, source.data_folder))
        return CallKeys{std::move(*own), false};
    auto one_time = seal_v2::one_time_seal_keys();
    if (!one_time) return std::unexpected(one_time.error());
    return CallKeys{std::move(*one_time), true};
}

// Steps that need the standing manifest: whether the new one may replace it, and for a continuation the
// kept copy of the standing manifest.
std::expected<void, std::string> check_against_standing(ApprovedWritePaths& write, const std::string& folder,
                                                        const kvp::VerifiedManifestFile& standing_file,
                                                        const kp::BatchManifest& fresh,
                                                        const std::optional<std::string>& own_fingerprint) {
    if (!standing_file.production)
        return std::unexpected(std::string(
            "production-manifest.json in the output folder does not verify; a batch never replaces it"));
    const std::vector<std::uint8_t>& standing_bytes = standing_file.bytes;
    const kp::SealedProduction* standing = standing_file.production->get();
    if (auto refusal = rewrite_refusal(standing->manifest, fresh)) return std::unexpected(*refusal);
    const auto in_folder = [](const std::string& text) { return "production-manifest.json: " + text; };
    if (standing->manifest.run.id == fresh.run.id) {
        if (auto refusal =
                continuing_rewrite_refusal(write, folder, standing->manifest, fresh, own_fingerprint))
            return std::unexpected(in_folder(*refusal));
        return {};
    }
    if (auto refusal = kvp::continuation_refusal(*standing, own_fingerprint))
        return std::unexpected(in_folder(*refusal));
    auto chain = read_production_chain(write, folder, standing->manifest, fresh.run.id, own_fingerprint);
    if (!chain) return std::unexpected(in_folder(chain.error()));
    if (auto refusal = bates_continuation_refusal(standing->manifest, *chain, fresh))
        return std::unexpected(in_folder(*refusal));

    const std::string kept = folder_child(folder, kept_manifest_name(standing->manifest.run.id));
    if (auto allowed = check_write_allowed(write, kept); !allowed) return std::unexpected(allowed.error());
    auto existing = kvp::read_production_manifest(kept);
    if (!existing) return std::unexpected(existing.error());
    if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&*existing)) {
        if (*bytes != standing_bytes)
            return std::unexpected(kept + " already exists and differs from the manifest it would keep");
        return {};
    }
    auto target = publish_target(nullptr, write, kept);
    if (!target) return std::unexpected(target.error());
    return publish_at(std::move(*target), [&](auto&& destination) {
        return kivora_publish::publish_new_file(std::move(destination), standing_bytes);
    });
}

// Every output a manifest records must be one this side vouches for (published and checked here, or
// recorded by this installation's sealed productions with the bytes still there), stated as this side knows
// it, or a row kept unchanged from the standing manifest when this installation sealed that one: the seal
// would otherwise vouch for rows the program never produced, or for facts the page made up.
std::optional<std::string> unvouched_output_refusal(ApprovedWritePaths& write, const std::string& folder,
                                                    const kp::BatchManifest& fresh,
                                                    const kp::SealedProduction* own_standing) {
    const std::vector<kp::FileRow>* kept = own_standing ? &own_standing->manifest.files : nullptr;
    for (std::size_t i = 0; i < fresh.files.size(); ++i) {
        const kp::FileRow& row = fresh.files[i];
        if (!row.output) continue;
        // A rewrite keeps the standing rows in their places.
        if (kept != nullptr && i < kept->size() && (*kept)[i] == row) continue;
        const std::string path = folder_child(folder, row.output->name);
        if (output_vouched_for(write, path, row.output->sha256)) {
            if (auto refusal = row_facts_refusal(write, path, row)) return refusal;
            continue;
        }
        return "the batch manifest records " + row.output->name +
               " as an output, but Kivora did not publish and verify that file with these bytes; nothing was "
               "sealed";
    }
    return std::nullopt;
}

} // namespace

std::expected<std::string, std::string> write_batch_manifest(ApprovedWritePaths& write,
                                                             const SealKeySource& key_source,
                                                             const BuildIdentity& build,
                                                             const ManifestWriteRequest& request) {
    const std::string path = folder_child(request.output_dir, kCurrentManifestName);
    if (auto allowed = check_write_allowed(write, path); !allowed) return std::unexpected(allowed.error());
    if (auto guarded = guard_verified_output(write, path); !guarded) return std::unexpected(guarded.error());
    const std::string lock_key = canonical_manifest_key(path);
    // The rows of the text the last write of this manifest was sent are not read again: its run's kept
    // reads serve only a text that begins with the same bytes, and a text of another run differs in them.
    const auto last_run = run_states().for_manifest(lock_key);
    auto manifest = [&] {
        if (!last_run) return kp::batch_manifest_from_text(request.manifest_json);
        std::lock_guard lock(last_run->sent_mutex);
        return last_run->sent.manifest_from_text(request.manifest_json);
    }();
    if (!manifest) return std::unexpected("the batch manifest is malformed: " + manifest.error().text);
    manifest->run.app_version = build.app_version;
    manifest->run.engine_commit = build.engine_commit;
    if (auto refusal = terms_record_refusal(manifest->terms, request)) return std::unexpected(*refusal);
    if (repeats_a_string(request))
        return std::unexpected(std::string("the run's terms or exclusions repeat a string"));

    const auto run = run_states().for_run(lock_key, manifest->run.id);
    auto keys = call_keys(key_source, run->keys);
    if (!keys) return std::unexpected(keys.error());
    std::optional<std::string> own_fingerprint;
    if (!keys->one_time) {
        manifest->terms.mac = kp::compute_terms_mac(keys->keys, request.terms, request.exclusions);
        own_fingerprint = seal_v2::seal_key_fingerprint_hex(keys->keys);
    } else {
        manifest->terms.mac.reset();
    }

    const auto held = manifest_locks().hold(lock_key);
    // The output folder as it was chosen: one moved or replaced since takes nothing.
    auto target = publish_target(nullptr, write, path);
    if (!target) return std::unexpected(target.error());
    auto standing = kvp::read_verified_production_manifest(path);
    if (!standing) return std::unexpected(standing.error());
    const kp::SealedProduction* own_standing = nullptr;
    if (const auto* file = std::get_if<kvp::VerifiedManifestFile>(&*standing)) {
        auto allowed = check_against_standing(write, request.output_dir, *file, *manifest, own_fingerprint);
        if (!allowed) return std::unexpected(allowed.error());
        const kp::SealedProduction* production = file->production ? file->production->get() : nullptr;
        if (production != nullptr && own_fingerprint && production->key_id == *own_fingerprint &&
            !production->manifest.run.one_time_key)
            own_standing = production;
    }
    // Sealed over a list the user started no run with, the manifest would tell the page that list's MAC.
    if (manifest->terms.mac && request.terms_started && !request.terms_started(*manifest->terms.mac))
        return std::unexpected(std::string(kTermsNotStarted));
    if (auto refusal = unvouched_output_refusal(write, request.output_dir, *manifest, own_standing))
        return std::unexpected(*refusal);
    auto sealed =
        kp::seal_batch_manifest_record(std::move(*manifest), kp::SealerHandle{keys->keys, keys->one_time},
                                       kivora_verify::verify_json_seal, &run->rows);
    if (!sealed) return std::unexpected(sealed.error());
    if (sealed->bytes.size() > kvp::kMaxManifestFileBytes)
        return std::unexpected(std::string(kManifestTooLarge));
    // The publisher hands its verifier the bytes it found on disk. The sealing just read these very bytes
    // back as a sealed manifest; only other bytes would need reading again.
    const auto reads_as_sealed_manifest =
        [&](std::span<const std::uint8_t> read_back) -> std::expected<void, std::string> {
        const bool same_memory =
            read_back.data() == sealed->bytes.data() && read_back.size() == sealed->bytes.size();
        if (same_memory || std::ranges::equal(read_back, sealed->bytes)) return {};
        if (auto read = kvp::read_sealed_batch_manifest(read_back); !read)
            return std::unexpected(read.error().message());
        return {};
    };
    if (auto published = publish_at(std::move(*target),
                                    [&](auto&& destination) {
                                        return kivora_publish::publish_batch_manifest(
                                            std::move(destination), sealed->bytes, reads_as_sealed_manifest);
                                    });
        !published)
        return std::unexpected(published.error());
    const bool final = sealed->production.manifest.run.status != kp::RunStatus::in_progress;
    kvp::remember_written_manifest(path, std::move(sealed->bytes), std::move(sealed->production));
    // What this session wrote it may read back: the run verifies its record right after the last write.
    record_written(write, path);
    if (final) run_states().run_ended(lock_key);
    return path;
}

} // namespace kivora_lib::production
