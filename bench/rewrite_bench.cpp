// The content rewriter on a dense text page: 10,000 glyphs in 100 lines of 100, under 100 regions of
// which each covers a short run of one line, plus a few rectangles and strokes crossing regions.
#include "redaction_core/content/rewrite.hpp"
#include "redaction_core/detect/text_walk.hpp"
#include "redaction_core/font/font.hpp"

#include "saprel/content.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

namespace content = redaction_core::content;
namespace detect = redaction_core::detect;

std::string dense_page() {
    std::string s;
    for (int line = 0; line < 100; ++line) {
        char head[96];
        std::snprintf(head, sizeof head, "BT /F1 6 Tf 20 %d Td (", 780 - 7 * line);
        s += head;
        for (int k = 0; k < 100; ++k) {
            s.push_back(static_cast<char>('a' + (line + k) % 26));
        }
        s += ") Tj ET\n";
    }
    for (int k = 0; k < 20; ++k) {
        char path[128];
        std::snprintf(path, sizeof path, "%d 100 20 600 re f 0 %d m 600 %d l S\n", 20 + 28 * k, 60 + 35 * k,
                      60 + 35 * k);
        s += path;
    }
    return s;
}

std::vector<content::RegionRect> regions() {
    std::vector<content::RegionRect> out;
    for (int k = 0; k < 100; ++k) {
        const double x = 20 + 3.6 * (k % 10) * 10;
        const double y = 780 - 7 * k;
        out.push_back(
            content::RegionRect{static_cast<std::uint64_t>(k), content::Rect{x, y - 1, x + 20, y + 4}});
    }
    return out;
}

detect::FontMap fonts() {
    redaction_core::font::Font font;
    font.default_width = 600;
    redaction_core::font::TextMap map;
    for (std::uint32_t c = 32; c < 127; ++c) {
        map[c] = std::string(1, static_cast<char>(c));
    }
    font.text_map = map;
    detect::FontMap out;
    out.emplace("F1", content::SharedFont(std::move(font)));
    return out;
}

void BM_RewriteDensePage(benchmark::State& state) {
    const auto parsed = saprel::decode_content_strict(dense_page());
    if (!parsed) {
        state.SkipWithError("content did not parse");
        return;
    }
    const auto font_map = fonts();
    const auto region_list = regions();
    std::size_t removed = 0;
    for (auto _ : state) {
        std::vector<saprel::ContentOperation> ops = parsed->operations;
        content::RewriteOutput out =
            content::rewrite_content(std::move(ops), font_map, region_list, {.draw_boxes = true});
        removed = out.removed_glyphs.size();
        benchmark::DoNotOptimize(out.operations.data());
    }
    state.counters["removed_glyphs"] = static_cast<double>(removed);
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_RewriteDensePage)->Unit(benchmark::kMillisecond);

} // namespace
