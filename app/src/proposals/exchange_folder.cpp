/*
 * Finds the state folder, warns when other users could tamper with it, and writes the files kept
 * there. Each state file is written under a temporary name in its own folder and then renamed over
 * the target, so a reader meets the old text or the new one, not a half-written one. The proposal
 * log is appended to instead, and its failures are swallowed, while failed file writes are
 * reported to the caller. The time helpers at the end stamp records and work out their age.
 */
#include "kivora_lib/proposals/exchange_folder.hpp"

#include "base/json_writer.hpp"
#include "base/time.hpp"
#include "base/utf.hpp"
#include "platform/data_folders.hpp"
#include "platform/private_file.hpp"
#include "platform/regular_file.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivora_lib::proposals {

namespace fs = std::filesystem;
using kivora_base::JsonValue;

namespace {

// One counter for every temporary file of the exchange folder, presence and proposals alike.
std::atomic<std::uint64_t> temporary_sequence{0};

// How often a taken temporary name moves on before the write gives up.
constexpr int temporary_attempts = 64;
} // namespace

int temporary_name_attempts() {
    return temporary_attempts;
}

namespace {

// The process id keeps processes apart and the sequence keeps writes within one process apart:
// desktop.json in process 412 with sequence 7 gives ".desktop.json.tmp-412-7".
std::string temporary_name(const fs::path& target, std::uint64_t sequence) {
    std::string name = target.filename().string();
    // Swapping in a fixed name costs no uniqueness, which rests on the two numbers.
    if (!kivora_base::utf8_is_valid(name)) name = "file";
    return "." + name + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(sequence);
}

} // namespace

std::optional<fs::path> resolve_state_dir() {
    // An empty variable counts as unset and falls through to the home folder.
    if (const char* env = std::getenv("KIVORA_STATE_DIR"); env != nullptr && *env != '\0')
        return fs::path(env);
    auto home = kivora_platform::home_dir();
    if (!home) return std::nullopt;
    return *home / ".kivora";
}

std::optional<fs::path> proposals_dir() {
    auto state = resolve_state_dir();
    if (!state) return std::nullopt;
    return *state / "proposals";
}

// A folder that cannot be examined, such as one not created yet, gives no warning. stat follows
// links, so the folder a link leads to is the one judged.
std::optional<std::string> state_dir_warning(const fs::path& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return std::nullopt;
    if (st.st_uid != ::geteuid())
        return "the state folder " + dir.string() +
               " belongs to another user, who can plant proposals and replace the files written there";
    // Mode 0775 keeps the group write bit and warns; 0755 leaves 0 and passes.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "the state folder " + dir.string() +
               " may be written by other users, who can plant proposals and replace the files written there";
    return std::nullopt;
}

std::optional<std::string> check_state_dir() {
    auto dir = resolve_state_dir();
    if (!dir) return std::nullopt;
    auto warning = state_dir_warning(*dir);
    if (warning) {
        static std::mutex lock;
        static std::set<std::string> told;
        std::lock_guard guard(lock);
        // insert succeeds only for a folder not yet in the set, so each folder is reported once
        // per process, while the caller gets the warning on every call.
        if (told.insert(dir->string()).second) std::cerr << "proposals: " << *warning << std::endl;
    }
    return warning;
}

// Reads the counter without moving it: with ahead 0 this is the name the next write tries first,
// unless another thread writes in between.
std::string next_temporary_name(const fs::path& target, std::uint64_t ahead) {
    return temporary_name(target, temporary_sequence.load() + ahead);
}

std::expected<void, std::string> replace_state_file(const fs::path& target, std::string_view text) {
    const fs::path parent = target.parent_path();
    if (parent.empty()) return std::unexpected(target.string() + " has no parent");
    if (auto made = kivora_platform::create_dirs_owner_only(parent); !made)
        return std::unexpected("create " + parent.string() + ": " + made.error());
    fs::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < temporary_attempts; ++attempt) {
        temporary = parent / temporary_name(target, temporary_sequence.fetch_add(1));
        // O_EXCL makes a name that already exists, even as a link, fail with EEXIST instead of
        // being opened; mode 0600 keeps the text to its owner from the start.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Only a taken name is worth another try with the next number; other errors would come
        // back the same.
        if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd < 0)
        return std::unexpected("open " + temporary.string() + ": " +
                               kivora_platform::system_error_text(errno));
    kivora_platform::FileHandle handle(fd);
    auto written = kivora_platform::write_and_flush(
        handle.get(),
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    handle = kivora_platform::FileHandle();
    if (!written) {
        ::unlink(temporary.c_str());
        return std::unexpected(written.error());
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        // unlink may overwrite errno, so the rename's error is saved first.
        const int error = errno;
        ::unlink(temporary.c_str());
        return std::unexpected("rename " + target.string() + ": " +
                               kivora_platform::system_error_text(error));
    }
    return {};
}

