// The object-graph integrity check on the 2,000-page benchmark file, beside `qpdf --check` of the same file.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "large_pdf.hpp"
#include "redaction_core/objstm_check/object_graph_check.hpp"

// Times an in-process integrity check of a generated PDF and, as a yardstick, a `qpdf --check`
// child process on the same bytes. Both benchmarks draw on one shared fixture, which keeps the
// document in memory for the first and in a temporary file for the second. The fixture is built by
// whichever benchmark asks first, before its timed loop, and its folder is removed when the
// process exits normally.
extern char** environ;

namespace {

struct Fixture {
    std::string bytes = kivora_bench::generate_large_pdf();
    std::filesystem::path dir;
    std::filesystem::path file;

    Fixture() {
        const char* tmp = std::getenv("TMPDIR");
        // An unset or empty TMPDIR falls back to /tmp. mkdtemp overwrites the six X characters in
        // place, so the pattern has to be a writable string, and it holds the real folder name
        // afterwards.
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivora-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        file = dir / "large.pdf";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before qpdf can open the file.
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ~Fixture() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_CheckObjectGraph(benchmark::State& state) {
    Fixture& f = fixture();
    std::size_t findings = 0;
    for (auto _ : state) {
        auto check = redaction_core::objstm_check::check_object_graph(saprel::as_bytes(f.bytes));
        if (!check) {
            state.SkipWithError(check.error().message().c_str());
            return;
        }
        findings = check->findings.size();
        benchmark::DoNotOptimize(check);
    }
    state.counters["file_MiB"] = static_cast<double>(f.bytes.size()) / (1 << 20);
    state.counters["findings"] = static_cast<double>(findings);
}
BENCHMARK(BM_CheckObjectGraph)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_QpdfCheckSameFile(benchmark::State& state) {
    Fixture& f = fixture();
    double child_cpu_seconds = 0;
    for (auto _ : state) {
        std::string path = f.file.string();
        char* argv[] = {const_cast<char*>("qpdf"), const_cast<char*>("--check"), path.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptors 1 and 2 go to /dev/null in the child, so printing qpdf's report costs no
        // terminal time and does not mix with the benchmark's output.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        // posix_spawnp searches PATH and returns the error number itself, with 0 for success.
        const int spawned = posix_spawnp(&pid, "qpdf", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            state.SkipWithError("qpdf could not be started");
            return;
        }
        int status = 0;
        struct rusage usage {};
        ::wait4(pid, &status, 0, &usage);
        // User and system time are added: 1.7 s and 0.5 s give 1 whole second plus 1,200,000
        // microseconds, or 2.2 s.
        child_cpu_seconds += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        // The exit status is only meaningful after a normal exit, so WIFEXITED is tested first; a
        // child killed by a signal also ends the benchmark.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("qpdf --check did not accept the file");
            return;
        }
    }
    // The benchmark's own CPU time is the parent's; this is qpdf's, per run.
    state.counters["qpdf_cpu_s"] = child_cpu_seconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_QpdfCheckSameFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
