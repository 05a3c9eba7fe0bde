#pragma once
// Shared pieces of the application library's tests: an event sink that records, a small asset table and
// an application handle around them.

#include "kivora_lib/app.hpp"
#include "kivora_lib/dispatcher.hpp"
#include "kivora_lib/invocation.hpp"
#include "kivora_lib/message_box.hpp"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <zlib.h>

namespace kivora_test {

struct RecordedEvent {
    std::string window, event, payload_json;
};

class RecordingEvents : public kivora_lib::EventSink {
public:
    std::expected<void, std::string> emit(std::string_view window, std::string_view event,
                                          const kivora_base::JsonValue& payload) override;
    bool has_window(std::string_view window) const override { return window == "main" && window_present; }
    std::vector<RecordedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    bool window_present = true;
    std::string fail_with; // non-empty: emit fails with this text
    // Called with each event before it is recorded (on the emitting thread).
    std::function<void(std::string_view event, const kivora_base::JsonValue& payload)> on_emit;

private:
    mutable std::mutex mutex_;
    std::vector<RecordedEvent> events_;
};

// gzip of data (a whole member, as the asset embedder writes it).
std::vector<unsigned char> gzip(std::string_view data);

// A table with /index.html (gzip), /assets/app.js (stored as is) and a damaged gzip entry /broken.css.
const kivora_lib::AssetTable& test_assets();
extern const std::string test_index_html;
extern const std::string test_app_js;

// The program's own boxes in a test: each presses the button at index press (none: the box is closed),
// and its title is recorded.
struct PressingBoxes final : kivora_lib::MessageBoxService {
    std::optional<std::string> show(const kivora_lib::MessageBoxRequest& request) override {
        std::lock_guard lock(mutex);
        titles.push_back(request.title);
        messages.push_back(request.message);
        if (!press || *press >= request.buttons.size()) return std::nullopt;
        return request.buttons[*press];
    }
    std::mutex mutex;
    std::optional<std::size_t> press = 0;
    std::vector<std::string> titles;
    std::vector<std::string> messages;
};

// An application handle over the test table.
struct TestApp {
    TestApp();
    RecordingEvents events;
    kivora_base::ThreadPool pool{3, 16}; // a command's calls may hold all workers but one
    kivora_lib::App app;
    std::vector<int> exit_codes;
};

// Collects one command answer, waiting for it when it comes from a task.
class AnswerBox {
public:
    kivora_lib::Resolver resolver();
    kivora_lib::CommandResult wait();
    bool has_answer() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<kivora_lib::CommandResult> answers_;
};

// Calls the command as the main window does and waits for its answer. The answer as the tests compare it:
// "ok:<compact JSON>" (bytes: "ok:<the bytes as text>"), the error text, or `unserved` when no command has
// the name.
std::string command_answer(kivora_lib::Dispatcher& commands, const std::string& name,
                           kivora_base::JsonValue payload, std::string_view unserved = "not found");

} // namespace kivora_test
