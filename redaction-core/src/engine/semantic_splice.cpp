/*
 * Cuts string entries with semantic keys out of raw content bytes and leaves the other bytes as
 * they were. splice_semantic_payloads first splits the input into top-level tokens with
 * RawScanner, then reads the dictionaries that stand right before BDC or DP a second time to
 * collect byte ranges, and last copies the gaps between those ranges. The scanner's reading
 * methods take an offset and give back the offset after what they read, so they share nothing but
 * the view. One value that cannot be read ends the whole run with none.
 */
#include "semantic_splice.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "saprel/parser.hpp"

namespace redaction_core::engine {

namespace {

constexpr std::array<std::string_view, 3> kSemanticKeys = {"ActualText", "Alt", "E"};
// Deepest nesting of arrays and dictionaries the scanner reads; deeper content fails the stream.
constexpr int kMaxNesting = 100;

struct Range {
    std::size_t begin = 0;
    std::size_t end = 0;
};

class RawScanner {
public:
    explicit RawScanner(std::string_view bytes) : s_(bytes) {}

    // Whitespace for this scan: TAB, LF, FF, CR and space (NUL is not).
    static bool white(unsigned char c) { return c != 0 && saprel::is_pdf_white_space(c); }
    static bool delimiter(unsigned char c) { return saprel::is_pdf_delimiter(c); }

    // A comment counts as blank, so an operator after it still directly follows its dictionary.
    // The line end is left for the next round, which skips it as whitespace.
    std::size_t skip_blank(std::size_t i) const {
        while (i < s_.size()) {
            const unsigned char c = static_cast<unsigned char>(s_[i]);
            if (white(c)) {
                ++i;
            } else if (c == '%') {
                while (i < s_.size() && s_[i] != '\n' && s_[i] != '\r')
                    ++i;
            } else {
                break;
            }
        }
        return i;
    }

    std::size_t regular_run(std::size_t i) const {
        while (i < s_.size() && !white(static_cast<unsigned char>(s_[i])) &&
               !delimiter(static_cast<unsigned char>(s_[i])))
            ++i;
        return i;
    }

    bool opens_dictionary(std::size_t i) const {
        return i + 1 < s_.size() && s_[i] == '<' && s_[i + 1] == '<';
    }

