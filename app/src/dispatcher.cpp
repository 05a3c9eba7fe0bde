#include "kivora_lib/dispatcher.hpp"

#include <memory>

namespace kivora_lib {

bool Dispatcher::register_command(std::string name, CommandRun run, CommandBody body) {
    auto row = find_command_name(name);
    if (!row || row->run != run) return false;
    commands_.insert_or_assign(std::move(name), Entry{run, std::move(body)});
    return true;
}

void Dispatcher::register_operation(std::string name, CommandRun run, CommandBody body) {
    commands_.insert_or_assign(std::move(name), Entry{run, std::move(body)});
}

[[gnu::noinline]] CommandResult json_answer(kivora_base::JsonValue value) {
    return CommandAnswer(std::move(value));
}

void run_command_body(const CommandBody& body, App& app, const Invocation& invocation) {
    auto run = [&]() -> CommandResult {
        ArgReader args(invocation.name, invocation.payload, invocation.attachments.get());
        CommandCall call{invocation.name, args, app, invocation.window_label, invocation.received_at};
        return body(call);
    };
    CommandResult result = kivora_base::run_guarded("the command " + invocation.name, run);
    invocation.resolver.resolve(std::move(result));
}

bool Dispatcher::invoke_handler(Invocation invocation) {
    auto it = commands_.find(invocation.name);
    if (it == commands_.end()) return false;
    const Entry& entry = it->second;
    if (entry.run == CommandRun::sync) {
        run_command_body(entry.body, app_, invocation);
        return true;
    }
    // The task owns the invocation and a copy of the body; the dispatcher keeps no handle to it.
    auto shared = std::make_shared<Invocation>(std::move(invocation));
    Resolver resolver = shared->resolver;
    std::string name = shared->name;
    auto task = [shared, body = entry.body, &app = app_]() { run_command_body(body, app, *shared); };
    auto queued = pool_.try_submit(std::move(task), "the command " + name);
    if (!queued) {
        resolver.reject("the command " + name + " could not start: too many commands are running");
        return true;
    }
    // A task refused at shutdown answers through its future only; answer the caller too.
    if (queued->wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        auto outcome = queued->get();
        if (!outcome) resolver.reject(outcome.error());
    }
    return true;
}

} // namespace kivora_lib
