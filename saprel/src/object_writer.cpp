// The byte form of single objects: numbers, names with #-escapes, literal strings with the minimal set
// of escapes, hexadecimal strings, arrays, dictionaries, streams and references.
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "saprel/writer.hpp"
#include "writer_internal.hpp"

namespace saprel {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void append_text(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

void append_decimal(Bytes& out, std::int64_t value) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.insert(out.end(), buffer, result.ptr);
}

bool name_byte_needs_escape(std::uint8_t b) {
    if (b < 0x21 || b > 0x7E) return true;
    switch (b) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}':
    case '/':
    case '%':
    case '#':
        return true;
    default:
        return false;
    }
}

void append_name(Bytes& out, std::string_view bytes) {
    out.push_back('/');
    for (const char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        if (name_byte_needs_escape(b)) {
            out.push_back('#');
            out.push_back(static_cast<std::uint8_t>(kHexDigits[b >> 4]));
            out.push_back(static_cast<std::uint8_t>(kHexDigits[b & 0x0F]));
        } else {
            out.push_back(b);
        }
    }
}

void append_hex_string(Bytes& out, std::string_view bytes) {
    out.push_back('<');
    for (const char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        out.push_back(static_cast<std::uint8_t>(kHexDigits[b >> 4]));
        out.push_back(static_cast<std::uint8_t>(kHexDigits[b & 0x0F]));
    }
    out.push_back('>');
}

// Escapes only what a reader could misread: backslashes, carriage returns (a reader turns a bare CR into
// LF) and parentheses that have no partner; balanced pairs stay as they are.
void append_literal_string(Bytes& out, std::string_view bytes) {
    std::vector<bool> marked;
    std::vector<std::size_t> open;
    bool any = false;
    auto mark = [&](std::size_t i) {
        if (marked.empty()) marked.assign(bytes.size(), false);
        marked[i] = true;
        any = true;
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r' || c == '\\') {
            mark(i);
        } else if (c == '(') {
            open.push_back(i);
        } else if (c == ')') {
            if (!open.empty())
                open.pop_back();
            else
                mark(i);
        }
    }
    for (const std::size_t i : open)
        mark(i);

    out.push_back('(');
    if (!any) {
        append_text(out, bytes);
    } else {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const auto b = static_cast<std::uint8_t>(bytes[i]);
            if (marked[i]) {
                out.push_back('\\');
                out.push_back(b == '\r' ? static_cast<std::uint8_t>('r') : b);
            } else {
                out.push_back(b);
            }
        }
    }
    out.push_back(')');
}


void append_object(Bytes& out, const PdfObject& object);

void append_dictionary(Bytes& out, const Dictionary& dict) {
    append_text(out, "<<");
    for (const auto& [key, value] : dict) {
        append_name(out, key);
        if (needs_leading_space(value)) out.push_back(' ');
        append_object(out, value);
    }
    append_text(out, ">>");
}

// Recursion follows the nesting of the object itself, which the parser bounds (100 levels).
void append_object(Bytes& out, const PdfObject& object) {
    switch (object.kind()) {
    case ObjectKind::Null:
        append_text(out, "null");
        break;
    case ObjectKind::Boolean:
        append_text(out, *object.as_bool() ? "true" : "false");
        break;
    case ObjectKind::Integer:
        append_decimal(out, *object.as_integer());
        break;
    case ObjectKind::Real:
        append_text(out, format_real(*object.as_real()));
        break;
    case ObjectKind::Name:
        append_name(out, *object.as_name());
        break;
    case ObjectKind::String: {
        const PdfString* s = object.as_string();
        if (s->format == StringFormat::Hexadecimal)
            append_hex_string(out, s->bytes);
        else
            append_literal_string(out, s->bytes);
        break;
    }
    case ObjectKind::Array: {
        out.push_back('[');
        bool first = true;
        for (const PdfObject& element : *object.as_array()) {
            if (!first && needs_leading_space(element)) out.push_back(' ');
            append_object(out, element);
            first = false;
        }
        out.push_back(']');
        break;
    }
    case ObjectKind::Dictionary:
        append_dictionary(out, *object.as_dictionary());
        break;
    case ObjectKind::Stream: {
        const Stream* stream = object.as_stream();
        append_dictionary(out, stream->dict);
        append_text(out, "stream\n");
        out.insert(out.end(), stream->content.begin(), stream->content.end());
        append_text(out, "\nendstream");
        break;
    }
    case ObjectKind::Reference: {
        const ObjectId id = *object.as_reference();
        append_decimal(out, id.number);
        out.push_back(' ');
        append_decimal(out, id.generation);
        append_text(out, " R");
        break;
    }
    }
}

} // namespace

std::string format_real(float value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The shortest digits that read back as the same float come from the scientific form ("d.ddde+XX");
    // they are then placed positionally, padded with zeros.
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e_at = sci.find('e');
    std::string_view mantissa = sci.substr(0, e_at);
    int exponent = 0;
    std::from_chars(sci.data() + e_at + 1 + (sci[e_at + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                    exponent);

    std::string out;
    if (!mantissa.empty() && mantissa[0] == '-') {
        out.push_back('-');
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (const char c : mantissa) {
        if (c != '.') digits.push_back(c);
    }
    const int n = static_cast<int>(digits.size());
    const int point = exponent + 1; // digits before the decimal point
    if (point >= n) {
        out += digits;
        out.append(static_cast<std::size_t>(point - n), '0');
        // A whole number is read back as an Integer; one outside that range only as a Real.
        std::int64_t whole = 0;
        const auto parsed = std::from_chars(out.data(), out.data() + out.size(), whole);
        if (parsed.ec != std::errc()) out += ".0";
    } else if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out.push_back('.');
        out += digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

void write_object(Bytes& out, const PdfObject& object) {
    append_object(out, object);
}

WriteResult write_object(OutputSink& out, const PdfObject& object) {
    if (holds_non_finite_real(object)) {
        return std::unexpected(OutputError{OutputError::Kind::InvalidData, 0, std::string(kNonFiniteReal)});
    }
    Bytes bytes;
    append_object(bytes, object);
    return out.write(bytes);
}

// Used by the file writer for the dictionary part of a top-level stream.
bool needs_leading_space(const PdfObject& object) {
    switch (object.kind()) {
    case ObjectKind::Null:
    case ObjectKind::Boolean:
    case ObjectKind::Integer:
    case ObjectKind::Real:
    case ObjectKind::Reference:
        return true;
    default:
        return false;
    }
}

void write_dictionary_bytes(Bytes& out, const Dictionary& dict) {
    append_dictionary(out, dict);
}

} // namespace saprel
