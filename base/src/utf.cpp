#include "base/utf.hpp"

#include <fmt/format.h>

namespace kivora_base {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

struct Step {
    char32_t cp;     // decoded scalar, or kReplacement
    std::size_t len; // bytes consumed (>= 1)
    bool valid;
    bool incomplete; // invalid because the input ended inside a sequence
};

// Decodes one character at s[i] (i < s.size()); on an invalid sequence, consumes its maximal invalid
// subpart (Unicode's recommended practice, as Rust does).
Step step(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return {c, 1, true, false};
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return {kReplacement, 1, false, false};
    }
    for (std::size_t k = 1; k < len; ++k) {
        if (i + k >= s.size()) return {kReplacement, k, false, true};
        const unsigned char x = b(i + k);
        const unsigned char min = k == 1 ? lo : 0x80;
        const unsigned char max = k == 1 ? hi : 0xBF;
        if (x < min || x > max) return {kReplacement, k, false, false};
        cp = (cp << 6) | (x & 0x3F);
    }
    return {cp, len, true, false};
}

std::string_view as_chars(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

} // namespace

Utf8Char decode_utf8_char(std::string_view bytes, std::size_t offset) {
    const Step st = step(bytes, offset);
    return {st.cp, st.len, st.valid};
}

std::string Utf8Error::message() const {
    if (error_len)
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len, valid_up_to);
    return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

std::expected<void, Utf8Error> validate_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        // ASCII fast path.
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const Step st = step(bytes, i);
        if (!st.valid) {
            Utf8Error e;
            e.valid_up_to = i;
            if (!st.incomplete) e.error_len = st.len;
            return std::unexpected(e);
        }
        i += st.len;
    }
    return {};
}

std::expected<void, Utf8Error> validate_utf8(std::span<const std::uint8_t> bytes) {
    return validate_utf8(as_chars(bytes));
}

bool utf8_is_valid(std::string_view bytes) {
    return validate_utf8(bytes).has_value();
}

void append_utf8(std::string& out, char32_t cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

char32_t next_code_point_lossy(std::string_view utf8, std::size_t& pos) {
    const Step st = step(utf8, pos);
    pos += st.len;
    return st.cp;
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const Step st = step(bytes, i);
        if (st.valid)
            out.append(bytes.substr(i, st.len));
        else
            append_utf8(out, kReplacement);
        i += st.len;
    }
    return out;
}

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
    return utf8_lossy(as_chars(bytes));
}

std::size_t utf16_length(std::string_view utf8) {
    return utf16_offset_of_byte(utf8, utf8.size());
}

std::size_t utf16_offset_of_byte(std::string_view utf8, std::size_t byte_offset) {
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < utf8.size() && i < byte_offset) {
        const Step st = step(utf8, i);
        units += st.cp >= 0x10000 ? 2 : 1;
        i += st.len;
    }
    return units;
}

std::optional<std::size_t> byte_offset_of_utf16(std::string_view utf8, std::size_t units) {
    std::size_t seen = 0;
    std::size_t i = 0;
    while (seen < units) {
        if (i >= utf8.size()) return std::nullopt;
        const Step st = step(utf8, i);
        seen += st.cp >= 0x10000 ? 2 : 1;
        i += st.len;
    }
    if (seen != units) return std::nullopt; // inside a surrogate pair
    return i;
}

std::u16string utf8_to_utf16_lossy(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const Step st = step(utf8, i);
        if (st.cp >= 0x10000) {
            const char32_t v = st.cp - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(st.cp));
        }
        i += st.len;
    }
    return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        const char16_t u = utf16[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((static_cast<char32_t>(u - 0xD800) << 10) | (utf16[i + 1] - 0xDC00)));
            ++i;
        } else {
            append_utf8(out, u); // a lone surrogate becomes U+FFFD
        }
    }
    return out;
}

std::optional<std::string> utf16_bytes_to_utf8_strict(std::span<const std::uint8_t> bytes, bool big_endian) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    const auto unit = [&](std::size_t i) -> char32_t {
        const char32_t a = bytes[i], b = bytes[i + 1];
        return big_endian ? (a << 8) | b : (b << 8) | a;
    };
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        char32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 2 >= bytes.size()) return std::nullopt;
            const char32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return std::nullopt;
        }
        append_utf8(out, u);
    }
    return out;
}

} // namespace kivora_base
