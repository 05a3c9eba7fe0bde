#pragma once
// RFC 3339 timestamps in UTC ("2024-05-01T12:34:56Z"), written and read strictly.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivora_base {

enum class Rfc3339Fraction : std::uint8_t {
    none,    // whole seconds: "2024-05-01T12:34:56Z" (sub-second part dropped, i.e. rounded down)
    millis,  // always three digits: "2024-05-01T12:34:56.500Z", "...56.000Z"
    trimmed, // nanoseconds as nine digits with trailing zeros removed, nothing on a whole second:
             // "...56.5Z", "...56.123456789Z", "...56Z"
};

// "YYYY-MM-DDTHH:MM:SS[.fff]Z" in UTC. The empty text for a year outside 0 to 9999 (which a nanosecond
// system clock cannot reach anyway).
std::string format_rfc3339_utc(std::chrono::system_clock::time_point when,
                               Rfc3339Fraction fraction = Rfc3339Fraction::none);

// The current time in the trimmed form (a fraction only when the sub-second part is not zero).
std::string now_rfc3339();

// A parsed RFC 3339 date-time with its parts as written.
struct Rfc3339Time {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0; // second may be 60
    std::string fraction;   // the fraction digits as written (0 to 9 digits)
    bool utc = true;        // "Z" or "z"
    int offset_minutes = 0; // signed numeric offset when !utc ("-00:00" gives 0 with utc false)
    bool offset_negative = false;

    // Canonical text: zero-padded fields, "T", the fraction as written, "Z" or the offset as "+HH:MM".
    std::string canonical() const;
};

// Reads "YYYY-MM-DD" "T"|"t" "HH:MM:SS" ["." 1-9 digits] ("Z"|"z"|("+"|"-")"HH:MM"). Refuses months
// outside 1-12, days beyond the month (Gregorian leap years), hours above 23, minutes above 59, seconds
// above 60, offset hours above 23 or minutes above 59, and anything else before, inside or after.
std::optional<Rfc3339Time> parse_rfc3339(std::string_view text);

// Strict reader of the UTC form the writer produces: "YYYY-MM-DDTHH:MM:SS[.1-9 digits]Z" (uppercase T
// and Z only, no leap second); answers the time point (fraction kept to the clock's resolution). Times
// the system clock cannot hold (outside about 1678 to 2262 with a nanosecond clock) are refused.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339_utc(std::string_view text);

} // namespace kivora_base
