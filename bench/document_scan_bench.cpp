// The document-wide detection scan over whole files: the 2,000-page benchmark file (object streams,
// little text per page) and a 200-page file dense with text (about 50 lines a page, a few e-mail
// addresses and phone numbers), each scanned end to end from its bytes.
#include "redaction_core/detect/document_scan.hpp"

#include "large_pdf.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

std::string text_heavy_pdf(int pages) {
    std::string out = "%PDF-1.7\n";
    std::vector<std::uint64_t> offsets(3 + 2 * static_cast<std::size_t>(pages) + 1, 0);
    auto write = [&](int num, const std::string& body) {
        offsets[num] = out.size();
        out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
    };
    write(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int p = 0; p < pages; ++p) {
        kids += std::to_string(4 + 2 * p) + " 0 R ";
    }
    write(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    write(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    for (int p = 0; p < pages; ++p) {
        std::string content;
        for (int line = 0; line < 50; ++line) {
            char buf[256];
            std::snprintf(
                buf, sizeof buf,
                "BT /F1 10 Tf 50 %d Td (Clause %d.%d of the agreement between the parties %s) Tj ET\n",
                760 - line * 14, p, line,
                line % 17 == 0 ? "contact clerk.office@example.com or 555-0100" : "as amended");
            content += buf;
        }
        const std::string data = kivora_bench::deflate(content);
        write(4 + 2 * p,
              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R "
              ">> >> /Contents " +
                  std::to_string(5 + 2 * p) + " 0 R >>");
        write(5 + 2 * p, "<< /Filter /FlateDecode /Length " + std::to_string(data.size()) + " >>\nstream\n" +
                             data + "\nendstream");
    }
    const std::uint64_t xref = out.size();
    out += "xref\n0 " + std::to_string(offsets.size()) + "\n0000000000 65535 f \n";
    for (std::size_t i = 1; i < offsets.size(); ++i) {
        char row[32];
        std::snprintf(row, sizeof row, "%010llu 00000 n \n", static_cast<unsigned long long>(offsets[i]));
        out += row;
    }
    out += "trailer\n<< /Size " + std::to_string(offsets.size()) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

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
    const std::string pdf = text_heavy_pdf(200);
    for (auto _ : state) {
        auto scan = redaction_core::detect::scan_document_text(pdf);
        benchmark::DoNotOptimize(scan);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pdf.size()));
}
BENCHMARK(BM_ScanDocument200TextPages)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
