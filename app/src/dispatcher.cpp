/*
 * Runs named commands and answers each through its resolver. A sync command runs on the caller's
 * thread, an async one waits in a line per command name until the pool has room, and an asking one
 * gets its own thread, one question at a time. Pool tasks share the Lines state by shared_ptr, so
 * it can outlive the dispatcher, but they refer to the app and the pool directly, so both must
 * outlast them. Registration belongs before the first invocation, because the command table is
 * used without a lock.
 */
#include "kivora_lib/dispatcher.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace kivora_lib {

// Accepts a name only if the command table lists it with the same run mode; otherwise it returns
// false and registers nothing. Registering a name again replaces its earlier body.
bool Dispatcher::register_command(std::string name, CommandRun run, CommandBody body) {
    auto row = find_command_name(name);
    if (!row || row->run != run) return false;
    commands_.insert_or_assign(std::move(name), Entry{run, std::move(body)});
    return true;
}

// Asking commands must be listed as async; the extra true in the entry is what makes
// invoke_handler give them a thread.
bool Dispatcher::register_asking_command(std::string name, CommandBody body) {
    auto row = find_command_name(name);
    if (!row || row->run != CommandRun::async) return false;
    commands_.insert_or_assign(std::move(name), Entry{CommandRun::async, std::move(body), true});
    return true;
}

// Skips the table lookup, so the caller answers for the name and run mode.
void Dispatcher::register_operation(std::string name, CommandRun run, CommandBody body) {
    commands_.insert_or_assign(std::move(name), Entry{run, std::move(body)});
}

[[gnu::noinline]] CommandResult json_answer(kivora_base::JsonValue value) {
    return CommandAnswer(std::move(value));
}

namespace {

// The reader is built inside the lambda so that its construction runs under run_guarded too. The
// reader and the call live on this stack frame, so a body must not keep references to them after
// it returns.
CommandResult command_body_result(const CommandBody& body, App& app, const Invocation& invocation) {
    auto run = [&]() -> CommandResult {
        ArgReader args(invocation.name, invocation.payload, invocation.attachments.get());
        CommandCall call{invocation.name, args, app, invocation.window_label, invocation.received_at};
        return body(call);
    };
    return kivora_base::run_guarded("the command " + invocation.name, run);
}

} // namespace

void run_command_body(const CommandBody& body, App& app, const Invocation& invocation) {
    invocation.resolver.resolve(command_body_result(body, app, invocation));
}

// The asynchronous calls handed to the pool and those waiting for a worker, by command name.
struct Dispatcher::Lines {
    struct Call {
        std::shared_ptr<Invocation> invocation;
        CommandBody body;
    };
    // Guards the fields below; next_to_start expects its caller to hold it.
    std::mutex mutex;
    std::size_t workers = 1; // the pool's
    std::size_t started = 0; // calls handed to the pool and not yet ended
    std::map<std::string, std::size_t, std::less<>> started_of;
    std::map<std::string, std::deque<Call>, std::less<>> waiting;
    std::string last_turn; // the line that last started a call
    bool closed = false;

    // One command may hold all workers but one: with 4 workers it gets 3, leaving one for other
    // commands. A single worker still gives 1, since 0 would never let anything start.
    std::size_t per_command() const { return workers > 1 ? workers - 1 : 1; }

    // Takes the next call that may start now (the lines taking turns after last_turn); none when no worker
    // is free or every waiting command already holds its share.
    std::optional<Call> next_to_start() {
        if (closed || started >= workers || waiting.empty()) return std::nullopt;
        // Begins just after the last served name and wraps round. With "a", "c" and "d" waiting
        // and last_turn "c", the order tried is "d", "a", "c". The name itself need not be waiting
        // any more.
        auto pick = waiting.upper_bound(last_turn);
        for (std::size_t tried = 0; tried < waiting.size(); ++tried, ++pick) {
            if (pick == waiting.end()) pick = waiting.begin();
            if (started_of[pick->first] >= per_command()) continue;
            Call call = std::move(pick->second.front());
            pick->second.pop_front();
            last_turn = pick->first;
            ++started;
            ++started_of[pick->first];
            // Must come after last_turn and the counters are updated, since erasing destroys the
            // key that pick->first refers to. It also keeps front() above from meeting an empty
            // line.
            if (pick->second.empty()) waiting.erase(pick);
            return call;
        }
        return std::nullopt;
    }
};

