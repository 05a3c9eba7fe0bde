// The Windows-1252 code page (WinAnsiEncoding).
#include <array>

#include "saprel/win_ansi.hpp"

#include "base/utf.hpp"

namespace saprel {
namespace {

// Code points of the bytes 0x80-0x9F; 0 marks a byte without a character.
constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};


// The next scalar of well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
std::optional<char32_t> next_scalar(std::string_view text, std::size_t& i) {
    const auto b0 = static_cast<std::uint8_t>(text[i]);
    int length = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 < 0x80) {
        ++i;
        return b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        length = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() - i < static_cast<std::size_t>(length)) return std::nullopt;
    for (int k = 1; k < length; ++k) {
        const auto b = static_cast<std::uint8_t>(text[i + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    i += static_cast<std::size_t>(length);
    return cp;
}

} // namespace

std::optional<std::string> decode_win_ansi(ByteView bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (const std::uint8_t b : bytes) {
        if (b < 0x20 || b == 0x7F) return std::nullopt;
        if (b >= 0x80 && b <= 0x9F) {
            const char32_t cp = kHighControls[b - 0x80];
            if (cp == 0) return std::nullopt;
            kivora_base::append_utf8(text, cp);
        } else {
            kivora_base::append_utf8(text, b);
        }
    }
    return text;
}

std::optional<Bytes> encode_win_ansi(std::string_view text) {
    Bytes out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto cp = next_scalar(text, i);
        if (!cp) return std::nullopt;
        if ((*cp >= 0x20 && *cp <= 0x7E) || (*cp >= 0xA0 && *cp <= 0xFF)) {
            out.push_back(static_cast<std::uint8_t>(*cp));
            continue;
        }
        bool found = false;
        for (std::size_t k = 0; k < kHighControls.size(); ++k) {
            if (kHighControls[k] != 0 && kHighControls[k] == *cp) {
                out.push_back(static_cast<std::uint8_t>(0x80 + k));
                found = true;
                break;
            }
        }
        if (!found) return std::nullopt;
    }
    return out;
}

} // namespace saprel
