#pragma once
// The usage log: a few product events appended, one compact JSON object a line, to
// "~/.kivora/funnel.jsonl" (KIVORA_DATA_DIR does not move it). Strictly best effort: logging never fails,
// never throws and never changes the operation that logs; an unopenable file is reported on standard
// error only. The folder is created owner-only and the file with mode 0600.

#include <filesystem>
#include <optional>
#include <string>

namespace kivora_lib {

struct FunnelEvent {
    std::string timestamp; // RFC 3339 UTC, or "invalid-timestamp"
    std::string event;     // "certificate_issued", "verifier_used"
    std::optional<std::string> cert_id_hash;
};

std::filesystem::path funnel_log_path();

// `{"timestamp":"…","event":"…"[,"cert_id_hash":"…"]}` (no line feed).
std::string funnel_event_line(const FunnelEvent& record);

void log_funnel_event(const FunnelEvent& record) noexcept;

// The current UTC time for FunnelEvent::timestamp ("invalid-timestamp" when it cannot be written).
std::string funnel_timestamp();

} // namespace kivora_lib
