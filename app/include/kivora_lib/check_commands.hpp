#pragma once
// Checking any PDF: check_pdf runs the check on the shared pool and reports its progress to the page as
// "check-progress" events, cancel_check stops every running check at its next step, and save_check_report
// writes a sealed check report or a Check Certificate beside the checked file after checking it again.
// A finished check leaves a small record (the path, the digest of the checked bytes and the verdict) in the
// check session, which saving relies on instead of anything the page sends back.

#include "base/json.hpp"
#include "kivora_lib/dispatcher.hpp"
#include "kivora_seal/check/check_report.hpp"
#include "platform/keystore.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_lib {
class App;
}

namespace kivora_lib::check {

using kivora_seal::check::CheckState;

struct CheckSessionEntry {
    std::string path; // as the page sent it
    std::string sha256;
    CheckState state = CheckState::cannot_verify;
    friend bool operator==(const CheckSessionEntry&, const CheckSessionEntry&) = default;
};

inline constexpr std::size_t kCheckSessionLimit = 64;

// The newest 64 checks, oldest first, one per path; and the one cancel flag every running check reads.
class CheckSession {
public:
    void clear_cancel() { cancel_.store(false); }
    void set_cancel() { cancel_.store(true); }
    bool cancel_requested() const { return cancel_.load(); }

    // Drops the path's earlier entry, then the oldest when 64 remain, and appends the entry.
    void record(CheckSessionEntry entry);
    std::optional<CheckSessionEntry> find(std::string_view path) const;
    std::vector<CheckSessionEntry> entries() const;

private:
    mutable std::mutex mutex_;
    std::deque<CheckSessionEntry> results_;
    std::atomic<bool> cancel_{false};
};

// The managed state that holds the process's one session.
struct CheckSessionState {
    std::shared_ptr<CheckSession> session = std::make_shared<CheckSession>();
};
// The registered session; nullptr when none is registered.
std::shared_ptr<CheckSession> check_session(App& app);

// The largest file a check reads: what the object layer loads at most.
inline constexpr std::uint64_t kCheckFileLimit = 1073741824;

// The whole file at path, opened once without following a link and without waiting on a FIFO. Errors:
// "stat failed: ...", "refusing to check: not a regular file" (also a FIFO, a device or a socket),
// "refusing to check: the file is larger than 1 GiB (1073741824 bytes), the most Kivora can check",
// "read failed: ...".
std::expected<std::vector<std::uint8_t>, std::string> read_file_to_check(const std::string& path);

// What a check says about itself: this program's version, "linux", the time now, the path's last
// component, the check key and, when saving, the sealer.
kivora_seal::check::CheckProvenance
new_check_provenance(const kivora_seal::check::CheckKey& key, const std::string& path,
                     const kivora_seal::seal_v2::JsonSealer* sealer = nullptr);

// The payload {done, total, steps:[{label, state}...]} of the step (capped at 5).
kivora_base::JsonValue check_progress(std::uint64_t step);
// Emits "check-progress" with that payload to the page.
std::expected<void, std::string> emit_check_progress(App& app, std::uint64_t step);

// The progress sink of check_pdf: reads the cancel flag before anything else (false, and no event, when
// it is set), then emits the step's event.
kivora_seal::check::CheckProgressSink check_step_callback(App& app, std::shared_ptr<CheckSession> session);

// Registers check_pdf, cancel_check and save_check_report.
void register_check_commands(Dispatcher& commands, kivora_platform::Keystore& keystore);

} // namespace kivora_lib::check
