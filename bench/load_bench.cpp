// Loading large files through the bounded entry, beside `qpdf --check` and `mutool pages` of the same
// files.
//
// Three files are generated once per run:
// - "large": 2,000 pages (a two-level page tree), each with a compressed content stream and 98 small
//   objects, half of all objects packed into object streams, and a compressed cross-reference stream:
//   about 200,000 objects;
// - "small": the same layout with 200 pages;
// - "paragraphs": 2,000 tagged pages of one paragraph each, rewritten by `qpdf --object-streams=generate`.
// Beside the bounded load, the prior-revision scan's load of the large and the paragraph file rebuilt as one
// layer. Counters: wall time per load, CPU time, the peak resident memory the load adds (VmHWM reset through
// /proc/self/clear_refs) and, for the tools, the peak of the child process.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "redaction_core/detect/prior_scan/raw_revision.hpp"
#include "saprel/bounded_load.hpp"

#include "bench_measure.hpp"
#include "large_pdf.hpp"

namespace {

using kivora_bench::ChildRun;
using kivora_bench::deflate;
using kivora_bench::process_cpu_ms;
using kivora_bench::reset_peak;
using kivora_bench::run_child;
using kivora_bench::status_kib;

std::string generate(int pages) {
    return kivora_bench::generate_large_pdf(pages);
}

enum class FileKind { Large, Small, Paragraphs };

struct Fixture {
    std::string bytes;
    std::filesystem::path dir;
    std::filesystem::path file;

    explicit Fixture(FileKind kind) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivora-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        file = dir / "large.pdf";
        if (kind == FileKind::Paragraphs) {
            const auto plain = dir / "plain.pdf";
            const std::string input = kivora_bench::generate_paragraph_pages(2000);
            std::ofstream(plain, std::ios::binary).write(input.data(), static_cast<std::streamsize>(input.size()));
            // Exit status 3 is qpdf's "succeeded with warnings".
            if (!run_child({"qpdf", "--object-streams=generate", plain.string(), file.string()}, dir, true).ok) {
                std::abort();
            }
            std::ifstream in(file, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            return;
        }
        bytes = generate(kind == FileKind::Large ? 2000 : 200);
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ~Fixture() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

Fixture& fixture(FileKind kind) {
    static Fixture large(FileKind::Large);
    static Fixture small(FileKind::Small);
    static Fixture paragraphs(FileKind::Paragraphs);
    switch (kind) {
    case FileKind::Small:
        return small;
    case FileKind::Paragraphs:
        return paragraphs;
    default:
        return large;
    }
}

// Runs `load` once an iteration and reports the objects of the last document, the CPU time a load and
// the largest peak growth a load caused; `inspect` sees every document. Answers that peak in KiB, or none
// when a load failed (the benchmark is then skipped with its error).
template <class Load, class Inspect>
std::optional<long> measure_loads(benchmark::State& state, Load&& load, Inspect&& inspect) {
    long peak_added_kib = 0;
    std::size_t objects = 0;
    double cpu_ms = 0;
    for (auto _ : state) {
        reset_peak();
        const long before = status_kib("VmRSS");
        const double cpu_before = process_cpu_ms();
        auto doc = load();
        cpu_ms += process_cpu_ms() - cpu_before;
        if (!doc) {
            state.SkipWithError(doc.error().message().c_str());
            return std::nullopt;
        }
        objects = doc->objects.size();
        inspect(*doc);
        peak_added_kib = std::max(peak_added_kib, status_kib("VmHWM") - before);
        benchmark::DoNotOptimize(doc);
    }
    state.counters["objects"] = static_cast<double>(objects);
    state.counters["cpu_ms"] = cpu_ms / static_cast<double>(state.iterations());
    state.counters["peak_added_MiB"] = static_cast<double>(peak_added_kib) / 1024;
    return peak_added_kib;
}

void BM_LoadPdfBounded(benchmark::State& state) {
    Fixture& f = fixture(static_cast<FileKind>(state.range(0)));
    std::size_t pages = 0;
    const auto peak_added_kib = measure_loads(
        state, [&f] { return saprel::load_pdf_bounded(f.bytes); },
        [&pages](const saprel::PdfDocument& doc) { pages = saprel::page_map(doc).size(); });
    if (!peak_added_kib) return;
    state.counters["file_MiB"] = static_cast<double>(f.bytes.size()) / (1 << 20);
    state.counters["pages"] = static_cast<double>(pages);
    state.counters["peak_per_file_size"] =
        static_cast<double>(*peak_added_kib) * 1024 / static_cast<double>(f.bytes.size());
}

// A load followed by a walk over every object, as a pass over the whole document makes: the walk parses all
// the values the load left to be read when first reached.
void BM_LoadAndReadAll(benchmark::State& state) {
    Fixture& f = fixture(static_cast<FileKind>(state.range(0)));
    const auto peak_added_kib = measure_loads(
        state, [&f] { return saprel::load_pdf_bounded(f.bytes); },
        [](const saprel::PdfDocument& doc) {
            std::size_t n = 0;
            for (const auto& [id, object] : doc.objects) n += object.is_null();
            benchmark::DoNotOptimize(n);
        });
    if (!peak_added_kib) return;
    state.counters["peak_per_file_size"] =
        static_cast<double>(*peak_added_kib) * 1024 / static_cast<double>(f.bytes.size());
}
BENCHMARK(BM_LoadAndReadAll)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The prior-revision scan's load of the same file rebuilt as one layer (every object at the place its
// header was found; object streams are left unexpanded): time, CPU and peak growth of the load alone.
void BM_LoadRevisionLayer(benchmark::State& state) {
    using namespace redaction_core::detect;
    Fixture& f = fixture(static_cast<FileKind>(state.range(0)));
    const auto layers = split_header_layers(find_object_headers(f.bytes));
    const RebuiltLayer rebuilt = rebuild_revision_layer(f.bytes, layers.at(0));
    measure_loads(state, [&rebuilt] { return load_revision_layer(rebuilt); }, [](const saprel::PdfDocument&) {});
}

// A tool's run on the same file: its wall time per run, CPU time and peak.
void tool_benchmark(benchmark::State& state, std::vector<std::string> args) {
    Fixture& f = fixture(static_cast<FileKind>(state.range(0)));
    args.push_back(f.file.string());
    kivora_bench::measure_tool(state, args, f.dir);
    state.counters["file_MiB"] = static_cast<double>(f.bytes.size()) / (1 << 20);
}

void BM_QpdfCheck(benchmark::State& state) {
    tool_benchmark(state, {"qpdf", "--check"});
}

void BM_MutoolPages(benchmark::State& state) {
    tool_benchmark(state, {"mutool", "pages"});
}

// Arguments: 0 the 2,000-page file, 1 the 200-page file, 2 the qpdf-written paragraph pages.
BENCHMARK(BM_LoadPdfBounded)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_LoadRevisionLayer)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_QpdfCheck)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_MutoolPages)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace
