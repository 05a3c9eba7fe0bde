// Strict JSON reader and writers over a document of about 1 MiB (records with texts, numbers, lists).
#include "base/json.hpp"
#include "base/json_writer.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string make_document() {
    std::string doc = "{\"rows\":[";
    for (int k = 0; k < 6000; ++k) {
        if (k != 0) doc += ',';
        doc += "{\"id\":" + std::to_string(k) + ",\"name\":\"Row \\u00e9 number " + std::to_string(k) +
               "\",\"ratio\":" + std::to_string(k) +
               ".25,\"tags\":[\"a\",\"b\",\"c\"],\"ok\":true,\"note\":null}";
    }
    doc += "]}";
    return doc;
}

void BM_ParseJson(benchmark::State& state) {
    const std::string doc = make_document();
    for (auto _ : state) {
        auto v = kivora_base::parse_json(doc);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ParseJson);

void BM_WriteJsonCompact(benchmark::State& state) {
    const std::string doc = make_document();
    const auto v = kivora_base::parse_json(doc);
    for (auto _ : state) {
        auto out = kivora_base::write_json_compact(*v);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_WriteJsonCompact);

} // namespace
