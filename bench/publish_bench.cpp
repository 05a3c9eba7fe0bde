// The staged publisher beside `cp` followed by `sync`, for 10 MiB and 1 GiB: the wall time of one publish
// through publish_replacing_output (write, flush, read back, byte comparison as the read-back check,
// rename, flush of the folder, comparison of the published file) and the memory it adds to the process (peak
// resident size above the resident size with the bytes already in memory). cp's figures: its wall time
// including `sync`, and its peak. On a shared machine the write-back load changes from one second to the
// next: publish_beside_cp runs both in every iteration and gives their ratio.
#include "bench_measure.hpp"
#include "kivora_publish/output_kinds.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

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
    const auto source = dir.write("in.pdf", random_bytes(size));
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

// The two one after the other in every iteration, so that both see the same load of a shared machine: the
// publish's time, cp + sync's time in the same iteration, and their ratio. from_file: the bytes are also
// in a file on disk (as cp has them), and the publisher copies them from it (copy_file_range), still
// reading the staged and the published file back against the bytes in memory.
void beside_cp(benchmark::State& state, bool from_file) {
    const auto size = static_cast<std::size_t>(state.range(0));
    kivora_bench::ScratchDir dir;
    const std::string bytes = random_bytes(size);
    const auto source = dir.write("in.pdf", bytes);
    const std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             bytes.size());
    const std::string dest = (dir.path / "out.pdf").string();
    const std::string copied_to = (dir.path / "copy.pdf").string();
    const kivora_platform::FileHandle source_file(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    double cp_ms = 0;
    double publish_ms = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto published = from_file ? kivora_publish::publish_replacing_copy(dest, view, source_file.get())
                                   : kivora_publish::publish_replacing_output(dest, view);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        const auto copied = kivora_bench::run_child({"/bin/cp", source.string(), copied_to}, dir.path);
        const auto synced = kivora_bench::run_child({"/bin/sync", copied_to}, dir.path);
        if (!published || !copied.ok || !synced.ok) {
            state.SkipWithError(published ? "cp or sync failed" : published.error().c_str());
            return;
        }
        state.SetIterationTime(ms / 1e3);
        publish_ms += ms;
        cp_ms += copied.wall_ms + synced.wall_ms;
    }
    state.counters["cp_sync_ms"] = cp_ms / static_cast<double>(state.iterations());
    state.counters["ratio"] = publish_ms / cp_ms;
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
    ->Iterations(3);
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
    ->Iterations(3);
