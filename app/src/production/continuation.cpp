#include "kivora_lib/production/continuation.hpp"

#include "kivora_verify/production/manifest_file.hpp"

#include <algorithm>
#include <set>

namespace kivora_lib::production {

namespace kp = kivora_seal::production;
namespace kvp = kivora_verify::production;

namespace {

bool same_run(const BatchManifest& a, const BatchManifest& b) {
    return a.run.started_at == b.run.started_at && a.run.files_planned == b.run.files_planned &&
           a.run.resumes == b.run.resumes && a.source_dir == b.source_dir && a.output_dir == b.output_dir &&
           a.terms == b.terms && a.matter_profile == b.matter_profile && a.bates == b.bates &&
           a.naming == b.naming;
}

// The kept manifest of run_id in folder: it must pass the write gate, read, verify, carry run_id and be
// sealed by this installation's keys.
std::expected<BatchManifest, std::string> read_kept_manifest(ApprovedWritePaths& write,
                                                             const std::string& folder,
                                                             const std::string& run_id,
                                                             const std::optional<std::string>& own_key_id) {
    const std::string path = folder_child(folder, kept_manifest_name(run_id));
    if (auto allowed = check_write_allowed(write, path); !allowed) return std::unexpected(allowed.error());
    auto read = kvp::read_verified_production_manifest(path);
    if (!read) return std::unexpected(read.error());
    const auto* file = std::get_if<kvp::VerifiedManifestFile>(&*read);
    if (file == nullptr || !file->production) return std::unexpected(std::string(kChainUnreadable));
    const kp::SealedProduction& sealed = **file->production;
    if (sealed.manifest.run.id != run_id || !own_key_id || sealed.key_id != *own_key_id)
        return std::unexpected(std::string(kChainUnreadable));
    return sealed.manifest;
}

// The Bates rules for the given rows of a manifest numbered by numbering, against the standing manifest
// and its chain.
std::optional<std::string> bates_rows_refusal(const BatchManifest& standing,
                                              std::span<const BatchManifest> chain,
                                              const std::optional<kp::BatesNumbering>& numbering,
                                              std::span<const kp::FileRow> rows) {
    if (!standing.bates && !numbering) return std::nullopt;
    if (standing.bates != numbering)
        return "the earlier production into this folder numbered its pages differently (or not at all), so "
               "this run "
               "cannot continue its Bates sequence";
    std::optional<std::uint64_t> highest;
    const auto take_highest = [&](const BatchManifest& m) {
        for (const kp::FileRow& row : m.files)
            if (row.bates) highest = std::max(highest.value_or(0), row.bates->last);
    };
    take_highest(standing);
    for (const BatchManifest& m : chain)
        take_highest(m);
    for (const kp::FileRow& row : rows) {
        if (!row.bates) continue;
        if (row.disposition == kp::Disposition::already_produced) {
            const std::string not_recorded = "a carried output is not recorded in the earlier production, so "
                                             "its Bates range cannot be checked";
            if (!row.output || standing.files.empty()) return not_recorded;
            const auto earlier =
                std::find_if(standing.files.begin(), standing.files.end(), [&](const kp::FileRow& r) {
                    return r.output && r.output->name == row.output->name;
                });
            if (earlier == standing.files.end()) return not_recorded;
            if (earlier->bates != row.bates)
                return "a carried output's Bates range differs from the one recorded";
        } else if (highest && row.bates->first <= *highest) {
            return "a new output would reuse a Bates number the earlier run gave out";
        }
    }
    return std::nullopt;
}

} // namespace

std::string kept_manifest_name(std::string_view run_id) {
    return "production-manifest." + std::string(run_id) + ".json";
}

std::string folder_child(const std::string& folder, std::string_view name) {
    return (std::filesystem::path(folder) / std::filesystem::path(name)).string();
}

std::optional<std::string> rewrite_refusal(const BatchManifest& standing, const BatchManifest& fresh) {
    if (standing.run.id != fresh.run.id) {
        if (fresh.run.resumes == standing.run.id) return std::nullopt;
        return "production-manifest.json in the output folder belongs to another run; a batch never replaces "
               "it";
    }
    if (standing.run.status != kp::RunStatus::in_progress)
        return "this run's production manifest is already final";
    if (same_run(standing, fresh)) {
        const bool prefix = fresh.files.size() >= standing.files.size() &&
                            std::equal(standing.files.begin(), standing.files.end(), fresh.files.begin());
        if (prefix) return std::nullopt;
        return "a rewrite of the production manifest may only add rows";
    }
    if (standing.terms.mac.has_value() != fresh.terms.mac.has_value())
        return "this install's seal keys became unavailable (or available) part-way through the run, so its "
               "record "
               "cannot be rewritten; run it again into a new output folder";
    return "a rewrite of the production manifest changed what the run is";
}

std::expected<std::vector<BatchManifest>, std::string>
read_production_chain(ApprovedWritePaths& write, const std::string& folder, const BatchManifest& standing,
                      std::string_view new_run_id, const std::optional<std::string>& own_key_id) {
    std::vector<BatchManifest> chain;
    if (!standing.bates) return chain;
    std::set<std::string, std::less<>> seen{standing.run.id, std::string(new_run_id)};
    std::optional<std::string> next = standing.run.resumes;
    while (next && chain.size() < kMaxChainLength && !seen.contains(*next)) {
        auto kept = read_kept_manifest(write, folder, *next, own_key_id);
        if (!kept) return std::unexpected(kept.error());
        if (kept->bates != standing.bates) return std::unexpected(std::string(kChainUnreadable));
        seen.insert(*next);
        next = kept->run.resumes;
        chain.push_back(std::move(*kept));
    }
    return chain;
}

std::optional<std::string> bates_continuation_refusal(const BatchManifest& standing,
                                                      std::span<const BatchManifest> chain,
                                                      const BatchManifest& fresh) {
    return bates_rows_refusal(standing, chain, fresh.bates, fresh.files);
}

std::optional<std::string> continuing_rewrite_refusal(ApprovedWritePaths& write, const std::string& folder,
                                                      const BatchManifest& standing,
                                                      const BatchManifest& fresh,
                                                      const std::optional<std::string>& own_key_id) {
    if (standing.run.id != fresh.run.id || !fresh.run.resumes || !fresh.bates) return std::nullopt;
    if (fresh.files.size() <= standing.files.size()) return std::nullopt;
    const std::span<const kp::FileRow> added = std::span(fresh.files).subspan(standing.files.size());
    auto resumed = read_kept_manifest(write, folder, *fresh.run.resumes, own_key_id);
    if (!resumed) return resumed.error();
    auto chain = read_production_chain(write, folder, *resumed, fresh.run.id, own_key_id);
    if (!chain) return chain.error();
    return bates_rows_refusal(*resumed, *chain, fresh.bates, added);
}

} // namespace kivora_lib::production
