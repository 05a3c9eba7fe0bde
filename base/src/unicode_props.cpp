#include "base/unicode_props.hpp"

#include "base/secure_buffer.hpp"
#include "base/utf.hpp"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <string>
#include <vector>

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

SecureBytes nfkc_casefold(std::string_view utf8) {
    SecureBytes out;
    // ASCII folds to itself with A to Z in lower case.
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        out.append(utf8);
        for (std::uint8_t& b : out)
            if (b >= 'A' && b <= 'Z') b = static_cast<std::uint8_t>(b + 32);
        return out;
    }
    // UTF-16 in a buffer of UChar that is wiped however it ends.
    struct Units {
        std::vector<UChar> units;
        ~Units() { secure_wipe(std::span<UChar>(units)); }
    };
    Units source;
    source.units.reserve(utf8.size() + 1);
    for (std::size_t pos = 0; pos < utf8.size();) {
        const char32_t c = next_code_point_lossy(utf8, pos);
        UChar pair[2];
        int32_t length = 0;
        UBool error = false;
        U16_APPEND(pair, length, 2, static_cast<UChar32>(c), error);
        if (error) pair[length++] = 0xFFFD;
        source.units.insert(source.units.end(), pair, pair + length);
    }
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* normalizer = unorm2_getNFKCCasefoldInstance(&status);
    if (U_FAILURE(status) || normalizer == nullptr || source.units.empty()) {
        out.append(utf8);
        return out;
    }
    Units folded;
    // One code point folds to at most 18 units; most text keeps its length.
    folded.units.resize(source.units.size() + 16);
    const auto normalize = [&] {
        status = U_ZERO_ERROR;
        return unorm2_normalize(normalizer, source.units.data(), static_cast<int32_t>(source.units.size()),
                                folded.units.data(), static_cast<int32_t>(folded.units.size()), &status);
    };
    int32_t length = normalize();
    if (status == U_BUFFER_OVERFLOW_ERROR && length > 0) {
        secure_wipe(std::span<UChar>(folded.units));
        folded.units.resize(static_cast<std::size_t>(length));
        length = normalize();
    }
    if (U_FAILURE(status) || length < 0) {
        out.append(utf8);
        return out;
    }
    out.reserve(static_cast<std::size_t>(length) + 3);
    std::string one;
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U16_NEXT(folded.units.data(), i, length, c);
        one.clear();
        append_utf8(one, static_cast<char32_t>(c));
        out.append(one);
    }
    secure_wipe(one.data(), one.size());
    return out;
}

} // namespace kivora_base
