#pragma once
// The application handle: what every command body, the setup hook and the run-event handler reach the
// running program through (its context, managed states, events, the shared pool and the process-control
// service).

#include "base/thread_pool.hpp"
#include "kivora_lib/app_context.hpp"
#include "kivora_lib/event_sink.hpp"
#include "kivora_lib/managed_states.hpp"

#include <functional>
#include <string>
#include <vector>

namespace kivora_lib {

class App {
public:
    // args: the process's arguments, the program path first, as text (invalid sequences replaced).
    App(AppContext context, EventSink& events, kivora_base::ThreadPool& pool, std::vector<std::string> args)
        : context_(std::move(context)), events_(events), pool_(pool), args_(std::move(args)) {}

    const AppContext& context() const { return context_; }
    StateRegistry& states() { return states_; }
    EventSink& events() { return events_; }
    kivora_base::ThreadPool& pool() { return pool_; }
    const std::vector<std::string>& args() const { return args_; }

    // The process-control service: asks the shell to end the event loop with this exit code. An exit
    // with a code is never prevented.
    void set_exit_handler(std::function<void(int)> handler) { exit_handler_ = std::move(handler); }
    void request_exit(int code) const {
        if (exit_handler_) exit_handler_(code);
    }

private:
    AppContext context_;
    EventSink& events_;
    kivora_base::ThreadPool& pool_;
    std::vector<std::string> args_;
    StateRegistry states_;
    std::function<void(int)> exit_handler_;
};

} // namespace kivora_lib
