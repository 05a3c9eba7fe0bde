// Preparing a password for the standard security handler: PDFDocEncoding for revisions 2 to 4 and
// SASLprep (RFC 4013, the stringprep profile of RFC 3454) for revisions 5 and 6.

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "encryption/security_handler.hpp"

namespace saprel {
namespace {

using kivora_base::SecureBytes;

// A vector of code points or code units that wipes itself when it goes.
template <class T> struct WipedVector {
    std::vector<T> items;
    // Wipes the whole capacity, not just the size, to reach leftovers past the end. Buffers
    // dropped when a vector grows are not covered, so the users of this type reserve or size it
    // before filling it.
    ~WipedVector() { kivora_base::secure_wipe(std::span<T>(items.data(), items.capacity())); }
};

// UTF-8 to code points; every invalid sequence becomes one U+FFFD (maximal subpart).
void decode_utf8(std::string_view text, std::vector<char32_t>& out) {
    // Each code point uses up at least one byte, so this is enough to avoid a reallocation that
    // would leave an unwiped copy.
    out.reserve(text.size());
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    while (i < text.size()) {
        const std::uint8_t b0 = byte(i);
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        std::size_t need = 0;
        char32_t cp = 0;
        // Allowed range for the next continuation byte. Some lead bytes narrow it for the second
        // byte only.
        std::uint8_t lo = 0x80;
        std::uint8_t hi = 0xBF;
        // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII; they
        // end in the branch for invalid lead bytes.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            need = 1;
            cp = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2;
            cp = b0 & 0x0F;
            // After 0xE0 a second byte below 0xA0 would be overlong, and after 0xED one above 0x9F
            // would give a surrogate.
            lo = b0 == 0xE0 ? 0xA0 : 0x80;
            hi = b0 == 0xED ? 0x9F : 0xBF;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3;
            cp = b0 & 0x07;
            // The same idea for four bytes: 0xF0 needs at least 0x90 to avoid overlong forms, and
            // 0xF4 at most 0x8F to stay within U+10FFFF.
            lo = b0 == 0xF0 ? 0x90 : 0x80;
            hi = b0 == 0xF4 ? 0x8F : 0xBF;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        std::size_t k = 1;
        for (; k <= need; ++k) {
            if (i + k >= text.size()) {
                break;
            }
            const std::uint8_t b = byte(i + k);
            if (b < lo || b > hi) {
                break;
            }
            lo = 0x80;
            hi = 0xBF;
            cp = (cp << 6) | (b & 0x3F);
        }
        // The loop ended early, with k counting the bytes that were valid so far. E2 82 41 stops
        // at k = 2, gives one U+FFFD, skips two bytes and then reads 41 as "A". Since k is at
        // least 1, the scan always advances.
        if (k <= need) {
            out.push_back(0xFFFD);
            i += k;
            continue;
        }
        out.push_back(cp);
        i += need + 1;
    }
}

// Writes one to four bytes: U+20AC becomes E2 82 AC. Surrogates are not checked here; saslprep has
// already refused them through is_prohibited.
void append_utf8(SecureBytes& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<std::uint8_t>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<std::uint8_t>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<std::uint8_t>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<std::uint8_t>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<std::uint8_t>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
    }
}

// PDFDocEncoding: byte to UTF-16 code unit; 0 marks a byte without a character (0-23, 127, 159, 173).
constexpr std::array<char16_t, 256> kPdfDocEncoding = [] {
    std::array<char16_t, 256> table{};
    for (int b = 0x20; b < 0x7F; ++b) {
        table[b] = static_cast<char16_t>(b);
    }
    const char16_t low[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
    for (int b = 0; b < 8; ++b) {
        table[0x18 + b] = low[b];
    }
    const char16_t high[31] = {0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044,
                               0x2039, 0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018,
                               0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160,
                               0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E};
    // Fills 0x80 to 0x9E; 0x9F keeps the zero that marks a byte without a character.
    for (int b = 0; b < 31; ++b) {
        table[0x80 + b] = high[b];
    }
    table[0xA0] = 0x20AC;
    // Starts at 0xA1 so that the entry just set for 0xA0 is not overwritten.
    for (int b = 0xA1; b <= 0xFF; ++b) {
        table[b] = static_cast<char16_t>(b);
    }
    // Undoes what the loop above stored for this byte.
    table[0xAD] = 0;
    return table;
}();

std::optional<std::uint8_t> pdf_doc_byte(char16_t unit) {
    // Zero marks the table's empty entries, so without this check U+0000 would match byte 0.
    if (unit == 0) {
        return std::nullopt;
    }
    for (std::size_t b = 0; b < kPdfDocEncoding.size(); ++b) {
        if (kPdfDocEncoding[b] == unit) {
            return static_cast<std::uint8_t>(b);
        }
    }
    return std::nullopt;
}

// --- stringprep tables (RFC 3454) ---

struct Range {
    char32_t first;
    char32_t last;
};

// Both ends are inclusive. The scan is linear because the tables need not be sorted, and
// kTableC3To9 is not.
template <std::size_t N> bool in_ranges(const Range (&ranges)[N], char32_t cp) {
    for (const Range& r : ranges) {
        if (cp >= r.first && cp <= r.last) {
            return true;
        }
    }
    return false;
}

// B.1: commonly mapped to nothing.
constexpr Range kTableB1[] = {{0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x1806, 0x1806}, {0x180B, 0x180D},
                              {0x200B, 0x200D}, {0x2060, 0x2060}, {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF}};
// C.1.2: non-ASCII space characters.
constexpr Range kTableC12[] = {{0x00A0, 0x00A0}, {0x1680, 0x1680}, {0x2000, 0x200B},
                               {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000}};
// C.2.1, C.2.2: control characters.
constexpr Range kTableC2[] = {{0x0000, 0x001F}, {0x007F, 0x009F}, {0x06DD, 0x06DD}, {0x070F, 0x070F},
                              {0x180E, 0x180E}, {0x200C, 0x200D}, {0x2028, 0x2029}, {0x2060, 0x2063},
                              {0x206A, 0x206F}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFC}, {0x1D173, 0x1D17A}};
// C.3 private use, C.5 surrogates, C.6 inappropriate for plain text, C.7 inappropriate for canonical
// representation, C.8 change display properties, C.9 tagging characters.
constexpr Range kTableC3To9[] = {{0xE000, 0xF8FF}, {0xF0000, 0xFFFFD}, {0x100000, 0x10FFFD},
                                 {0xD800, 0xDFFF}, {0xFFF9, 0xFFFD},   {0x2FF0, 0x2FFB},
                                 {0x0340, 0x0341}, {0x200E, 0x200F},   {0x202A, 0x202E},
                                 {0x206A, 0x206F}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F}};

