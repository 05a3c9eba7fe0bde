/*
 * Converts bytes to base64 with the standard alphabet and "=" padding, and reads it back strictly.
 * Both directions work on groups of three bytes and four symbols held in one 24-bit number.
 * Decoding looks symbols up in a table derived at compile time from the same alphabet the encoder
 * uses, so the two cannot drift apart. base64_decode is base64_decode_described with the reason
 * for a refusal dropped.
 */
#include "base/base64.hpp"

#include <fmt/format.h>

#include <array>

namespace kivora_base {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> decoding_table() {
    std::array<std::int8_t, 256> t{};
    for (auto& v : t)
        v = -1;
    // Bytes outside the alphabet keep -1, "=" among them, which lets the decoder tell them from
    // the value 0 of "A".
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}

constexpr auto table = decoding_table();

} // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t n = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    std::size_t rest = bytes.size() - i;
    // One byte left over gives two symbols, two give three: 0x4D alone becomes "TQ==". The unused
    // low bits stay zero, as the decoder requires.
    if (rest > 0) {
        std::uint32_t n = std::uint32_t(bytes[i]) << 16;
        if (rest == 2) n |= std::uint32_t(bytes[i + 1]) << 8;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += rest == 2 ? alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> base64_decode_described(std::string_view text) {
    if (text.size() % 4 != 0) return std::unexpected(std::string("Invalid input length."));
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int pad = 0;
        // Only the last group may be padded, and a "=" in third place counts only when the fourth
        // is "=" too; any other "=" reaches the table and is refused.
        if (last) pad = (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=');
        std::uint32_t n = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            if (k >= 4 - pad) {
                n <<= 6;
                continue;
            }
            std::int8_t v = table[static_cast<unsigned char>(c)];
            if (v < 0) {
                if (c == '=') return std::unexpected(std::string("Invalid padding."));
                return std::unexpected(
                    fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned char>(c), i + k));
            }
            n = (n << 6) | static_cast<std::uint32_t>(v);
        }
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (pad < 2) out.push_back(static_cast<std::uint8_t>((n >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(n & 0xFF));
        // Bits below the last kept byte must be zero (canonical encoding).
        if ((pad == 1 && (n & 0xFF) != 0) || (pad == 2 && (n & 0xFFFF) != 0)) {
            // Points at the last symbol that isn't padding: "TR==" has pad 2, so offset 1 and
            // symbol 82 are reported.
            std::size_t at = i + 3 - static_cast<std::size_t>(pad);
            return std::unexpected(
                fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(text[at]), at));
        }
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    auto decoded = base64_decode_described(text);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
}

} // namespace kivora_base