namespace {

// Hands the calls that may start now to the pool; each, when it ends, starts the next.
void start_waiting(const std::shared_ptr<Dispatcher::Lines>& lines, App& app, kivora_base::ThreadPool& pool);

// Gives back the slot that next_to_start took, and must run once for each call it handed out,
// started or refused.
void ended(const std::shared_ptr<Dispatcher::Lines>& lines, const std::string& name) {
    std::lock_guard lock(lines->mutex);
    --lines->started;
    if (auto it = lines->started_of.find(name); it != lines->started_of.end() && --it->second == 0)
        lines->started_of.erase(it);
}

// Picks under the lock but submits and answers outside it, and goes on until no call may start.
void start_waiting(const std::shared_ptr<Dispatcher::Lines>& lines, App& app, kivora_base::ThreadPool& pool) {
    for (;;) {
        std::optional<Dispatcher::Lines::Call> call;
        {
            std::lock_guard lock(lines->mutex);
            call = lines->next_to_start();
        }
        if (!call) return;
        // Copied out before call moves into the task, because the refusal paths below still need
        // both.
        const std::string name = call->invocation->name;
        Resolver resolver = call->invocation->resolver;
        auto task = [lines, &app, &pool, call = std::move(*call)]() {
            // Read again when the task runs, so a call already queued in the pool when close()
            // came is refused instead of run.
            bool closed = false;
            {
                std::lock_guard lock(lines->mutex);
                closed = lines->closed;
            }
            if (closed)
                call.invocation->resolver.reject("the command " + call.invocation->name + " " +
                                                 std::string(dispatcher_closed_refusal));
            else
                run_command_body(call.body, app, *call.invocation);
            // The slot must be free before the next pick; otherwise a full pool would still look
            // full and the waiting calls would stay put.
            ended(lines, call.invocation->name);
            start_waiting(lines, app, pool);
        };
        auto queued = pool.try_submit(std::move(task), "the command " + name);
        if (!queued) {
            ended(lines, name);
            resolver.reject("the command " + name + " could not start: too many commands are running");
            continue;
        }
        // A task refused at shutdown answers through its future only; answer the caller too.
        if (queued->wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            // A ready future may also mean that the task has already run; the outcome then holds
            // no error and the task has returned its own slot.
            auto outcome = queued->get();
            if (!outcome) {
                ended(lines, name);
                resolver.reject(outcome.error());
            }
        }
    }
}

} // namespace

// The asking calls run on threads of their own, detached; the dispatcher waits for every one of them to end
// before it goes.
struct Dispatcher::Asking {
    std::mutex mutex;
    std::condition_variable ended;
    bool busy = false;       // a question is open
    std::size_t running = 0; // threads not yet ended
};

Dispatcher::Dispatcher(App& app, kivora_base::ThreadPool& pool)
    : app_(app), pool_(pool), lines_(std::make_shared<Lines>()), asking_(std::make_unique<Asking>()) {
    // At least 1, because with 0 workers next_to_start would find no free slot and no call would
    // ever start.
    lines_->workers = std::max<std::size_t>(1, pool.thread_count());
}

// The detached threads use this object, so it must not go before they end. Destroying it from an
// asking thread would wait for itself forever.
Dispatcher::~Dispatcher() {
    std::unique_lock lock(asking_->mutex);
    asking_->ended.wait(lock, [&] { return asking_->running == 0; });
}

