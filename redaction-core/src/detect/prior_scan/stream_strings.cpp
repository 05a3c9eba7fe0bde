/*
 * Picks strings and simple signs of text out of raw stream bytes, without parsing them into PDF
 * objects first. extract_pdf_strings walks the bytes once and hands each opening delimiter to
 * read_literal or read_hex, which share its position and move it forward even when they fail. Text
 * inside square brackets is joined into one string, so a word split up for kerning comes out
 * whole. looks_like_text_stream is a separate pattern test that needs both a text object and a
 * show operator, and is_image_codec_filter looks only at a stream's dictionary.
 */
#include "redaction_core/detect/prior_scan/stream_strings.hpp"

#include <cstdint>
#include <optional>

#include "base/hex.hpp"
#include "saprel/char_class.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/parser.hpp"

namespace redaction_core::detect {
namespace {

// Reads the literal string whose "(" is at `p`; none when it is not closed. `p` ends behind it.
std::optional<std::string> read_literal(std::string_view bytes, std::size_t& p) {
    std::string out;
    // Counts open parentheses, the first one included, because balanced pairs may stand unescaped
    // inside a literal: "(a(b)c)" gives "a(b)c".
    std::size_t depth = 1;
    ++p;
    while (p < bytes.size()) {
        const char c = bytes[p++];
        if (c == '\\') {
            if (p >= bytes.size()) return std::nullopt;
            const char e = bytes[p++];
            switch (e) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            // A backslash before a line break continues the string on the next line, so neither
            // adds a byte; CR LF counts as one break.
            case '\n':
                break;
            case '\r':
                if (p < bytes.size() && bytes[p] == '\n') ++p;
                break;
            default:
                if (saprel::is_octal_digit(e)) {
                    int value = e - '0';
                    // At most two more digits follow the first, so "\0535" is byte 053 and then
                    // the character "5".
                    for (int i = 0; i < 2 && p < bytes.size() && saprel::is_octal_digit(bytes[p]); ++i) {
                        value = value * 8 + (bytes[p++] - '0');
                    }
                    // Three digits can exceed a byte; the mask keeps the low eight bits, so "\777"
                    // (511) becomes 255.
                    out += static_cast<char>(value & 0xFF);
                } else {
                    // Any other escaped byte stands for itself. This also handles escaped
                    // parentheses and backslashes, which therefore never change the depth.
                    out += e;
                }
            }
        } else if (c == '(') {
            ++depth;
            out += c;
        } else if (c == ')') {
            if (--depth == 0) return out;
            out += c;
        } else {
            out += c;
        }
    }
    return std::nullopt;
}

// Reads the hexadecimal string whose "<" is at `p`; none on a non-hex byte or a missing ">". `p` ends
// behind the ">" or behind the offending byte.
std::optional<std::string> read_hex(std::string_view bytes, std::size_t& p) {
    std::string out;
    int high = -1; // a first digit waiting for its second
    ++p;
    while (p < bytes.size()) {
        const char c = bytes[p++];
        if (c == '>') {
            // An odd number of digits is completed with a zero: "<414>" gives the bytes 0x41 and
            // 0x40.
            if (high >= 0) out += static_cast<char>(high << 4);
            return out;
        }
        if (saprel::is_pdf_white_space(c)) continue;
        const int value = kivora_base::hex_digit_value(c);
        if (value < 0) return std::nullopt;
        if (high >= 0) {
            out += static_cast<char>((high << 4) | value);
            high = -1;
        } else {
            high = value;
        }
    }
    return std::nullopt;
}

bool is_text_object_before(char c) {
    return saprel::is_pdf_white_space(c) || c == ')' || c == ']' || c == '>';
}

bool is_text_object_after(char c) {
    return saprel::is_pdf_white_space(c) || c == '/' || c == '[' || c == '<' || c == '(';
}

// (?:^|[\x00\t\n\x0c\r \)\]>])BT(?:[\x00\t\n\x0c\r /\[<(]|$)
bool has_text_object(std::string_view bytes) {
    for (std::size_t at = bytes.find("BT"); at != std::string_view::npos; at = bytes.find("BT", at + 1)) {
        const bool before = at == 0 || is_text_object_before(bytes[at - 1]);
        const bool after = at + 2 == bytes.size() || is_text_object_after(bytes[at + 2]);
        if (before && after) return true;
    }
    return false;
}

// [\x00\t\n\x0c\r \)\]>](?:Tj|TJ|'|")(?:[\x00\t\n\x0c\r ]|$)
bool has_text_show(std::string_view bytes) {
    // Starts at 1 because an operator must have a delimiter before it, so unlike "BT" it is not
    // accepted as the very first bytes.
    for (std::size_t at = 1; at < bytes.size(); ++at) {
        if (!is_text_object_before(bytes[at - 1])) continue;
        std::size_t length = 0;
        if (bytes[at] == '\'' || bytes[at] == '"') {
            length = 1;
        } else if (bytes[at] == 'T' && at + 1 < bytes.size() &&
                   (bytes[at + 1] == 'j' || bytes[at + 1] == 'J')) {
            length = 2;
        } else {
            continue;
        }
        const std::size_t end = at + length;
        if (end == bytes.size() || saprel::is_pdf_white_space(bytes[end])) return true;
    }
    return false;
}

} // namespace

