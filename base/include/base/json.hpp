#pragma once
// A JSON value tree and its strict reader.
//
// The reader accepts exactly one RFC 8259 value with only white space (space, tab, line feed, carriage
// return) around it. It refuses duplicate member names (compared after unescaping), nesting deeper than a
// limit, invalid UTF-8, control characters inside strings, lone surrogates in \u escapes, leading zeros,
// NaN/Infinity and numbers too large for a double. Its messages and positions follow serde_json's.
//
// Positions: `line` is 1 + the number of line feeds before the byte in question; `column` counts BYTES
// (not characters) from the start of that line, so the first byte of a line is column 1. As in serde_json,
// a problem found while looking at a byte is reported at that byte; a problem found after a token was
// consumed is reported at the token's last byte; a problem at the end of the input is reported at the
// last byte (column 0 for empty input). A line feed itself has its column on the line it ends, so a
// position "just after a line feed" reads as column 0 of the next line. Line 0 means "no position".

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace kivora_base {

// Every parsed value and member name keeps two of these, so they are 32-bit: a line or column beyond that
// range is held as its largest value (see saturated).
struct JsonPosition {
    std::uint32_t line = 0; // 1-based; 0 = unknown (a value built in code)
    std::uint32_t column = 0;
    static JsonPosition saturated(std::size_t line, std::size_t column) {
        constexpr std::size_t top = UINT32_MAX;
        return {static_cast<std::uint32_t>(std::min(line, top)),
                static_cast<std::uint32_t>(std::min(column, top))};
    }
    friend bool operator==(const JsonPosition&, const JsonPosition&) = default;
};

struct JsonError {
    std::string message; // e.g. "expected `,` or `}`"
    std::size_t line = 0;
    std::size_t column = 0;
    // "<message> at line L column C", or the bare message when line is 0.
    std::string text;

    static JsonError at(std::string message, JsonPosition where);
    static JsonError without_position(std::string message);
    JsonPosition position() const { return JsonPosition::saturated(line, column); }
};

// A JSON number kept exactly as serde_json keeps it: a non-negative integer that fits is unsigned, a
// negative integer that fits is signed, anything else (fraction, exponent, integers beyond 64 bits, and
// "-0") is a double. The original text is kept for parsed numbers.
class JsonNumber {
public:
    enum class Kind : std::uint8_t { unsigned_integer, signed_integer, floating };

    JsonNumber() = default;
    static JsonNumber from_unsigned(std::uint64_t v);
    // Non-negative values become unsigned (as serde_json's From<i64>).
    static JsonNumber from_signed(std::int64_t v);
    static JsonNumber from_double(double v);
    static JsonNumber parsed(Kind kind, std::uint64_t bits, double d, std::string text);

    Kind kind() const { return kind_; }
    bool is_integer() const { return kind_ != Kind::floating; }
    // Each is 0 for a number of another kind.
    std::uint64_t unsigned_value() const { return is_integer() ? bits_ : 0; } // kind unsigned_integer
    std::int64_t signed_value() const {
        return static_cast<std::int64_t>(unsigned_value());
    } // signed_integer
    double double_value() const { return is_integer() ? 0.0 : std::bit_cast<double>(bits_); } // kind floating
    // The number converted to double (integers rounded).
    double as_double() const;
    // The number's source text, empty when built in code.
    const std::string& text() const { return text_; }

    friend bool operator==(const JsonNumber& a, const JsonNumber& b);

private:
    Kind kind_ = Kind::unsigned_integer;
    // The integer, or the double's bits for kind floating: one field, since every parsed value holds a
    // number's room.
    std::uint64_t bits_ = 0;
    std::string text_;
};

enum class JsonKind : std::uint8_t { null, boolean, number, string, array, object };

class JsonValue;
struct JsonMember;
using JsonArray = std::vector<JsonValue>;
using JsonObject = std::vector<JsonMember>; // document order kept

class JsonValue {
public:
    // Constructors are defined below JsonMember (which must be complete for them).
    JsonValue(); // null
    JsonValue(std::nullptr_t);
    JsonValue(bool b);
    template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>) JsonValue(I v);
    JsonValue(double v);
    JsonValue(JsonNumber n);
    JsonValue(std::string s);
    JsonValue(std::string_view s);
    JsonValue(const char* s);
    JsonValue(JsonArray a);
    JsonValue(JsonObject o);

    static JsonValue array();
    static JsonValue object();

    JsonKind kind() const { return static_cast<JsonKind>(data_.index()); }
    bool is_null() const { return kind() == JsonKind::null; }
    bool is_bool() const { return kind() == JsonKind::boolean; }
    bool is_number() const { return kind() == JsonKind::number; }
    bool is_string() const { return kind() == JsonKind::string; }
    bool is_array() const { return kind() == JsonKind::array; }
    bool is_object() const { return kind() == JsonKind::object; }

    // Accessors: the caller checks the kind first (std::get semantics otherwise).
    bool as_bool() const { return std::get<bool>(data_); }
    const JsonNumber& as_number() const { return std::get<JsonNumber>(data_); }
    const std::string& as_string() const { return std::get<std::string>(data_); }
    const JsonArray& as_array() const { return std::get<JsonArray>(data_); }
    JsonArray& as_array() { return std::get<JsonArray>(data_); }
    const JsonObject& as_object() const { return std::get<JsonObject>(data_); }
    JsonObject& as_object() { return std::get<JsonObject>(data_); }

    // First member with this name, or nullptr (also for non-objects).
    const JsonValue* find(std::string_view key) const;
    // Appends to an array / object (the value must be one).
    JsonValue& push_back(JsonValue v);
    JsonValue& add_member(std::string key, JsonValue v);

    // Where the value was read: its first byte and its last byte (closing bracket/quote, last digit).
    JsonPosition start() const { return start_; }
    JsonPosition end() const { return end_; }
    void set_positions(JsonPosition start, JsonPosition end) {
        start_ = start;
        end_ = end;
    }

    // Structural equality (positions and number texts ignored; numbers compared by kind and value).
    friend bool operator==(const JsonValue& a, const JsonValue& b);

private:
    std::variant<std::monostate, bool, JsonNumber, std::string, JsonArray, JsonObject> data_;
    JsonPosition start_;
    JsonPosition end_;
};

