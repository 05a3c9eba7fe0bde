#include "redaction_core/font/type1_program.hpp"

#include "base/hex.hpp"
#include "redaction_core/font/base_encodings.hpp"

#include <algorithm>
#include <array>

namespace redaction_core::font {

namespace {

constexpr std::string_view kEncodingPrologue[] = {"256",   "array", "0",        "1",   "255", "{",  "1",
                                                  "index", "exch",  "/.notdef", "put", "}",   "for"};

bool is_separator(unsigned char c) {
    return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}

bool is_single_token(unsigned char c) {
    return c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == ')';
}

bool ends_run(unsigned char c) {
    return is_separator(c) || c == '%' || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' ||
           c == '[' || c == ']' || c == '{' || c == '}';
}

bool is_decimal(std::string_view token) {
    return !token.empty() && token.size() <= 9 &&
           std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::uint32_t decimal_value(std::string_view token) {
    std::uint32_t value = 0;
    for (const char c : token)
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    return value;
}

bool is_binary_marker(std::string_view token) {
    return token == "RD" || token == "-|";
}

std::string_view token_text(std::string_view text, const PsToken& token) {
    return text.substr(token.begin, token.end - token.begin);
}

// The position behind a binary run introduced by "n RD": the byte after the marker and n data bytes.
std::size_t skip_binary(std::string_view text, const PsToken& marker, std::uint32_t count) {
    const std::size_t left = text.size() - marker.end;
    const std::uint64_t skip = static_cast<std::uint64_t>(count) + 1;
    return skip >= left ? text.size() : marker.end + static_cast<std::size_t>(skip);
}

std::optional<std::size_t> single_encoding_token(std::span<const std::string_view> tokens) {
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i] != "/Encoding" && tokens[i] != "Encoding") continue;
        if (found) return std::nullopt;
        found = i;
    }
    return found;
}

EncodingNames standard_names() {
    EncodingNames names;
    const EncodingTable& table = standard_encoding();
    for (std::size_t c = 0; c < 256; ++c)
        if (!table[c].empty()) names[c] = std::string(table[c]);
    return names;
}

} // namespace

std::optional<std::uint8_t> hex_pair_to_byte(std::uint8_t high, std::uint8_t low) {
    const int h = kivora_base::hex_digit_value(high);
    const int l = kivora_base::hex_digit_value(low);
    if (h < 0 || l < 0) return std::nullopt;
    return static_cast<std::uint8_t>(h * 16 + l);
}

PsToken next_ps_token(std::string_view text, std::size_t pos) {
    while (pos < text.size()) {
        const auto c = static_cast<unsigned char>(text[pos]);
        if (is_separator(c)) {
            ++pos;
        } else if (c == '%') {
            while (pos < text.size() && text[pos] != '\n' && text[pos] != '\r')
                ++pos;
        } else {
            break;
        }
    }
    if (pos >= text.size()) return PsToken{PsToken::Kind::End, text.size(), text.size()};
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c == '(') {
        std::size_t depth = 0;
        for (std::size_t i = pos; i < text.size(); ++i) {
            const char b = text[i];
            if (b == '\\') {
                ++i;
            } else if (b == '(') {
                ++depth;
            } else if (b == ')') {
                if (--depth == 0) return PsToken{PsToken::Kind::Token, pos, i + 1};
            }
        }
        return PsToken{PsToken::Kind::UnterminatedString, pos, text.size()};
    }
    if (is_single_token(c)) return PsToken{PsToken::Kind::Token, pos, pos + 1};
    std::size_t end = pos + 1;
    while (end < text.size() && !ends_run(static_cast<unsigned char>(text[end])))
        ++end;
    return PsToken{PsToken::Kind::Token, pos, end};
}

std::vector<std::string_view> tokenize_type1_cleartext(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t pos = 0;
    while (true) {
        const PsToken token = next_ps_token(text, pos);
        if (token.kind != PsToken::Kind::Token) break;
        pos = token.end;
        if (text[token.begin] == '(') {
            tokens.emplace_back("()");
            continue;
        }
        const std::string_view word = token_text(text, token);
        if (word == "eexec") break;
        tokens.push_back(word);
    }
    return tokens;
}