// Takes the asking mutex first and the lines mutex inside it; code that needs both must keep that
// order.
void Dispatcher::start_asking(Invocation invocation, const CommandBody& body) {
    std::lock_guard lock(asking_->mutex);
    bool closed = false;
    {
        std::lock_guard lines_lock(lines_->mutex);
        closed = lines_->closed;
    }
    if (closed) {
        invocation.resolver.reject("the command " + invocation.name + " " +
                                   std::string(dispatcher_closed_refusal));
        return;
    }
    if (asking_->busy) {
        invocation.resolver.reject("the command " + invocation.name +
                                   " was refused: " + std::string(question_open_refusal));
        return;
    }
    asking_->busy = true;
    // Counted before the thread exists, so the destructor cannot overlook one that is just
    // starting.
    ++asking_->running;
    std::thread([this, invocation = std::move(invocation), body = CommandBody(body)]() mutable {
        {
            // The inner scope ends the call and its result, and the body is cleared, before
            // running drops and the destructor may proceed.
            const Invocation call = std::move(invocation);
            CommandResult result = command_body_result(body, app_, call);
            // The question is over before its answer goes out: whoever receives the answer may ask the next.
            {
                std::lock_guard done(asking_->mutex);
                asking_->busy = false;
            }
            call.resolver.resolve(std::move(result));
            body = nullptr;
        }
        std::lock_guard done(asking_->mutex);
        --asking_->running;
        // Notified with the lock held, so the destructor cannot wake and destroy the condition
        // variable during this call.
        asking_->ended.notify_all();
    }).detach();
}

// Returns false only for an unknown name. A refused call still returns true, as its answer goes
// through the resolver.
bool Dispatcher::invoke_handler(Invocation invocation) {
    auto it = commands_.find(invocation.name);
    if (it == commands_.end()) return false;
    const Entry& entry = it->second;
    if (entry.run == CommandRun::sync) {
        run_command_body(entry.body, app_, invocation);
        return true;
    }
    if (entry.asks) {
        start_asking(std::move(invocation), entry.body);
        return true;
    }
    // The call owns the invocation and a copy of the body; the dispatcher keeps it only until it starts.
    auto shared = std::make_shared<Invocation>(std::move(invocation));
    {
        // The closed check and the push share one lock, so no call can join a line after close()
        // has emptied them.
        std::lock_guard lock(lines_->mutex);
        if (lines_->closed) {
            shared->resolver.reject("the command " + shared->name + " " +
                                    std::string(dispatcher_closed_refusal));
            return true;
        }
        auto& line = lines_->waiting[shared->name];
        // The limit counts waiting calls only, not those already handed to the pool.
        if (line.size() >= max_waiting_calls_per_command) {
            shared->resolver.reject("the command " + shared->name +
                                    " could not start: " + std::string(too_many_waiting_refusal));
            return true;
        }
        line.push_back({shared, entry.body});
    }
    // Called after the lock is released, since start_waiting takes the same mutex.
    start_waiting(lines_, app_, pool_);
    return true;
}

// Refuses the calls still in line under this name and returns how many; those already handed to
// the pool carry on. The line is moved out first so that the answers go out without the lock.
std::size_t Dispatcher::cancel_waiting(std::string_view name, std::string_view answer) {
    std::deque<Lines::Call> cancelled;
    {
        std::lock_guard lock(lines_->mutex);
        auto it = lines_->waiting.find(name);
        if (it == lines_->waiting.end()) return 0;
        cancelled = std::move(it->second);
        lines_->waiting.erase(it);
    }
    for (Lines::Call& call : cancelled)
        call.invocation->resolver.reject(std::string(answer));
    return cancelled.size();
}

// Closing is final: nothing resets the flag. Waiting calls are refused here, while bodies already
// running finish normally.
void Dispatcher::close() {
    std::map<std::string, std::deque<Lines::Call>, std::less<>> dropped;
    {
        std::lock_guard lock(lines_->mutex);
        lines_->closed = true;
        dropped = std::move(lines_->waiting);
        // A moved-from map has no guaranteed content, so it is emptied explicitly.
        lines_->waiting.clear();
    }
    for (auto& [name, line] : dropped)
        for (Lines::Call& call : line)
            call.invocation->resolver.reject("the command " + name + " " +
                                             std::string(dispatcher_closed_refusal));
}

} // namespace kivora_lib
