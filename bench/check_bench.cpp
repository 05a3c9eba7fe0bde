// The check of any PDF over whole files, beside tools that read the same files: `probe check FILE` (load,
// the inspection battery, the release check) as a child process, with `qpdf --check FILE` and
// `pdftotext FILE /dev/null` as yardsticks, each measured the same way (wall time, CPU time and the peak
// memory of the process). In this process, the same check split into its steps: the bounded load and the
// battery's three phases (structure, page text, semantic content and labels), with the peak memory the
// check adds above the file's bytes.
//
// BM_CheckPdf is the whole check of the check_pdf command in this process.
//
// Files: 0 the 2,000-page benchmark file (large_pdf.hpp: object streams, a cross-reference stream, about
// 200,000 objects, little text per page); 1 a 200-page file dense with text.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kivora_seal/check/check_report.hpp"
#include "kivora_verify/check_verifier.hpp"
#include "redaction_core/inspect/battery.hpp"
#include "saprel/bounded_load.hpp"

#include "bench_measure.hpp"
#include "large_pdf.hpp"

#ifndef KIVORA_PROBE_PATH
#error "KIVORA_PROBE_PATH names the probe program (set by bench/CMakeLists.txt)"
#endif

namespace {

using kivora_bench::process_cpu_ms;
using kivora_bench::status_kib;

struct CheckFile {
    kivora_bench::ScratchDir dir;
    std::string bytes;
    std::filesystem::path file;

    explicit CheckFile(int kind)
        : bytes(kind == 0 ? kivora_bench::generate_large_pdf() : kivora_bench::text_heavy_pdf(200)),
          file(dir.write("checked.pdf", bytes)) {}
};

CheckFile& check_file(int kind) {
    static CheckFile large(0);
    static CheckFile text(1);
    return kind == 0 ? large : text;
}

void tool_benchmark(benchmark::State& state, std::vector<std::string> args,
                    std::vector<std::string> after = {}) {
    CheckFile& f = check_file(static_cast<int>(state.range(0)));
    args.push_back(f.file.string());
    args.insert(args.end(), after.begin(), after.end());
    kivora_bench::measure_tool(state, args, f.dir.path);
    state.counters["file_MiB"] = static_cast<double>(f.bytes.size()) / (1 << 20);
}

// The whole check as the test probe runs it; its last line is the verdict (an {"error"} refusal also exits
// 0, so the in-process run below confirms the battery accepts the file).
void BM_ProbeCheck(benchmark::State& state) {
    tool_benchmark(state, {KIVORA_PROBE_PATH, "check"});
}

void BM_QpdfCheck(benchmark::State& state) {
    tool_benchmark(state, {"qpdf", "--check"});
}

void BM_Pdftotext(benchmark::State& state) {
    tool_benchmark(state, {"pdftotext"}, {"/dev/null"});
}

// The check's steps in this process: CPU time of the load and of each battery phase (a phase runs from its
// progress call to the next one, or to the end), and the peak the load and battery add.
void BM_CheckSteps(benchmark::State& state) {
    CheckFile& f = check_file(static_cast<int>(state.range(0)));
    namespace inspect = redaction_core::inspect;
    double load_ms = 0;
    double phase_ms[3] = {0, 0, 0};
    long peak_added_kib = 0;
    std::size_t pages = 0;
    for (auto _ : state) {
        kivora_bench::reset_peak();
        const long before = status_kib("VmRSS");
        double mark = process_cpu_ms();
        auto doc = saprel::load_pdf_bounded(f.bytes);
        if (!doc) {
            state.SkipWithError(doc.error().message().c_str());
            return;
        }
        load_ms += process_cpu_ms() - mark;
        pages = saprel::page_map(*doc).size();
        mark = process_cpu_ms();
        int running = -1;
        const inspect::BatteryProgress progress = [&](std::uint8_t phase) {
            const double now = process_cpu_ms();
            if (running >= 0) phase_ms[running] += now - mark;
            mark = now;
            running = phase;
            return true;
        };
        const inspect::BatteryOutcome outcome = inspect::inspect_residual_content(
            f.bytes, *doc, inspect::InspectionInput{}, {}, false, false, progress);
        if (running >= 0) phase_ms[running] += process_cpu_ms() - mark;
        if (outcome.report() == nullptr) {
            state.SkipWithError("the battery gave no report");
            return;
        }
        peak_added_kib = std::max(peak_added_kib, status_kib("VmHWM") - before);
        benchmark::DoNotOptimize(outcome);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["pages"] = static_cast<double>(pages);
    state.counters["load_cpu_ms"] = load_ms / n;
    state.counters["structure_cpu_ms"] = phase_ms[inspect::kPhaseStructure] / n;
    state.counters["page_text_cpu_ms"] = phase_ms[inspect::kPhasePageText] / n;
    state.counters["semantic_cpu_ms"] = phase_ms[inspect::kPhaseSemantic] / n;
    state.counters["peak_added_MiB"] = static_cast<double>(peak_added_kib) / 1024;
}

// The whole check as check_pdf runs it on its pool thread: probe, load, battery, the sealed report and its
// verification against the file (wall time of the build in this process).
void BM_CheckPdf(benchmark::State& state) {
    CheckFile& f = check_file(static_cast<int>(state.range(0)));
    namespace sc = kivora_seal::check;
    auto key = sc::new_check_signing_key();
    if (!key) {
        state.SkipWithError(key.error().c_str());
        return;
    }
    sc::CheckProvenance provenance;
    provenance.kivora_version = "5.5.0";
    provenance.platform = "linux";
    provenance.checked_at = "2026-01-01T00:00:00Z";
    provenance.file_name = "checked.pdf";
    provenance.check_key = &*key;
    provenance.build_sha = std::string(40, '0');
    const sc::CheckVerifier verifier = kivora_verify::check_report_verifier();
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(f.bytes.data()),
                                              f.bytes.size());
    std::string verdict;
    for (auto _ : state) {
        auto built = sc::build_check_report(bytes, provenance, verifier, [](std::uint8_t) { return true; });
        const auto* done = std::get_if<sc::BuiltCheck>(&built);
        if (done == nullptr) {
            state.SkipWithError("the check gave no result");
            return;
        }
        verdict = std::string(kivora_seal::report_view::check_state_word(done->state));
        benchmark::DoNotOptimize(built);
    }
    state.SetLabel(verdict);
    state.counters["file_MiB"] = static_cast<double>(f.bytes.size()) / (1 << 20);
}

BENCHMARK(BM_CheckPdf)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_ProbeCheck)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_CheckSteps)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_QpdfCheck)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_Pdftotext)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace
