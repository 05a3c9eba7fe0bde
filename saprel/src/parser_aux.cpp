// Lexical parsers of the object grammar: white space, comments, keywords, numbers, names and strings.
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "base/hex.hpp"
#include "saprel/char_class.hpp"
#include "saprel/parser.hpp"
#include "saprel/scan_work.hpp"

namespace saprel {
namespace {

std::size_t digit_run(ByteView input, std::size_t from) {
    std::size_t i = from;
    while (i < input.size() && is_ascii_digit(input[i]))
        ++i;
    return i - from;
}

template <class T> Outcome<T> matched(T value, ByteView input, std::size_t length) {
    return Parsed<T>{std::move(value), input.subspan(length)};
}

// Content of a literal string after its "(", up to (not including) the ")" that closes it.
// Nested pieces recurse at most `allowance` levels deep.
bool literal_content(ByteView input, std::size_t& pos, std::uint32_t allowance, std::string& out) {
    const std::size_t n = input.size();
    const std::size_t start = pos;
    while (pos < n) {
        const std::uint8_t b = input[pos];
        if (b == '\\') {
            if (pos + 1 >= n) return true; // a backslash at the very end matches nothing
            const std::uint8_t e = input[pos + 1];
            if (is_octal_digit(e)) {
                unsigned value = 0;
                std::size_t k = pos + 1;
                for (int d = 0; d < 3 && k < n && is_octal_digit(input[k]); ++d, ++k)
                    value = value * 8 + (input[k] - '0');
                out.push_back(static_cast<char>(value & 0xFF));
                pos = k;
            } else if (e == '\r' || e == '\n') {
                pos += (e == '\r' && pos + 2 < n && input[pos + 2] == '\n') ? 3 : 2;
            } else {
                switch (e) {
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                default:
                    out.push_back(static_cast<char>(e));
                    break;
                }
                pos += 2;
            }
        } else if (b == '\r' || b == '\n') {
            out.push_back(static_cast<char>(b)); // ends of line are kept as they stand
            ++pos;
        } else if (b == '(') {
            if (allowance == 0) return true;
            std::size_t inner = pos + 1;
            std::string nested;
            if (!literal_content(input, inner, allowance - 1, nested) || inner >= n || input[inner] != ')')
                return true; // the nested piece does not match: the content ends in front of it
            out.push_back('(');
            out += nested;
            out.push_back(')');
            pos = inner + 1;
        } else if (b == ')') {
            return true;
        } else {
            std::size_t end = pos + 1;
            while (end < n) {
                const std::uint8_t c = input[end];
                if (c == '(' || c == ')' || c == '\\' || c == '\r' || c == '\n') break;
                ++end;
            }
            out.append(reinterpret_cast<const char*>(input.data()) + pos, end - pos);
            pos = end;
        }
    }
    count_unclosed_string(n - start);
    return true;
}

} // namespace

ByteView skip_white_bytes(ByteView input) noexcept {
    std::size_t i = 0;
    while (i < input.size() && is_pdf_white_space(input[i]))
        ++i;
    return input.subspan(i);
}

ByteView skip_space(ByteView input) noexcept {
    std::size_t i = 0;
    const std::size_t n = input.size();
    while (i < n) {
        if (is_pdf_white_space(input[i])) {
            while (i < n && is_pdf_white_space(input[i]))
                ++i;
        } else if (input[i] == '%') {
            std::size_t k = i + 1;
            while (k < n && input[k] != '\r' && input[k] != '\n')
                ++k;
            if (k >= n) break; // a comment without an end of line is not consumed
            if (input[k] == '\r' && k + 1 < n && input[k + 1] == '\n')
                k += 2;
            else
                k += 1;
            i = k;
        } else {
            break;
        }
    }
    return input.subspan(i);
}

Outcome<ByteView> match_eol(ByteView input) noexcept {
    if (as_text(input).starts_with("\r\n")) return matched(input.first(2), input, 2);
    if (!input.empty() && (input[0] == '\n' || input[0] == '\r')) return matched(input.first(1), input, 1);
    return kMismatch;
}

Outcome<PdfObject> parse_null(ByteView input) {
    if (as_text(input).starts_with("null")) return matched(PdfObject::null(), input, 4);
    return kMismatch;
}

Outcome<PdfObject> parse_boolean(ByteView input) {
    if (as_text(input).starts_with("true")) return matched(PdfObject::boolean(true), input, 4);
    if (as_text(input).starts_with("false")) return matched(PdfObject::boolean(false), input, 5);
    return kMismatch;
}

Outcome<std::uint32_t> parse_unsigned_32(ByteView input) noexcept {
    const std::size_t len = digit_run(input, 0);
    if (len == 0) return kMismatch;
    std::uint32_t value = 0;
    const char* first = reinterpret_cast<const char*>(input.data());
    auto [end, ec] = std::from_chars(first, first + len, value);
    if (ec != std::errc() || end != first + len) return kMismatch;
    return matched(value, input, len);
}

Outcome<ObjectId> parse_object_id(ByteView input) noexcept {
    auto number = parse_unsigned_32(input);
    if (!number) return kMismatch;
    ByteView rest = skip_space(number->rest);
    const std::size_t len = digit_run(rest, 0);
    if (len == 0) return kMismatch;
    std::uint16_t generation = 0;
    const char* first = reinterpret_cast<const char*>(rest.data());
    auto [end, ec] = std::from_chars(first, first + len, generation);
    if (ec != std::errc() || end != first + len) return kMismatch;
    rest = skip_space(rest.subspan(len));
    return Parsed<ObjectId>{ObjectId{number->value, generation}, rest};
}

Outcome<ObjectId> parse_reference(ByteView input) noexcept {
    auto id = parse_object_id(input);
    if (!id || id->rest.empty() || id->rest[0] != 'R') return kMismatch;
    return Parsed<ObjectId>{id->value, id->rest.subspan(1)};
}

Outcome<float> parse_real(ByteView input) noexcept {
    std::size_t i = 0;
    bool negative = false;
    if (i < input.size() && (input[i] == '+' || input[i] == '-')) {
        negative = input[i] == '-';
        ++i;
    }
    const std::size_t number_start = i;
    const std::size_t int_digits = digit_run(input, i);
    i += int_digits;
    if (i >= input.size() || input[i] != '.') return kMismatch;
    ++i;
    const std::size_t frac_digits = digit_run(input, i);
    i += frac_digits;
    if (int_digits == 0 && frac_digits == 0) return kMismatch;

    const char* first = reinterpret_cast<const char*>(input.data()) + number_start;
    const char* last = reinterpret_cast<const char*>(input.data()) + i;
    float value = 0.0f;
    auto [end, ec] = std::from_chars(first, last, value, std::chars_format::fixed);
    if (ec == std::errc::result_out_of_range) {
        // Beyond the float range: infinity when the integer part is non-zero, else it rounds to zero.
        bool nonzero_int = false;
        for (std::size_t k = number_start; k < number_start + int_digits; ++k)
            nonzero_int |= input[k] != '0';
        value = nonzero_int ? std::numeric_limits<float>::infinity() : 0.0f;
    } else if (ec != std::errc() || end != last) {
        return kMismatch;
    }
    return matched(negative ? -value : value, input, i);
}

Outcome<std::int64_t> parse_integer(ByteView input) noexcept {
    std::size_t i = 0;
    bool negative = false;
    if (i < input.size() && (input[i] == '+' || input[i] == '-')) {
        negative = input[i] == '-';
        ++i;
    }
    const std::size_t len = digit_run(input, i);
    if (len == 0) return kMismatch;
    // Parse the magnitude as unsigned so that the most negative value is reachable.
    std::uint64_t magnitude = 0;
    const char* first = reinterpret_cast<const char*>(input.data()) + i;
    auto [end, ec] = std::from_chars(first, first + len, magnitude);
    if (ec != std::errc() || end != first + len) return kMismatch;
    std::int64_t value = 0;
    constexpr std::uint64_t kMaxPositive =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > kMaxPositive + 1) return kMismatch;
        value = magnitude == kMaxPositive + 1 ? std::numeric_limits<std::int64_t>::min()
                                              : -static_cast<std::int64_t>(magnitude);
    } else {
        if (magnitude > kMaxPositive) return kMismatch;
        value = static_cast<std::int64_t>(magnitude);
    }
    return matched(value, input, i + len);
}

Outcome<std::string> parse_name(ByteView input) {
    if (input.empty() || input[0] != '/') return kMismatch;
    std::string name;
    std::size_t i = 1;
    const std::size_t n = input.size();
    while (i < n) {
        const std::uint8_t b = input[i];
        if (b == '#') {
            const int hi = i + 1 < n ? kivora_base::hex_digit_value(input[i + 1]) : -1;
            const int lo = i + 2 < n ? kivora_base::hex_digit_value(input[i + 2]) : -1;
            if (hi < 0 || lo < 0) {
                // Not an escape: readers (qpdf, pdf.js, MuPDF) keep the "#" as a character of the name.
                // Ending the name here left "#.." as a token no parser accepts, and the whole object
                // was lost while the document still loaded.
                name.push_back('#');
                ++i;
                continue;
            }
            name.push_back(static_cast<char>(hi * 16 + lo));
            i += 3;
        } else if (is_pdf_white_space(b) || is_pdf_delimiter(b)) {
            break;
        } else {
            name.push_back(static_cast<char>(b));
            ++i;
        }
    }
    return matched(std::move(name), input, i);
}

Outcome<std::string> parse_literal_string(ByteView input) {
    if (input.empty() || input[0] != '(') return kMismatch;
    std::size_t pos = 1;
    std::string out;
    literal_content(input, pos, kLiteralStringNestingAllowance, out);
    if (pos >= input.size() || input[pos] != ')') return kMismatch;
    return matched(std::move(out), input, pos + 1);
}

Outcome<std::string> parse_hex_string(ByteView input) {
    if (input.empty() || input[0] != '<') return kMismatch;
    std::string out;
    bool high = true;
    std::size_t i = 1;
    const std::size_t n = input.size();
    for (;;) {
        std::size_t k = i;
        while (k < n && is_pdf_white_space(input[k]))
            ++k;
        if (k >= n) return kMismatch;
        const int v = kivora_base::hex_digit_value(input[k]);
        if (v < 0) {
            if (input[k] != '>') return kMismatch;
            return matched(std::move(out), input, k + 1);
        }
        if (high)
            out.push_back(static_cast<char>(v << 4));
        else
            out.back() = static_cast<char>(static_cast<std::uint8_t>(out.back()) | v);
        high = !high;
        i = k + 1;
    }
}

} // namespace saprel