// C.4: non-character code points.
bool is_noncharacter(char32_t cp) {
    // The mask ignores the plane and the lowest bit, so it matches the last two code points of
    // every plane: 0x1FFFF & 0xFFFE is 0xFFFE.
    return (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
}

// A.1: code points unassigned in Unicode 3.2.
bool is_unassigned_in_3_2(char32_t cp) {
    UVersionInfo age;
    u_charAge(static_cast<UChar32>(cp), age);
    if (age[0] == 0 && age[1] == 0 && age[2] == 0 && age[3] == 0) {
        return true;
    }
    // An age of 3.2 passes, while 4.0 counts as unassigned.
    return age[0] > 3 || (age[0] == 3 && age[1] > 2);
}

// U+FFFD lies in kTableC3To9, so a password with malformed UTF-8 is refused here after decode_utf8
// has replaced the bad bytes.
bool is_prohibited(char32_t cp) {
    return in_ranges(kTableC12, cp) || in_ranges(kTableC2, cp) || in_ranges(kTableC3To9, cp) ||
           is_noncharacter(cp) || cp > 0x10FFFF || is_unassigned_in_3_2(cp);
}

// Five compatibility ideographs whose decomposition Unicode corrected after version 3.2 (Corrigendum 4);
// stringprep keeps the 3.2 mappings, so they are applied before normalising.
constexpr std::pair<char32_t, char32_t> kPreCorrigendumMappings[] = {
    {0x2F868, 0x2136A}, {0x2F874, 0x5F33}, {0x2F91F, 0x43AB}, {0x2F95F, 0x7AAE}, {0x2F9BF, 0x4D57}};

// NFKC as of Unicode 3.2, the version stringprep is defined on: characters assigned later are left as
// they are (they are refused as unassigned afterwards anyway).
const UNormalizer2* nfkc_3_2() {
    // Built once, on first use, and then shared. A failure is remembered as well: later calls get
    // the same null pointer and do not try again.
    static const UNormalizer2* normalizer = [] {
        UErrorCode status = U_ZERO_ERROR;
        const UNormalizer2* nfkc = unorm2_getNFKCInstance(&status);
        if (U_FAILURE(status)) {
            return static_cast<UNormalizer2*>(nullptr);
        }
        // Matches characters assigned in Unicode 3.2 or earlier. The filtered normaliser refers to
        // this set instead of copying it, so the set must live as long as it does.
        static const UChar pattern[] = u"[:age=3.2:]";
        USet* set = uset_openPattern(pattern, -1, &status);
        if (U_FAILURE(status)) {
            return static_cast<UNormalizer2*>(nullptr);
        }
        uset_freeze(set);
        UNormalizer2* filtered = unorm2_openFiltered(nfkc, set, &status);
        if (U_FAILURE(status)) {
            return static_cast<UNormalizer2*>(nullptr);
        }
        return filtered; // kept for the life of the process, with its set
    }();
    return normalizer;
}

// NFKC of the code points, as code points. False when the platform's normaliser is not available.
bool normalize_nfkc(const std::vector<char32_t>& in, std::vector<char32_t>& out) {
    const UNormalizer2* normalizer = nfkc_3_2();
    if (normalizer == nullptr) {
        return false;
    }
    WipedVector<UChar> source;
    // A code point takes at most two UTF-16 units, so the buffer does not move while it is filled.
    source.items.reserve(in.size() * 2);
    for (char32_t cp : in) {
        // No target in the table is also a source, so a code point is mapped at most once even
        // though the loop goes on with the new value.
        for (const auto& [from, to] : kPreCorrigendumMappings) {
            if (cp == from) {
                cp = to;
            }
        }
        if (cp >= 0x10000) {
            source.items.push_back(static_cast<UChar>(U16_LEAD(cp)));
            source.items.push_back(static_cast<UChar>(U16_TRAIL(cp)));
        } else {
            source.items.push_back(static_cast<UChar>(cp));
        }
    }
    // ICU lengths are int32_t and NFKC can expand text greatly (U+FDFA alone becomes 18 units), so
    // the input is capped to keep the result's length in range.
    if (source.items.size() > static_cast<std::size_t>(INT32_MAX / 20)) {
        return false;
    }
    const auto units = static_cast<int32_t>(source.items.size());
    UErrorCode status = U_ZERO_ERROR;
    const int32_t needed = unorm2_normalize(normalizer, source.items.data(), units, nullptr, 0, &status);
    // This first call has no output buffer and only measures. The overflow status is therefore the
    // expected answer, although U_FAILURE counts it as an error.
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        return false;
    }
    if (needed <= 0) {
        return true;
    }
    WipedVector<UChar> dest;
    dest.items.resize(static_cast<std::size_t>(needed));
    // ICU functions return at once when they are handed a failing status, so the overflow from
    // measuring must be cleared first.
    status = U_ZERO_ERROR;
    const int32_t length =
        unorm2_normalize(normalizer, source.items.data(), units, dest.items.data(), needed, &status);
    if (U_FAILURE(status) || length != needed) {
        return false;
    }
    out.reserve(static_cast<std::size_t>(length));
    // U16_NEXT advances k by one unit, or by two for a surrogate pair.
    for (int32_t k = 0; k < length;) {
        UChar32 cp = 0;
        U16_NEXT(dest.items.data(), k, length, cp);
        out.push_back(static_cast<char32_t>(cp));
    }
    return true;
}

} // namespace

