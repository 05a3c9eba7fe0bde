/*
 * Reads raw PDF syntax at a cursor into JSON values and turns such values into saprel objects.
 * parse_raw_value looks at the first byte and hands over to a name, string or token reader,
 * calling itself for what arrays and dictionaries hold. The readers share one RawCursor and move
 * it past what they take, so after a failure it may stand part-way through a value. Names become
 * strings that begin with "/" and references become strings such as "12 0 R"; json_to_pdf_object
 * relies on that difference. Literal and hexadecimal strings come out as null, so their contents
 * are not carried over.
 */
#include "redaction_core/inflate/raw_value.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "base/hex.hpp"
#include "base/utf.hpp"
#include "saprel/char_class.hpp"
#include "saprel/parser.hpp"
#include "saprel/scan_work.hpp"

namespace redaction_core::inflate {

using kivora_base::JsonArray;
using kivora_base::JsonKind;
using kivora_base::JsonMember;
using kivora_base::JsonNumber;
using kivora_base::JsonObject;
using kivora_base::JsonValue;

namespace {

// Two bytes read as a hexadecimal number that fits one byte; a "+" may stand in place of the first digit.
std::optional<std::uint8_t> escape_byte(char first, char second) {
    const int low = kivora_base::hex_digit_value(second);
    if (low < 0) return std::nullopt;
    // With "#+5" the byte is 5. The sign is accepted in the first place alone, because the second
    // character has already had to be a hexadecimal digit.
    if (first == '+') return static_cast<std::uint8_t>(low);
    const int high = kivora_base::hex_digit_value(first);
    if (high < 0) return std::nullopt;
    return static_cast<std::uint8_t>(high * 16 + low);
}

// Sets a member of an object kept in ascending byte order of its names; a repeated name takes the new value.
void set_sorted_member(JsonObject& object, std::string key, JsonValue value) {
    auto it = std::lower_bound(object.begin(), object.end(), key,
                               [](const JsonMember& m, const std::string& k) { return m.key < k; });
    // lower_bound stops at the first name not below the key, so an equal name can stand nowhere
    // but here, and inserting at this spot keeps the order that the next search depends on.
    if (it != object.end() && it->key == key) {
        it->value = std::move(value);
        return;
    }
    JsonMember member;
    member.key = std::move(key);
    member.value = std::move(value);
    object.insert(it, std::move(member));
}

// Starts on the "/" and keeps it in the result as the mark of a name. The cursor moves only on
// success; a "#" without a valid two-character escape fails the whole name. For example "/A#42"
// gives "/AB".
std::optional<JsonValue> parse_name(RawCursor& cursor) {
    std::string name = "/";
    std::uint64_t p = cursor.position + 1;
    const std::string_view bytes = cursor.bytes;
    while (p < bytes.size() && !saprel::is_pdf_token_boundary(bytes[p])) {
        std::uint8_t byte = static_cast<std::uint8_t>(bytes[p]);
        if (bytes[p] == '#') {
            // The escape needs three bytes, "#" and two more, so this check must come before p + 1
            // and p + 2 are read.
            if (bytes.size() - p < 3) return std::nullopt;
            const auto escaped = escape_byte(bytes[p + 1], bytes[p + 2]);
            if (!escaped) return std::nullopt;
            byte = *escaped;
            p += 3;
        } else {
            ++p;
        }
        // JSON text is UTF-8, so a byte from 0x80 up is stored as the character with that code:
        // 0xE9 becomes the two bytes C3 A9. low_bytes undoes this when the name goes back into a
        // PDF object.
        if (byte < 0x80) {
            name.push_back(static_cast<char>(byte));
        } else {
            kivora_base::append_utf8(name, static_cast<char32_t>(byte));
        }
    }
    cursor.position = p;
    return JsonValue(std::move(name));
}

// The cursor must stand on the opening parenthesis, which brings the nesting to 1; the string ends
// where it returns to 0. In "(a\)b(c))" the escaped parenthesis is passed over, the inner pair
// goes to 2 and back to 1, and the last one closes. An unclosed string leaves the cursor in place
// and reports how many bytes were scanned in vain.
bool skip_literal_string(RawCursor& cursor) {
    std::uint64_t nesting = 0;
    const std::string_view bytes = cursor.bytes;
    for (std::uint64_t p = cursor.position; p < bytes.size(); ++p) {
        const char c = bytes[p];
        if (c == '\\') {
            // Together with the loop's own step this passes over the escaped character, so an
            // escaped parenthesis does not alter the nesting.
            ++p;
        } else if (c == '(') {
            ++nesting;
        } else if (c == ')') {
            if (--nesting == 0) {
                cursor.position = p + 1;
                return true;
            }
        }
    }
    saprel::count_unclosed_string(bytes.size() - cursor.position);
    return false;
}

std::optional<double> parse_float_text(std::string_view token) {
    // from_chars takes no leading plus sign, so one is removed first; a second plus is refused on
    // the next line.
    if (!token.empty() && token[0] == '+') token.remove_prefix(1);
    if (token.empty() || token[0] == '+') return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    // The whole token must be used up, which refuses "1.2.3", and the value must be finite,
    // because from_chars also reads words such as "inf" and "nan".
    if (ec != std::errc() || end != token.data() + token.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Tries the keywords first, then an integer, then a real number. An integer too large for 64
// signed bits, such as 9223372036854775808, fails the integer step and comes out as a floating
// value instead.
std::optional<JsonValue> parse_token_value(RawCursor& cursor) {
    const std::string_view token = next_token(cursor);
    if (token == "null") return JsonValue();
    if (token == "true") return JsonValue(true);
    if (token == "false") return JsonValue(false);
    if (!kivora_base::utf8_is_valid(token)) return std::nullopt;
    if (const auto integer = parse_integer_text(token)) {
        if (*integer >= 0) {
            // A non-negative integer may open a reference, so the reader looks ahead for a
            // generation and "R". In "[12 0 R]" that gives the string "12 0 R"; in "[12 0 5]" the
            // third token is not "R", and the cursor goes back so that 12 stands alone and 0 is
            // read again as the next element.
            const std::uint64_t after_integer = cursor.position;
            if (const auto generation = read_unsigned(cursor)) {
                skip_space(cursor);
                if (next_token(cursor) == "R") {
                    return JsonValue(std::to_string(*integer) + " " + std::to_string(*generation) + " R");
                }
            }
            cursor.position = after_integer;
        }
        return JsonValue(JsonNumber::from_signed(*integer));
    }
    if (const auto real = parse_float_text(token)) return JsonValue(JsonNumber::from_double(*real));
    return std::nullopt;
}

// Decodes one UTF-8 character at `i` (the text is valid UTF-8) and advances past it.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The lead byte gives its low bits and each following byte adds six. For C3 A9 the lead leaves
    // 3, and 3 * 64 + 0x29 is 0xE9.
    char32_t code = length == 1   ? lead
                    : length == 2 ? (lead & 0x1F)
                    : length == 3 ? (lead & 0x0F)
                                  : (lead & 0x07);
    // Capping the length at the bytes left keeps the loop below from reading past the end of the
    // text.
    length = std::min(length, text.size() - i);
    for (std::size_t k = 1; k < length; ++k) {
        code = (code << 6) | (static_cast<std::uint8_t>(text[i + k]) & 0x3F);
    }
    i += length;
    return code;
}

// Each character becomes one byte: the low byte of its code.
std::string low_bytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        out.push_back(static_cast<char>(next_code_point(text, i) & 0xFF));
    }
    return out;
}

} // namespace

