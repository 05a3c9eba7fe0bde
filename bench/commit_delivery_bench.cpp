// Committing a 10 MiB sealed output without a timestamp anchor through the real dispatcher
// (commit_delivery: re-check rules, path gates, re-hash, publish with its read-back verification, the
// .audit.json and .audit.html sidecars, the session's verified outputs, the usage log), beside the
// publisher alone (publish_v2_delivery of the same bytes with the same expectation) in the same
// iteration, so that both see the same load of a shared machine. The figure asked for is
// beyond_publisher_ms: the commit's time less the publisher's.
//
// The output is made once, by redact_pdf over a one-page file that draws a 10 MiB uncompressed random
// image beside one line of text under a region; every iteration commits a fresh copy of that delivery to
// a new name.
#include "bench_commands.hpp"
#include "bench_measure.hpp"
#include "kivora_lib/app.hpp"
#include "kivora_lib/dispatcher.hpp"
#include "kivora_lib/path_gates.hpp"
#include "kivora_lib/pending_delivery.hpp"
#include "kivora_lib/redaction_commands.hpp"
#include "kivora_publish/output_kinds.hpp"
#include "large_pdf.hpp"

#include <chrono>

namespace {

using kivora_base::JsonValue;
namespace pd = kivora_lib::pending_delivery;

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void commit_10mib(benchmark::State& state) {
    kivora_bench::ScratchDir dir;
    // The usage log and the data folder stay in the scratch folder.
    ::setenv("HOME", dir.path.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir.path / "data").c_str(), 1);
    kivora_bench::RedactionApp redaction;
    kivora_lib::App& app = redaction.app;
    kivora_lib::Dispatcher& commands = redaction.commands;
    kivora_lib::ApprovedWritePaths& write = *kivora_lib::approved_write_paths(app);

    // 1870 x 1870 RGB pixels: 10.0 MiB.
    const std::string input = kivora_bench::page_with_image(1870);
    const std::string first = (dir.path / "made.pdf").string();
    kivora_lib::record_save_dialog_choice(write, first);
    auto made = kivora_bench::invoke(commands, "redact_pdf", kivora_bench::secret_line_request(first),
                                     {kivora_lib::Bytes(input.begin(), input.end())});
    if (!made) {
        state.SkipWithError(made.error().c_str());
        return;
    }
    auto prototype =
        pd::take_pending_delivery(app, std::get<JsonValue>(*made).find("delivery_id")->as_string());
    if (!prototype) {
        state.SkipWithError(prototype.error().c_str());
        return;
    }
    const kivora_verify::DeliveryExpectation expected{prototype->expected_key, prototype->audit_json};

    double commit_ms = 0;
    double publish_ms = 0;
    int n = 0;
    for (auto _ : state) {
        const std::string out = (dir.path / ("out-" + std::to_string(n) + ".pdf")).string();
        const std::string alone = (dir.path / ("alone-" + std::to_string(n) + ".pdf")).string();
        ++n;
        pd::PendingDelivery copy = *prototype;
        copy.output_path = out;
        copy.summary.output_path = out;
        copy.summary.audit_log_path = out + ".audit.json";
        copy.summary.audit_html_path = out + ".audit.html";
        auto id = pd::register_pending_delivery(app, std::move(copy));
        kivora_lib::record_save_dialog_choice(write, out);
        JsonValue commit = JsonValue::object();
        commit.add_member("deliveryId", JsonValue(*id));
        commit.add_member("gates", JsonValue::array());
        commit.add_member("refuseIfExists", JsonValue(true));

        const auto started = std::chrono::steady_clock::now();
        auto committed = kivora_bench::invoke(commands, "commit_delivery", std::move(commit));
        const double commit_took = ms_since(started);
        const auto publish_started = std::chrono::steady_clock::now();
        auto published = kivora_publish::publish_v2_delivery(
            alone, prototype->bytes, kivora_publish::PublishMode::NeverReplace, expected);
        const double publish_took = ms_since(publish_started);
        if (!committed || !published) {
            state.SkipWithError(committed ? published.error().c_str() : committed.error().c_str());
            break;
        }
        state.SetIterationTime(commit_took / 1e3);
        commit_ms += commit_took;
        publish_ms += publish_took;
    }
    if (n > 0) {
        state.counters["output_MiB"] = static_cast<double>(prototype->bytes.size()) / (1 << 20);
        state.counters["commit_ms"] = commit_ms / n;
        state.counters["publisher_ms"] = publish_ms / n;
        state.counters["beyond_publisher_ms"] = (commit_ms - publish_ms) / n;
    }
}

} // namespace

BENCHMARK(commit_10mib)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);
