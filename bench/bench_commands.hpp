#pragma once
// Commands run through the real dispatcher from a benchmark: an application with no window (events go
// nowhere) and the redaction commands, and a call that waits for the command's answer.

#include "kivora_lib/app.hpp"
#include "kivora_lib/dispatcher.hpp"
#include "kivora_lib/path_gates.hpp"
#include "kivora_lib/redaction_commands.hpp"
#include "platform/memory_keystore.hpp"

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

// The application with the redaction commands: path states, a memory keystore, one worker.
struct RedactionApp {
    NoEvents events;
    kivora_base::ThreadPool pool{1, 4};
    kivora_lib::App app{[] {
                            kivora_lib::AppContext context;
                            context.product.identifier = "app.kivora";
                            return context;
                        }(),
                        events,
                        pool,
                        {}};
    kivora_platform::MemoryKeystore keystore;
    kivora_lib::Dispatcher commands{app, pool};
    RedactionApp() {
        kivora_lib::register_path_states(app);
        kivora_lib::register_redaction_commands(commands, keystore);
    }
    ~RedactionApp() { pool.shutdown(); }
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

} // namespace kivora_bench
