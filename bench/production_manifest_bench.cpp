// A production manifest of 10,000 rows (the front end rewrites it after every input): sealing it from
// its compact text (strict read, consistency rules, indented writing, the seal, the read-back) and reading
// the sealed bytes back (seal verification, strict read, consistency rules).
//
// A folder run of 2,000 inputs as the command sees it (or fewer, for a quick look): 2,000 sequential
// write_batch_manifest calls into one output folder, each manifest one row longer than the last (every call
// reads the standing manifest back, checks the rewrite, seals and publishes). The figure is the time of the
// calls alone, without composing the texts.
#include "kivora_lib/path_gates.hpp"
#include "kivora_lib/production/write_manifest.hpp"
#include "kivora_seal/production/consistency.hpp"
#include "kivora_seal/production/manifest.hpp"
#include "kivora_seal/seal_v2/keys.hpp"
#include "kivora_verify/production/manifest_file.hpp"

#include "platform/memory_keystore.hpp"

#include "../testing/tests/run_tool.hpp"
#include "bench_measure.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace {

namespace kp = kivora_seal::production;
namespace sv2 = kivora_seal::seal_v2;

const sv2::SealKeys& keys() {
    static const sv2::SealKeys k = [] {
        std::array<std::uint8_t, 32> seed{};
        seed.fill(9);
        return std::move(*sv2::derive_seal_v2_keys(seed));
    }();
    return k;
}

// Row k: a produced output of 12 pages, numbered after the rows before it.
kp::FileRow produced_row(std::uint64_t k, std::uint64_t exclusions_applied) {
    kp::FileRow row;
    row.index = k;
    const std::string name = "Correspondence " + std::to_string(k);
    row.source = kp::Source{name + ".pdf", std::string(64, '1'), 123456, 12};
    row.disposition = kp::Disposition::produced;
    kp::Output o;
    o.name = name + ".redacted.pdf";
    o.sha256 = std::string(64, 'e');
    o.sealed = true;
    o.all_passed = true;
    o.audit_overall = kp::OverallStatus::pass;
    o.audit_schema = "kivora.audit/v2";
    o.audit_log = o.name + ".audit.json";
    o.seal_public_key = sv2::seal_key_fingerprint_hex(keys());
    o.occurrences_removed = 17;
    o.labels_applied = 17;
    o.exclusions_applied = exclusions_applied;
    row.output = std::move(o);
    row.bates = kp::BatesRange{1 + 12 * k, 12 + 12 * k};
    return row;
}

kp::BatchManifest manifest(std::uint64_t rows) {
    kp::BatchManifest m;
    m.schema = "kivora.batch/v2";
    m.run = kp::Run{"0f8e3c1a-5b7d-4e2f-9a1b-3c4d5e6f7a8b",
                    "2024-03-01T09:00:00.000Z",
                    "2024-03-01T19:00:00.000Z",
                    kp::RunStatus::complete,
                    "1.2.3",
                    std::string(40, 'f'),
                    "human-desktop",
                    false,
                    rows,
                    std::nullopt};
    m.source_dir = "Source documents";
    m.output_dir = "Production 001";
    m.terms = kp::Terms{12, 2, 3, 1, 12, 4, std::string(64, 'a')};
    m.matter_profile = kp::MatterProfileRecord{"kivora.matter-profile/v1", std::string(64, 'b'),
                                               std::string(64, 'b'), false};
    m.bates = kp::BatesNumbering{"ACME-", "", 1, 8};
    m.naming = kp::Naming{"{name}.redacted", "2024-03-01"};
    for (std::uint64_t k = 0; k < rows; ++k)
        m.files.push_back(produced_row(k, 2));
    m.totals = kp::compute_batch_totals(m.files);
    return m;
}

void BM_SealManifest10000Rows(benchmark::State& state) {
    const std::string text = kp::batch_manifest_to_json(manifest(10000));
    for (auto _ : state) {
        auto sealed = kivora_verify::production::seal_batch_manifest(text, kp::SealerHandle{keys(), false});
        if (!sealed) state.SkipWithError(sealed.error().c_str());
        benchmark::DoNotOptimize(sealed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SealManifest10000Rows)->Unit(benchmark::kMillisecond);

void BM_ReadSealedManifest10000Rows(benchmark::State& state) {
    const auto sealed = kivora_verify::production::seal_batch_manifest(
        kp::batch_manifest_to_json(manifest(10000)), kp::SealerHandle{keys(), false});
    for (auto _ : state) {
        auto read = kivora_verify::production::read_sealed_batch_manifest(*sealed);
        if (!read) state.SkipWithError(read.error().message().c_str());
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sealed->size()));
}
BENCHMARK(BM_ReadSealedManifest10000Rows)->Unit(benchmark::kMillisecond);

void BM_WriteManifestGrowing(benchmark::State& state) {
    const auto kWrites = static_cast<std::uint64_t>(state.range(0));
    namespace kl = kivora_lib::production;
    // The run's terms as the manifest counts them: three terms, one case-sensitive, one whole-word, one
    // labelled; no exclusions.
    const std::vector<kp::RunTerm> terms = {{"Alpha", "", true, false, false},
                                            {"alpha", "", false, true, false},
                                            {"Beta", "B", false, false, false}};
    for (auto _ : state) {
        const kivora_testing_tests::TempDir scratch;
        const std::filesystem::path out = scratch.path() / "out";
        std::filesystem::create_directory(out);
        kivora_lib::ApprovedWritePaths write;
        kivora_lib::record_save_dir_choice(write, out.string());
        kivora_platform::MemoryKeystore keystore;
        const kl::SealKeySource key_source{keystore, scratch.path() / "data"};
        const kl::BuildIdentity build{"1.2.3", std::string(40, 'f')};

        kp::BatchManifest m = manifest(0);
        m.run.finished_at.reset();
        m.run.status = kp::RunStatus::in_progress;
        m.run.files_planned = kWrites;
        m.terms = kp::Terms{3, 1, 1, 0, 1, 0, std::nullopt};
        m.matter_profile.reset();
        m.bates.reset();
        std::chrono::steady_clock::duration spent{};
        double cpu_ms = 0;
        std::size_t last_size = 0;
        for (std::uint64_t k = 0; k < kWrites; ++k) {
            kp::FileRow row = produced_row(k, 0);
            row.bates.reset();
            m.files.push_back(std::move(row));
            m.totals = kp::compute_batch_totals(m.files);
            const kl::ManifestWriteRequest request{out.string(), kp::batch_manifest_to_json(m), terms, {}};
            last_size = request.manifest_json.size();
            const auto started = std::chrono::steady_clock::now();
            const double cpu_started = kivora_bench::process_cpu_ms();
            auto written = kl::write_batch_manifest(write, key_source, build, request);
            spent += std::chrono::steady_clock::now() - started;
            cpu_ms += kivora_bench::process_cpu_ms() - cpu_started;
            if (!written) {
                state.SkipWithError(("write " + std::to_string(k) + ": " + written.error()).c_str());
                return;
            }
        }
        state.SetIterationTime(std::chrono::duration<double>(spent).count());
        state.counters["last_manifest_kib"] = static_cast<double>(last_size) / 1024.0;
        state.counters["cpu_s"] = cpu_ms / 1000.0;
        state.counters["ms_per_write"] =
            std::chrono::duration<double, std::milli>(spent).count() / static_cast<double>(kWrites);
    }
}
// The argument is the number of writes: 2,000 for the figure, 250 for a quick look.
BENCHMARK(BM_WriteManifestGrowing)
    ->Arg(2000)
    ->Arg(250)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace
