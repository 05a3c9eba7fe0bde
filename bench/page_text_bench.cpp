// Flattening about 1 MiB of page text: the text walk's shows (laid out once, outside the timing) turned
// into the haystack with its separators, boxes and operation indices; and the same page with half of its
// lines drawn through a form placed on every other row, flattened with the form runs in drawing order.
#include "redaction_core/detect/haystack.hpp"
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

// About 1 MiB of content: lines of words with TJ kerning and word gaps, 14 units apart, 60 lines a
// column block.
std::string text_page() {
    std::string s;
    for (int i = 0; s.size() < (1u << 20); ++i) {
        char line[200];
        std::snprintf(
            line, sizeof line,
            "BT /F1 11 Tf %d %d Td [(Line )-250(number %d of the )-3000(filing, with words)] TJ ET\n",
            72 + (i / 60 % 4) * 130, 760 - (i % 60) * 12, i);
        s += line;
    }
    return s;
}

detect::FontMap fonts() {
    font::Font simple = kivora_bench::simple_text_font();
    return detect::FontMap{{"F1", content::SharedFont(std::move(simple))}};
}

void BM_FlattenPage(benchmark::State& state) {
    const std::string page = text_page();
    const auto parsed = saprel::decode_content(page);
    const detect::TextWalk walk = detect::walk_text_operations(
        parsed->content.operations, fonts(), content::Matrix::identity(), detect::default_text_state());
    std::size_t bytes = 0;
    for (auto _ : state) {
        const detect::Haystack h = detect::flatten_page(walk.shows);
        bytes = h.text.size();
        benchmark::DoNotOptimize(h.boxes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
    state.counters["haystack_bytes"] = static_cast<double>(bytes);
    state.counters["shows"] = static_cast<double>(walk.shows.size());
}
BENCHMARK(BM_FlattenPage)->Unit(benchmark::kMillisecond);

void BM_FlattenPageWithForms(benchmark::State& state) {
    const std::string page = text_page();
    const auto parsed = saprel::decode_content(page);
    detect::TextWalk walk = detect::walk_text_operations(
        parsed->content.operations, fonts(), content::Matrix::identity(), detect::default_text_state());
    // Every other show moves into a form run placed by the operation before it.
    std::vector<content::TextShow> own;
    std::vector<detect::FormTextRun> runs;
    for (std::size_t k = 0; k < walk.shows.size(); ++k) {
        if (k % 2 == 0) {
            own.push_back(std::move(walk.shows[k]));
        } else {
            const std::uint64_t at = walk.shows[k].op_index;
            runs.push_back(detect::FormTextRun{{at, 3}, std::move(walk.shows[k]), std::nullopt});
        }
    }
    for (auto _ : state) {
        const detect::Haystack h = detect::flatten_page_with_forms(own, runs);
        benchmark::DoNotOptimize(h.boxes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_FlattenPageWithForms)->Unit(benchmark::kMillisecond);

} // namespace