// Appends to `out` and leaves what is already there. False means that at least one string was
// malformed; the strings that could be read are still delivered.
bool extract_pdf_strings(std::string_view bytes, std::vector<std::string>& out) {
    bool complete = true;
    std::size_t depth = 0;
    std::string accumulator;
    // Inside an array the pieces collect in the accumulator: "[(Hel) -20 (lo)]" yields the single
    // string "Hello".
    const auto emit = [&](std::string text) {
        if (depth > 0) {
            accumulator += text;
        } else {
            out.push_back(std::move(text));
        }
    };
    std::size_t p = 0;
    while (p < bytes.size()) {
        const char c = bytes[p];
        if (c == '(') {
            auto text = read_literal(bytes, p);
            if (!text) {
                // An unclosed literal has already consumed the rest of the bytes, so there is
                // nothing left to scan.
                complete = false;
                break;
            }
            emit(std::move(*text));
        } else if (c == '<' && p + 1 < bytes.size() && bytes[p + 1] == '<') {
            // Both bytes are skipped together; otherwise the second "<" of a dictionary would be
            // taken for the start of a hexadecimal string.
            p += 2;
        } else if (c == '<') {
            auto text = read_hex(bytes, p);
            if (!text) {
                complete = false;
                // read_hex has already moved past the opening "<", so scanning resumes behind the
                // bad byte and cannot loop on the same spot.
                continue;
            }
            emit(std::move(*text));
        } else if (c == '[') {
            ++depth;
            ++p;
        } else if (c == ']') {
            // Only the outermost "]" delivers the joined text; inner ones just lower the depth,
            // and a stray one at depth 0 is ignored.
            if (depth == 1) {
                if (!accumulator.empty()) out.push_back(std::move(accumulator));
                // A moved-from string has an unspecified value, so it is cleared before the next
                // array uses it.
                accumulator.clear();
                depth = 0;
            } else if (depth > 1) {
                --depth;
            }
            ++p;
        } else {
            ++p;
        }
    }
    // Text of an array that was never closed is still delivered, and this alone does not make the
    // result incomplete.
    if (!accumulator.empty()) out.push_back(std::move(accumulator));
    return complete;
}

bool looks_like_text_stream(std::string_view bytes) {
    return has_text_object(bytes) && has_text_show(bytes);
}

bool is_image_codec_filter(const saprel::PdfDocument& doc, const saprel::Dictionary& dict) {
    const saprel::PdfObject* filter = dict.find("Filter");
    if (filter == nullptr) return false;
    const saprel::PdfObject* resolved = saprel::resolve_reference(doc, *filter);
    if (resolved == nullptr) return false;
    if (const saprel::Array* array = resolved->as_array()) {
        // Only a single filter qualifies; an empty array or a chain of several gives false.
        if (array->size() != 1) return false;
        resolved = saprel::resolve_reference(doc, array->front());
        if (resolved == nullptr) return false;
    }
    // A filter that is not a name leaves the optional empty, which compares unequal to each of the
    // four names.
    const auto name = resolved->as_name().transform(saprel::full_filter_name);
    return name == "CCITTFaxDecode" || name == "JBIG2Decode" || name == "DCTDecode" || name == "JPXDecode";
}

} // namespace redaction_core::detect
