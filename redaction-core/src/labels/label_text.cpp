/*
 * Turns PDF text strings into UTF-8 and reduces text to a form in which two spellings of the same
 * words compare equal. Decoding is strict: a value ends as absent, unreadable or text, and one bad
 * byte makes the whole value unreadable. Normalising works one code point at a time through case
 * folding, case mapping, mark removal and a Latin fold, and writes into SecureBytes. The
 * alphanumeric filter expects normalised text when its result is to be compared, so
 * comparable_label_text runs the two in that order.
 */
#include "redaction_core/labels/label_text.hpp"

#include "latin_fold.hpp"

#include "base/invisible.hpp"
#include "base/unicode_props.hpp"
#include "base/utf.hpp"

#include <array>

namespace redaction_core::labels {

namespace {

using kivora_base::decode_utf8_char;
using kivora_base::SecureBytes;

// Characters for the bytes 0x80 to 0x9E, in byte order, so the index is the byte less 0x80. An
// entry added or removed shifts every later byte.
constexpr std::array<char16_t, 31> kHighRow = {0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044,
                                               0x2039, 0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018,
                                               0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160,
                                               0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E};
// Characters for the bytes 0x18 to 0x1F, indexed by the byte less 0x18.
constexpr std::array<char16_t, 8> kAccentRow = {0x02D8, 0x02C7, 0x02C6, 0x02D9,
                                                0x02DD, 0x02DB, 0x02DA, 0x02DC};

// Encodes one code point as UTF-8 for both std::string and SecureBytes targets. U+20AC takes the
// three-byte branch and gives E2 82 AC. Surrogates and values above 0x10FFFF are not checked, so
// the caller must pass a real code point.
template <class Out> void append_code_point(Out& out, char32_t cp) {
    char buf[4];
    std::size_t n = 0;
    if (cp < 0x80) {
        buf[n++] = static_cast<char>(cp);
    } else if (cp < 0x800) {
        buf[n++] = static_cast<char>(0xC0 | (cp >> 6));
        buf[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        buf[n++] = static_cast<char>(0xE0 | (cp >> 12));
        buf[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        buf[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        buf[n++] = static_cast<char>(0xF0 | (cp >> 18));
        buf[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        buf[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        buf[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    }
    out.append(std::string_view(buf, n));
    // The stack buffer held a piece of the text, which would otherwise stay in memory after the
    // return.
    kivora_base::secure_wipe(buf, sizeof buf);
}

// The text without invisible characters, trimmed of white space, is empty.
bool blank_once_invisibles_removed(std::string_view text) {
    std::string visible;
    for (std::size_t pos = 0; pos < text.size();) {
        const auto ch = decode_utf8_char(text, pos);
        // Invisible characters go before the trim, which works from the ends: in a space, an
        // invisible character and a space, the middle one would shield nothing once removed, but
        // would count as content if kept.
        if (!kivora_base::is_invisible_character(ch.code_point)) visible.append(text.substr(pos, ch.length));
        pos += ch.length;
    }
    return kivora_base::trim_white_space(visible).empty();
}

// Appends the Latin fold of c (its table row, else c itself).
void append_folded(SecureBytes& out, char32_t c) {
    if (const auto row = latin_fold(c)) {
        out.append(*row);
    } else {
        append_code_point(out, c);
    }
}

} // namespace

std::optional<char32_t> pdf_doc_encoding_char(std::uint8_t byte) noexcept {
    // Tab, line feed and carriage return must be let through first, because the next test rejects
    // all bytes below 0x18.
    if (byte == 0x09 || byte == 0x0A || byte == 0x0D) return byte;
    if (byte < 0x18 || byte == 0x7F || byte == 0x9F || byte == 0xAD) return std::nullopt;
    // Only 0x18 to 0x1F get here, so the index stays within 0 to 7.
    if (byte < 0x20) return kAccentRow[byte - 0x18];
    // 0x9F was rejected above, so the highest index is 30: 0x9E gives U+017E, and 0x80 gives
    // U+2022 at index 0.
    if (byte >= 0x80 && byte <= 0x9E) return kHighRow[byte - 0x80];
    if (byte == 0xA0) return 0x20AC;
    // The bytes left have the same value in Unicode, as 0xE9 is U+00E9.
    return byte;
}

LabelText decode_label_text(const saprel::PdfDocument& doc, const saprel::PdfObject* value) {
    if (value == nullptr) return LabelText::absent();
    const saprel::PdfObject* object = value;
    if (auto id = value->as_reference()) {
        auto found = saprel::lookup_object(doc, *id);
        if (!found) return LabelText::unreadable();
        object = *found;
    }
    // Tested after the reference is resolved, so a reference to a null object counts as absent,
    // like a missing value, and not as unreadable.
    if (object->is_null()) return LabelText::absent();
    const saprel::PdfString* string = object->as_string();
    if (string == nullptr) return LabelText::unreadable();
    const std::string_view bytes = string->bytes;
    if (bytes.empty()) return LabelText::absent();

    std::optional<std::string> decoded;
    const auto utf16 = [&](bool big_endian) {
        const std::string_view units = bytes.substr(2);
        return kivora_base::utf16_bytes_to_utf8_strict(
            {reinterpret_cast<const std::uint8_t*>(units.data()), units.size()}, big_endian);
    };
    // The byte order mark picks the encoding and is cut off before decoding. A string without one
    // is read byte by byte as PDFDocEncoding.
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") {
        decoded = utf16(true);
    } else if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") {
        decoded = utf16(false);
    } else if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        if (kivora_base::utf8_is_valid(bytes.substr(3))) decoded = std::string(bytes.substr(3));
    } else {
        std::string text;
        for (char b : bytes) {
            const auto ch = pdf_doc_encoding_char(static_cast<std::uint8_t>(b));
            if (!ch) return LabelText::unreadable();
            append_code_point(text, *ch);
        }
        decoded = std::move(text);
    }
    // Reached with no value when the UTF-16 or UTF-8 bytes were malformed; the single-byte branch
    // has already returned on its own failures.
    if (!decoded) return LabelText::unreadable();
    if (blank_once_invisibles_removed(*decoded)) return LabelText::absent();
    return LabelText::of_text(std::move(*decoded));
}

SecureBytes normalise_label_text(std::string_view input) {
    // Compatibility forms (full-width letters, ligatures) read as the letters readers' search finds them by.
    const SecureBytes compatible = kivora_base::nfkc_casefold(input);
    const std::string_view text = compatible.view();
    SecureBytes out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const auto ch = decode_utf8_char(text, pos);
        pos += ch.length;
        const char32_t c = ch.code_point;
        // Capitals are still mapped here, so this branch gives lower case whatever the folding
        // above left.
        if (c < 0x80) {
            // ASCII holds no invisible character or mark, and its case maps stay in ASCII.
            out.push_back(static_cast<std::uint8_t>(c >= 'A' && c <= 'Z' ? c + 32 : c));
            continue;
        }
        if (kivora_base::is_invisible_character(c)) continue;
        char32_t upper[3];
        const std::size_t n_upper = kivora_base::full_uppercase(c, upper);
        for (std::size_t i = 0; i < n_upper; ++i) {
            char32_t lower[3];
            const std::size_t n_lower = kivora_base::full_lowercase(upper[i], lower);
            for (std::size_t j = 0; j < n_lower; ++j) {
                // Marks that stand as code points of their own are dropped here, while a letter
                // composed with its accent is left to the Latin fold.
                if (!kivora_base::is_nonspacing_mark(lower[j])) append_folded(out, lower[j]);
            }
            kivora_base::secure_wipe(lower, sizeof lower);
        }
        kivora_base::secure_wipe(upper, sizeof upper);
    }
    return out;
}

bool is_label_alphanumeric(char32_t c) noexcept {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // Between 0x80 and 0xA9 no code point is a letter or a number, so the table lookup is spared.
    if (c < 0xAA) return false;
    return kivora_base::is_alphabetic_or_numeric(c);
}

SecureBytes keep_alphanumeric(std::string_view text) {
    SecureBytes out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const auto ch = decode_utf8_char(text, pos);
        if (is_label_alphanumeric(ch.code_point)) out.append(text.substr(pos, ch.length));
        pos += ch.length;
    }
    return out;
}

// Counts code points, not bytes: a two-byte letter such as U+00E9 adds one.
std::size_t label_char_count(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < text.size(); ++n)
        pos += decode_utf8_char(text, pos).length;
    return n;
}

// Normalises first, so that the filter sees folded letters: "Kowal-Czyk 12" becomes "kowalczyk12".
std::string comparable_label_text(std::string_view text) {
    const SecureBytes normal = normalise_label_text(text);
    return std::string(keep_alphanumeric(normal.view()).view());
}

} // namespace redaction_core::labels
