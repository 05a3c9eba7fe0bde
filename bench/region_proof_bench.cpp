// The region proof on a 200-page output with 10 regions per page: each page holds 40 lines of text, the
// engine's ten black boxes (one per region) and a few strokes away from the regions.
#include "redaction_core/inspect/region_proof.hpp"

#include "saprel/bounded_load.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kPages = 200;
constexpr int kRegionsPerPage = 10;

std::string page_content() {
    std::string s;
    for (int line = 0; line < 40; ++line) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "BT /F1 10 Tf 300 %d Td (Line %d of ordinary text left alone) Tj ET\n",
                      760 - 18 * line, line);
        s += buf;
    }
    for (int k = 0; k < kRegionsPerPage; ++k) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "q 0 g 40 %d 200 12 re f Q\n", 740 - 70 * k);
        s += buf;
    }
    s += "1 w 20 20 m 590 20 l S 20 770 m 590 770 l S\n";
    return s;
}

std::string document() {
    std::string out = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    auto add = [&](const std::string& body) {
        offsets.push_back(out.size());
        out += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    add("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int p = 0; p < kPages; ++p)
        kids += std::to_string(4 + 2 * p) + " 0 R ";
    add("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) +
        " /Resources << /Font << /F1 3 0 R >> >> >>");
    add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const std::string content = page_content();
    for (int p = 0; p < kPages; ++p) {
        add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(5 + 2 * p) +
            " 0 R >>");
        add("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    const std::size_t xref = out.size();
    char row[32];
    out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t o : offsets) {
        std::snprintf(row, sizeof row, "%010zu 00000 n \n", o);
        out += row;
    }
    out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

void BM_VerifyRegions200Pages(benchmark::State& state) {
    auto doc = saprel::load_pdf_bounded(document());
    if (!doc) {
        state.SkipWithError("document did not load");
        return;
    }
    std::vector<redaction_core::engine::RegionInput> regions;
    for (int p = 0; p < kPages; ++p)
        for (int k = 0; k < kRegionsPerPage; ++k)
            regions.push_back({"", static_cast<std::uint64_t>(p), 40, 740.0 - 70 * k, 200, 12});
    for (auto _ : state) {
        const auto proof = redaction_core::inspect::verify_regions(*doc, regions, {});
        for (const auto& reason : proof.reasons)
            if (reason) state.SkipWithError(reason->c_str());
        benchmark::DoNotOptimize(proof);
    }
    state.counters["regions"] = static_cast<double>(regions.size());
}
BENCHMARK(BM_VerifyRegions200Pages)->Unit(benchmark::kMillisecond);

} // namespace
