#include "seal_line.hpp"

#include "kivora_seal/byte_search.hpp"

#include <algorithm>

namespace kivora_verify {
namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (text.size() - i <= extra) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// Length of the Unicode White_Space character at the start of text (valid UTF-8), or 0.
std::size_t white_space_length(std::string_view text) {
    const auto b0 = static_cast<unsigned char>(text[0]);
    if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
    if (text.size() >= 2 && b0 == 0xC2) {
        const auto b1 = static_cast<unsigned char>(text[1]);
        if (b1 == 0x85 || b1 == 0xA0) return 2; // U+0085, U+00A0
    }
    if (text.size() >= 3) {
        const auto b1 = static_cast<unsigned char>(text[1]);
        const auto b2 = static_cast<unsigned char>(text[2]);
        if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3; // U+1680
        if (b0 == 0xE2 && b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF))
            return 3;                                         // U+2000..U+200A, U+2028, U+2029, U+202F
        if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3; // U+205F
        if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3; // U+3000
    }
    return 0;
}

} // namespace

std::vector<std::string_view> split_seal_words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        if (std::size_t ws = white_space_length(line.substr(i)); ws > 0) {
            i += ws;
            continue;
        }
        const std::size_t start = i;
        while (i < line.size() && white_space_length(line.substr(i)) == 0) {
            const auto c = static_cast<unsigned char>(line[i]);
            i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        }
        words.push_back(line.substr(start, std::min(i, line.size()) - start));
    }
    return words;
}

std::optional<SealLineSpot> find_seal_line(std::span<const std::uint8_t> file, std::string_view marker) {
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    const std::size_t at = kivora_seal::find_last(text, marker);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view rest = text.substr(at + marker.size());
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    std::string_view after = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
        after = rest.substr(lf - 1);
    }
    if (line.empty() || !valid_utf8(line)) return std::nullopt;
    return SealLineSpot{at, line, after.empty() || after == "\n" || after == "\r\n"};
}

} // namespace kivora_verify
