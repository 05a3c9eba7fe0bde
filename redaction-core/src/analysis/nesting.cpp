#include "redaction_core/analysis/nesting.hpp"

#include "base/utf.hpp"
#include "saprel/char_class.hpp"
#include "saprel/content_check.hpp"
#include "saprel/parser.hpp"

#include <algorithm>
#include <map>

namespace redaction_core::engine {
namespace {

// An optional sign, then only digits and at most one point, with at least one digit.
bool is_number_token(std::string_view token) {
    std::size_t i = 0;
    if (!token.empty() && (token[0] == '+' || token[0] == '-')) i = 1;
    bool digit = false;
    bool point = false;
    for (; i < token.size(); ++i) {
        const char c = token[i];
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digit;
}

// Space, tab, CR and LF: the bytes that may stand between "ID" and an inline image's data and around "EI".
bool is_image_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The entries of an inline image as read here: each key once, its value's text when the value is a name or
// a number (a compound value reads as "[" or "<<").
using ImageEntries = std::map<std::string, std::string, std::less<>>;

// Reads one value of an inline image's entries from `i`: a name, a number, true, false or null, or a
// string, array or dictionary of those. The position after it, none when it is anything else.
std::optional<std::size_t> skip_image_value(std::string_view bytes, std::size_t i, std::string& text) {
    const std::size_t n = bytes.size();
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    std::size_t depth = 0;
    const std::size_t start = i;
    do {
        while (i < n && saprel::is_pdf_white_space(at(i)))
            ++i;
        if (i == n) return std::nullopt;
        const unsigned char c = at(i);
        if (c == '[' || (c == '<' && i + 1 < n && at(i + 1) == '<')) {
            ++depth;
            i += c == '[' ? 1 : 2;
        } else if (c == ']' || (c == '>' && i + 1 < n && at(i + 1) == '>')) {
            if (depth == 0) return std::nullopt;
            --depth;
            i += c == ']' ? 1 : 2;
        } else if (c == '(') {
            std::size_t open = 1;
            for (++i; i < n && open > 0; ++i) {
                if (at(i) == '\\') {
                    ++i;
                } else if (at(i) == '(') {
                    ++open;
                } else if (at(i) == ')') {
                    --open;
                }
            }
            if (open > 0) return std::nullopt;
        } else if (c == '<') {
            for (++i; i < n && at(i) != '>'; ++i)
                if (!saprel::is_hex_digit(at(i)) && !saprel::is_pdf_white_space(at(i))) return std::nullopt;
            if (i == n) return std::nullopt;
            ++i;
        } else {
            const std::size_t token = i;
            if (c == '/') ++i;
            while (i < n && !saprel::is_pdf_token_boundary(at(i))) {
                if (at(i) == '#') return std::nullopt;
                ++i;
            }
            const std::string_view word = bytes.substr(token, i - token);
            if (c != '/' && !is_number_token(word) && word != "true" && word != "false" && word != "null")
                return std::nullopt;
        }
    } while (depth > 0);
    text = std::string(bytes.substr(start, i - start));
    while (!text.empty() && saprel::is_pdf_white_space(static_cast<unsigned char>(text.front())))
        text.erase(0, 1);
    if (text.starts_with("[")) text = "[";
    if (text.starts_with("<<")) text = "<<";
    return i;
}

// The value of an entry given under its abbreviated or its full name; none when absent, and an empty
// text when it is given under both (readers differ in which they take).
std::optional<std::string> image_entry(const ImageEntries& entries, std::string_view short_name,
                                       std::string_view long_name) {
    const auto a = entries.find(short_name);
    const auto b = entries.find(long_name);
    if (a != entries.end() && b != entries.end()) return std::string();
    if (a != entries.end()) return a->second;
    if (b != entries.end()) return b->second;
    return std::nullopt;
}

std::optional<std::uint64_t> image_count(const std::optional<std::string>& value) {
    if (!value || value->empty() || value->size() > 9) return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : *value) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

// The length of unfiltered image data its entries give: rows of width x bits x components bits, each
// rounded up to whole bytes, height rows; none when the entries do not give it plainly.
std::optional<std::uint64_t> unfiltered_image_length(const ImageEntries& entries) {
    const auto width = image_count(image_entry(entries, "W", "Width"));
    const auto height = image_count(image_entry(entries, "H", "Height"));
    const auto bits = image_count(image_entry(entries, "BPC", "BitsPerComponent"));
    if (!width || !height || !bits) return std::nullopt;
    const auto mask = image_entry(entries, "IM", "ImageMask");
    std::uint64_t components = 0;
    if (mask && *mask == "true") {
        components = 1;
    } else {
        if (mask && *mask != "false") return std::nullopt;
        const auto space = image_entry(entries, "CS", "ColorSpace");
        if (!space) return std::nullopt;
        if (*space == "/G" || *space == "/DeviceGray") components = 1;
        if (*space == "/RGB" || *space == "/DeviceRGB") components = 3;
        if (*space == "/CMYK" || *space == "/DeviceCMYK") components = 4;
        if (components == 0) return std::nullopt;
    }
    // Each factor has at most nine digits and the components at most 4, so nothing overflows.
    const std::uint64_t row_bits = *width * std::min<std::uint64_t>(*bits, 64) * components;
    return *height * ((row_bits + 7) / 8);
}

// After "BI" at `i`: the entries, "ID", one white-space byte, the data and "EI", read so that every reader
// ends the image at the same byte: unfiltered data is as long as its entries say, filtered data ends at the
// first "EI" after white space, no data holds the bytes "EI", /L or /Length (when given) is the data's
// length. The position after "EI"; none when any of that does not hold.
std::optional<std::size_t> skip_inline_image(std::string_view bytes, std::size_t i) {
    const std::size_t n = bytes.size();
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    ImageEntries entries;
    for (;;) {
        while (i < n && saprel::is_pdf_white_space(at(i)))
            ++i;
        if (i + 2 < n && bytes.substr(i, 2) == "ID" && is_image_space(at(i + 2))) break;
        if (i == n || at(i) != '/') return std::nullopt;
        const std::size_t key = ++i;
        while (i < n && !saprel::is_pdf_token_boundary(at(i))) {
            if (at(i) == '#') return std::nullopt;
            ++i;
        }
        std::string value;
        const auto after = skip_image_value(bytes, i, value);
        if (!after || !entries.emplace(std::string(bytes.substr(key, i - key)), value).second)
            return std::nullopt;
        i = *after;
    }
    const std::size_t data = i + 3;
    if (data >= n || is_image_space(at(data))) return std::nullopt;
    std::size_t end = 0; // one past the data
    if (!image_entry(entries, "F", "Filter")) {
        const auto length = unfiltered_image_length(entries);
        if (!length || *length == 0 || *length > n - data) return std::nullopt;
        end = data + static_cast<std::size_t>(*length);
    } else {
        const std::size_t marker = bytes.find("EI", data);
        if (marker == std::string_view::npos || !is_image_space(at(marker - 1))) return std::nullopt;
        end = marker;
        while (end > data && is_image_space(at(end - 1)))
            --end;
        if (end == data) return std::nullopt;
    }
    if (const auto given = image_entry(entries, "L", "Length");
        given && image_count(given) != std::optional<std::uint64_t>(end - data))
        return std::nullopt;
    if (bytes.substr(data, end - data).find("EI") != std::string_view::npos) return std::nullopt;
    i = end;
    if (i == n || !is_image_space(at(i))) return std::nullopt;
    while (i < n && is_image_space(at(i)))
        ++i;
    if (bytes.substr(i, 2) != "EI" || (i + 2 < n && !saprel::is_pdf_token_boundary(at(i + 2))))
        return std::nullopt;
    return i + 2;
}

} // namespace

saprel::DecodedStream join_content_streams(const saprel::PdfDocument& doc,
                                           std::span<const saprel::ObjectId> ids) {
    return saprel::decode_contents_bounded(doc, ids);
}

saprel::DecodedStream decode_content_stream_capped(const saprel::PdfDocument& doc, saprel::ObjectId id) {
    return saprel::decode_contents_bounded(doc, std::span<const saprel::ObjectId>(&id, 1));
}

std::optional<ScannedTokens> scan_content_tokens(std::string_view bytes) {
    ScannedTokens out;
    std::size_t array_depth = 0;
    std::size_t dict_depth = 0;
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };

