// The verification's qpdf expansion of one file on its own, as the pipeline runs it (through the qpdf
// runner: its environment, limits and output capture): wall time and size per run.
//
//   redaction_expansion FILE [RUNS]
//
// Each run prints one line ("run  ms  bytes"); the last line is a JSON object with the median and the
// fastest wall time.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "redaction_core/qpdf.hpp"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: redaction_expansion FILE [RUNS]\n");
        return 2;
    }
    const int runs = argc == 3 ? std::max(1, std::atoi(argv[2])) : 5;
    const auto settings = redaction_core::qpdf::qpdf_settings_from_env();
    std::vector<double> wall;
    std::size_t bytes = 0;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        auto expanded = redaction_core::qpdf::qpdf_expand_to_stdout(settings, argv[1]);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!expanded) {
            std::printf("{\"error\":\"the expansion failed\"}\n");
            return 1;
        }
        bytes = expanded->size();
        wall.push_back(ms);
        std::printf("%d %9.1f ms %zu bytes\n", run, ms, bytes);
    }
    std::sort(wall.begin(), wall.end());
    std::printf("{\"runs\":%d,\"bytes\":%zu,\"median_ms\":%.1f,\"fastest_ms\":%.1f}\n", runs, bytes,
                wall[wall.size() / 2], wall.front());
    return 0;
}
