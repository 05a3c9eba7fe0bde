// verify_audit of a 100 MiB sealed output through the real dispatcher, the bytes carried beside the JSON as
// the page sends them. The goal is under one second: hashing the file and checking its two signatures
// bound it, besides reading the embedded report and the file's structure once.
//
// The output is made once, by redact_pdf over a one-page file that draws a 100 MiB uncompressed random
// image beside one line of text under a region. Each iteration verifies it with the true source as
// `sourceInput`; copying the bytes into the call is left out of the time.
#include "bench_commands.hpp"
#include "bench_measure.hpp"
#include "kivora_lib/pending_delivery.hpp"
#include "kivora_lib/verify_commands.hpp"
#include "large_pdf.hpp"


namespace {

using kivora_base::JsonValue;
namespace pd = kivora_lib::pending_delivery;

void verify_audit_100mib(benchmark::State& state) {
    kivora_bench::ScratchDir dir;
    ::setenv("HOME", dir.path.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir.path / "data").c_str(), 1);
    kivora_bench::RedactionApp redaction;
    kivora_lib::register_verify_commands(redaction.commands);
    kivora_lib::ApprovedWritePaths& write = *kivora_lib::approved_write_paths(redaction.app);

    // 5912 x 5912 RGB pixels: 100.0 MiB.
    const std::string input = kivora_bench::page_with_image(5912);
    const std::string made_path = (dir.path / "made.pdf").string();
    kivora_lib::record_save_dialog_choice(write, made_path);
    auto made =
        kivora_bench::invoke(redaction.commands, "redact_pdf", kivora_bench::secret_line_request(made_path),
                             {kivora_lib::Bytes(input.begin(), input.end())});
    if (!made) {
        state.SkipWithError(made.error().c_str());
        return;
    }
    auto delivery =
        pd::take_pending_delivery(redaction.app, std::get<JsonValue>(*made).find("delivery_id")->as_string());
    if (!delivery) {
        state.SkipWithError(delivery.error().c_str());
        return;
    }
    const kivora_lib::Bytes source(input.begin(), input.end());
    double total_ms = 0;
    int n = 0;
    for (auto _ : state) {
        JsonValue call = JsonValue::object();
        call.add_member("pdf", kivora_bench::attached_bytes(0));
        call.add_member("sourceInput", kivora_bench::attached_bytes(1));
        std::vector<kivora_lib::Bytes> bytes = {delivery->bytes, source};
        auto [answer, took] =
            kivora_bench::timed_invoke(redaction.commands, "verify_audit", std::move(call), std::move(bytes));
        if (!answer) {
            state.SkipWithError(answer.error().c_str());
            break;
        }
        const JsonValue& v = std::get<JsonValue>(*answer);
        // The report validated under its seal, and the source matches: the whole verification ran.
        const JsonValue* error = v.find("audit_v2_validation_error");
        const JsonValue* trusted = v.find("audit_v2_seal_valid");
        const JsonValue* matches = v.find("input_matches_source");
        if (error == nullptr || !error->is_null() || trusted == nullptr || !trusted->as_bool() ||
            matches == nullptr || !matches->is_bool() || !matches->as_bool()) {
            state.SkipWithError("the sealed output did not verify under its seal from its source");
            break;
        }
        state.SetIterationTime(took / 1e3);
        total_ms += took;
        ++n;
    }
    if (n > 0) {
        state.counters["output_MiB"] = static_cast<double>(delivery->bytes.size()) / (1 << 20);
        state.counters["verify_ms"] = total_ms / n;
    }
}

} // namespace

BENCHMARK(verify_audit_100mib)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