// Passes over white space and "%" comments in any mixture. A comment stops before its line end,
// which the next turn of the outer loop takes as white space.
void skip_space(RawCursor& cursor) {
    const std::string_view bytes = cursor.bytes;
    while (cursor.position < bytes.size()) {
        const char c = bytes[cursor.position];
        if (saprel::is_pdf_white_space(c)) {
            ++cursor.position;
        } else if (c == '%') {
            while (cursor.position < bytes.size() && bytes[cursor.position] != '\r' &&
                   bytes[cursor.position] != '\n') {
                ++cursor.position;
            }
        } else {
            return;
        }
    }
}

// Takes bytes up to the next token boundary. The result is empty when the cursor is already on a
// boundary or at the end, so callers must be ready for an empty token.
std::string_view next_token(RawCursor& cursor) {
    const std::string_view bytes = cursor.bytes;
    const std::uint64_t start = std::min<std::uint64_t>(cursor.position, bytes.size());
    std::uint64_t p = start;
    while (p < bytes.size() && !saprel::is_pdf_token_boundary(bytes[p])) {
        ++p;
    }
    // A position beyond the end was clamped for the scan; taking the larger value keeps the cursor
    // from moving backwards.
    cursor.position = std::max(cursor.position, p);
    return bytes.substr(start, p - start);
}

