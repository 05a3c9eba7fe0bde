#include "base/case_mapping.hpp"

#include "base/utf.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>
#include <unicode/ustring.h>

#include <cstdint>

namespace kivora_base {

std::string unicode_lower(std::string_view utf8) {
    // Valid text is mapped as UTF-8, without a round trip through UTF-16.
    if (utf8_is_valid(utf8) && utf8.size() <= static_cast<std::size_t>(INT32_MAX)) {
        std::string lowered;
        icu::StringByteSink<std::string> sink(&lowered, static_cast<int32_t>(utf8.size()));
        UErrorCode status = U_ZERO_ERROR;
        icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())),
                                  sink, nullptr, status);
        if (U_SUCCESS(status)) return lowered;
    }
    std::u16string source = utf8_to_utf16_lossy(utf8);
    // Lower-casing can lengthen text (U+0130 becomes two code units); retry once with the size ICU asks for.
    std::u16string lowered(source.size() + 16, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t length = u_strToLower(
            reinterpret_cast<UChar*>(lowered.data()), static_cast<int32_t>(lowered.size()),
            reinterpret_cast<const UChar*>(source.data()), static_cast<int32_t>(source.size()), "", &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            lowered.assign(static_cast<std::size_t>(length), u'\0');
            continue;
        }
        if (U_FAILURE(status)) break;
        lowered.resize(static_cast<std::size_t>(length));
        return utf16_to_utf8_lossy(lowered);
    }
    // Case mapping of valid text does not fail; should ICU refuse, keep the text as it is rather than
    // answer a different one.
    return utf16_to_utf8_lossy(source);
}

char ascii_lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char ascii_upper(char c) noexcept {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = ascii_lower(c);
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

bool ascii_iends_with(std::string_view text, std::string_view suffix) noexcept {
    return text.size() >= suffix.size() && ascii_iequals(text.substr(text.size() - suffix.size()), suffix);
}

} // namespace kivora_base
