/*
 * Reads JSON text into a tree of JsonValue with line and column positions, or returns a JsonError.
 * Nesting isn't handled by recursion: run() loops over a stack of open arrays and objects,
 * begin_value() either completes a scalar or opens a frame, and each finished value is attached to
 * the frame on top until the stack is empty. The parsing methods share the cursor i_ and the line
 * counters, and on success leave i_ just past what they have read. Whether a fault is raised by
 * error() or peek_error() decides which byte its position names.
 */
#include "base/hex.hpp"
#include "base/json.hpp"
#include "base/utf.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <unordered_set>

namespace kivora_base {
namespace {

constexpr std::size_t kMaxDepthCap = 10000;

bool is_ws(char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Length of the well-formed UTF-8 sequence starting at s[i] (i < s.size(), s[i] >= 0x80), or 0.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    std::size_t len = 0;
    // The range of the second byte depends on the first: E0 and F0 raise its lower bound to shut
    // out overlong forms, ED lowers its upper bound to shut out surrogates (ED A0 80 would be
    // U+D800), and F4 lowers it to stay within U+10FFFF. Later bytes need only be 80 to BF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (i + 1 >= s.size() || b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < len; ++k)
        if (i + k >= s.size() || (b(i + k) & 0xC0) != 0x80) return 0;
    return len;
}

// An array or object whose closing bracket hasn't been reached. Its elements collect in value; for
// an object, key and its positions wait here while the member's value, which may itself open
// further frames, is read.
struct Frame {
    JsonValue value;
    bool is_object = false;
    bool first = true;
    std::size_t start = 0; // index of the opening bracket
    JsonPosition start_pos;
    // Pending member (objects).
    std::string key;
    JsonPosition key_start;
    JsonPosition key_end;
    std::unordered_set<std::string> seen;
};

// Good for one run() over one text: the cursor and the budget of values are never reset, and s_ is
// a view, so the text must outlive the parser.
class Parser {
public:
    Parser(std::string_view text, const JsonReadOptions& options)
        : s_(text), max_depth_(std::clamp<std::size_t>(options.max_depth, 1, kMaxDepthCap)),
          refuse_duplicates_(options.refuse_duplicate_members), values_left_(options.max_values),
          raw_slash_strings_(options.raw_bytes_in_slash_strings), pdf_reals_(options.pdf_real_numbers) {}

    std::expected<JsonValue, JsonError> run();

private:
    using Err = std::unexpected<JsonError>;

    // serde_json's position_of_index: line/column of the byte just before index. Exact when no line feed
    // lies between the current line's start and index (true for every value boundary).
    JsonPosition position_of_index(std::size_t index) const {
        if (index >= line_start_) return JsonPosition::saturated(line_, index - line_start_);
        return exact_position(index);
    }
    // Exact in every case (a consumed byte may itself be a line feed); used for faults.
    JsonPosition exact_position(std::size_t index) const {
        index = std::min(index, s_.size());
        std::size_t line = 1;
        std::size_t column = 0;
        std::size_t from = 0;
        if (index >= line_start_) {
            line = line_;
            from = line_start_;
        }
        for (std::size_t k = from; k < index; ++k) {
            if (s_[k] == '\n') {
                ++line;
                column = 0;
            } else {
                ++column;
            }
        }
        return JsonPosition::saturated(line, column);
    }
    // A fault of the byte at index i_ (already consumed bytes end at i_).
    Err error(const char* msg) const { return Err(JsonError::at(msg, exact_position(i_))); }
    // Blames the byte at i_, which has been looked at but not consumed. In "[1 2]" the 2 is at
    // index 3, so the fault is at column 4; at the end of the text the index is held to the text's
    // size.
    Err peek_error(const char* msg) const {
        return Err(JsonError::at(msg, exact_position(std::min(s_.size(), i_ + 1))));
    }
    bool at_end() const { return i_ >= s_.size(); }
    char peek() const { return s_[i_]; }