// Characters that PDFDocEncoding lacks are left out, not reported: "a", U+03A9, "1" gives the two
// bytes of "a1". The U+FFFD that stands for malformed UTF-8 is dropped in the same way.
SecureBytes pdf_doc_encode_password(std::string_view utf8) {
    WipedVector<char32_t> code_points;
    decode_utf8(utf8, code_points.items);
    SecureBytes out;
    out.reserve(code_points.items.size());
    for (char32_t cp : code_points.items) {
        // Without this test the cast below would cut the value to 16 bits, and U+10041 would be
        // taken for "A".
        if (cp >= 0x10000) {
            // Both surrogate units are looked up (neither has a byte).
            continue;
        }
        if (const auto byte = pdf_doc_byte(static_cast<char16_t>(cp)); byte) {
            out.push_back(*byte);
        }
    }
    return out;
}

std::expected<SecureBytes, SaslPrepError> saslprep(std::string_view utf8) {
    bool printable_ascii = true;
    for (char c : utf8) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b < 0x20 || b > 0x7E) {
            printable_ascii = false;
            break;
        }
    }
    // Mapping, normalising and the later checks would leave such text as it is, so it is returned
    // directly. The empty password takes this path too.
    if (printable_ascii) {
        return SecureBytes(utf8);
    }

    WipedVector<char32_t> decoded;
    decode_utf8(utf8, decoded.items);

    // Mapping: non-ASCII spaces become SPACE, then the characters commonly mapped to nothing go.
    WipedVector<char32_t> mapped;
    mapped.items.reserve(decoded.items.size());
    for (char32_t cp : decoded.items) {
        // The order matters for U+200B, which is in both tables: tested here first, it becomes a
        // space instead of vanishing.
        if (in_ranges(kTableC12, cp)) {
            mapped.items.push_back(U' ');
        } else if (!in_ranges(kTableB1, cp)) {
            mapped.items.push_back(cp);
        }
    }

    WipedVector<char32_t> normalized;
    if (!normalize_nfkc(mapped.items, normalized.items)) {
        // Without a normaliser nothing can be prepared; refuse the first non-ASCII character.
        for (char32_t cp : mapped.items) {
            if (cp < 0x20 || cp > 0x7E) {
                return std::unexpected(SaslPrepError{SaslPrepError::Kind::ProhibitedCharacter, cp});
            }
        }
        // What is left is printable ASCII, which NFKC does not change. A password such as "a",
        // U+00AD, "b" still works here, because mapping has already reduced it to "ab".
        normalized.items = mapped.items;
    }

    // Checked after normalising, because the rule applies to the characters that will be encoded,
    // not to those typed.
    for (char32_t cp : normalized.items) {
        if (is_prohibited(cp)) {
            return std::unexpected(SaslPrepError{SaslPrepError::Kind::ProhibitedCharacter, cp});
        }
    }

    // Bidirectional rule (RFC 3454 section 6).
    bool has_rand_al = false;
    bool has_l = false;
    for (char32_t cp : normalized.items) {
        const UCharDirection direction = u_charDirection(static_cast<UChar32>(cp));
        if (direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC) {
            has_rand_al = true;
        } else if (direction == U_LEFT_TO_RIGHT) {
            has_l = true;
        }
    }
    // Text without right-to-left characters needs no further test. When this flag is set the list
    // is not empty, so front() and back() below are valid.
    if (has_rand_al) {
        const auto is_rand_al = [](char32_t cp) {
            const UCharDirection d = u_charDirection(static_cast<UChar32>(cp));
            return d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC;
        };
        // Digits and other neutral characters may stand inside but not at either end: U+05D0, "1",
        // U+05D0 passes, while U+05D0, "1" is refused.
        if (has_l || !is_rand_al(normalized.items.front()) || !is_rand_al(normalized.items.back())) {
            // The fault lies in the text as a whole, so the code point field is zero.
            return std::unexpected(SaslPrepError{SaslPrepError::Kind::ProhibitedBidirectionalText, 0});
        }
    }

    SecureBytes out;
    // Four bytes is the longest form append_utf8 writes.
    out.reserve(normalized.items.size() * 4);
    for (char32_t cp : normalized.items) {
        append_utf8(out, cp);
    }
    return out;
}

// The revision decides how strict preparation is: 2 to 4 cannot fail, 5 and 6 can refuse the
// password and carry the SASLprep error inside the DecryptionError. Any other revision fails
// before the password is looked at.
std::expected<SecureBytes, DecryptionError> prepare_password(std::int64_t revision,
                                                             std::string_view password) {
    if (revision >= 2 && revision <= 4) {
        return pdf_doc_encode_password(password);
    }
    if (revision == 5 || revision == 6) {
        auto prepared = saslprep(password);
        if (!prepared) {
            return std::unexpected(DecryptionError{DecryptionError::Kind::StringPrep, prepared.error()});
        }
        return std::move(*prepared);
    }
    return std::unexpected(DecryptionError{DecryptionError::Kind::UnsupportedRevision});
}

} // namespace saprel
