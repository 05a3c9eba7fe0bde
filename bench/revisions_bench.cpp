// Raw revision tools on a 50 MiB file of 20 revisions: each revision appends 100 content streams of about
// 25 KiB (text with personal data), rewrites the page tree and closes with a classic table whose trailer
// points back with /Prev.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "redaction_core/analysis/revisions.hpp"
#include "redaction_core/detect/prior_scan/raw_revision.hpp"

namespace {

constexpr int kRevisions = 20;
constexpr int kStreamsPerRevision = 100;
constexpr std::size_t kStreamBytes = 26'000;

struct RevisionFile {
    std::string bytes;
    std::vector<std::size_t> ends; // just behind each %%EOF line
};

RevisionFile generate() {
    RevisionFile file;
    std::string& out = file.bytes;
    out.reserve(kRevisions * kStreamsPerRevision * (kStreamBytes + 100) + 4096);
    out += "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::string line = "BT /F1 10 Tf 72 700 Td (jane.doe@example.com 555-867-5309 123-45-6789) Tj ET\n";
    std::string content;
    while (content.size() + line.size() <= kStreamBytes)
        content += line;
    std::int64_t prev = -1;
    int next = 3;
    for (int r = 0; r < kRevisions; ++r) {
        std::vector<std::pair<int, std::size_t>> offsets;
        const auto object = [&](int number, const std::string& body) {
            offsets.emplace_back(number, out.size());
            out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
        };
        object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        object(2, "<< /Type /Pages /Kids [] /Count 0 /Revision " + std::to_string(r) + " >>");
        for (int i = 0; i < kStreamsPerRevision; ++i) {
            object(next++, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                               "\nendstream");
        }
        const std::size_t xref = out.size();
        out += "xref\n0 1\n0000000000 65535 f \n";
        for (const auto& [number, offset] : offsets) {
            char entry[32];
            std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
            out += std::to_string(number) + " 1\n" + entry;
        }
        out += "trailer\n<< /Size " + std::to_string(next) + " /Root 1 0 R";
        if (prev >= 0) out += " /Prev " + std::to_string(prev);
        out += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        prev = static_cast<std::int64_t>(xref);
        file.ends.push_back(out.size());
    }
    return file;
}

const RevisionFile& fixture() {
    static const RevisionFile file = generate();
    return file;
}

void BM_ScanRevisions(benchmark::State& state) {
    const auto& file = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(redaction_core::engine::scan_revisions(file.bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.bytes.size()));
}
BENCHMARK(BM_ScanRevisions)->Unit(benchmark::kMillisecond);

void BM_FindObjectHeadersAllRevisions(benchmark::State& state) {
    const auto& file = fixture();
    for (auto _ : state) {
        std::size_t start = 0;
        for (const std::size_t end : file.ends) {
            const std::string_view revision = std::string_view(file.bytes).substr(start, end - start);
            benchmark::DoNotOptimize(redaction_core::detect::split_header_layers(
                redaction_core::detect::find_object_headers(revision)));
            start = end;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.bytes.size()));
}
BENCHMARK(BM_FindObjectHeadersAllRevisions)->Unit(benchmark::kMillisecond);

// One earlier revision rebuilt, loaded, and its spans and freed numbers read.
void BM_RebuildAndLoadOneRevision(benchmark::State& state) {
    using namespace redaction_core::detect;
    const auto& file = fixture();
    const std::string_view revision =
        std::string_view(file.bytes).substr(file.ends[9], file.ends[10] - file.ends[9]);
    for (auto _ : state) {
        const auto layers = split_header_layers(find_object_headers(revision));
        const RebuiltLayer rebuilt = rebuild_revision_layer(revision, layers.at(0));
        const auto loaded = load_revision_layer(rebuilt);
        if (!loaded) state.SkipWithError("layer did not load");
        const LoadedLayer one{0, &layers[0], &rebuilt, &*loaded, nullptr};
        benchmark::DoNotOptimize(layer_spans(std::span(&one, 1)));
        benchmark::DoNotOptimize(freed_object_numbers(revision));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * revision.size()));
}
BENCHMARK(BM_RebuildAndLoadOneRevision)->Unit(benchmark::kMillisecond);

} // namespace
