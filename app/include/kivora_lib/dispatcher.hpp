#pragma once
// The command dispatcher: matches an invocation's name exactly against the registered commands, reads
// the arguments (inside the body, through ArgReader, before the body does anything else) and answers
// through the invocation's resolver. Synchronous commands run to their end on the calling (main) thread;
// asynchronous ones are handed whole to a task on the shared pool and answered from there. No exception
// leaves a body: one that escapes is answered "<what> stopped unexpectedly: <text>".

#include "base/thread_pool.hpp"
#include "kivora_lib/command_args.hpp"
#include "kivora_lib/command_names.hpp"
#include "kivora_lib/invocation.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace kivora_lib {

class App;

// What a body receives: its arguments, the application handle and the calling window.
struct CommandCall {
    std::string_view name;
    const ArgReader& args;
    App& app;
    std::string_view window_label;
    // When the call reached the program (Invocation::received_at).
    std::chrono::steady_clock::time_point received_at = std::chrono::steady_clock::now();
};

using CommandBody = std::function<CommandResult(CommandCall&)>;

class Dispatcher {
public:
    // Tasks of asynchronous commands run on pool; it must outlive every task (the pool's shutdown joins
    // them).
    Dispatcher(App& app, kivora_base::ThreadPool& pool) : app_(app), pool_(pool) {}

    // Registers (or replaces) a command body. A name of the command table must be registered with the
    // table's way of running; returns false (and registers nothing) otherwise.
    bool register_command(std::string name, CommandRun run, CommandBody body);
    // For the shell's own operations, which are not in the command table.
    void register_operation(std::string name, CommandRun run, CommandBody body);

    bool has(std::string_view name) const { return commands_.find(name) != commands_.end(); }

    // Returns false when no command has exactly this name (the caller answers "Command <name> not found");
    // otherwise the invocation has been answered, or handed to a task that will answer it.
    bool invoke_handler(Invocation invocation);

private:
    struct Entry {
        CommandRun run;
        CommandBody body;
    };
    App& app_;
    kivora_base::ThreadPool& pool_;
    std::map<std::string, Entry, std::less<>> commands_;
};

// A JSON answer. Commands build theirs here: inlined into each command, GCC's flow analysis loses track of
// the variant's active member and warns about uninitialised members that are never read.
CommandResult json_answer(kivora_base::JsonValue value);

// Runs body with invocation's arguments, turning any escaping exception into the stopped-unexpectedly
// text, and answers the resolver.
void run_command_body(const CommandBody& body, App& app, const Invocation& invocation);

} // namespace kivora_lib
