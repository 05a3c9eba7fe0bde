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
#include <memory>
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

// How many calls of one asynchronous command may wait for a worker; a call beyond them is refused.
inline constexpr std::size_t max_waiting_calls_per_command = 16;

// Answers of asynchronous calls that never started.
inline constexpr std::string_view dispatcher_closed_refusal = "not started: the window closed";
inline constexpr std::string_view too_many_waiting_refusal = "too many of these commands are waiting";
inline constexpr std::string_view question_open_refusal = "another question of the program is open";

class Dispatcher {
public:
    // Tasks of asynchronous commands run on pool; it and the dispatcher must outlive every task (the pool's
    // shutdown joins them).
    //
    // The dispatcher hands the pool no more calls than it has workers, and the calls of one command at most
    // all but one of them: the others wait here, each command's in its own line (of at most
    // max_waiting_calls_per_command), and start as workers come free, the lines taking turns. So a flood of
    // one command always leaves a worker to every other, and a call that has not started can still be
    // cancelled or dropped.
    Dispatcher(App& app, kivora_base::ThreadPool& pool);
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Registers (or replaces) a command body. A name of the command table must be registered with the
    // table's way of running; returns false (and registers nothing) otherwise.
    bool register_command(std::string name, CommandRun run, CommandBody body);
    // For the shell's own operations, which are not in the command table.
    void register_operation(std::string name, CommandRun run, CommandBody body);
    // Registers an asynchronous command of the table that waits for the user's answer in the program's own
    // box: it runs on a thread of its own, never on a worker of the pool, so a box left open holds no worker.
    // One such call runs at a time; a call meanwhile is refused with question_open_refusal, and after
    // close() with dispatcher_closed_refusal. Returns false (and registers nothing) as register_command does.
    bool register_asking_command(std::string name, CommandBody body);

    bool has(std::string_view name) const { return commands_.find(name) != commands_.end(); }

    // Returns false when no command has exactly this name (the caller answers "Command <name> not found");
    // otherwise the invocation has been answered, or handed to a task that will answer it.
    bool invoke_handler(Invocation invocation);

    // Answers every call of the command name that has not started with the error answer; returns how many.
    std::size_t cancel_waiting(std::string_view name, std::string_view answer);
    // The window closed: every call that has not started, and every asynchronous call from now on, is
    // answered dispatcher_closed_refusal; calls already running finish.
    void close();

    struct Lines;  // the asynchronous calls waiting and started (the dispatcher's own)
    struct Asking; // the thread of the call that waits for the user's answer

private:
    struct Entry {
        CommandRun run;
        CommandBody body;
        bool asks = false; // runs on the asking thread
    };
    void start_asking(Invocation invocation, const CommandBody& body);

    App& app_;
    kivora_base::ThreadPool& pool_;
    std::map<std::string, Entry, std::less<>> commands_;
    std::shared_ptr<Lines> lines_;
    std::unique_ptr<Asking> asking_;
};

// A JSON answer. Commands build theirs here: inlined into each command, GCC's flow analysis loses track of
// the variant's active member and warns about uninitialised members that are never read.
CommandResult json_answer(kivora_base::JsonValue value);

// Runs body with invocation's arguments, turning any escaping exception into the stopped-unexpectedly
// text, and answers the resolver.
void run_command_body(const CommandBody& body, App& app, const Invocation& invocation);

} // namespace kivora_lib
