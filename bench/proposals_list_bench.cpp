// The proposal inbox's poll: `proposals_list` over a folder of 1,000 pending proposals (five boxes each,
// as an agent writes them) and `connected_clients_list` over 50 client files, each answered as the
// bridge sends it (compact JSON). The front end polls the first every 2 seconds on the main thread, so
// one poll should stay well under 20 ms.
#include "base/json_writer.hpp"
#include "base/time.hpp"
#include "kivora_lib/proposals/proposal_commands.hpp"
#include "kivora_lib/startup.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using kivora_lib::proposals::list_clients;
using kivora_lib::proposals::list_proposals;

std::string hex_id(int n) {
    char id[25];
    std::snprintf(id, sizeof id, "%024x", n);
    return id;
}

struct ExchangeFolder {
    fs::path root;
    ExchangeFolder(int proposals, int clients) {
        std::string pattern = (fs::temp_directory_path() / "kivora-proposals-bench-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        fs::create_directories(root / "proposals");
        fs::create_directories(root / "clients");
        const auto now = std::chrono::system_clock::now();
        for (int n = 0; n < proposals; ++n) {
            const std::string id = hex_id(n);
            std::string regions;
            for (int r = 0; r < 5; ++r)
                regions += std::string(r ? "," : "") + R"({"page":)" + std::to_string(r) +
                           R"(,"x":72.5,"y":)" + std::to_string(100 + 20 * r) +
                           R"(,"width":180.25,"height":14,"reason":"a person's name"})";
            std::ofstream(root / "proposals" / (id + ".json"))
                << R"({"id":")" << id << R"(","created_at":")"
                << kivora_base::format_rfc3339_utc(now - std::chrono::seconds(n * 60))
                << R"(","client":{"name":"Claude","version":"1.2.0"},"tool":"redact_regions",)"
                << R"("pdfPath":"/home/user/matters/acme/exhibit-)" << n
                << R"(.pdf","outputPath":"/home/user/out.pdf",)"
                << R"("regions":[)" << regions << R"(],"status":"pending"})";
        }
        for (int n = 0; n < clients; ++n)
            std::ofstream(root / "clients" / ("client-" + std::to_string(n) + ".json"))
                << R"({"name":"Agent )" << n << R"(","version":"0.3.1","pid":)" << 1000 + n
                << R"(,"updated_at":")" << kivora_base::format_rfc3339_utc(now) << R"("})";
        // The inbox polls files written long before: one changed within the last two seconds is read
        // again at every poll, so the figures wait until these have settled.
        if (proposals > 0) std::this_thread::sleep_for(std::chrono::seconds(3));
    }
    ~ExchangeFolder() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

void BM_ProposalsList(benchmark::State& state) {
    kivora_lib::set_allocator_thresholds(); // as the program sets them at start-up
    ExchangeFolder folder(1000, 50);
    for (auto _ : state) {
        auto list = list_proposals(folder.root / "proposals", std::chrono::system_clock::now());
        if (!list || list->as_array().size() != 1000) state.SkipWithError("not every proposal was listed");
        benchmark::DoNotOptimize(kivora_base::write_json_compact(*list));
    }
}
BENCHMARK(BM_ProposalsList)->Unit(benchmark::kMillisecond);

// What any local agent can write: 300 proposals of about 250 kB each (1,020 boxes with long reasons). The
// page's poll holds the listing's revision: after the folder has been read once, a poll answers "unchanged"
// and sends nothing. The goal: well under a second for the first listings, a few milliseconds a poll after.
void BM_ProposalsListLargeInbox(benchmark::State& state) {
    kivora_lib::set_allocator_thresholds();
    std::string pattern = (fs::temp_directory_path() / "kivora-proposals-bench-XXXXXX").string();
    const fs::path root = ::mkdtemp(pattern.data());
    fs::create_directories(root / "proposals");
    std::string regions;
    for (int r = 0; r < 1020; ++r)
        regions += std::string(r ? "," : "") +
                   R"({"page":0,"x":72,"y":700.5,"width":100,"height":12,"reason":")" +
                   std::string(180, 'r') + "\"}";
    const auto now = std::chrono::system_clock::now();
    for (int n = 0; n < 300; ++n) {
        const std::string id = hex_id(n);
        std::ofstream(root / "proposals" / (id + ".json"))
            << R"({"id":")" << id << R"(","created_at":")"
            << kivora_base::format_rfc3339_utc(now - std::chrono::seconds(n * 60))
            << R"(","client":{"name":"Agent","version":"1"},"tool":"redact_regions","pdfPath":"/a.pdf",)"
            << R"("outputPath":"/b.pdf","regions":[)" << regions << R"(],"status":"pending"})";
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // The first listings read the folder, a bounded amount each.
    const auto started = std::chrono::steady_clock::now();
    std::uint64_t revision = 0;
    std::size_t sent = 0;
    for (int poll = 0; poll < 12; ++poll) {
        auto listing = kivora_lib::proposals::list_proposals_since(
            root / "proposals", std::chrono::system_clock::now(), revision);
        if (!listing) {
            state.SkipWithError("the listing failed");
            return;
        }
        revision = listing->revision;
        if (listing->proposals) sent += kivora_base::write_json_compact(*listing->proposals).size();
    }
    state.counters["first_12_polls_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    state.counters["sent_bytes"] = static_cast<double>(sent);
    for (auto _ : state) {
        auto listing = kivora_lib::proposals::list_proposals_since(
            root / "proposals", std::chrono::system_clock::now(), revision);
        if (!listing || listing->proposals) state.SkipWithError("an unchanged listing was sent again");
    }
    std::error_code ec;
    fs::remove_all(root, ec);
}
BENCHMARK(BM_ProposalsListLargeInbox)->Unit(benchmark::kMillisecond);

void BM_ConnectedClientsList(benchmark::State& state) {
    ExchangeFolder folder(0, 50);
    for (auto _ : state) {
        auto list = list_clients(folder.root / "clients", std::chrono::system_clock::now());
        if (!list || list->as_array().size() != 50) state.SkipWithError("not every client was listed");
        benchmark::DoNotOptimize(kivora_base::write_json_compact(*list));
    }
}
BENCHMARK(BM_ConnectedClientsList)->Unit(benchmark::kMillisecond);

} // namespace
