#include "redaction_core/font/tounicode.hpp"

#include "base/hex.hpp"
#include "base/utf.hpp"
#include "saprel/char_class.hpp"

#include <algorithm>
#include <limits>

namespace redaction_core::font {

namespace {

bool is_letter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// UTF-16BE units of a destination string; an odd last byte is dropped.
std::vector<std::uint16_t> utf16_units(const std::string& bytes) {
    std::vector<std::uint16_t> units(bytes.size() / 2);
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[2 * i]) << 8) |
                                              static_cast<unsigned char>(bytes[2 * i + 1]));
    return units;
}

// UTF-8 text of UTF-16 units; unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(const std::vector<std::uint16_t>& units) {
    std::u16string text(units.begin(), units.end());
    return kivora_base::utf16_to_utf8_lossy(text);
}

bool is_word(const CMapToken& t, std::string_view word) {
    return t.kind == CMapToken::Kind::Word && t.word == word;
}

bool is_code(const CMapToken& t) {
    return t.kind == CMapToken::Kind::Hex && !t.hex.empty() && t.hex.size() <= 4;
}

// Receives the entries of the bfchar and bfrange sections. Returning false stops the walk.
struct EntrySink {
    virtual ~EntrySink() = default;
    virtual bool single(std::uint32_t code, const std::string& destination) = 0;
    virtual bool range(std::uint32_t low, std::uint32_t high, const std::string& destination) = 0;
    virtual bool array(std::uint32_t low, std::uint32_t high,
                       const std::vector<const std::string*>& items) = 0;
};

struct WalkResult {
    bool malformed = false;
    bool saw_endcmap = false;
};

// Walks the sections in token order; entries go to the sink, form faults into the verdict.
WalkResult walk_sections(const std::vector<CMapToken>& tokens, EntrySink& sink) {
    WalkResult result;
    const std::size_t n = tokens.size();
    std::size_t i = 0;
    while (i < n) {
        const bool chars = is_word(tokens[i], "beginbfchar");
        const bool ranges = is_word(tokens[i], "beginbfrange");
        if (!chars && !ranges) {
            if (is_word(tokens[i], "endcmap")) result.saw_endcmap = true;
            ++i;
            continue;
        }
        const bool counted = i > 0 && tokens[i - 1].kind == CMapToken::Kind::Number;
        const std::uint64_t expected = counted ? tokens[i - 1].number : 0;
        std::uint64_t entries = 0;
        std::size_t j = i + 1;
        for (;;) {
            if (chars) {
                if (j + 1 >= n || !is_code(tokens[j]) || tokens[j + 1].kind != CMapToken::Kind::Hex) break;
                ++entries;
                if (!sink.single(code_value(tokens[j].hex), tokens[j + 1].hex)) return result;
                j += 2;
                continue;
            }
            if (j + 2 >= n || !is_code(tokens[j]) || !is_code(tokens[j + 1])) break;
            const std::uint32_t low = code_value(tokens[j].hex);
            const std::uint32_t high = code_value(tokens[j + 1].hex);
            if (high < low || high - low > kMaxRangeSpan) break;
            const CMapToken& destination = tokens[j + 2];
            if (destination.kind == CMapToken::Kind::Hex) {
                ++entries;
                if (!sink.range(low, high, destination.hex)) return result;
                j += 3;
            } else if (destination.kind == CMapToken::Kind::ArrayOpen) {
                std::vector<const std::string*> items;
                std::size_t k = j + 3;
                while (k < n && tokens[k].kind == CMapToken::Kind::Hex)
                    items.push_back(&tokens[k++].hex);
                const bool closed = k < n && tokens[k].kind == CMapToken::Kind::ArrayClose;
                if (closed) ++k;
                if (!closed || items.size() <= static_cast<std::size_t>(high - low)) result.malformed = true;
                ++entries;
                if (!sink.array(low, high, items)) return result;
                j = k;
            } else {
                break;
            }
        }
        if (counted && entries < expected) result.malformed = true;
        if (j >= n || !is_word(tokens[j], chars ? "endbfchar" : "endbfrange")) result.malformed = true;
        i = j;
    }
    return result;
}

// Builds the text map, within the entry and work limits.
class MapSink final : public EntrySink {
public:
    TextMap map;

    bool single(std::uint32_t code, const std::string& destination) override {
        if (!charge(1)) return false;
        return store(code, utf16_to_utf8(utf16_units(destination)));
    }
    bool range(std::uint32_t low, std::uint32_t high, const std::string& destination) override {
        auto units = utf16_units(destination);
        if (units.empty()) return true;
        if (!charge(std::uint64_t{high} - low + 1)) return false;
        const std::uint16_t last = units.back();
        for (std::uint64_t code = low; code <= high; ++code) {
            units.back() = static_cast<std::uint16_t>(last + (code - low));
            if (!store(static_cast<std::uint32_t>(code), utf16_to_utf8(units))) return false;
        }
        return true;
    }
    bool array(std::uint32_t low, std::uint32_t high, const std::vector<const std::string*>& items) override {
        const std::size_t count = std::min<std::size_t>(items.size(), std::size_t{high} - low + 1);
        if (!charge(count)) return false;
        for (std::size_t k = 0; k < count; ++k)
            if (!store(low + static_cast<std::uint32_t>(k), utf16_to_utf8(utf16_units(*items[k]))))
                return false;
        return true;
    }

private:
    bool charge(std::uint64_t codes) {
        if (assignments_ + codes > kMaxCodeAssignments) return false;
        assignments_ += codes;
        return true;
    }
    bool store(std::uint32_t code, std::string text) {
        map.insert_or_assign(code, std::move(text));
        return map.size() < kMaxTextMapEntries;
    }
    std::uint64_t assignments_ = 0;
};