    // The end of the value starting at i (i is not blank), or none when it cannot be read.
    std::optional<std::size_t> value_end(std::size_t i, int depth) const {
        if (depth > kMaxNesting) return std::nullopt;
        const char c = s_[i];
        if (c == '(') return literal_end(i);
        // Tested before the single '<', since a dictionary and a hex string open with the same
        // byte.
        if (opens_dictionary(i)) return dictionary_end(i, depth, nullptr);
        if (c == '<') {
            const std::size_t close = s_.find('>', i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            return close + 1;
        }
        if (c == '[') {
            std::size_t j = i + 1;
            for (;;) {
                j = skip_blank(j);
                if (j >= s_.size()) return std::nullopt;
                if (s_[j] == ']') return j + 1;
                std::optional<std::size_t> end = value_end(j, depth + 1);
                if (!end) return std::nullopt;
                j = *end;
            }
        }
        if (c == '/') return regular_run(i + 1);
        const std::size_t end = regular_run(i);
        // Moving one byte on at a lone ')' or '}' keeps the caller's loop from standing still.
        return end == i ? i + 1 : end; // a stray delimiter is a token by itself
    }

    // The parenthesis at i raises the count to 1 and its match brings it back to 0: for (a(b)c)
    // starting at 0 the match is at 6, so 7 is returned. A backslash hides the byte after it, so
    // an escaped parenthesis is not counted.
    std::optional<std::size_t> literal_end(std::size_t i) const {
        int open = 0;
        for (std::size_t j = i; j < s_.size(); ++j) {
            if (s_[j] == '\\') {
                ++j;
            } else if (s_[j] == '(') {
                ++open;
            } else if (s_[j] == ')' && --open == 0) {
                return j + 1;
            }
        }
        return std::nullopt;
    }

    // Reads a dictionary from i ("<<"); with `marks`, records the ranges of semantic string entries.
    std::optional<std::size_t> dictionary_end(std::size_t i, int depth, std::vector<Range>* marks) const {
        std::size_t j = i + 2;
        for (;;) {
            j = skip_blank(j);
            if (j >= s_.size()) return std::nullopt;
            if (j + 1 < s_.size() && s_[j] == '>' && s_[j + 1] == '>') return j + 2;
            // A value is a single token here, so what follows it has to be another key or the
            // closing >>.
            if (s_[j] != '/') return std::nullopt;
            const std::size_t key_start = j;
            const std::size_t key_end = regular_run(j + 1);
            const std::string key = decode_name(s_.substr(j + 1, key_end - j - 1));
            j = skip_blank(key_end);
            if (j >= s_.size()) return std::nullopt;
            const bool is_string = s_[j] == '(' || (s_[j] == '<' && !opens_dictionary(j));
            std::optional<std::size_t> end = value_end(j, depth + 1);
            if (!end) return std::nullopt;
            // Dictionaries nested in a value are read through value_end, which passes no marks.
            // The recorded ranges therefore come from the property list's own level, and a
            // semantic key with a name, number or array as its value is read past but kept.
            if (marks != nullptr && is_string &&
                std::find(kSemanticKeys.begin(), kSemanticKeys.end(), key) != kSemanticKeys.end())
                marks->push_back({key_start, *end});
            j = *end;
        }
    }

    // Resolves #xx escapes so that a key written /#41lt is found as Alt: 4 * 16 + 1 is 65, the
    // code of A. A # without two hex digits after it stays as it is.
    static std::string decode_name(std::string_view raw) {
        std::string out;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '#' && i + 2 < raw.size() && hex(raw[i + 1]) >= 0 && hex(raw[i + 2]) >= 0) {
                out.push_back(static_cast<char>(hex(raw[i + 1]) * 16 + hex(raw[i + 2])));
                i += 2;
            } else {
                out.push_back(raw[i]);
            }
        }
        return out;
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    std::string_view text() const { return s_; }

private:
    std::string_view s_;
};

struct Token {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool dictionary = false;
};

} // namespace

std::optional<SplicedContent> splice_semantic_payloads(std::string_view bytes) {
    const RawScanner scanner(bytes);
    std::vector<Token> tokens;
    for (std::size_t i = scanner.skip_blank(0); i < bytes.size(); i = scanner.skip_blank(i)) {
        std::optional<std::size_t> end = scanner.value_end(i, 0);
        if (!end) return std::nullopt;
        tokens.push_back({i, *end, scanner.opens_dictionary(i)});
        i = *end;
    }
    std::vector<Range> marks;
    // The property list is the last operand, so the dictionary has to be the token right before
    // the operator. A dictionary that ends the stream has no operator and is passed over.
    for (std::size_t t = 0; t + 1 < tokens.size(); ++t) {
        if (!tokens[t].dictionary) continue;
        const std::string_view op =
            bytes.substr(tokens[t + 1].begin, tokens[t + 1].end - tokens[t + 1].begin);
        if (op != "BDC" && op != "DP") continue;
        if (!scanner.dictionary_end(tokens[t].begin, 0, &marks)) return std::nullopt;
    }
    if (marks.empty()) return std::nullopt;
    std::sort(marks.begin(), marks.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
    for (std::size_t k = 1; k < marks.size(); ++k)
        if (marks[k].begin < marks[k - 1].end) return std::nullopt;
    SplicedContent out;
    std::size_t from = 0;
    for (const Range& r : marks) {
        // From "/Span <</Alt (x) /MCID 0>> BDC" this leaves "/Span << /MCID 0>> BDC". After an
        // entry comes a blank, a comment, a key or >>, so the pieces on both sides of a cut cannot
        // run together into one token.
        out.bytes.insert(out.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(from),
                         bytes.begin() + static_cast<std::ptrdiff_t>(r.begin));
        from = r.end;
    }
    out.bytes.insert(out.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end());
    out.removed = marks.size();
    return out;
}

} // namespace redaction_core::engine
