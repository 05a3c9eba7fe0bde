/*
 * Compares the names stored in PDF file specifications with a given name and checks the shape of
 * their related-files entry. filespec_string_matches is the base: it reads one string in several
 * encodings and accepts a hit in any of them. filespec_names_match needs one matching entry, while
 * filespec_names_consistent needs every name entry present to match. filespec_primary_name returns
 * a stored name instead of comparing it.
 */
#include "redaction_core/inspect/filespec_names.hpp"

#include <vector>

#include "base/utf.hpp"
#include "saprel/walks.hpp"

namespace redaction_core::inspect {

namespace {

// 16-bit units of `bytes`, an odd last byte completed with a zero byte.
std::string utf16_text(std::string_view bytes, bool big_endian) {
    std::u16string units;
    // Rounds up for an odd last byte: 5 bytes make 3 units.
    units.reserve((bytes.size() + 1) / 2);
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0u;
        // The bytes 00 41 in big-endian order and 41 00 in little-endian order both give 0x0041,
        // the letter A.
        units.push_back(big_endian ? static_cast<char16_t>((first << 8) | second)
                                   : static_cast<char16_t>((second << 8) | first));
    }
    return kivora_base::utf16_to_utf8_lossy(units);
}

// Only the stored text is trimmed, so a name that itself ends in a NUL never matches.
bool equals_without_trailing_nuls(std::string_view text, std::string_view name) {
    while (!text.empty() && text.back() == '\0')
        text.remove_suffix(1);
    return text == name;
}

// Accepts a direct string or a reference to one; a reference to an absent object gives null, which
// callers take as no match.
const saprel::PdfString* string_value(const saprel::PdfDocument& doc, const saprel::PdfObject& value) {
    if (const saprel::PdfString* s = value.as_string()) return s;
    const std::optional<saprel::ObjectId> ref = value.as_reference();
    if (!ref) return nullptr;
    auto it = doc.objects.find(*ref);
    return it == doc.objects.end() ? nullptr : it->second.as_string();
}

} // namespace

// The readings are tried in turn, the unmarked one first. The bytes FE FF 00 61 match "a" through
// the big-endian reading, once the two mark bytes are cut off.
bool filespec_string_matches(const saprel::PdfDocument& doc, const saprel::PdfObject& value,
                             std::string_view name) {
    const saprel::PdfString* string = string_value(doc, value);
    if (string == nullptr) return false;
    const std::string_view bytes = string->bytes;
    if (equals_without_trailing_nuls(kivora_base::utf8_lossy(bytes), name)) return true;
    if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF' &&
        equals_without_trailing_nuls(utf16_text(bytes.substr(2), true), name))
        return true;
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE' &&
        equals_without_trailing_nuls(utf16_text(bytes.substr(2), false), name))
        return true;
    // The mark has to be cut off, or it would stay in front of the text and spoil the comparison.
    return bytes.size() >= 3 && bytes.starts_with("\xEF\xBB\xBF") &&
           equals_without_trailing_nuls(kivora_base::utf8_lossy(bytes.substr(3)), name);
}

bool filespec_names_match(const saprel::PdfDocument& doc, const saprel::Dictionary& filespec,
                          std::string_view name) {
    for (std::string_view key : kFilespecNameKeys) {
        const saprel::PdfObject* value = filespec.find(key);
        if (value != nullptr && filespec_string_matches(doc, *value, name)) return true;
    }
    return false;
}

bool filespec_has_name(const saprel::PdfDocument& doc, const saprel::PdfObject& object,
                       std::string_view name) {
    const saprel::Dictionary* dict = saprel::dict_get_dictionary(doc, object);
    return dict != nullptr && filespec_names_match(doc, *dict, name);
}

// Stricter than filespec_names_match: with one entry naming a.pdf and another b.pdf, a.pdf matches
// there but is not consistent here. An entry that is not a string also fails.
bool filespec_names_consistent(const saprel::PdfDocument& doc, const saprel::Dictionary& filespec,
                               std::string_view name) {
    for (std::string_view key : kFilespecNameKeys) {
        const saprel::PdfObject* value = filespec.find(key);
        if (value != nullptr && !filespec_string_matches(doc, *value, name)) return false;
    }
    // The loop passes when it finds no entries at all, so a /UF or /F must be present for the
    // result to mean anything.
    return filespec.contains("UF") || filespec.contains("F");
}

std::optional<std::string> filespec_primary_name(const saprel::PdfDocument& doc,
                                                 const saprel::PdfObject& object) {
    const saprel::Dictionary* dict = saprel::dict_get_dictionary(doc, object);
    if (dict == nullptr) return std::nullopt;
    // /UF is preferred; one that is absent or not a direct string gives way to /F.
    for (std::string_view key : {"UF", "F"}) {
        const saprel::PdfObject* value = dict->find(key);
        if (value == nullptr) continue;
        if (const saprel::PdfString* s = value->as_string()) return kivora_base::utf8_lossy(s->bytes);
    }
    return std::nullopt;
}

// True means the /RF entry could not be shown to be a dictionary whose values are all arrays. An
// absent or empty /RF gives false, as there is nothing left to prove.
bool rf_unproven(const saprel::PdfDocument& doc, const saprel::Dictionary& filespec) {
    const saprel::PdfObject* rf = filespec.find("RF");
    if (rf == nullptr) return false;
    const saprel::Dictionary* related = saprel::dict_get_dictionary(doc, *rf);
    if (related == nullptr) return true;
    for (const auto& [key, value] : *related)
        if (saprel::dict_get_array(doc, value) == nullptr) return true;
    return false;
}

} // namespace redaction_core::inspect
