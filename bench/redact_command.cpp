// The front end's redact_pdf command run once from the command line, for timing beside `probe redact` and
// PyMuPDF (bench/redaction_vs_pymupdf.py): the file and the regions go through the real dispatcher, the
// output path is approved as a save dialog would, the seal key lives in a memory keystore, and the prepared
// bytes are fetched with pending_delivery_bytes and written to OUT.
//
//   redact_command FILE OUT REGIONS.json [LABELS.json]
//
// REGIONS.json holds the probe's region list (a region without reason_code is a manual one). LABELS.json,
// when given, holds the substitute labels (the command's `labels`); the regions are then cleared without
// black boxes, as Replace and the name-list redaction send them. The last line
// printed is {"entries":[...],"all_passed":...,"overall":...,"command_seconds":...} (the command's own
// wall time, without the program's start) or {"error":"..."}.

#include "base/json.hpp"
#include "base/json_writer.hpp"
#include "bench_commands.hpp"
#include "kivora_lib/app.hpp"
#include "kivora_lib/delivery_answer.hpp"
#include "kivora_lib/dispatcher.hpp"
#include "kivora_lib/path_gates.hpp"
#include "kivora_lib/redaction_commands.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

namespace {

using kivora_base::JsonValue;

std::string read_all(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

int fail(const std::string& text) {
    std::cout << "{\"error\":" << kivora_base::json_quote(text) << "}\n";
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::cerr << "usage: redact_command FILE OUT REGIONS.json [LABELS.json]\n";
        return 2;
    }
    const std::string input = read_all(argv[1]);
    auto regions = kivora_base::parse_json(read_all(argv[3]));
    if (!regions || !regions->is_array()) return fail("the regions must be a JSON array");
    for (JsonValue& region : regions->as_array())
        if (region.is_object() && region.find("reason_code") == nullptr)
            region.add_member("reason_code", JsonValue("MANUAL"));

    kivora_bench::RedactionApp redaction;
    kivora_lib::App& app = redaction.app;
    kivora_lib::Dispatcher& commands = redaction.commands;
    const std::string out = std::filesystem::absolute(argv[2]).string();
    kivora_lib::record_save_dialog_choice(*kivora_lib::approved_write_paths(app), out);

    JsonValue args = JsonValue::object();
    // The document travels beside the JSON, as the page sends it.
    args.add_member("input", kivora_bench::attached_bytes(0));
    args.add_member("outputPath", JsonValue(out));
    args.add_member("regions", std::move(*regions));
    if (argc == 5) {
        auto labels = kivora_base::parse_json(read_all(argv[4]));
        if (!labels || !labels->is_array()) return fail("the labels must be a JSON array");
        args.add_member("labels", std::move(*labels));
    }
    args.add_member("drawBox", JsonValue(argc != 5));
    args.add_member("preserveMetadata", JsonValue(false));
    const auto started = std::chrono::steady_clock::now();
    auto answer = kivora_bench::invoke(commands, "redact_pdf", std::move(args),
                                       {kivora_lib::Bytes(input.begin(), input.end())});
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    if (!answer) return fail(answer.error());
    const JsonValue& json = std::get<JsonValue>(*answer);
    JsonValue fetch = JsonValue::object();
    fetch.add_member("deliveryId", *json.find("delivery_id"));
    auto sealed = kivora_bench::invoke(commands, "pending_delivery_bytes", std::move(fetch));
    if (!sealed) return fail(sealed.error());
    const auto& file = std::get<kivora_lib::Bytes>(*sealed);
    std::ofstream(out, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    const JsonValue& summary = *json.find("summary");
    JsonValue result = JsonValue::object();
    result.add_member("entries", *summary.find("audit"));
    result.add_member("all_passed", *summary.find("all_passed"));
    result.add_member("overall", *summary.find("audit_v2_overall"));
    result.add_member("command_seconds", JsonValue(took.count()));
    std::cout << kivora_base::write_json_compact(result) << "\n";
    return 0;
}