// Skips space first, then takes a token made of digits alone, with no sign. The cursor has moved
// past the token even when nothing is returned, so a caller that is only looking ahead must
// restore it, as parse_token_value does.
std::optional<std::uint64_t> read_unsigned(RawCursor& cursor) {
    skip_space(cursor);
    const std::string_view token = next_token(cursor);
    // Eighteen digits stay below 2^63, so the sum below needs no overflow check. Longer tokens are
    // refused even if they are mostly leading zeros.
    if (token.empty() || token.size() > 18 ||
        !std::all_of(token.begin(), token.end(), saprel::is_ascii_digit)) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : token) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

std::expected<std::int64_t, IntegerTextError> parse_integer_text(std::string_view token) {
    if (token.empty()) return std::unexpected(IntegerTextError::Empty);
    bool negative = false;
    if (token[0] == '+' || token[0] == '-') {
        negative = token[0] == '-';
        token.remove_prefix(1);
        if (token.empty()) return std::unexpected(IntegerTextError::InvalidDigit);
    }
    std::int64_t value = 0;
    for (const char c : token) {
        if (!saprel::is_ascii_digit(c)) return std::unexpected(IntegerTextError::InvalidDigit);
        const int digit = c - '0';
        // Digits of a negative number are subtracted as they come rather than negated at the end,
        // so that -9223372036854775808, which has no positive counterpart in 64 bits, can still be
        // read.
        if (__builtin_mul_overflow(value, 10, &value) ||
            (negative ? __builtin_sub_overflow(value, digit, &value)
                      : __builtin_add_overflow(value, digit, &value))) {
            return std::unexpected(negative ? IntegerTextError::Underflow : IntegerTextError::Overflow);
        }
    }
    return value;
}

// Outer callers pass depth 0 and every nested element, key or value adds one, so the limit bounds
// the recursion on deeply nested input. Nothing is returned for a value that is cut short or
// malformed, and one bad element fails the containers around it.
std::optional<JsonValue> parse_raw_value(RawCursor& cursor, unsigned depth) {
    if (depth > kMaxRawValueDepth) return std::nullopt;
    skip_space(cursor);
    if (cursor.at_end()) return std::nullopt;
    const std::string_view bytes = cursor.bytes;
    switch (bytes[cursor.position]) {
    case '(':
        if (!skip_literal_string(cursor)) return std::nullopt;
        return JsonValue();
    case '/':
        return parse_name(cursor);
    case '[': {
        ++cursor.position;
        JsonArray array;
        for (;;) {
            skip_space(cursor);
            if (cursor.at_end()) return std::nullopt;
            if (bytes[cursor.position] == ']') {
                ++cursor.position;
                return JsonValue(std::move(array));
            }
            auto element = parse_raw_value(cursor, depth + 1);
            if (!element) return std::nullopt;
            array.push_back(std::move(*element));
        }
    }
    case '<': {
        // A single "<" opens a hexadecimal string, which is skipped up to its ">" without a look
        // at the digits; a double one opens a dictionary.
        if (!cursor.rest().starts_with("<<")) {
            const std::size_t close = bytes.find('>', cursor.position + 1);
            if (close == std::string_view::npos) return std::nullopt;
            cursor.position = close + 1;
            return JsonValue();
        }
        cursor.position += 2;
        JsonObject object;
        for (;;) {
            skip_space(cursor);
            if (cursor.starts_with(">>")) {
                cursor.position += 2;
                return JsonValue(std::move(object));
            }
            // There is no separate test for the end of the input here: parse_raw_value returns
            // nothing at the end, which ends the loop.
            auto key = parse_raw_value(cursor, depth + 1);
            // The slash test turns away a reference used as a key, since that is a string too.
            if (!key || !key->is_string() || !key->as_string().starts_with("/")) return std::nullopt;
            auto value = parse_raw_value(cursor, depth + 1);
            if (!value) return std::nullopt;
            // When a key is repeated, the last value in the file wins.
            set_sorted_member(object, key->as_string(), std::move(*value));
        }
    }
    case ')':
    case '>':
    case ']':
    case '{':
    case '}':
        return std::nullopt;
    default:
        return parse_token_value(cursor);
    }
}

