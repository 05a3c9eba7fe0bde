/*
 * Keeps desktop.json in the state folder up to date while the app runs, so that others can see its
 * process id, version and whether it accepts proposals in the app. A background thread rewrites
 * the record at a fixed interval, reading the accept setting afresh each time, until a stop is
 * requested. Starting claims a process-wide flag so that only one thread runs; stopping waits a
 * limited time for the thread, then deletes the record and gives the flag back. The accept setting
 * itself is saved in a separate data file and loaded into the app's state at registration.
 */
#include "kivora_lib/proposals/presence.hpp"

#include "base/json_writer.hpp"
#include "kivora_lib/data_files.hpp"
#include "kivora_lib/process_flags.hpp"
#include "kivora_lib/proposals/exchange_folder.hpp"
#include "kivora_lib/run_events.hpp"
#include "kivora_lib/text_files.hpp"
#include "platform/private_file.hpp"

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <unistd.h>

namespace kivora_lib::proposals {

using kivora_base::JsonValue;

namespace {

struct PresenceThread {
    std::mutex lock;
    std::condition_variable wake; // the stop request
    std::condition_variable ended;
    // Lets stop_presence wait for the end with a time limit, which std::thread::join does not
    // offer.
    bool running = false; // under lock: a thread was started and has not ended
    std::thread thread;
};

PresenceThread& presence_thread() {
    static PresenceThread t;
    return t;
}

void presence_loop(std::string version, std::shared_ptr<Guarded<AcceptInApp>> accept) {
    pthread_setname_np(pthread_self(), "kivora-presence");
    PresenceThread& t = presence_thread();
    auto& stop = process_flags().presence_stop_request;
    try {
        while (!stop.load()) {
            // The value is copied out under the guard, so the guard is not held during the file
            // write.
            const bool flag = accept ? accept->with([](AcceptInApp& a) { return a.value.load(); }) : true;
            if (auto written = write_presence(version, flag); !written)
                std::cerr << "proposals: could not write presence: " << written.error() << std::endl;
            // Taken only after the write, so a slow write does not keep stop_presence from getting
            // the lock.
            std::unique_lock guard(t.lock);
            // The predicate is tested before sleeping, so a stop requested during the write ends
            // the loop without waiting out the interval.
            t.wake.wait_for(guard, presence_interval, [&] { return stop.load(); });
        }
    } catch (...) { // the next start-up writes the record again
    }
    std::lock_guard guard(t.lock);
    t.running = false;
    t.ended.notify_all();
}

} // namespace

void register_proposal_state(App& app) {
    app.states().manage<AcceptInApp>();
    const bool saved = saved_accept_in_app(app.context());
    if (auto state = app.states().get<AcceptInApp>())
        state->with([&](AcceptInApp& a) { a.value.store(saved); });
}

namespace {

constexpr std::string_view accept_file_name = "accept-in-app.json";

} // namespace

// Acceptance is the default: only a file holding exactly "false" and a newline turns it off. A
// missing or unreadable file, or other text, gives true.
bool saved_accept_in_app(const AppContext& context) {
    auto path = data_file_path(context, accept_file_name);
    if (!path) return true;
    if (!check_store_dir_for_reading(path->parent_path())) return true;
    auto text = read_text_file(*path, 16);
    return !(text && *text && **text == "false\n");
}

std::expected<void, std::string> save_accept_in_app(const AppContext& context, bool accept) {
    auto path = data_file_path(context, accept_file_name);
    if (!path) return std::unexpected(path.error());
    // The newline is part of the format, since saved_accept_in_app compares the whole text.
    const std::string_view text = accept ? "true\n" : "false\n";
    return kivora_platform::replace_private_file(
        *path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

bool accept_in_app(App& app) {
    auto state = app.states().get<AcceptInApp>();
    return state ? state->with([](AcceptInApp& a) { return a.value.load(); }) : true;
}

std::string presence_file_text(std::uint32_t pid, std::string_view version, bool accept,
                               std::string_view updated_at) {
    JsonValue record = JsonValue::object();
    record.add_member("pid", JsonValue(pid));
    record.add_member("version", JsonValue(version));
    record.add_member("accept_in_app", JsonValue(accept));
    record.add_member("updated_at", JsonValue(updated_at));
    return kivora_base::write_json_pretty(record) + "\n";
}

std::expected<void, std::string> write_presence(std::string_view version, bool accept) {
    auto dir = resolve_state_dir();
    if (!dir) return std::unexpected(std::string("no home directory"));
    // The warning does not stop the write; the call is made for the message it prints.
    check_state_dir();
    auto written =
        replace_state_file(*dir / "desktop.json", presence_file_text(static_cast<std::uint32_t>(::getpid()),
                                                                     version, accept, timestamp_now()));
    process_flags().last_presence_write_ok.store(written.has_value());
    return written;
}

void start_presence(App& app) {
    ProcessFlags& flags = process_flags();
    {
        std::lock_guard guard(flags.presence_started_lock);
        if (flags.presence_started) return;
        flags.presence_started = true;
    }
    static std::once_flag exit_step;
    // Registered once per process, even when presence is started and stopped repeatedly.
    std::call_once(exit_step, [] { add_exit_step([](App&) { stop_presence(); }); });
    PresenceThread& t = presence_thread();
    // Held until running is set: presence_loop needs this lock to clear running, so even a thread
    // that ends at once cannot clear it before it is set.
    std::lock_guard guard(t.lock);
    // An earlier stop leaves the request set, and the new loop would then end before its first
    // write.
    flags.presence_stop_request.store(false);
    try {
        t.thread =
            std::thread(presence_loop, app.context().product.version.text(), app.states().get<AcceptInApp>());
        t.running = true;
    } catch (const std::exception& e) {
        // running stays false and the thread is not joinable, so a later stop neither waits nor
        // joins.
        std::cerr << "proposals: could not start the presence thread: " << e.what() << std::endl;
    }
}

void stop_presence() {
    ProcessFlags& flags = process_flags();
    // Set before the notify below, so the woken loop finds its predicate true.
    flags.presence_stop_request.store(true);
    flags.last_presence_write_ok.store(false);
    {
        // Only the process that keeps a presence record deletes one: another running instance's stays.
        std::lock_guard guard(flags.presence_started_lock);
        if (!flags.presence_started) return;
    }
    PresenceThread& t = presence_thread();
    {
        std::unique_lock guard(t.lock);
        t.wake.notify_all();
        // The wait releases the lock, which the loop needs to report its end; false means the
        // limit passed first.
        const bool ended = t.ended.wait_for(guard, presence_join_limit, [&] { return !t.running; });
        // A joinable std::thread must be joined or detached here, because assigning a new thread
        // over it at the next start would terminate the program.
        if (t.thread.joinable()) {
            guard.unlock();
            if (ended)
                t.thread.join();
            else
                t.thread.detach(); // stuck in a write: it ends with the process
        }
    }
    // A write that was under way when the exit began must not leave the flag set.
    flags.last_presence_write_ok.store(false);
    {
        std::lock_guard guard(flags.presence_started_lock);
        // Lets start_presence run again.
        flags.presence_started = false;
    }
    // Deleted after the wait, since a loop still running could write the record back. A failed
    // removal, or a file already gone, is ignored.
    if (auto dir = resolve_state_dir()) {
        std::error_code ec;
        std::filesystem::remove(*dir / "desktop.json", ec);
    }
}

} // namespace kivora_lib::proposals
