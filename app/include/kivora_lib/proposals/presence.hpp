#pragma once
// The program's presence record in the state folder, "desktop.json": agent tools read it to learn that
// the program runs, which process and version it is, and whether the person wants agent redactions held
// as proposals. A thread ("kivora-presence") rewrites it every 15 seconds; at exit the thread is woken,
// joined (at most 2 seconds are waited for it) and only then is the record deleted, so no write still
// under way can leave a record of a program that has gone.

#include "kivora_lib/app.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kivora_lib::proposals {

// Whether agent redactions are held as proposals: the user's saved choice at start (true when none is
// saved).
struct AcceptInApp {
    std::atomic<bool> value{true};
};

inline constexpr std::chrono::seconds presence_interval{15};
inline constexpr std::chrono::seconds presence_join_limit{2};

// Registers AcceptInApp with the saved choice.
void register_proposal_state(App& app);
// The user's choice kept natively in the data folder ("accept-in-app.json", the text true or false), so
// that the page cannot change it on its own at start-up: true when nothing is saved or the file cannot be
// trusted or read.
bool saved_accept_in_app(const AppContext& context);
std::expected<void, std::string> save_accept_in_app(const AppContext& context, bool accept);
// The flag (true when the state is not registered).
bool accept_in_app(App& app);

// The presence record's file form.
std::string presence_file_text(std::uint32_t pid, std::string_view version, bool accept,
                               std::string_view updated_at);

// Writes <state folder>/desktop.json for this process and records in the process flags whether that
// succeeded. Errors: "no home directory" (the flag then unchanged) or the rewrite's text.
std::expected<void, std::string> write_presence(std::string_view version, bool accept);

// Starts the presence thread once per run, and adds the exit step that stops it and deletes the record.
// A failed pass writes "proposals: could not write presence: <error>" to standard error.
void start_presence(App& app);

// The exit step: sets the stop request, wakes and joins the thread (detached after presence_join_limit),
// then deletes <state folder>/desktop.json, ignoring every failure. Without a started thread it only sets
// the stop request: a record this process does not keep is not its to delete.
void stop_presence();

} // namespace kivora_lib::proposals
