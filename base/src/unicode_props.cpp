#include "base/unicode_props.hpp"

#include "base/secure_buffer.hpp"
#include "base/utf.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

namespace kivora_base {

std::string_view trim_white_space(std::string_view text) noexcept {
    std::size_t start = 0;
    while (start < text.size()) {
        const Utf8Char ch = decode_utf8_char(text, start);
        if (!is_unicode_white_space(ch.code_point)) break;
        start += ch.length;
    }
    std::size_t end = text.size();
    while (end > start) {
        std::size_t back = end - 1;
        while (back > start && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80)
            --back;
        const Utf8Char ch = decode_utf8_char(text, back);
        if (back + ch.length != end || !is_unicode_white_space(ch.code_point)) break;
        end = back;
    }
    return text.substr(start, end - start);
}

bool is_nonspacing_mark(char32_t c) noexcept {
    return u_charType(static_cast<UChar32>(c)) == U_NON_SPACING_MARK;
}

bool is_alphabetic_or_numeric(char32_t c) noexcept {
    const auto u = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(u);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

namespace {

using CaseMap = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

std::size_t map_case(CaseMap map, char32_t c, char32_t (&out)[3]) noexcept {
    UChar src[2];
    int32_t src_len = 0;
    UBool error = false;
    U16_APPEND(src, src_len, 2, static_cast<UChar32>(c), error);
    if (error) {
        out[0] = c;
        return 1;
    }
    UChar dest[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t dest_len = map(dest, 8, src, src_len, "", &status);
    std::size_t count = 0;
    if (U_SUCCESS(status) && dest_len <= 8) {
        for (int32_t i = 0; i < dest_len && count < 3;) {
            UChar32 m;
            U16_NEXT(dest, i, dest_len, m);
            out[count++] = static_cast<char32_t>(m);
        }
    }
    // The buffers may have held text that was removed from a document.
    secure_wipe(src, sizeof src);
    secure_wipe(dest, sizeof dest);
    if (count == 0) {
        out[0] = c;
        count = 1;
    }
    return count;
}

} // namespace

std::size_t full_uppercase(char32_t c, char32_t (&out)[3]) noexcept {
    return map_case(u_strToUpper, c, out);
}

std::size_t full_lowercase(char32_t c, char32_t (&out)[3]) noexcept {
    return map_case(u_strToLower, c, out);
}

} // namespace kivora_base