    // The one place that moves line_ and line_start_. That is enough because a line feed consumed
    // anywhere else is a fault, which ends the parse.
    void skip_ws() {
        while (i_ < s_.size() && is_ws(s_[i_])) {
            if (s_[i_] == '\n') {
                ++line_;
                line_start_ = i_ + 1;
            }
            ++i_;
        }
    }

    // Starts a value at i_ (white space already skipped): either a complete scalar in `out`, or a new
    // frame on the stack (out stays empty).
    std::expected<void, JsonError> begin_value(std::optional<JsonValue>& out);
    std::expected<void, JsonError> parse_ident(const char* rest);
    std::expected<JsonValue, JsonError> parse_number();
    std::optional<std::expected<JsonValue, JsonError>> parse_pdf_real();
    std::expected<std::string, JsonError> parse_string(); // at the opening quote
    std::expected<void, JsonError> parse_unicode_escape(std::string& out);
    std::expected<std::uint16_t, JsonError> decode_hex_escape();
    std::expected<void, JsonError> begin_key();

    std::string_view s_;
    std::size_t i_ = 0;
    std::size_t line_ = 1;
    std::size_t line_start_ = 0;
    std::size_t max_depth_;
    bool refuse_duplicates_;
    std::size_t values_left_;
    bool raw_slash_strings_;
    bool pdf_reals_;
    std::vector<Frame> stack_;
};

// rest is the word without its first letter, which begin_value() has consumed. What follows the
// word isn't looked at: in "nullx" the x is left for run() to refuse.
std::expected<void, JsonError> Parser::parse_ident(const char* rest) {
    for (const char* p = rest; *p != '\0'; ++p) {
        if (at_end()) return error("EOF while parsing a value");
        const char c = s_[i_++];
        if (c != *p) return error("expected ident");
    }
    return {};
}

// A number in one of PDF's real forms that JSON lacks ("612.", "+.5", "007.50"), read as the JSON number
// of the same digits; nothing when the text there is a JSON number or no number at all (the strict reading
// then answers).
std::optional<std::expected<JsonValue, JsonError>> Parser::parse_pdf_real() {
    // i_ stays put until the form is accepted, because on nullopt parse_number() reads the same
    // text again from here.
    const std::size_t start = i_;
    std::size_t k = start;
    const bool negative = s_[k] == '-';
    if (s_[k] == '-' || s_[k] == '+') ++k;
    const std::size_t int_begin = k;
    while (k < s_.size() && is_digit(s_[k]))
        ++k;
    const std::string_view int_digits = s_.substr(int_begin, k - int_begin);
    const bool point = k < s_.size() && s_[k] == '.';
    std::string_view fraction;
    if (point) {
        const std::size_t fraction_begin = ++k;
        while (k < s_.size() && is_digit(s_[k]))
            ++k;
        fraction = s_.substr(fraction_begin, k - fraction_begin);
    }
    if (int_digits.empty() && fraction.empty()) return std::nullopt;
    // Leading zeros go and an empty side of the point becomes 0: "007.50" gives "7.50", "+.5"
    // gives "0.5", "-612." gives "-612.0".
    const std::size_t first_nonzero = int_digits.find_first_not_of('0');
    std::string canonical = negative ? "-" : "";
    canonical.append(first_nonzero == std::string_view::npos ? std::string_view("0")
                                                             : int_digits.substr(first_nonzero));
    if (point) {
        canonical.push_back('.');
        canonical.append(fraction.empty() ? std::string_view("0") : fraction);
    }
    const std::string_view written = s_.substr(start, k - start);
    // Unchanged text is left to the strict reading, which also handles an exponent: for "1e5" only
    // "1" has been compared here.
    if (canonical == written) return std::nullopt;
    // The nested parser sees text already in canonical form, so it can't come back to this point
    // itself.
    auto read = Parser(canonical, JsonReadOptions{}).run();
    i_ = k;
    if (!read || !read->is_number()) return Err(JsonError::at("invalid number", exact_position(k)));
    const JsonNumber& number = read->as_number();
    // Kind and value come from the canonical form but the text stays as written, so "007" is the
    // unsigned integer 7 spelled "007".
    return JsonValue(JsonNumber::parsed(number.kind(), number.unsigned_value(), number.double_value(),
                                        std::string(written)));
}

// Checks JSON's number grammar byte by byte while adding up the integer part, then chooses the
// kind: unsigned, signed or, for a fraction, an exponent, "-0" or an integer too large for 64
// bits, a double.
std::expected<JsonValue, JsonError> Parser::parse_number() {
    if (pdf_reals_)
        if (auto real = parse_pdf_real()) return std::move(*real);
    const std::size_t start = i_;
    bool negative = false;
    if (peek() == '-') {
        negative = true;
        ++i_;
    }
    if (at_end()) return error("EOF while parsing a value");
    const char first = s_[i_++];
    std::uint64_t significand = 0;
    bool overflow = false;
    if (first == '0') {
        if (!at_end() && is_digit(peek())) return peek_error("invalid number");
    } else if (first >= '1' && first <= '9') {
        significand = static_cast<std::uint64_t>(first - '0');
        while (!at_end() && is_digit(peek())) {
            const auto d = static_cast<std::uint64_t>(peek() - '0');
            if (!overflow) {
                // Tests before multiplying, so that nothing wraps: 18446744073709551615 still
                // fits, while one more sets overflow and the number is read as a double. Digits
                // are still consumed after that.
                if (significand > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
                    overflow = true;
                else
                    significand = significand * 10 + d;
            }
            ++i_;
        }
    } else {
        return error("invalid number");
    }
    bool is_float = overflow;
    // Decimal exponent contributed by the written exponent, for telling overflow from underflow.
    std::int64_t written_exponent = 0;
    if (!at_end() && peek() == '.') {
        is_float = true;
        ++i_;
        bool any = false;
        while (!at_end() && is_digit(peek())) {
            ++i_;
            any = true;
        }
        if (!any) {
            if (!at_end()) return peek_error("invalid number");
            return peek_error("EOF while parsing a value");
        }
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
        is_float = true;
        ++i_;
        bool exp_negative = false;
        if (!at_end() && (peek() == '+' || peek() == '-')) {
            exp_negative = peek() == '-';
            ++i_;
        }
        if (at_end()) return error("EOF while parsing a value");
        const char c = s_[i_++];
        if (!is_digit(c)) return error("invalid number");
        written_exponent = c - '0';
        while (!at_end() && is_digit(peek())) {
            const int d = peek() - '0';
            ++i_;
            // serde_json gives up once the exponent no longer fits an i32: a non-zero number with a
            // positive exponent is then out of range (reported at this digit), anything else is zero.
            constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
            if (written_exponent >= kMax / 10 && (written_exponent > kMax / 10 || d > kMax % 10)) {
                // Only the digits before the "e" decide whether the number is zero; those of the
                // exponent must not count. "0e9999999999" is therefore 0.0 and "1e9999999999" out
                // of range.
                const std::string_view mantissa = s_.substr(start, i_ - start);
                const bool zero =
                    mantissa.substr(0, mantissa.find_first_of("eE")).find_first_of("123456789") ==
                    std::string_view::npos;
                if (!zero && !exp_negative) return error("number out of range");
                while (!at_end() && is_digit(peek()))
                    ++i_;
                return JsonValue(JsonNumber::parsed(JsonNumber::Kind::floating, 0, negative ? -0.0 : 0.0,
                                                    std::string(s_.substr(start, i_ - start))));
            }
            written_exponent = written_exponent * 10 + d;
        }
        if (exp_negative) written_exponent = -written_exponent;
    }
    std::string text(s_.substr(start, i_ - start));
    if (!is_float) {
        if (!negative)
            return JsonValue(
                JsonNumber::parsed(JsonNumber::Kind::unsigned_integer, significand, 0.0, std::move(text)));
        if (significand == 0) // serde_json reads "-0" as the double -0.0
            return JsonValue(JsonNumber::parsed(JsonNumber::Kind::floating, 0, -0.0, std::move(text)));
        // 2^63 itself is allowed because -9223372036854775808 is the smallest signed 64-bit
        // integer. ~significand + 1 is the two's complement pattern: 5 becomes 0xFFFFFFFFFFFFFFFB,
        // the pattern of -5. Anything lower falls through to the double.
        if (significand <= (std::uint64_t{1} << 63))
            return JsonValue(
                JsonNumber::parsed(JsonNumber::Kind::signed_integer, ~significand + 1, 0.0, std::move(text)));
    }
    double d = 0.0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (ec == std::errc::result_out_of_range) {
        // Decide between overflow (refused) and underflow (zero): the decimal magnitude is the number of
        // digits before the point counted from the first non-zero digit, plus the written exponent.
        std::int64_t magnitude = 0;
        std::size_t k = negative ? 1 : 0;
        std::int64_t int_digits = 0;
        bool nonzero_seen = false;
        for (; k < text.size() && is_digit(text[k]); ++k) {
            if (text[k] != '0') nonzero_seen = true;
            if (nonzero_seen) ++int_digits;
        }
        if (nonzero_seen) {
            magnitude = int_digits;
        } else if (k < text.size() && text[k] == '.') {
            std::int64_t zeros = 0;
            for (++k; k < text.size() && text[k] == '0'; ++k)
                ++zeros;
            magnitude = -zeros;
        }
        // from_chars reports both cases alike, so the sign of the sum decides: "12e400" gives 2 +
        // 400 and is refused, "0.001e-400" gives -2 - 400 and becomes zero.
        if (magnitude + written_exponent > 0) return error("number out of range");
        d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || ptr != text.data() + text.size()) {
        return error("invalid number");
    }
    if (d == std::numeric_limits<double>::infinity() || d == -std::numeric_limits<double>::infinity())
        return error("number out of range");
    return JsonValue(JsonNumber::parsed(JsonNumber::Kind::floating, 0, d, std::move(text)));
}

std::expected<std::uint16_t, JsonError> Parser::decode_hex_escape() {
    if (s_.size() - i_ < 4) {
        i_ = s_.size();
        return error("EOF while parsing a string");
    }
    std::uint16_t n = 0;
    for (int k = 0; k < 4; ++k) {
        const int v = kivora_base::hex_digit_value(s_[i_++]);
        if (v < 0) return error("invalid escape");
        n = static_cast<std::uint16_t>(n << 4 | v);
    }
    return n;
}

std::expected<void, JsonError> Parser::parse_unicode_escape(std::string& out) {
    auto first = decode_hex_escape();
    if (!first) return Err(first.error());
    const std::uint16_t n = *first;
    if (n >= 0xDC00 && n <= 0xDFFF) return error("lone leading surrogate in hex escape");
    if (n < 0xD800 || n > 0xDBFF) {
        append_utf8(out, static_cast<char32_t>(n));
        return {};
    }
    if (at_end()) return error("EOF while parsing a string");
    // The byte is consumed before it is tested so that error(), which counts up to i_, names it.
    ++i_;
    if (s_[i_ - 1] != '\\') return error("unexpected end of hex escape");
    if (at_end()) return error("EOF while parsing a string");
    ++i_;
    if (s_[i_ - 1] != 'u') return error("unexpected end of hex escape");
    auto second = decode_hex_escape();
    if (!second) return Err(second.error());
    const std::uint16_t n2 = *second;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return error("lone leading surrogate in hex escape");
    append_utf8(out, static_cast<char32_t>(((static_cast<std::uint32_t>(n - 0xD800) << 10) | (n2 - 0xDC00)) +
                                           0x10000));
    return {};
}

std::expected<std::string, JsonError> Parser::parse_string() {
    ++i_; // opening quote
    // Decided by the raw byte after the quote, so a string that starts with the escape \/ doesn't
    // qualify.
    const bool raw_bytes = raw_slash_strings_ && !at_end() && peek() == '/';
    std::string out;
    // Like serde_json, bytes that are not UTF-8 are reported once the string is complete, at its
    // closing quote, so that other faults inside the string come first.
    bool invalid_utf8 = false;
    // Each pass copies a run of ordinary bytes in one piece, then deals with the one byte that
    // ended it: the closing quote, a backslash or a control character.
    for (;;) {
        const std::size_t run_start = i_;
        while (i_ < s_.size()) {
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            if (c >= 0x80) {
                std::size_t len = utf8_sequence_length(s_, i_);
                if (len == 0) {
                    // Stepping over a single byte lets scanning go on with the next one; the byte
                    // itself is copied with its run, so a raw-byte string keeps it unchanged.
                    invalid_utf8 = true;
                    len = 1;
                }
                i_ += len;
            } else {
                ++i_;
            }
        }
        out.append(s_.substr(run_start, i_ - run_start));
        if (at_end()) return error("EOF while parsing a string");
        const char c = s_[i_++];
        if (c == '"') {
            if (invalid_utf8 && !raw_bytes) return error("invalid unicode code point");
            return out;
        }
        if (c != '\\') {
            // A raw control character; serde_json reports it after consuming it.
            return error("control character (\\u0000-\\u001F) found while parsing a string");
        }
        if (at_end()) return error("EOF while parsing a string");
        const char e = s_[i_++];
        switch (e) {
        case '"':
            out.push_back('"');
            break;
        case '\\':
            out.push_back('\\');
            break;
        case '/':
            out.push_back('/');
            break;
        case 'b':
            out.push_back('\b');
            break;
        case 'f':
            out.push_back('\f');
            break;
        case 'n':
            out.push_back('\n');
            break;
        case 'r':
            out.push_back('\r');
            break;
        case 't':
            out.push_back('\t');
            break;
        case 'u':
            if (auto r = parse_unicode_escape(out); !r) return Err(r.error());
            break;
        default:
            return error("invalid escape");
        }
    }
}

std::expected<void, JsonError> Parser::begin_value(std::optional<JsonValue>& out) {
    if (at_end()) return peek_error("EOF while parsing a value");
    // The budget counts containers and scalars alike but not member names: with max_values 3,
    // "[1,2]" just fits. A budget of 0 refuses even a single scalar.
    if (values_left_ == 0) return peek_error("too many values");
    --values_left_;
    const std::size_t start = i_;
    const JsonPosition start_pos = position_of_index(start + 1);
    const char c = peek();
    JsonValue v;
    switch (c) {
    case 'n':
    case 't':
    case 'f': {
        ++i_;
        const char* rest = c == 'n' ? "ull" : c == 't' ? "rue" : "alse";
        if (auto r = parse_ident(rest); !r) return Err(r.error());
        if (c != 'n') v = JsonValue(c == 't');
        break;
    }
    case '"': {
        auto str = parse_string();
        if (!str) return Err(str.error());
        v = JsonValue(std::move(*str));
        break;
    }
    case '[':
    case '{': {
        // max_depth is one more than the number of containers that may be open together: with 3,
        // "[[1]]" is read and "[[[1]]]" refused. The stack can't grow past the cap, whatever the
        // input.
        if (stack_.size() + 1 >= max_depth_) return peek_error("recursion limit exceeded");
        ++i_;
        Frame f;
        f.value = c == '[' ? JsonValue::array() : JsonValue::object();
        f.is_object = c == '{';
        f.start = start;
        f.start_pos = start_pos;
        stack_.push_back(std::move(f));
        return {};
    }
    default:
        if (c == '-' || is_digit(c) || (pdf_reals_ && (c == '+' || c == '.'))) {
            auto num = parse_number();
            if (!num) return Err(num.error());
            v = std::move(*num);
            break;
        }
        return peek_error("expected value");
    }
    v.set_positions(start_pos, position_of_index(i_));
    out = std::move(v);
    return {};
}

// Small objects are searched directly; larger ones through a set of their names.
bool is_duplicate(Frame& f, const std::string& key) {
    constexpr std::size_t kDirectSearch = 16;
    const auto& members = f.value.as_object();
    if (members.size() < kDirectSearch) {
        for (const JsonMember& m : members)
            if (m.key == key) return true;
        return false;
    }
    // The first call with 16 members in place loads their names; from then on each call adds its
    // own key. It both tests and records, so it must run just once for each key that is read.
    if (f.seen.empty())
        for (const JsonMember& m : members)
            f.seen.insert(m.key);
    return !f.seen.insert(key).second;
}

// Reads a member's name and the colon and leaves i_ at the first byte of its value. The name waits
// in the frame until run() attaches the value.
std::expected<void, JsonError> Parser::begin_key() {
    Frame& f = stack_.back();
    f.key_start = position_of_index(i_ + 1);
    auto key = parse_string();
    if (!key) return Err(key.error());
    skip_ws();
    // Taken after the white space, so in {"a" : 1} the key ends at column 5, the blank before the
    // colon, not at 4.
    f.key_end = position_of_index(i_);
    if (refuse_duplicates_ && is_duplicate(f, *key))
        return Err(JsonError::at("duplicate field `" + *key + "`", f.key_end));
    f.key = std::move(*key);
    if (at_end()) return peek_error("EOF while parsing an object");
    if (peek() != ':') return peek_error("expected `:`");
    ++i_;
    skip_ws();
    return {};
}

// For "[1]" the first begin_value() pushes a frame, the loop's first pass reads 1 into done, the
// second attaches it and meets the bracket, and the third finds the stack empty and ends.
std::expected<JsonValue, JsonError> Parser::run() {
    std::optional<JsonValue> done;
    skip_ws();
    if (auto r = begin_value(done); !r) return Err(r.error());
    for (;;) {
        if (done) {
            if (stack_.empty()) break;
            Frame& f = stack_.back();
            if (f.is_object)
                f.value.as_object().push_back(
                    JsonMember{std::move(f.key), std::move(*done), f.key_start, f.key_end});
            else
                f.value.as_array().push_back(std::move(*done));
            // A moved-from optional still holds a value, so without this the next pass would
            // attach it again.
            done.reset();
        }
        // Without a finished value begin_value() has pushed a frame, so the stack isn't empty
        // here. The reference is fetched anew in each pass because a push may move the frames.
        Frame& f = stack_.back();
        skip_ws();
        const char close = f.is_object ? '}' : ']';
        if (at_end())
            return peek_error(f.is_object ? "EOF while parsing an object" : "EOF while parsing a list");
        char c = peek();
        if (c == close) {
            ++i_;
            JsonValue v = std::move(f.value);
            // A container keeps no room beyond its elements: a large document's values would otherwise
            // hold a third more than they need, in every container grown by doubling.
            if (f.is_object)
                v.as_object().shrink_to_fit();
            else
                v.as_array().shrink_to_fit();
            v.set_positions(f.start_pos, position_of_index(i_));
            // f is dangling after this, so its value and start_pos must be taken first.
            stack_.pop_back();
            done = std::move(v);
            continue;
        }
        // A comma before the first element takes the next branch and is refused as a value or key:
        // "[,1]" gives "expected value".
        if (c == ',' && !f.first) {
            ++i_;
            skip_ws();
            if (at_end()) return peek_error("EOF while parsing a value");
            c = peek();
            if (c == close) return peek_error("trailing comma");
        } else if (f.first) {
            f.first = false;
        } else {
            return peek_error(f.is_object ? "expected `,` or `}`" : "expected `,` or `]`");
        }
        if (f.is_object) {
            if (c != '"') return peek_error("key must be a string");
            if (auto r = begin_key(); !r) return Err(r.error());
        }
        if (auto r = begin_value(done); !r) return Err(r.error());
    }
    skip_ws();
    // Only white space may follow the outermost value.
    if (!at_end()) return peek_error("trailing characters");
    return std::move(*done);
}

} // namespace

std::expected<JsonValue, JsonError> parse_json(std::string_view text, JsonReadOptions options) {
    return Parser(text, options).run();
}

} // namespace kivora_base