struct JsonMember {
    std::string key; // unescaped
    JsonValue value;
    JsonPosition key_start; // the key's opening quote
    // Where serde_json reports a fault of the member name itself (unknown or repeated member): the last
    // byte before the colon, i.e. the key's closing quote or the white space after it.
    JsonPosition key_end;
    friend bool operator==(const JsonMember& a, const JsonMember& b) {
        return a.key == b.key && a.value == b.value;
    }
};

inline JsonValue::JsonValue() = default;
inline JsonValue::JsonValue(std::nullptr_t) {}
inline JsonValue::JsonValue(bool b) : data_(b) {}
template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool> &&
         !std::is_same_v<I, char>) JsonValue::JsonValue(I v)
    : data_(std::is_signed_v<I> ? JsonNumber::from_signed(static_cast<std::int64_t>(v))
                                : JsonNumber::from_unsigned(static_cast<std::uint64_t>(v))) {}
inline JsonValue::JsonValue(double v) : data_(JsonNumber::from_double(v)) {}
inline JsonValue::JsonValue(JsonNumber n) : data_(std::move(n)) {}
inline JsonValue::JsonValue(std::string s) : data_(std::move(s)) {}
inline JsonValue::JsonValue(std::string_view s) : data_(std::string(s)) {}
inline JsonValue::JsonValue(const char* s) : data_(std::string(s)) {}
inline JsonValue::JsonValue(JsonArray a) : data_(std::move(a)) {}
inline JsonValue::JsonValue(JsonObject o) : data_(std::move(o)) {}
inline JsonValue JsonValue::array() {
    return JsonValue(JsonArray{});
}
inline JsonValue JsonValue::object() {
    return JsonValue(JsonObject{});
}

struct JsonReadOptions {
    // serde_json's recursion limit: the max_depth-th nested array/object is refused with
    // "recursion limit exceeded", so at most max_depth - 1 containers may be open at once (127 by
    // default). Values above 10000 are treated as 10000.
    std::size_t max_depth = 128;
    // Refuse a member name that occurs twice in one object ("duplicate field `x`").
    bool refuse_duplicate_members = true;
    // The most values (scalars, arrays and objects, members' names not counted) the text may hold; the
    // first one past it is refused with "too many values". A parsed value costs far more than its text,
    // so a reader of outside input bounds what a text can make it hold.
    std::size_t max_values = SIZE_MAX;
    // For reading another program's output that bends JSON in two known places (qpdf's description of a
    // PDF file); off for every other reader:
    // - a string whose first byte, as written, is `/` (a PDF name) may hold bytes that are not UTF-8, kept
    //   as they stand;
    // - a number may be written as PDF writes a real: a leading `+`, leading zeros, a point with no digit
    //   before or after it ("612.", "+.5", "007.50", "-0."); it reads as the number its digits make, and its
    //   text is kept as written.
    bool raw_bytes_in_slash_strings = false;
    bool pdf_real_numbers = false;
};

// Parses text as exactly one JSON value. Messages (serde_json's): "EOF while parsing a value",
// "EOF while parsing a list", "EOF while parsing an object", "EOF while parsing a string",
// "expected value", "expected ident", "expected `:`", "expected `,` or `]`", "expected `,` or `}`",
// "key must be a string", "trailing comma", "trailing characters", "invalid number",
// "number out of range", "invalid escape", "invalid unicode code point" (bytes that are not UTF-8 inside
// a string; reported at the string's closing quote, as serde_json does),
// "control character (\u0000-\u001F) found while parsing a string", "lone leading surrogate in hex
// escape", "unexpected end of hex escape", "recursion limit exceeded", "duplicate field `x`", "too many
// values".
std::expected<JsonValue, JsonError> parse_json(std::string_view text, JsonReadOptions options = {});

} // namespace kivora_base
