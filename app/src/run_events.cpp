#include "kivora_lib/run_events.hpp"

#include "kivora_lib/print_temp_dir.hpp"
#include "kivora_lib/process_flags.hpp"

#include <iostream>
#include <mutex>
#include <vector>

namespace kivora_lib {
namespace {

std::mutex& exit_steps_lock() {
    static std::mutex m;
    return m;
}
std::vector<std::function<void(App&)>>& exit_steps() {
    static std::vector<std::function<void(App&)>> steps;
    return steps;
}

} // namespace

void add_exit_step(std::function<void(App&)> step) {
    std::lock_guard lock(exit_steps_lock());
    exit_steps().push_back(std::move(step));
}

ExitDecision on_exit_requested(App& app, std::optional<int> exit_code) {
    if (exit_code.has_value() || !process_flags().unsaved_work.load()) return ExitDecision::proceed;
    const std::string& main = app.context().window.label;
    if (!app.events().has_window(main)) return ExitDecision::proceed;
    auto emitted = app.events().emit(main, "quit-requested", kivora_base::JsonValue(nullptr));
    if (!emitted) std::cerr << "failed to emit quit-requested event: " << emitted.error() << std::endl;
    return ExitDecision::prevent;
}

void on_exit(App& app) {
    process_flags().presence_stop_request.store(true);
    process_flags().last_presence_write_ok.store(false);
    std::vector<std::function<void(App&)>> steps;
    {
        std::lock_guard lock(exit_steps_lock());
        steps = exit_steps();
    }
    for (auto& step : steps) {
        try {
            step(app);
        } catch (...) { // ignored, as every exit error
        }
    }
    if (auto state = app.states().get<PrintTempDir>()) {
        state->with([](PrintTempDir& p) {
            if (p.dir) {
                std::error_code ec;
                std::filesystem::remove_all(*p.dir, ec);
            }
        });
    }
}

} // namespace kivora_lib