// Accepts the form parse_token_value builds, with single spaces: "12 0 R" gives number 12 and
// generation 0. The number must fit 32 bits and the generation 16, so "1 65536 R" is no reference.
std::optional<saprel::ObjectId> parse_reference_text(std::string_view text) {
    const auto number_of = [](std::string_view part, std::uint64_t max) -> std::optional<std::uint64_t> {
        if (part.starts_with('+')) part.remove_prefix(1);
        if (part.empty()) return std::nullopt;
        std::uint64_t value = 0;
        for (const char c : part) {
            if (!saprel::is_ascii_digit(c)) return std::nullopt;
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
            // Testing after each digit stops the sum soon after the limit, so it cannot overflow
            // 64 bits however long the text is.
            if (value > max) return std::nullopt;
        }
        return value;
    };
    const std::size_t first_space = text.find(' ');
    if (first_space == std::string_view::npos) return std::nullopt;
    const std::size_t second_space = text.find(' ', first_space + 1);
    if (second_space == std::string_view::npos || text.substr(second_space + 1) != "R") return std::nullopt;
    const auto number = number_of(text.substr(0, first_space), std::numeric_limits<std::uint32_t>::max());
    const auto generation = number_of(text.substr(first_space + 1, second_space - first_space - 1),
                                      std::numeric_limits<std::uint16_t>::max());
    if (!number || !generation) return std::nullopt;
    return saprel::ObjectId{static_cast<std::uint32_t>(*number), static_cast<std::uint16_t>(*generation)};
}

// Converts recursively. A string is taken as a name if it starts with "/", otherwise as a
// reference, and becomes null if it is neither.
saprel::PdfObject json_to_pdf_object(const JsonValue& value) {
    using saprel::PdfObject;
    switch (value.kind()) {
    case JsonKind::null:
        return PdfObject::null();
    case JsonKind::boolean:
        return PdfObject::boolean(value.as_bool());
    case JsonKind::number: {
        const JsonNumber& number = value.as_number();
        switch (number.kind()) {
        case JsonNumber::Kind::unsigned_integer:
            // PDF integers are held as signed 64-bit values here, so from 2^63 up the number
            // becomes a real and loses precision.
            if (number.unsigned_value() < (std::uint64_t{1} << 63)) {
                return PdfObject::integer(static_cast<std::int64_t>(number.unsigned_value()));
            }
            return PdfObject::real(static_cast<float>(number.unsigned_value()));
        case JsonNumber::Kind::signed_integer:
            return PdfObject::integer(number.signed_value());
        case JsonNumber::Kind::floating:
            return PdfObject::real(static_cast<float>(number.double_value()));
        }
        return PdfObject::null();
    }
    case JsonKind::string: {
        const std::string& text = value.as_string();
        if (text.starts_with('/')) return PdfObject::name(low_bytes(std::string_view(text).substr(1)));
        if (const auto id = parse_reference_text(text)) return PdfObject(*id);
        return PdfObject::null();
    }
    case JsonKind::array: {
        saprel::Array array;
        array.reserve(value.as_array().size());
        for (const JsonValue& element : value.as_array()) {
            array.push_back(json_to_pdf_object(element));
        }
        return PdfObject(std::move(array));
    }
    case JsonKind::object: {
        std::vector<const JsonMember*> members;
        for (const JsonMember& member : value.as_object()) {
            members.push_back(&member);
        }
        // Sorting pointers fills the dictionary in byte order of the names without copying
        // members, whatever order the object came in.
        std::stable_sort(members.begin(), members.end(),
                         [](const JsonMember* a, const JsonMember* b) { return a->key < b->key; });
        saprel::Dictionary dict;
        for (const JsonMember* member : members) {
            std::string_view key = member->key;
            if (key.starts_with('/')) key.remove_prefix(1);
            dict.set(low_bytes(key), json_to_pdf_object(member->value));
        }
        return PdfObject(std::move(dict));
    }
    }
    return PdfObject::null();
}

// Goes by how the number is stored: a floating one gives nothing, even if its value is whole.
std::optional<std::uint64_t> json_non_negative_integer(const JsonValue& value) {
    if (!value.is_number()) return std::nullopt;
    const JsonNumber& number = value.as_number();
    if (number.kind() == JsonNumber::Kind::unsigned_integer) return number.unsigned_value();
    if (number.kind() == JsonNumber::Kind::signed_integer && number.signed_value() >= 0) {
        return static_cast<std::uint64_t>(number.signed_value());
    }
    return std::nullopt;
}

} // namespace redaction_core::inflate
