// Throughput of the byte-level content checks and CMap reading on synthetic but realistic input.
#include "redaction_core/font/glyph_names.hpp"
#include "redaction_core/font/tounicode.hpp"
#include "redaction_core/pdf_value.hpp"
#include "redaction_core/strict_lex.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

// About 1 MiB of typical text-page content.
std::string text_page() {
    std::string s;
    for (int i = 0; s.size() < (1u << 20); ++i) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "q 1 0 0 1 %d %d cm BT /F1 11.5 Tf 0 0 0 rg [(Line )-250(number %d)] TJ ET Q\n",
                      i % 500, i % 700, i);
        s += line;
    }
    return s;
}

std::string tounicode_cmap() {
    std::string s = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                    "1 begincodespacerange <0000> <FFFF> endcodespacerange\n";
    for (int block = 0; block < 50; ++block) {
        s += "100 beginbfchar\n";
        for (int i = 0; i < 100; ++i) {
            char line[32];
            std::snprintf(line, sizeof line, "<%04X> <%04X>\n", block * 100 + i, 0x4E00 + block * 100 + i);
            s += line;
        }
        s += "endbfchar\n";
    }
    s += "1 beginbfrange <8000> <FFFF> <0041> endbfrange\nendcmap end end\n";
    return s;
}

void BM_LexContentStrict(benchmark::State& state) {
    const std::string page = text_page();
    for (auto _ : state)
        benchmark::DoNotOptimize(redaction_core::strict_lex::lex_content_strict(page));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_LexContentStrict);

void BM_SkipPdfValues(benchmark::State& state) {
    const std::string page = "[" + text_page() + "]"; // one large array of operands and keywords
    for (auto _ : state)
        benchmark::DoNotOptimize(redaction_core::pdf_value::skip_pdf_value(page, 0).position);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_SkipPdfValues);

void BM_ParseToUnicode(benchmark::State& state) {
    const std::string cmap = tounicode_cmap();
    for (auto _ : state)
        benchmark::DoNotOptimize(redaction_core::font::parse_tounicode(cmap).size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * cmap.size()));
}
BENCHMARK(BM_ParseToUnicode);

void BM_GlyphNameToUnicode(benchmark::State& state) {
    const char* names[] = {"A", "zcaron", "uni20AC", "f_f_i", "a.sc", "u1F600", "Omega", "unknownname"};
    for (auto _ : state)
        for (const char* n : names)
            benchmark::DoNotOptimize(redaction_core::font::glyph_name_to_unicode(n));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 8));
}
BENCHMARK(BM_GlyphNameToUnicode);

} // namespace
