// The inspection battery (the check path: no regions, no removed text) over whole files, and the engine's
// output verification, beside `qpdf --check` of the same files. Two files are generated once per run: the
// 2,000-page benchmark file (object streams, about 200,000 objects) and a 200-page file dense with text.
// Counters: wall time per run, CPU time, and the peak resident memory the work adds (for the battery and
// the verification, this process's VmHWM; for the verification, whose qpdf expansion runs in a child, the
// child's peak is not included) or, for qpdf, the peak of the child process.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "redaction_core/inspect/battery.hpp"
#include "redaction_core/inspect/verify_output.hpp"
#include "redaction_core/qpdf.hpp"
#include "saprel/bounded_load.hpp"

#include "bench_measure.hpp"
#include "large_pdf.hpp"

namespace {

enum class FileKind { Large = 0, TextPages = 1 };

struct Fixture {
    kivora_bench::TempFolder folder;
    std::string bytes;
    std::filesystem::path file;

    explicit Fixture(FileKind kind) {
        bytes =
            kind == FileKind::Large ? kivora_bench::generate_large_pdf() : kivora_bench::text_heavy_pdf(200);
        file = folder.dir / "input.pdf";
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
};

Fixture& fixture(FileKind kind) {
    static Fixture large(FileKind::Large);
    static Fixture text(FileKind::TextPages);
    return kind == FileKind::Large ? large : text;
}

void report_counters(benchmark::State& state, const Fixture& f, double cpu_ms, long peak_kib) {
    state.counters["file_MiB"] = static_cast<double>(f.bytes.size()) / (1 << 20);
    state.counters["cpu_ms"] = cpu_ms / static_cast<double>(state.iterations());
    state.counters["peak_MiB"] = static_cast<double>(peak_kib) / 1024;
}

// Runs `work` once per iteration, measuring its CPU time and the peak resident memory it adds; `work`
// answers an error text, empty on success.
template <class Work> void measure(benchmark::State& state, const Fixture& f, Work work) {
    long peak_kib = 0;
    double cpu_ms = 0;
    for (auto _ : state) {
        kivora_bench::reset_peak();
        const long before = kivora_bench::status_kib("VmRSS");
        const double cpu_before = kivora_bench::process_cpu_ms();
        const std::string error = work();
        cpu_ms += kivora_bench::process_cpu_ms() - cpu_before;
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        peak_kib = std::max(peak_kib, kivora_bench::status_kib("VmHWM") - before);
    }
    report_counters(state, f, cpu_ms, peak_kib);
}

// Load and battery, as the check of any PDF runs them.
void BM_Battery(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<FileKind>(state.range(0)));
    measure(state, f, [&f]() -> std::string {
        auto doc = saprel::load_pdf_bounded(f.bytes);
        if (!doc) return doc.error().message();
        const redaction_core::inspect::BatteryOutcome outcome =
            redaction_core::inspect::inspect_residual_content(
                f.bytes, *doc, redaction_core::inspect::InspectionInput{}, {}, false, false, nullptr);
        benchmark::DoNotOptimize(outcome);
        return outcome.report() != nullptr ? "" : "the battery gave no report";
    });
}

// The engine's verification of the file as its output, with one region per page on empty paper.
void BM_VerifyOutput(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<FileKind>(state.range(0)));
    auto doc = saprel::load_pdf_bounded(f.bytes);
    if (!doc) {
        state.SkipWithError(doc.error().message().c_str());
        return;
    }
    std::vector<redaction_core::engine::RegionInput> regions;
    for (std::uint64_t page = 0; page < saprel::page_map(*doc).size(); ++page)
        regions.push_back({"", page, 560, 10, 40, 20});
    const redaction_core::qpdf::QpdfSettings settings = redaction_core::qpdf::qpdf_settings_from_env();
    measure(state, f, [&]() -> std::string {
        auto report = redaction_core::inspect::verify_output(f.file, regions, {}, settings, {});
        benchmark::DoNotOptimize(report);
        return report ? "" : redaction_core::engine_error_display(report.error());
    });
}

void BM_QpdfCheck(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<FileKind>(state.range(0)));
    long peak_kib = 0;
    double cpu_ms = 0;
    for (auto _ : state) {
        const kivora_bench::ChildRun run =
            kivora_bench::run_child({"qpdf", "--check", f.file.string()}, f.folder.dir);
        if (!run.ok) {
            state.SkipWithError("qpdf --check did not accept the file");
            return;
        }
        peak_kib = std::max(peak_kib, run.peak_kib);
        cpu_ms += run.cpu_ms;
    }
    report_counters(state, f, cpu_ms, peak_kib);
}

// Arguments: 0 the 2,000-page benchmark file, 1 the 200-page text file.
BENCHMARK(BM_Battery)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_VerifyOutput)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_QpdfCheck)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace
