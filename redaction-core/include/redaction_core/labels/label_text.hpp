#pragma once
// Label text: a PDF text string (a bookmark title, a tooltip, an annotation description) decoded into
// UTF-8, and the one normalisation under which label text and removed text are compared:
//
//   the text in NFKC_Casefold form, as readers' search reads it (full-width letters, ligatures and other
//   compatibility forms as their plain letters); invisible characters (Cf, Default_Ignorable_Code_Point)
//   removed; each character upper-cased and then
//   lower-cased with the full mappings; lowercase precomposed Latin letters folded to ASCII (é -> e,
//   ß -> ss, æ -> ae); nonspacing marks (Mn) removed.
//
// Normalised text may be removed text, so it is held in a buffer that is wiped when released.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/secure_buffer.hpp"
#include "base/utf.hpp"
#include "saprel/document.hpp"
#include "saprel/object.hpp"

namespace redaction_core::labels {

struct LabelText {
    enum class Kind : std::uint8_t {
        Text,       // `text` holds the decoded text, invisible characters included
        Unreadable, // the label exists but could not be read or decoded
        Absent,     // nothing worth checking: missing, null, empty, or blank once invisibles are removed
    };
    Kind kind = Kind::Absent;
    std::string text;

    static LabelText of_text(std::string t) { return {Kind::Text, std::move(t)}; }
    static LabelText unreadable() { return {Kind::Unreadable, {}}; }
    static LabelText absent() { return {Kind::Absent, {}}; }
    friend bool operator==(const LabelText&, const LabelText&) = default;
};

// The PDFDocEncoding character of a byte (ISO 32000-1 Annex D; tab, line feed and carriage return are
// themselves); none for the bytes without a character.
std::optional<char32_t> pdf_doc_encoding_char(std::uint8_t byte) noexcept;

// `value` is the value under a dictionary key, nullptr when the key is missing. A Reference is followed.
LabelText decode_label_text(const saprel::PdfDocument& doc, const saprel::PdfObject* value);

// The normalised form of UTF-8 text (bytes that are not UTF-8 count as U+FFFD).
kivora_base::SecureBytes normalise_label_text(std::string_view text);

// Letters and digits in the sense of label matching: ASCII letters and digits, and from U+00AA up the
// Alphabetic property or a numeric category (U+0080 to U+00A9 never count).
bool is_label_alphanumeric(char32_t c) noexcept;

// The text with every character that is not alphanumeric removed.
kivora_base::SecureBytes keep_alphanumeric(std::string_view text);

// Calls visit(piece, characters) for every maximal run of alphanumeric characters of the UTF-8 text, with
// its length in characters; stops when visit answers true, and answers true then.
template <class Visit>
bool any_alphanumeric_piece(std::string_view text, Visit visit) {
    std::size_t start = 0;
    std::size_t chars = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto ch = kivora_base::decode_utf8_char(text, pos);
        if (!is_label_alphanumeric(ch.code_point)) {
            if (chars > 0 && visit(text.substr(start, pos - start), chars)) return true;
            chars = 0;
            pos += ch.length;
            start = pos;
            continue;
        }
        ++chars;
        pos += ch.length;
    }
    return chars > 0 && visit(text.substr(start, pos - start), chars);
}

// The number of UTF-8 characters of the text.
std::size_t label_char_count(std::string_view text);

// The letters and digits of the text in the normal form, as one string: what two texts are compared by.
std::string comparable_label_text(std::string_view text);

} // namespace redaction_core::labels
