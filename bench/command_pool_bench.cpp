// A check's wait behind a flood of searches: 24 regular-expression searches (each slow on purpose, as a
// page's script may send them) are sent to the command pool of an eight-worker machine, then one check of a
// small file; the figure is the time from the check's call to its answer. The searches hold at most all
// workers but one and the rest wait in their line, so the check should start at once: goal under a second.
// The searches are cancelled after each measurement.
#include "bench_commands.hpp"

#include "kivora_lib/check_commands.hpp"
#include "kivora_lib/matter_profiles/term_regex_find.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kivora_base::JsonValue;

// A one-page PDF with a line of text (Helvetica, no font program).
std::string small_pdf() {
    const std::string content = "BT /F1 12 Tf 72 700 Td (A short letter to check) Tj ET";
    const std::string objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
        "/Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    std::string out = "%PDF-1.7\n";
    std::string xref = "xref\n0 6\n0000000000 65535 f \n";
    for (int i = 0; i < 5; ++i) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", out.size());
        xref += entry;
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t at = out.size();
    return out + xref + "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
}

// A search that tries thousands of lengths at every place of every page (each try well within the regular
// expression's match limit), for seconds, until its time runs out or it is cancelled.
JsonValue slow_search() {
    JsonValue term = JsonValue::object();
    term.add_member("pattern", JsonValue(std::string("a.{0,3000}z")));
    term.add_member("case_sensitive", JsonValue(false));
    JsonValue terms = JsonValue::array();
    terms.push_back(std::move(term));
    JsonValue pages = JsonValue::array();
    for (int i = 0; i < 100; ++i)
        pages.push_back(JsonValue(std::string(20000, 'a') + "z"));
    JsonValue args = JsonValue::object();
    args.add_member("terms", std::move(terms));
    args.add_member("pages", std::move(pages));
    return args;
}

void BM_CheckBehindTwentyFourSearches(benchmark::State& state) {
    kivora_bench::BenchApp bench(8, 64); // the program's pool on an eight-core machine
    kivora_lib::App& app = bench.app;
    kivora_lib::Dispatcher& commands = bench.commands;
    app.states().manage<kivora_lib::check::CheckSessionState>();
    kivora_lib::check::register_check_commands(commands, bench.keystore);
    kivora_lib::matter_profiles::register_term_regex_command(commands);

    std::string pattern = (fs::temp_directory_path() / "kivora-pool-bench-XXXXXX").string();
    const fs::path folder = ::mkdtemp(pattern.data());
    const fs::path file = folder / "letter.pdf";
    std::ofstream(file, std::ios::binary) << small_pdf();
    // The file the user chose in the open dialog.
    kivora_lib::approved_read_paths(app)->files.with(
        [&](kivora_lib::PathTextSet& files) { files.emplace(file.string()); });
    JsonValue check_args = JsonValue::object();
    check_args.add_member("path", JsonValue(file.string()));
    const JsonValue search = slow_search();

    for (auto _ : state) {
        std::vector<std::future<kivora_lib::CommandResult>> flood;
        for (int i = 0; i < 24; ++i)
            flood.push_back(std::async(std::launch::async, [&] {
                return kivora_bench::invoke(commands, "term_regex_find", search);
            }));
        // The searches have reached the pool and started before the check is sent.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto timed = kivora_bench::timed_invoke(commands, "check_pdf", check_args);
        if (!timed.result) state.SkipWithError(("the check failed: " + timed.result.error()).c_str());
        state.SetIterationTime(timed.ms / 1000.0);
        state.counters["check_wait_ms"] = timed.ms;
        // The flood is still there when the check is answered: none of the searches has ended.
        int unanswered = 0;
        for (auto& f : flood)
            unanswered += f.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
        state.counters["searches_unanswered"] = unanswered;
        (void)kivora_bench::invoke(commands, "cancel_term_regex_find", JsonValue::object());
        for (auto& f : flood)
            f.wait();
    }
    commands.close();
    std::error_code ec;
    fs::remove_all(folder, ec);
}
BENCHMARK(BM_CheckBehindTwentyFourSearches)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
