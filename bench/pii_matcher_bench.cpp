// Personal-data matching throughput over a 64 MiB haystack of mixed text (prose, numbers, dates, amounts,
// addresses), with an identifier or address every few KiB, as page text of a large document reads.
#include "redaction_core/detect/pii_matcher.hpp"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace {

// Builds repeatable synthetic text and measures matching over it, first with the whole two-pass
// detector and then with one regex at a time. The generator joins randomly picked words and, at
// intervals, a sample identifier, until the requested size is reached. Its fixed seed makes every
// run see the same text, and because the size only decides where it stops, the 8 MiB text is a
// prefix of the 64 MiB one. Both benchmarks prepare their text before the timed loop and report
// bytes per second, so their rates can be compared.
std::string mixed_text(std::size_t size) {
    // Words are drawn with equal chance per entry, so "of", listed twice, comes up twice as often
    // as the others. The accented words are spelled as UTF-8 bytes, which puts multi-byte
    // characters in the matchers' way. A hex escape takes in every hex digit after it, so a letter
    // from a to f directly behind one would change the byte.
    static const char* const kWords[] = {"the",
                                         "agreement",
                                         "between",
                                         "parties",
                                         "shall",
                                         "on",
                                         "of",
                                         "Company",
                                         "Pty",
                                         "Ltd",
                                         "dated",
                                         "clause",
                                         "4.2",
                                         "pursuant",
                                         "to",
                                         "section",
                                         "and",
                                         "in",
                                         "accordance",
                                         "with",
                                         "Schedule",
                                         "B",
                                         "invoice",
                                         "No.",
                                         "2024-0117",
                                         "amount",
                                         "$12,500.00",
                                         "paid",
                                         "by",
                                         "30/06/2024",
                                         "ref",
                                         "A-1123",
                                         "Street",
                                         "Sydney",
                                         "NSW",
                                         "2000",
                                         "page",
                                         "12",
                                         "of",
                                         "40",
                                         "(see",
                                         "above)",
                                         "tel.",
                                         "ext",
                                         "204",
                                         "caf\xC3\xA9",
                                         "na\xC3\xAFve",
                                         "r\xC3\xA9sum\xC3\xA9",
                                         "www.example.com",
                                         "v1.2.3",
                                         "ISBN",
                                         "978"};
    // Each entry is appended whole, so its inner spaces stay as written and a line break never
    // falls inside it.
    static const char* const kHits[] = {"john.smith@example.com.au",
                                        "123-45-6789",
                                        "4111 1111 1111 1111",
                                        "TFN 123 456 782",
                                        "ABN 51 824 753 556",
                                        "2123 45670 1",
                                        "0412 345 678",
                                        "(02) 9876 5432",
                                        "000 000 019",
                                        "BSB 062-000"};
    std::mt19937 rng(7);
    std::string s;
    // The size is tested before a token is added, so the text can run past it by part of a token
    // and its separator. The spare 256 bytes cover that without a reallocation.
    s.reserve(size + 256);
    std::size_t next_hit = 2048;
    std::size_t column = 0;
    while (s.size() < size) {
        if (s.size() >= next_hit) {
            s += kHits[rng() % std::size(kHits)];
            // The next identifier is due 2,048 to 6,143 bytes after the end of this one. It goes
            // in at the first token boundary at or past that point.
            next_hit = s.size() + 2048 + rng() % 4096;
        } else {
            s += kWords[rng() % std::size(kWords)];
        }
        // Every token counts as 8 columns whatever its length. The count passes 90 at the twelfth
        // token (12 * 8 = 96), so each full line holds twelve tokens.
        column += 8;
        if (column > 90) {
            s += '\n';
            column = 0;
        } else {
            s += ' ';
        }
    }
    return s;
}

void BM_DetectDualPass(benchmark::State& state) {
    const std::string haystack = mixed_text(64u << 20);
    const auto& patterns = redaction_core::detect::load_pii_spec();
    std::size_t hits = 0;
    for (auto _ : state) {
        auto result = redaction_core::detect::detect_dual_pass(haystack, patterns);
        if (!result) state.SkipWithError(result.error().message.c_str());
        // A failed pass counts as 0 hits, and the counter reports the last pass rather than a sum
        // over the iterations.
        hits = result ? result->size() : 0;
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = static_cast<double>(hits);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * haystack.size()));
}
BENCHMARK(BM_DetectDualPass)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

namespace {

// Each engine regex alone over 8 MiB of the same text, to see where the time goes.
void BM_EachPattern(benchmark::State& state) {
    // Static, because this function is entered at least once for each argument pair, and the text
    // is then generated only on the first entry.
    static const std::string haystack = mixed_text(8u << 20);
    const auto& pattern = redaction_core::detect::load_pii_spec()[static_cast<std::size_t>(state.range(0))];
    // The second argument picks the form of the pattern: 0 is the full regex, any other value the
    // relaxed one.
    const redaction_core::detect::Regex& regex = state.range(1) == 0 ? pattern.full : pattern.relaxed;
    for (auto _ : state) {
        std::size_t n = 0;
        // The callback only counts, so the time is that of finding the matches, with no result
        // list to build.
        auto done = redaction_core::detect::for_each_match(regex, haystack, [&](const auto&) { ++n; });
        benchmark::DoNotOptimize(n);
        if (!done) state.SkipWithError(done.error().message.c_str());
    }
    // The label shows the regex text beside the figures, since the benchmark name carries only the
    // two argument numbers.
    state.SetLabel(regex.source());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * haystack.size()));
}
// The dense range includes both ends, so 23 pattern indices times 2 forms give 46 runs. The upper
// bound is written by hand: 22 must be a valid index into the spec, and a pattern added after it
// is not measured until the bound is raised.
BENCHMARK(BM_EachPattern)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 22, 1), {0, 1}})
    ->Unit(benchmark::kMillisecond);

} // namespace
