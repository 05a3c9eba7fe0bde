#include "qpdf/text.hpp"

#include <cstdio>

namespace redaction_core::qpdf::detail {
namespace {

constexpr char32_t kNoChar = 0xFFFFFFFF;

// Decodes one UTF-8 sequence at bytes[pos]. Gives the character and its length, or kNoChar and the
// length of the maximal invalid subpart (at least 1).
std::pair<char32_t, std::size_t> decode_one(std::string_view bytes, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char b0 = byte(pos);
    if (b0 < 0x80) return {b0, 1};
    std::size_t need;
    char32_t value;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        value = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        value = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {kNoChar, 1};
    }
    std::size_t i = 1;
    for (; i <= need; ++i) {
        if (pos + i >= bytes.size()) return {kNoChar, i};
        unsigned char b = byte(pos + i);
        unsigned char low = i == 1 ? lo : 0x80;
        unsigned char high = i == 1 ? hi : 0xBF;
        if (b < low || b > high) return {kNoChar, i};
        value = (value << 6) | (b & 0x3F);
    }
    return {value, need + 1};
}

} // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        auto [c, len] = decode_one(bytes, pos);
        if (c == kNoChar)
            out += "\xEF\xBF\xBD";
        else
            out.append(bytes.substr(pos, len));
        pos += len;
    }
    return out;
}

std::string lossy_lower(std::string_view bytes) {
    std::string text = utf8_lossy(bytes);
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        auto [c, len] = decode_one(text, pos);
        if (c >= 'A' && c <= 'Z')
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        else if (c == 0x212A)
            out.push_back('k');
        else
            out.append(text, pos, len);
        pos += len;
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        auto [c, len] = decode_one(bytes, pos);
        if (c == kNoChar) return false;
        pos += len;
    }
    return true;
}

std::string quoted_debug(std::string_view bytes) {
    std::string out = "\"";
    char buf[16];
    for (std::size_t pos = 0; pos < bytes.size();) {
        auto [c, len] = decode_one(bytes, pos);
        if (c == kNoChar) {
            for (std::size_t i = 0; i < len; ++i) {
                std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(bytes[pos + i]));
                out += buf;
            }
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == 0) {
            out += "\\0";
        } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
            out += buf;
        } else {
            out.append(bytes.substr(pos, len));
        }
        pos += len;
    }
    out += "\"";
    return out;
}

} // namespace redaction_core::qpdf::detail
