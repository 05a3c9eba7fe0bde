// The staged publisher beside `cp` followed by `sync`, for 10 MiB and 1 GiB: the wall time of one publish
// (write, flush, read back, byte comparison as the read-back check, rename, flush of the folder, comparison
// of the published file) and the memory it adds to the process (peak resident size above the resident
// size with the bytes already in memory). cp's figures: its wall time including `sync`, and its peak.
#include "bench_measure.hpp"
#include "kivora_publish/staged_publisher.hpp"

#include <algorithm>
#include <cstring>
#include <random>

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
        auto published = kivora_publish::publish_staged(
            dest, view, kivora_publish::PublishMode::Replace,
            [&](std::span<const std::uint8_t> read_back) -> std::expected<void, std::string> {
                if (!std::ranges::equal(read_back, view)) return std::unexpected(std::string("differs"));
                return {};
            });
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

} // namespace

BENCHMARK(publish)->Arg(10 << 20)->Arg(1 << 30)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(cp_then_sync)
    ->Arg(10 << 20)
    ->Arg(1 << 30)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
