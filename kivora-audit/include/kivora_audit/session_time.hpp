#pragma once
// The times of a session record: canonical RFC 3339 UTC texts with exactly three fractional digits
// ("2026-01-02T03:04:05.678Z"), read from the precise wall clock, never before 1970 and never earlier than
// the previous step's time. The clock is a parameter so that its edges can be tried.

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kivora_seal::session_record {

// A reading of the wall clock: seconds since 1970-01-01 00:00:00 UTC (negative before it) and the
// nanoseconds within that second (0 to 999,999,999).
struct WallClockReading {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
};
using WallClock = std::function<WallClockReading()>;

// clock_gettime(CLOCK_REALTIME).
const WallClock& system_wall_clock();

// The reading as "YYYY-MM-DDTHH:MM:SS.mmmZ": milliseconds truncated (never rounded up into the next
// second), a reading before 1970 as 1970-01-01T00:00:00.000Z.
std::string format_session_time(WallClockReading reading);
std::string utc_now_millis_rfc3339(const WallClock& clock = system_wall_clock());

// Orders canonical UTC timestamps in time: the text up to the seconds, then the fraction digits padded
// to nine.
struct CanonicalTimeKey {
    std::string seconds;
    std::string fraction;

    friend auto operator<=>(const CanonicalTimeKey&, const CanonicalTimeKey&) = default;
};

// A key when the text is at most 64 bytes, reads as RFC 3339, is already in its canonical form and ends
// in "Z"; none otherwise.
std::optional<CanonicalTimeKey> is_canonical_rfc3339_utc(std::string_view text);

// The current time, or a copy of `earlier` when that is later than the current time. A text that is not
// canonical (earlier, or the clock's) is not compared: the current time is answered.
std::string session_time_not_before(std::string_view earlier, const WallClock& clock = system_wall_clock());

} // namespace kivora_seal::session_record
