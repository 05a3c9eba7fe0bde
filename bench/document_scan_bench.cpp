// The document-wide detection scan over whole files: the 2,000-page benchmark file (object streams,
// little text per page) and a 200-page file dense with text (about 50 lines a page, a few e-mail
// addresses and phone numbers), each scanned end to end from its bytes.
#include "redaction_core/detect/document_scan.hpp"

#include "large_pdf.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

void BM_ScanDocument2000Pages(benchmark::State& state) {
    const std::string pdf = kivora_bench::generate_large_pdf();
    for (auto _ : state) {
        auto scan = redaction_core::detect::scan_document_text(pdf);
        benchmark::DoNotOptimize(scan);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pdf.size()));
}
BENCHMARK(BM_ScanDocument2000Pages)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ScanDocument200TextPages(benchmark::State& state) {
    const std::string pdf = kivora_bench::text_heavy_pdf(200);
    for (auto _ : state) {
        auto scan = redaction_core::detect::scan_document_text(pdf);
        benchmark::DoNotOptimize(scan);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pdf.size()));
}
BENCHMARK(BM_ScanDocument200TextPages)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
