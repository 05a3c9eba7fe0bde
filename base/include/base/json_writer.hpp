#pragma once
// JSON writers with exact, deterministic bytes, laid out as serde_json writes them.
//
// Compact: no white space at all. Pretty: serde_json's PrettyFormatter, two spaces per level, one member
// or element per line, `"key": value`, empty containers as `[]` and `{}`, no final line feed.
//
// Strings: `"` and `\` escaped, \n \r \t \b \f as those escapes, other characters below U+0020 as \u00XX
// (lowercase hex), everything else (DEL, non-ASCII) written raw as UTF-8. Bytes that are not valid UTF-8
// are written as U+FFFD (one per maximal invalid subpart), so the output is always valid JSON.
//
// Numbers: integers exactly in decimal. Doubles in the shortest text that reads back to the same double,
// in ryu's layout (as serde_json prints them): with d the shortest digits and the value d x 10^k, and
// n = number of digits + k (so 10^(n-1) <= |v| < 10^n):
//   0 <= k and n <= 16   -> digits, k zeros, ".0"           1.0, 1e15 -> "1000000000000000.0"
//   0 < n <= 16          -> digits with a point inside       12.34
//   -5 < n <= 0          -> "0." then -n zeros then digits   0.001234
//   otherwise            -> d[.ddd]e<n-1>, no "+" sign       1e20, 1.234e33, 1e-7, -1.5e-300
// Zero is "0.0" (or "-0.0"); NaN and infinities are written as null.

#include "base/json.hpp"

#include <string>
#include <string_view>

namespace kivora_base {

enum class JsonMemberOrder : std::uint8_t {
    as_given, // members in the order they are stored
    sorted,   // members sorted by name, bytewise (unsigned), stable for equal names
};

struct JsonWriteOptions {
    JsonMemberOrder order = JsonMemberOrder::as_given;
};

std::string write_json_compact(const JsonValue& value, JsonWriteOptions options = {});
std::string write_json_pretty(const JsonValue& value, JsonWriteOptions options = {});

// Appends text as a quoted JSON string.
void append_json_string(std::string& out, std::string_view text);
std::string json_quote(std::string_view text);

// The number as the writers print it.
std::string format_json_double(double value);

// The shortest decimal digits that read back as |value| (finite, non-zero), without sign or point:
// |value| = d1.d2d3... x 10^exponent.
struct ShortestDecimal {
    std::string digits;
    int exponent = 0;
};
ShortestDecimal shortest_decimal(double value);
std::string format_json_number(const JsonNumber& number);

} // namespace kivora_base
