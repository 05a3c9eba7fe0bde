// The staged publisher beside `cp` followed by `sync`, for 10 MiB and 1 GiB: the wall time of one publish
// through publish_replacing_output (write, flush, read back, byte comparison as the read-back check,
// rename, flush of the folder, comparison of the published file) and the memory it adds to the process (peak
// resident size above the resident size with the bytes already in memory). cp's figures: its wall time
// including `sync` (`sync FILE`: that file's fsync; the publisher also flushes the folder), and its peak.
// On a shared machine the write-back load changes from one second to the next: publish_beside_cp runs both
// in every iteration and gives medians and their ratio.
//
// Run on two cores beside whatever else the machine does, and read the load with it:
//   uptime; taskset -c 6,7 build/bench/bench/publish_bench --benchmark_filter=beside_cp
#include "bench_measure.hpp"
#include "kivora_publish/output_kinds.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include <fcntl.h>

namespace {

std::string random_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::mt19937_64 random(7);
    for (std::size_t k = 0; k + 8 <= size; k += 8) {
        const std::uint64_t word = random();
        std::memcpy(bytes.data() + k, &word, 8);
    }
    return bytes;
}

// The bytes in a file of dir, flushed to the disk, so that no write-back of the source is still pending
// while either side is timed.
std::filesystem::path flushed_source(const kivora_bench::ScratchDir& dir, const std::string& bytes) {
    const auto source = dir.write("in.pdf", bytes);
    const kivora_platform::FileHandle file(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file || ::fsync(file.get()) != 0) std::abort();
    return source;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

void publish(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    kivora_bench::ScratchDir dir;
    const std::string bytes = random_bytes(size);
    const std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             bytes.size());
    const std::string dest = (dir.path / "out.pdf").string();
    long added_kib = 0;
    for (auto _ : state) {
        kivora_bench::reset_peak();
        const long before = kivora_bench::status_kib("VmRSS");
        auto published = kivora_publish::publish_replacing_output(dest, view);
        if (!published) {
            state.SkipWithError(published.error().c_str());
            return;
        }
        added_kib = std::max(added_kib, kivora_bench::status_kib("VmHWM") - before);
    }
    state.counters["added_MiB"] = static_cast<double>(added_kib) / 1024;
}

void cp_then_sync(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    kivora_bench::ScratchDir dir;
    const auto source = flushed_source(dir, random_bytes(size));
    const std::string dest = (dir.path / "out.pdf").string();
    long peak_kib = 0;
    for (auto _ : state) {
        const auto copied = kivora_bench::run_child({"/bin/cp", source.string(), dest}, dir.path);
        const auto synced = kivora_bench::run_child({"/bin/sync", dest}, dir.path);
        if (!copied.ok || !synced.ok) {
            state.SkipWithError("cp or sync failed");
            return;
        }
        state.SetIterationTime((copied.wall_ms + synced.wall_ms) / 1e3);
        peak_kib = std::max(peak_kib, copied.peak_kib);
    }
    state.counters["peak_MiB"] = static_cast<double>(peak_kib) / 1024;
}

// The two one after the other in every iteration, so that both see the same load of a shared machine,
// taking turns at going first: the same folder and file system, the source of cp in the page cache as
// the publisher's bytes are in memory, both writing over the file they wrote the iteration before (cp
// truncates it, the publisher replaces it). The iteration time is the publish's; the counters are medians
// over the iterations: the publish's wall and CPU time (publish_ms, publish_cpu_ms), cp + sync's
// (cp_sync_ms, cp_sync_cpu_ms: the two tools' wall times added, and their CPU times), the ratio of the
// wall times within each iteration (ratio), and the largest memory the publish added to the process
// (added_MiB, above the resident size with the bytes in memory) beside cp's peak (cp_peak_MiB). from_file:
// the bytes are also in a file on disk (as cp has them), and the publisher copies them from it
// (copy_file_range), still reading the staged and the published file back against the bytes in memory.
void beside_cp(benchmark::State& state, bool from_file) {
    const auto size = static_cast<std::size_t>(state.range(0));
    kivora_bench::ScratchDir dir;
    const std::string bytes = random_bytes(size);
    const auto source = flushed_source(dir, bytes);
    const std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             bytes.size());
    const std::string dest = (dir.path / "out.pdf").string();
    const std::string copied_to = (dir.path / "copy.pdf").string();
    const kivora_platform::FileHandle source_file(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    std::vector<double> publish_ms, publish_cpu_ms, cp_ms, cp_cpu_ms, ratio;
    long added_kib = 0;
    long cp_peak_kib = 0;
    bool publish_first = true;
    for (auto _ : state) {
        auto run_cp = [&] {
            const auto copied = kivora_bench::run_child({"/bin/cp", source.string(), copied_to}, dir.path);
            const auto synced = kivora_bench::run_child({"/bin/sync", copied_to}, dir.path);
            if (!copied.ok || !synced.ok) return false;
            cp_ms.push_back(copied.wall_ms + synced.wall_ms);
            cp_cpu_ms.push_back(copied.cpu_ms + synced.cpu_ms);
            cp_peak_kib = std::max(cp_peak_kib, copied.peak_kib);
            return true;
        };
        if (!publish_first && !run_cp()) {
            state.SkipWithError("cp or sync failed");
            return;
        }
        kivora_bench::reset_peak();
        const long resident = kivora_bench::status_kib("VmRSS");
        const double cpu_before = kivora_bench::process_cpu_ms();
        const auto start = std::chrono::steady_clock::now();
        auto published = from_file ? kivora_publish::publish_replacing_copy(dest, view, source_file.get())
                                   : kivora_publish::publish_replacing_output(dest, view);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        publish_cpu_ms.push_back(kivora_bench::process_cpu_ms() - cpu_before);
        added_kib = std::max(added_kib, kivora_bench::status_kib("VmHWM") - resident);
        if (!published) {
            state.SkipWithError(published.error().c_str());
            return;
        }
        if (publish_first && !run_cp()) {
            state.SkipWithError("cp or sync failed");
            return;
        }
        publish_first = !publish_first;
        state.SetIterationTime(ms / 1e3);
        publish_ms.push_back(ms);
        ratio.push_back(ms / cp_ms.back());
    }
    state.counters["publish_ms"] = median(publish_ms);
    state.counters["publish_cpu_ms"] = median(publish_cpu_ms);
    state.counters["cp_sync_ms"] = median(cp_ms);
    state.counters["cp_sync_cpu_ms"] = median(cp_cpu_ms);
    state.counters["ratio"] = median(ratio);
    state.counters["added_MiB"] = static_cast<double>(added_kib) / 1024;
    state.counters["cp_peak_MiB"] = static_cast<double>(cp_peak_kib) / 1024;
}

void publish_beside_cp(benchmark::State& state) {
    beside_cp(state, false);
}

void publish_copy_beside_cp(benchmark::State& state) {
    beside_cp(state, true);
}

} // namespace

BENCHMARK(publish_copy_beside_cp)
    ->Arg(10 << 20)
    ->Arg(1 << 30)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(7);
BENCHMARK(publish)->Arg(10 << 20)->Arg(1 << 30)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(cp_then_sync)
    ->Arg(10 << 20)
    ->Arg(1 << 30)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK(publish_beside_cp)
    ->Arg(10 << 20)
    ->Arg(1 << 30)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(7);