std::expected<void, std::string> write_proposal(const fs::path& path, const Proposal& proposal) {
    return replace_state_file(path, proposal_file_text(proposal));
}

std::string proposal_log_line(const Proposal& p, std::string_view at) {
    JsonValue line = JsonValue::object();
    line.add_member("at", JsonValue(at));
    line.add_member("proposal_id", JsonValue(p.id));
    line.add_member("client", proposal_client_json(p.client));
    line.add_member("tool", JsonValue(p.tool));
    line.add_member("status", JsonValue(p.status));
    // Absent optional values leave their member out of the line instead of writing null.
    if (p.output) line.add_member("output", JsonValue(*p.output));
    if (p.verdict) line.add_member("verdict", JsonValue(*p.verdict));
    if (p.note) line.add_member("note", JsonValue(*p.note));
    return kivora_base::write_json_compact(line);
}

void append_proposal_log(const Proposal& proposal) {
    try {
        auto dir = proposals_dir();
        if (!dir) return;
        if (!kivora_platform::create_dirs_owner_only(*dir)) return;
        auto file = kivora_platform::open_append_owner_only(*dir / "log.jsonl");
        if (!file) return;
        // The line and its newline go out in a single write call, so a record is not spread over
        // two.
        const std::string line = proposal_log_line(proposal, timestamp_now()) + "\n";
        (void)!::write(file->get(), line.data(), line.size());
    } catch (...) { // a decision is never refused for its log line
    }
}

std::string timestamp_now() {
    std::string text = kivora_base::format_rfc3339_utc(std::chrono::system_clock::now(),
                                                       kivora_base::Rfc3339Fraction::trimmed);
    return text.empty() ? std::string("invalid-timestamp") : text;
}

// Whole seconds from the record's time to now, negative for a time in the future; nothing when the
// text does not parse.
std::optional<std::int64_t> record_age_seconds(std::string_view text,
                                               std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    auto t = kivora_base::parse_rfc3339(text);
    if (!t) return std::nullopt;
    const sys_days day{year{t->year} / month{static_cast<unsigned>(t->month)} /
                       static_cast<unsigned>(t->day)};
    // For 1970-01-02T01:00:30 this is (1 * 24 + 1) * 3600 + 30 = 90030.
    std::int64_t seconds_since_epoch =
        (static_cast<std::int64_t>(day.time_since_epoch().count()) * 24 + t->hour) * 3600 + t->minute * 60 +
        t->second;
    // A local time at +02:00 runs ahead of UTC, so 120 * 60 = 7200 seconds are taken off; a
    // negative offset is added back.
    if (!t->utc) seconds_since_epoch += (t->offset_negative ? 1 : -1) * std::int64_t{t->offset_minutes} * 60;
    std::int64_t fraction_ns = 0;
    // Pads or cuts the digits to nine places: "25" becomes 250000000.
    for (std::size_t i = 0; i < 9; ++i)
        fraction_ns = fraction_ns * 10 + (i < t->fraction.size() ? t->fraction[i] - '0' : 0);
    const auto now_ns = duration_cast<nanoseconds>(now.time_since_epoch()).count();
    std::int64_t now_s = now_ns / 1'000'000'000, now_sub = now_ns % 1'000'000'000;
    // Before 1970 the remainder is negative: -1.5 s splits into -1 and -500000000, and becomes -2
    // and 500000000.
    if (now_sub < 0) now_sub += 1'000'000'000, --now_s;
    // Whole seconds and the rest apart: a year-9999 text against the clock does not fit nanoseconds.
    std::int64_t age = now_s - seconds_since_epoch;
    const std::int64_t rest = now_sub - fraction_ns;
    // Now 10.2 against a record of 5.7 gives 5 whole seconds and a rest of -0.5, so 4.5 becomes 4.
    // With the two swapped, -5 and +0.5 become -4.
    if (age > 0 && rest < 0) --age; // truncated toward zero
    if (age < 0 && rest > 0) ++age;
    return age;
}

} // namespace kivora_lib::proposals
