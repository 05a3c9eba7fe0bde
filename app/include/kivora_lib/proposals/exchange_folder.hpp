#pragma once
// The state folder that the program shares with outside agent tools, and the writes we make into it.
//
// The folder is `KIVORA_STATE_DIR` when that is set and not empty (used as given), else the home folder
// ($HOME, or the password database's home when HOME is unset) joined with ".kivora"; it is resolved afresh
// on every use. Folders we create in it are owner-only (0700). Every file we write takes its name by one
// rename from a temporary file beside it, ".<name>.tmp-<pid>-<n>", created exclusively (never through a
// link, never reusing an existing name: a taken name moves on to the next n) with mode 0600.

#include "kivora_lib/proposals/records.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kivora_lib::proposals {

std::optional<std::filesystem::path> resolve_state_dir();
// The state folder joined with "proposals".
std::optional<std::filesystem::path> proposals_dir();

// Why the state folder is not safe to trust, or nothing: a folder owned by another user, or one that
// other users may write into (anyone who can write there can plant proposals, or swap files we replace).
// A folder that does not exist yet gives nothing (we create it owner-only).
std::optional<std::string> state_dir_warning(const std::filesystem::path& dir);
// The warning for the current state folder, written once per folder to standard error as
// "proposals: <warning>" and answered.
std::optional<std::string> check_state_dir();

// Replaces target with text through a temporary file (see above). Errors: "<target> has no parent",
// "create <parent>: <error>", "open <temporary file>: <error>", the write's error text, and
// "rename <target>: <error>"; the temporary file never stays behind.
std::expected<void, std::string> replace_state_file(const std::filesystem::path& target,
                                                    std::string_view text);

// The name the temporary file for target would take ahead writes from now.
std::string next_temporary_name(const std::filesystem::path& target, std::uint64_t ahead = 0);

// How many taken temporary names a write moves past before it fails.
int temporary_name_attempts();

// The proposal's file form written over path.
std::expected<void, std::string> write_proposal(const std::filesystem::path& path, const Proposal& proposal);

// One decision-log line for the proposal appended to proposals/log.jsonl; every failure is dropped.
void append_proposal_log(const Proposal& proposal);
// The decision-log line without its line feed.
std::string proposal_log_line(const Proposal& proposal, std::string_view at);

// The current UTC time as RFC 3339 text, with the nanoseconds (trailing zeros removed) only when they
// are not zero; "invalid-timestamp" when the time cannot be written.
std::string timestamp_now();

// The whole seconds from the RFC 3339 time text (any offset) to now, truncated toward zero, negative for
// a time in the future; nothing when the text does not parse.
std::optional<std::int64_t> record_age_seconds(std::string_view text,
                                               std::chrono::system_clock::time_point now);

} // namespace kivora_lib::proposals
