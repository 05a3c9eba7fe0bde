#include "kivora_verify/v1.hpp"

#include "base/hex.hpp"
#include "kivora_verify/ed25519.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

namespace kivora_verify::v1 {
namespace {

using kivora_seal::kSealV1Marker;

// The last v1 line of a file: where its marker starts, the line's text (after the marker, up to the
// first line feed, without a carriage return right before it) and whether only an optional LF or
// CR LF follows it.
struct LineSpot {
    std::size_t marker_offset = 0;
    std::string_view line;
    bool ends_file = false;
};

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

// The words of a line separated by Unicode white space.
std::vector<std::string_view> split_words(std::string_view line) {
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

std::optional<LineSpot> find_line(std::span<const std::uint8_t> file) {
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    const std::size_t marker = text.rfind(kSealV1Marker);
    if (marker == std::string_view::npos) return std::nullopt;
    const std::string_view rest = text.substr(marker + kSealV1Marker.size());
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    std::string_view after = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
        after = rest.substr(lf - 1);
    }
    if (line.empty() || !valid_utf8(line)) return std::nullopt;
    return LineSpot{marker, line, after.empty() || after == "\n" || after == "\r\n"};
}

// The key and signature of the words, when both are hexadecimal of the right sizes.
struct Words {
    std::string_view key_word;
    std::vector<std::uint8_t> key;
    std::vector<std::uint8_t> signature;
};

std::optional<Words> read_words(std::string_view line) {
    const auto words = split_words(line);
    if (words.size() < 2) return std::nullopt;
    auto key = kivora_base::hex_decode(words[0]);
    auto signature = kivora_base::hex_decode(words[1]);
    if (!key || key->size() != 32 || !signature || signature->size() != 64) return std::nullopt;
    return Words{words[0], std::move(*key), std::move(*signature)};
}

} // namespace

std::optional<SealV1Report> verify_seal_v1(std::span<const std::uint8_t> file) {
    const auto spot = find_line(file);
    if (!spot) return std::nullopt;
    if (!spot->ends_file) return SealV1Report{};
    auto words = read_words(spot->line);
    if (!words) return std::nullopt;
    SealV1Report report;
    report.public_key_hex = std::string(words->key_word);
    report.fingerprint = kivora_seal::key_fingerprint(words->key);
    // ed25519_verify refuses a key that does not decode to a curve point.
    report.valid = ed25519_verify(words->key, file.first(spot->marker_offset), words->signature);
    return report;
}

bool has_seal_v1_line(std::span<const std::uint8_t> file) {
    const auto spot = find_line(file);
    if (!spot) return false;
    if (spot->ends_file) return true;
    const auto words = read_words(spot->line);
    return words && ed25519_public_key_decodes(words->key);
}

} // namespace kivora_verify::v1
