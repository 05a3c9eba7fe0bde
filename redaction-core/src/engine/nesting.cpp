#include "redaction_core/engine/nesting.hpp"

#include "base/utf.hpp"
#include "saprel/char_class.hpp"
#include "saprel/content_check.hpp"
#include "saprel/parser.hpp"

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
            if (token == "BI") return std::nullopt;
            if (array_depth > 0 || dict_depth > 0) return std::nullopt;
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