// Counts the code assignments without building anything.
class CountSink final : public EntrySink {
public:
    std::uint64_t assignments = 0;
    bool single(std::uint32_t, const std::string&) override { return add(1); }
    bool range(std::uint32_t low, std::uint32_t high, const std::string& destination) override {
        return destination.size() < 2 || add(std::uint64_t{high} - low + 1);
    }
    bool array(std::uint32_t low, std::uint32_t high, const std::vector<const std::string*>& items) override {
        return add(std::min<std::uint64_t>(items.size(), std::uint64_t{high} - low + 1));
    }

private:
    bool add(std::uint64_t codes) {
        assignments += codes;
        return true;
    }
};

} // namespace

std::uint32_t code_value(std::string_view code_bytes) {
    std::uint32_t value = 0;
    for (const char c : code_bytes.substr(0, 4))
        value = (value << 8) | static_cast<unsigned char>(c);
    return value;
}

CMapTokens tokenize_cmap(std::string_view bytes) {
    CMapTokens out;
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < n) {
        const unsigned char c = at(i);
        if (c == '%') {
            while (i < n && at(i) != '\n' && at(i) != '\r')
                ++i;
        } else if (c == '(') {
            std::size_t depth = 1;
            ++i;
            while (i < n && depth > 0) {
                const unsigned char d = at(i);
                if (d == '\\')
                    i += 2;
                else {
                    if (d == '(') ++depth;
                    if (d == ')') --depth;
                    ++i;
                }
            }
            if (depth > 0) {
                out.complete = false;
                i = n;
            }
        } else if (c == '<' && i + 1 < n && at(i + 1) == '<') {
            i += 2;
        } else if (c == '<') {
            std::string digits;
            std::size_t k = i + 1;
            while (k < n && at(k) != '>') {
                if (saprel::is_hex_digit(at(k))) digits.push_back(static_cast<char>(at(k)));
                ++k;
            }
            if (k >= n) {
                out.complete = false;
                break;
            }
            if (digits.size() % 2) digits.push_back('0');
            CMapToken token{CMapToken::Kind::Hex, {}, 0, {}};
            token.hex.reserve(digits.size() / 2);
            for (std::size_t d = 0; d < digits.size(); d += 2)
                token.hex.push_back(static_cast<char>(
                    kivora_base::hex_digit_value(static_cast<unsigned char>(digits[d])) * 16 +
                    kivora_base::hex_digit_value(static_cast<unsigned char>(digits[d + 1]))));
            out.tokens.push_back(std::move(token));
            i = k + 1;
        } else if (c == '[' || c == ']') {
            out.tokens.push_back(
                {c == '[' ? CMapToken::Kind::ArrayOpen : CMapToken::Kind::ArrayClose, {}, 0, {}});
            ++i;
        } else if (saprel::is_ascii_digit(c)) {
            std::uint64_t value = 0;
            constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
            for (; i < n && saprel::is_ascii_digit(at(i)); ++i) {
                const std::uint64_t digit = at(i) - '0';
                value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
            }
            out.tokens.push_back({CMapToken::Kind::Number, {}, value, {}});
        } else if (is_letter(c)) {
            const std::size_t start = i;
            while (i < n && (is_letter(at(i)) || saprel::is_ascii_digit(at(i))))
                ++i;
            out.tokens.push_back({CMapToken::Kind::Word, {}, 0, bytes.substr(start, i - start)});
        } else {
            ++i;
        }
    }
    return out;
}

TextMap parse_tounicode(std::string_view bytes) {
    const CMapTokens tokens = tokenize_cmap(bytes);
    MapSink sink;
    walk_sections(tokens.tokens, sink);
    return std::move(sink.map);
}

bool cmap_is_malformed(std::string_view bytes) {
    const CMapTokens tokens = tokenize_cmap(bytes);
    if (!tokens.complete) return true;
    CountSink sink;
    const WalkResult result = walk_sections(tokens.tokens, sink);
    return result.malformed || !result.saw_endcmap || sink.assignments > kMaxCodeAssignments;
}

std::vector<CodeSpaceRange> read_code_space_ranges(const CMapTokens& tokens) {
    std::vector<CodeSpaceRange> ranges;
    const auto& list = tokens.tokens;
    for (std::size_t i = 0; i < list.size() && ranges.size() < kMaxCodeSpaceRanges; ++i) {
        if (!is_word(list[i], "begincodespacerange")) continue;
        std::size_t j = i + 1;
        while (ranges.size() < kMaxCodeSpaceRanges && j + 1 < list.size() && is_code(list[j]) &&
               list[j + 1].kind == CMapToken::Kind::Hex && list[j + 1].hex.size() == list[j].hex.size()) {
            ranges.push_back({list[j].hex, list[j + 1].hex});
            j += 2;
        }
        i = j - 1;
    }
    return ranges;
}

} // namespace redaction_core::font
