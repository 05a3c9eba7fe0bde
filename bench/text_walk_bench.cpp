// Throughput of the text walk with glyph layout over about 1 MiB of typical text-page content, with a
// simple font (trusted widths and texts) and a two-byte composite font.
#include "redaction_core/detect/text_walk.hpp"

#include "saprel/content.hpp"

#include "bench_fonts.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

namespace content = redaction_core::content;
namespace detect = redaction_core::detect;
namespace font = redaction_core::font;

std::string text_page() {
    std::string s;
    for (int i = 0; s.size() < (1u << 20); ++i) {
        char line[200];
        std::snprintf(line, sizeof line,
                      "q 1 0 0 1 %d %d cm BT /F%d 11.5 Tf 14 TL [(Line )-250(number %d of the page)] TJ T* "
                      "<00410042004300440045> Tj ET Q\n",
                      i % 500, i % 700, 1 + i % 2, i);
        s += line;
    }
    return s;
}

detect::FontMap fonts() {
    font::Font simple = kivora_bench::simple_text_font();
    font::Font composite;
    composite.composite = true;
    composite.code_space_ranges = font::identity_code_space();
    composite.text_map.emplace();
    for (std::uint32_t c = 0; c < 4096; ++c) {
        composite.widths[c] = 1000;
        composite.text_map->emplace(c, std::string(1, 'x'));
    }
    return detect::FontMap{{"F1", content::SharedFont(std::move(simple))},
                           {"F2", content::SharedFont(std::move(composite))}};
}

void BM_TextWalk(benchmark::State& state) {
    const std::string page = text_page();
    const auto parsed = saprel::decode_content(page);
    const detect::FontMap map = fonts();
    std::size_t glyphs = 0;
    for (auto _ : state) {
        const detect::TextWalk walk = detect::walk_text_operations(
            parsed->content.operations, map, content::Matrix::identity(), detect::default_text_state());
        glyphs = 0;
        for (const auto& show : walk.shows) {
            glyphs += show.glyphs.size();
        }
        benchmark::DoNotOptimize(glyphs);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
    state.counters["glyphs"] = static_cast<double>(glyphs);
}
BENCHMARK(BM_TextWalk)->Unit(benchmark::kMillisecond);

} // namespace