    while (i < n) {
        const unsigned char c = at(i);
        if (saprel::is_pdf_white_space(c)) {
            ++i;
        } else if (c == '%') {
            while (i < n && at(i) != '\n' && at(i) != '\r')
                ++i;
            if (i == n) out.ends_in_comment = true;
        } else if (c == '/') {
            ++i;
            while (i < n && !saprel::is_pdf_token_boundary(at(i))) {
                if (at(i) == '#') {
                    if (i + 2 >= n || !saprel::is_hex_digit(at(i + 1)) || !saprel::is_hex_digit(at(i + 2)))
                        return std::nullopt;
                    i += 3;
                } else {
                    ++i;
                }
            }
        } else if (c == '(') {
            std::size_t open = 1;
            ++i;
            while (i < n && open > 0) {
                const unsigned char s = at(i);
                if (s == '\\') {
                    i += 2;
                    continue;
                }
                if (s == '(') ++open;
                if (s == ')') --open;
                ++i;
            }
            if (open > 0) return std::nullopt;
        } else if (c == '<') {
            if (i + 1 < n && at(i + 1) == '<') {
                ++dict_depth;
                i += 2;
            } else {
                ++i;
                while (i < n && at(i) != '>') {
                    if (!saprel::is_hex_digit(at(i)) && !saprel::is_pdf_white_space(at(i)))
                        return std::nullopt;
                    ++i;
                }
                if (i == n) return std::nullopt;
                ++i;
            }
        } else if (c == '>') {
            if (i + 1 < n && at(i + 1) == '>' && dict_depth > 0) {
                --dict_depth;
                i += 2;
            } else {
                return std::nullopt;
            }
        } else if (c == '[') {
            ++array_depth;
            ++i;
        } else if (c == ']') {
            if (array_depth == 0) return std::nullopt;
            --array_depth;
            ++i;
        } else if (c == ')' || c == '{' || c == '}') {
            return std::nullopt;
        } else {
            const std::size_t start = i;
            while (i < n && !saprel::is_pdf_token_boundary(at(i)))
                ++i;
            const std::string_view token = bytes.substr(start, i - start);
            if (is_number_token(token) || token == "true" || token == "false" || token == "null") continue;
            if (array_depth > 0 || dict_depth > 0) return std::nullopt;
            if (token == "BI") {
                const auto after = skip_inline_image(bytes, i);
                if (!after) return std::nullopt;
                i = *after;
            }
            if (!kivora_base::utf8_is_valid(token)) return std::nullopt;
            out.tokens.emplace_back(token);
        }
    }
    if (array_depth != 0 || dict_depth != 0) return std::nullopt;
    return out;
}

std::optional<OperatorTokens> operator_tokens(std::string_view bytes) {
    auto scanned = scan_content_tokens(bytes);
    if (!scanned || scanned->ends_in_comment) return std::nullopt;
    return std::move(scanned->tokens);
}

bool same_token_lists(std::span<const std::string> a, std::span<const std::string> b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

ContentNesting marked_content_spans(const saprel::PdfDocument& doc, std::span<const saprel::ObjectId> ids) {
    ContentNesting ambiguous;
    ambiguous.verdict = NestingVerdict::Ambiguous;

    const saprel::DecodedStream joined = join_content_streams(doc, ids);
    if (joined.status != saprel::DecodeStatus::Complete) return ambiguous;
    const std::string_view text(reinterpret_cast<const char*>(joined.bytes.data()), joined.bytes.size());

    const auto lexed = saprel::lex_content_stream(text);
    if (!lexed) return ambiguous;
    const auto tokens = operator_tokens(text);
    if (!tokens || tokens->size() != lexed->operations.size()) return ambiguous;
    for (std::size_t i = 0; i < tokens->size(); ++i) {
        if (lexed->operations[i].operator_ != (*tokens)[i]) return ambiguous;
    }

    ContentNesting nesting;
    std::int64_t state = 0;
    std::int64_t marked = 0;
    std::int64_t compat = 0;
    for (const std::string& token : *tokens) {
        if (token == "q") {
            ++state;
            continue;
        }
        if (token == "Q") {
            nesting.min_state_depth = std::min(nesting.min_state_depth, state - 1);
            --state;
            continue;
        }
        if (state < 1) nesting.verdict = NestingVerdict::OperatorsOutsideState;
        if (token == "BT") {
            nesting.in_text = true;
        } else if (token == "ET") {
            nesting.in_text = false;
        } else if (token == "BX") {
            ++compat;
        } else if (token == "EX") {
            nesting.min_compat_depth = std::min(nesting.min_compat_depth, compat - 1);
            --compat;
        } else if (token == "BMC" || token == "BDC") {
            ++marked;
        } else if (token == "EMC") {
            nesting.min_marked_depth = std::min(nesting.min_marked_depth, marked - 1);
            --marked;
        }
    }
    nesting.end_state_depth = state;
    nesting.end_marked_depth = marked;
    nesting.end_compat_depth = compat;

    // Stream by stream: a token, string, array or comment that runs over the border between two streams
    // reads differently here than in the joined content.
    OperatorTokens separate;
    for (const saprel::ObjectId id : ids) {
        const saprel::DecodedStream one = decode_content_stream_capped(doc, id);
        if (one.status != saprel::DecodeStatus::Complete) return ambiguous;
        std::string_view bytes(reinterpret_cast<const char*>(one.bytes.data()), one.bytes.size());
        if (!bytes.empty() && bytes.back() == '\n') bytes.remove_suffix(1);
        auto scanned = scan_content_tokens(bytes);
        if (!scanned || scanned->ends_in_comment) return ambiguous;
        for (std::string& token : scanned->tokens)
            separate.push_back(std::move(token));
    }
    const auto again = operator_tokens(text);
    if (!again || !same_token_lists(*again, separate)) return ambiguous;
    return nesting;
}

} // namespace redaction_core::engine
