// Where the time of one redaction goes: runs the pipeline on a file with the benchmark's regions (the
// regions file of redaction_vs_pymupdf.py, draw_box on) and prints the wall time of every stage, from the
// pipeline's own stage hooks, and the peak resident memory of this process and of its qpdf children.
//
//   redaction_stages FILE REGIONS.json [RUNS]
//
// Each run prints one line per stage ("stage  ms  cpu ms  cumulative ms  peak MiB": its wall time, the CPU
// time this process and the qpdf children it waited for spent in it, the wall time so far and this
// process's own peak so far); the last line is a JSON object with the total and the stage times of the last
// run. Before the runs it prints the memory limit qpdf's runs get for the size the file declares.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "engine/pipeline_hooks.hpp"
#include "redaction_core/engine/pipeline.hpp"
#include "redaction_core/inflate/filter_shape.hpp"
#include "redaction_core/qpdf.hpp"

namespace {

namespace engine = redaction_core::engine;
using Clock = std::chrono::steady_clock;

constexpr const char* kStageNames[] = {
    "working folder", "input written", "raw folder",      "described",     "description read", "expansion guard",
    "normalised",     "loaded",        "request checked", "pages rewritten", "document cleaned", "labels drawn",
    "saved",          "final written", "inline confirmed", "verified",
};

// This process's peak resident memory so far (VmHWM), in MiB.
double peak_mib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

// CPU time (user and system) of this process's threads and of the children it has waited for, in ms.
double cpu_ms() {
    rusage self{};
    rusage children{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
    return ms(self.ru_utime) + ms(self.ru_stime) + ms(children.ru_utime) + ms(children.ru_stime);
}

std::string read_whole(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

double member(const kivora_base::JsonValue& item, std::string_view key) {
    const kivora_base::JsonValue* value = item.find(key);
    return value != nullptr && value->is_number() ? value->as_number().as_double() : 0.0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::cerr << "usage: redaction_stages FILE REGIONS.json [RUNS]\n";
        return 2;
    }
    const std::string input = read_whole(argv[1]);
    auto parsed = kivora_base::parse_json(read_whole(argv[2]));
    if (input.empty() || !parsed || !parsed->is_array()) {
        std::cerr << "redaction_stages: cannot read the file or the regions\n";
        return 2;
    }
    std::vector<engine::RegionInput> regions;
    for (const kivora_base::JsonValue& item : parsed->as_array()) {
        engine::RegionInput region;
        region.page = static_cast<std::uint64_t>(member(item, "page"));
        region.x = member(item, "x");
        region.y = member(item, "y");
        region.width = member(item, "width");
        region.height = member(item, "height");
        regions.push_back(region);
    }
    const int runs = argc == 4 ? std::max(1, std::atoi(argv[3])) : 1;

    const auto settings = redaction_core::qpdf::qpdf_settings_from_env();
    {
        namespace qpdf = redaction_core::qpdf;
        const qpdf::DeclaredSize declared{redaction_core::inflate::declared_object_count(input).value_or(0),
                                          input.size()};
        const std::uint64_t free = qpdf::machine_memory_free();
        const qpdf::QpdfSettings sized = qpdf::sized_for_document(settings, declared, free);
        std::printf(
            "declared %llu objects in %zu bytes; qpdf's memory limit %llu MiB (machine free %llu MiB)%s\n\n",
            static_cast<unsigned long long>(declared.objects), input.size(),
            static_cast<unsigned long long>(sized.memory_limit >> 20),
            static_cast<unsigned long long>(free >> 20),
            sized.budget && sized.budget->machine_short ? ", short of the document's need" : "");
    }
    engine::RedactionOptions options;
    options.draw_box = true;
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());

    std::vector<double> stage_ms;
    double total_ms = 0;
    bool refused = false;
    for (int run = 0; run < runs; ++run) {
        stage_ms.clear();
        Clock::time_point last = Clock::now();
        const Clock::time_point start = last;
        double last_cpu = cpu_ms();
        const double start_cpu = last_cpu;
        engine::PipelineHooks hooks;
        hooks.at_stage = [&](engine::PipelineStage stage,
                             const std::filesystem::path&) -> std::optional<redaction_core::EngineError> {
            const Clock::time_point now = Clock::now();
            const double ms = std::chrono::duration<double, std::milli>(now - last).count();
            const double cpu = cpu_ms();
            stage_ms.push_back(ms);
            std::printf("%-18s %9.1f ms %9.1f cpu %9.1f ms %7.0f MiB\n", kStageNames[static_cast<int>(stage)], ms,
                        cpu - last_cpu, std::chrono::duration<double, std::milli>(now - start).count(), peak_mib());
            last = Clock::now();
            last_cpu = cpu;
            return std::nullopt;
        };
        auto result = engine::run_redaction_with_hooks(bytes, regions, settings, "1970-01-01T00:00:00Z", options,
                                                       {}, nullptr, hooks);
        total_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        refused = !result;
        std::printf("total %.1f ms, %.1f ms cpu%s\n\n", total_ms, cpu_ms() - start_cpu,
                    result ? (result->all_passed ? ", all passed" : ", not all passed") : ", refused");
        if (result) engine::wipe_removed_text(result->removed_glyphs);
    }
    rusage self{};
    rusage children{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    std::printf("{\"total_ms\":%.1f,\"refused\":%s,\"peak_kib\":%ld,\"children_peak_kib\":%ld,\"stages_ms\":[",
                total_ms, refused ? "true" : "false", self.ru_maxrss, children.ru_maxrss);
    for (std::size_t i = 0; i < stage_ms.size(); ++i) std::printf("%s%.1f", i == 0 ? "" : ",", stage_ms[i]);
    std::printf("]}\n");
    return 0;
}
