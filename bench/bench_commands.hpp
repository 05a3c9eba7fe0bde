#pragma once
// Commands run through the real dispatcher from a benchmark: an application with no window (events go
// nowhere) and the redaction commands, and a call that waits for the command's answer.

#include "kivora_lib/app.hpp"
#include "kivora_lib/dispatcher.hpp"
#include "kivora_lib/path_gates.hpp"
#include "kivora_lib/redaction_commands.hpp"
#include "platform/memory_keystore.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace kivora_bench {

class NoEvents : public kivora_lib::EventSink {
public:
    std::expected<void, std::string> emit(std::string_view, std::string_view,
                                          const kivora_base::JsonValue&) override {
        return {};
    }
    bool has_window(std::string_view) const override { return false; }
};

// An application with no window: path states, a memory keystore, a pool of `workers` and its dispatcher.
struct BenchApp {
    NoEvents events;
    kivora_base::ThreadPool pool;
    kivora_lib::App app;
    kivora_platform::MemoryKeystore keystore;
    kivora_lib::Dispatcher commands{app, pool};
    explicit BenchApp(std::size_t workers = 1, std::size_t queued = 4)
        : pool(workers, queued), app(
                                     [] {
                                         kivora_lib::AppContext context;
                                         context.product.identifier = "app.kivora";
                                         return context;
                                     }(),
                                     events, pool, {}) {
        kivora_lib::register_path_states(app);
    }
    ~BenchApp() { pool.shutdown(); }
};

// The application with the redaction commands, one worker.
struct RedactionApp : BenchApp {
    RedactionApp() { kivora_lib::register_redaction_commands(commands, keystore); }
};

// attachments: byte arguments carried beside the JSON, as the page sends them ({"__kivora_bytes__": i}).
inline kivora_lib::CommandResult invoke(kivora_lib::Dispatcher& commands, std::string name,
                                        kivora_base::JsonValue args,
                                        std::vector<kivora_lib::Bytes> attachments = {}) {
    std::promise<kivora_lib::CommandResult> answer;
    auto future = answer.get_future();
    kivora_lib::Resolver resolver([&answer](kivora_lib::CommandResult r) { answer.set_value(std::move(r)); });
    kivora_lib::Invocation call{name, std::move(args), "main", true, resolver};
    call.attachments = std::make_shared<std::vector<kivora_lib::Bytes>>(std::move(attachments));
    if (!commands.invoke_handler(std::move(call))) return std::unexpected("Command " + name + " not found");
    return future.get();
}

// invoke, with the milliseconds the call took from the handler's start to its answer (building the
// arguments and copying the bytes into them are left out).
struct TimedResult {
    kivora_lib::CommandResult result;
    double ms = 0;
};
inline TimedResult timed_invoke(kivora_lib::Dispatcher& commands, std::string name, kivora_base::JsonValue args,
                                std::vector<kivora_lib::Bytes> attachments = {}) {
    const auto started = std::chrono::steady_clock::now();
    kivora_lib::CommandResult result = invoke(commands, std::move(name), std::move(args), std::move(attachments));
    return {std::move(result),
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count()};
}

// A bytes argument carried beside the JSON: {"__kivora_bytes__": index}.
inline kivora_base::JsonValue attached_bytes(unsigned index) {
    kivora_base::JsonValue attached = kivora_base::JsonValue::object();
    attached.add_member("__kivora_bytes__", kivora_base::JsonValue(index));
    return attached;
}

// redact_pdf's arguments for the first attached bytes written to output: one region over the line of text
// that page_with_image draws (large_pdf.hpp), a drawn box, metadata removed.
inline kivora_base::JsonValue secret_line_request(const std::string& output) {
    using kivora_base::JsonValue;
    JsonValue args = JsonValue::object();
    args.add_member("input", attached_bytes(0));
    args.add_member("outputPath", JsonValue(output));
    JsonValue region = JsonValue::object();
    region.add_member("page", JsonValue(0u));
    region.add_member("x", JsonValue(60.0));
    region.add_member("y", JsonValue(690.0));
    region.add_member("width", JsonValue(200.0));
    region.add_member("height", JsonValue(30.0));
    region.add_member("reason_code", JsonValue("MANUAL"));
    JsonValue regions = JsonValue::array();
    regions.push_back(std::move(region));
    args.add_member("regions", std::move(regions));
    args.add_member("drawBox", JsonValue(true));
    args.add_member("preserveMetadata", JsonValue(false));
    return args;
}

} // namespace kivora_bench
