/*
 * Turns a wall-clock reading into UTC text with milliseconds and reads such text back into a key
 * that orders by time. The clock is a callable handed in by the caller, so the same formatting
 * serves the system clock and a fixed one. session_time_not_before ties both directions together:
 * it formats the current time, passes both texts through the strict canonical check, and returns
 * the later one.
 */
#include "kivora_audit/session_time.hpp"

#include "base/time.hpp"

#include <ctime>
#include <fmt/format.h>

namespace kivora_seal::session_record {
namespace {

constexpr std::size_t max_time_text = 64;

// Year, month and day of a count of days since 1970-01-01 (proleptic Gregorian calendar).
struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Years are counted from 1 March, which puts the leap day last. Day 0 becomes 719468: era 4, day
// of era 135080, year of era 369, day of year 306, shifted month 10, hence 1 January 1970.
CivilDate civil_from_days(std::int64_t days) {
    days += 719468; // from 0000-03-01
    // Division truncates toward zero, so a negative count is moved down first to get the floor.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto day_of_era = static_cast<std::uint64_t>(days - era * 146097);
    const std::uint64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::uint64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::uint64_t shifted_month = (5 * day_of_year + 2) / 153; // March is 0
    const auto day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
    const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

} // namespace

const WallClock& system_wall_clock() {
    static const WallClock clock = [] {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return WallClockReading{static_cast<std::int64_t>(now.tv_sec),
                                static_cast<std::uint32_t>(now.tv_nsec)};
    };
    return clock;
}

std::string format_session_time(WallClockReading reading) {
    // A time before 1970 becomes the epoch, nanoseconds included, so the remainders below cannot
    // be negative.
    if (reading.seconds < 0) reading = {};
    const std::int64_t days = reading.seconds / 86400;
    const std::int64_t second_of_day = reading.seconds % 86400;
    const CivilDate date = civil_from_days(days);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", date.year, date.month, date.day,
                       second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60,
                       (reading.nanoseconds % 1000000000u) / 1000000u);
}

std::string utc_now_millis_rfc3339(const WallClock& clock) {
    return format_session_time(clock());
}

std::optional<CanonicalTimeKey> is_canonical_rfc3339_utc(std::string_view text) {
    if (text.size() > max_time_text || !text.ends_with('Z')) return std::nullopt;
    const auto parsed = kivora_base::parse_rfc3339(text);
    // The text must equal the canonical form of its own parse, so other spellings of the same
    // instant are refused.
    if (!parsed || parsed->canonical() != text) return std::nullopt;
    CanonicalTimeKey key;
    const auto dot = text.find('.');
    // Without a fraction the cut falls just before the final Z.
    key.seconds = std::string(text.substr(0, dot == std::string_view::npos ? text.size() - 1 : dot));
    key.fraction = parsed->fraction;
    // Brings fractions of different lengths to nine places, so that they compare position by
    // position.
    key.fraction.resize(9, '0');
    return key;
}

// If either text is not canonical, the current time wins. Otherwise an earlier text that lies
// ahead of the clock is returned unchanged, with its own digits.
std::string session_time_not_before(std::string_view earlier, const WallClock& clock) {
    std::string now = utc_now_millis_rfc3339(clock);
    const auto now_key = is_canonical_rfc3339_utc(now);
    const auto earlier_key = is_canonical_rfc3339_utc(earlier);
    if (!now_key || !earlier_key) return now;
    return *now_key < *earlier_key ? std::string(earlier) : now;
}

} // namespace kivora_seal::session_record