std::optional<std::uint32_t> parse_ps_unsigned(std::string_view token) {
    if (!token.empty() && token.front() == '+') token.remove_prefix(1);
    if (token.empty()) return std::nullopt;
    std::uint32_t base = 10;
    const std::size_t hash = token.find('#');
    if (hash != std::string_view::npos) {
        const std::string_view base_text = token.substr(0, hash);
        if (base_text.empty() || base_text.size() > 2 ||
            !std::all_of(base_text.begin(), base_text.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        base = decimal_value(base_text);
        if (base < 2 || base > 36) return std::nullopt;
        token.remove_prefix(hash + 1);
        if (token.empty()) return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char ch : token) {
        std::uint32_t digit = 0;
        if (ch >= '0' && ch <= '9') {
            digit = static_cast<std::uint32_t>(ch - '0');
        } else if (base > 10 && ch >= 'a' && ch <= 'z') {
            digit = static_cast<std::uint32_t>(ch - 'a') + 10;
        } else if (base > 10 && ch >= 'A' && ch <= 'Z') {
            digit = static_cast<std::uint32_t>(ch - 'A') + 10;
        } else {
            return std::nullopt;
        }
        if (digit >= base) return std::nullopt;
        value = value * base + digit;
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::vector<std::uint8_t> collect_hex_digits(Type1Bytes bytes) {
    std::vector<std::uint8_t> digits;
    digits.reserve(bytes.size());
    for (const std::uint8_t b : bytes)
        if (kivora_base::hex_digit_value(b) >= 0) digits.push_back(b);
    return digits;
}

std::vector<std::uint8_t> decode_hex_pairs(Type1Bytes digits) {
    std::vector<std::uint8_t> out;
    out.reserve(digits.size() / 2);
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        const auto byte = hex_pair_to_byte(digits[i], digits[i + 1]);
        if (!byte) break;
        out.push_back(*byte);
    }
    return out;
}

std::vector<std::uint8_t> eexec_decrypt(Type1Bytes cipher) {
    std::vector<std::uint8_t> plain;
    plain.reserve(cipher.size());
    std::uint16_t key = 55665;
    for (const std::uint8_t c : cipher) {
        plain.push_back(static_cast<std::uint8_t>(c ^ (key >> 8)));
        key = static_cast<std::uint16_t>((c + key) * 52845u + 22719u);
    }
    return plain;
}

bool encoding_untouched_after(std::span<const std::string_view> tokens) {
    return std::none_of(tokens.begin(), tokens.end(), [](std::string_view t) {
        return t == "put" || t == "copy" || t == "Encoding" || t == "/Encoding" || t == "putinterval" ||
               t == "StandardEncoding";
    });
}

std::optional<Type1Parts> split_type1_program(Type1Bytes program, std::optional<std::int64_t> length1) {
    Type1Parts parts;
    if (!program.empty() && program[0] == 0x80) {
        std::size_t pos = 0;
        while (pos < program.size()) {
            if (program.size() - pos < 2 || program[pos] != 0x80) return std::nullopt;
            const std::uint8_t type = program[pos + 1];
            if (type == 3) break;
            if ((type != 1 && type != 2) || program.size() - pos < 6) return std::nullopt;
            const std::uint32_t length = program[pos + 2] | (program[pos + 3] << 8) |
                                         (program[pos + 4] << 16) |
                                         (static_cast<std::uint32_t>(program[pos + 5]) << 24);
            pos += 6;
            if (length > program.size() - pos) return std::nullopt;
            const auto segment = program.subspan(pos, length);
            if (type == 1)
                parts.clear.append(reinterpret_cast<const char*>(segment.data()), segment.size());
            else
                parts.encrypted.insert(parts.encrypted.end(), segment.begin(), segment.end());
            pos += length;
        }
        return parts;
    }
    std::size_t clear_length = 0;
    if (length1 && *length1 > 0 && static_cast<std::uint64_t>(*length1) < program.size()) {
        clear_length = static_cast<std::size_t>(*length1);
    } else {
        const std::string_view text(reinterpret_cast<const char*>(program.data()), program.size());
        const std::size_t at = text.find("eexec");
        if (at == std::string_view::npos) return std::nullopt;
        clear_length = at + 5;
        while (clear_length < text.size() && (text[clear_length] == '\t' || text[clear_length] == '\n' ||
                                              text[clear_length] == '\r' || text[clear_length] == ' '))
            ++clear_length;
    }
    parts.clear.assign(reinterpret_cast<const char*>(program.data()), clear_length);
    parts.encrypted.assign(program.begin() + static_cast<std::ptrdiff_t>(clear_length), program.end());
    return parts;
}

std::vector<std::uint8_t> decrypt_type1_private(Type1Bytes encrypted) {
    std::vector<std::uint8_t> binary;
    const bool hex = encrypted.size() > 3 &&
                     std::all_of(encrypted.begin(), encrypted.begin() + 4,
                                 [](std::uint8_t b) { return kivora_base::hex_digit_value(b) >= 0; });
    if (hex) {
        const auto digits = collect_hex_digits(encrypted);
        binary = decode_hex_pairs(digits);
    } else {
        binary.assign(encrypted.begin(), encrypted.end());
    }
    std::vector<std::uint8_t> plain = eexec_decrypt(binary);
    plain.erase(plain.begin(),
                plain.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(4, plain.size())));
    return plain;
}

std::optional<EncodingNames> type1_builtin_encoding(std::span<const std::string_view> tokens) {
    const auto at = single_encoding_token(tokens);
    if (!at || tokens[*at] != "/Encoding") return std::nullopt;
    std::size_t pos = *at + 1;
    auto token = [&](std::size_t i) -> std::string_view { return i < tokens.size() ? tokens[i] : ""; };
    EncodingNames names;
    if (token(pos) == "StandardEncoding" && token(pos + 1) == "def") {
        names = standard_names();
        pos += 2;
    } else {
        for (const std::string_view expected : kEncodingPrologue) {
            if (token(pos) != expected) return std::nullopt;
            ++pos;
        }
        while (true) {
            if (token(pos) == "def") {
                pos += 1;
                break;
            }
            if (token(pos) == "readonly" && token(pos + 1) == "def") {
                pos += 2;
                break;
            }
            if (token(pos) != "dup" || token(pos + 3) != "put") return std::nullopt;
            const auto code = parse_ps_unsigned(token(pos + 1));
            const std::string_view name = token(pos + 2);
            if (!code || *code > 255 || name.size() < 2 || name.front() != '/') return std::nullopt;
            if (name == "/.notdef")
                names[*code].reset();
            else
                names[*code] = std::string(name.substr(1));
            pos += 4;
        }
    }
    if (!encoding_untouched_after(tokens.subspan(std::min(pos, tokens.size())))) return std::nullopt;
    return names;
}

namespace {

// Calls `found` with the position and length (the slash left out) of each key of the dictionary begun after
// `pos` ("n dict dup begin ... end"), the binary runs of its values skipped.
template <class Found> void each_dictionary_key(std::string_view plain, std::size_t pos, Found&& found) {
    bool inside = false;
    std::string_view previous;
    while (true) {
        const PsToken token = next_ps_token(plain, pos);
        if (token.kind != PsToken::Kind::Token) break;
        const std::string_view word = token_text(plain, token);
        pos = token.end;
        if (!inside) {
            inside = word == "begin";
        } else if (word == "end") {
            break;
        } else if (is_binary_marker(word) && is_decimal(previous)) {
            pos = skip_binary(plain, token, decimal_value(previous));
        } else if (word.size() > 1 && word.front() == '/') {
            found(token.begin + 1, word.size() - 1);
        }
        previous = word;
    }
}

// Calls `found` with the position behind each /CharStrings token of the decrypted private part, at any
// depth, binary runs skipped; answers false when a string is left open.
template <class Found> bool each_charstrings_token(std::string_view plain, Found&& found) {
    std::int64_t depth = 0;
    std::string_view previous;
    std::size_t pos = 0;
    while (true) {
        const PsToken token = next_ps_token(plain, pos);
        if (token.kind == PsToken::Kind::End) return true;
        if (token.kind == PsToken::Kind::UnterminatedString) return false;
        const std::string_view word = token_text(plain, token);
        pos = token.end;
        if (word == "{") {
            ++depth;
        } else if (word == "}") {
            --depth;
        } else if (is_binary_marker(word) && is_decimal(previous)) {
            pos = skip_binary(plain, token, decimal_value(previous));
        } else if (word == "/CharStrings") {
            if (!found(token.end, depth)) return true;
        } else if (word == "closefile" && depth == 0) {
            return true;
        }
        previous = word;
    }
}

} // namespace

Type1GlyphSet type1_charstring_names(std::string_view plain) {
    Type1GlyphSet set;
    std::optional<std::size_t> charstrings_at;
    const bool closed = each_charstrings_token(plain, [&](std::size_t at, std::int64_t depth) {
        if (charstrings_at || depth != 0) {
            set.all_unknown = true;
            return false;
        }
        charstrings_at = at;
        return true;
    });
    if (!closed) set.all_unknown = true;
    if (set.all_unknown || !charstrings_at) return set;
    each_dictionary_key(plain, *charstrings_at, [&](std::size_t at, std::size_t length) {
        set.names.emplace(plain.substr(at, length));
    });
    return set;
}

std::vector<std::pair<std::size_t, std::size_t>> type1_charstring_keys(std::string_view plain) {
    constexpr std::size_t kMaxDictionaries = 8;
    std::vector<std::size_t> dictionaries;
    each_charstrings_token(plain, [&](std::size_t at, std::int64_t) {
        dictionaries.push_back(at);
        return dictionaries.size() < kMaxDictionaries;
    });
    std::vector<std::pair<std::size_t, std::size_t>> keys;
    for (const std::size_t at : dictionaries)
        each_dictionary_key(plain, at,
                            [&](std::size_t key, std::size_t length) { keys.emplace_back(key, length); });
    return keys;
}

} // namespace redaction_core::font
