#include "redaction_core/inspect/removed_spellings.hpp"

#include "base/hex.hpp"
#include "base/unicode_props.hpp"
#include "base/utf.hpp"
#include "redaction_core/font/program_names.hpp"
#include "redaction_core/labels/label_text.hpp"
#include "saprel/char_class.hpp"
#include "saprel/parser.hpp"
#include "saprel/standard_names.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace redaction_core::inspect {

namespace {

// The PDFDocEncoding byte of a character, when there is one.
std::optional<std::uint8_t> pdf_doc_byte(char32_t c) {
    static const std::vector<std::pair<char32_t, std::uint8_t>> table = [] {
        std::vector<std::pair<char32_t, std::uint8_t>> out;
        for (unsigned b = 0; b < 256; ++b)
            if (const auto mapped = labels::pdf_doc_encoding_char(static_cast<std::uint8_t>(b)))
                out.emplace_back(*mapped, static_cast<std::uint8_t>(b));
        std::sort(out.begin(), out.end());
        return out;
    }();
    const auto found = std::lower_bound(table.begin(), table.end(), std::pair<char32_t, std::uint8_t>{c, 0});
    if (found == table.end() || found->first != c) return std::nullopt;
    return found->second;
}

// The bytes as a name holds them once written: a byte a name cannot hold as it is becomes "#xx".
kivora_base::SecureBytes name_spelling(std::span<const std::uint8_t> bytes, bool upper) {
    const std::string_view digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    kivora_base::SecureBytes out;
    out.reserve(bytes.size() * 3);
    for (const std::uint8_t b : bytes) {
        if (b > 0x20 && b < 0x7F && b != '#' && saprel::is_pdf_regular(b)) {
            out.push_back(b);
            continue;
        }
        out.push_back('#');
        out.push_back(static_cast<std::uint8_t>(digits[b >> 4]));
        out.push_back(static_cast<std::uint8_t>(digits[b & 0x0F]));
    }
    return out;
}

void add_once(std::vector<kivora_base::SecureBytes>& list, kivora_base::SecureBytes bytes,
              std::size_t min_bytes) {
    if (bytes.size() < min_bytes) return;
    if (std::any_of(list.begin(), list.end(), [&](const kivora_base::SecureBytes& b) { return b == bytes; }))
        return;
    list.push_back(std::move(bytes));
}

void add_once(std::vector<Spelling>& list, Spelling spelling, std::size_t min_bytes) {
    if (spelling.bytes.size() < min_bytes) return;
    if (std::any_of(list.begin(), list.end(),
                    [&](const Spelling& known) { return known.bytes == spelling.bytes; }))
        return;
    list.push_back(std::move(spelling));
}

// A text in the forms a file stores text in: UTF-8, PDFDocEncoding (none when a character has no byte
// there) and UTF-16BE.
struct TextForms {
    kivora_base::SecureBytes utf8;
    std::optional<kivora_base::SecureBytes> doc;
    kivora_base::SecureBytes utf16;
};

TextForms text_forms(std::string_view text) {
    TextForms out{.utf8 = kivora_base::SecureBytes(text), .doc = kivora_base::SecureBytes(), .utf16 = {}};
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = kivora_base::next_code_point_lossy(text, pos);
        if (const auto b = pdf_doc_byte(c); b && out.doc) {
            out.doc->push_back(*b);
        } else {
            out.doc.reset();
        }
        std::string one;
        kivora_base::append_utf8(one, c);
        for (const char16_t unit : kivora_base::utf8_to_utf16_lossy(one)) {
            out.utf16.push_back(static_cast<std::uint8_t>(unit >> 8));
            out.utf16.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        }
    }
    return out;
}

// The removed glyphs of each region, joined: their codes, the text of those that have codes, and the text
// cut from forms, one run per region and content stream (its codes may stay in an original that is still
// drawn elsewhere, and its runs are not joined with the page's).
struct RegionTexts {
    std::map<std::uint64_t, kivora_base::SecureBytes> codes;
    std::map<std::uint64_t, kivora_base::SecureBytes> texts;
    std::map<std::pair<std::uint64_t, std::uint32_t>, kivora_base::SecureBytes> cut_texts;

    RegionTexts(std::uint64_t region_count, std::span<const content::RemovedGlyph> removed) {
        for (const content::RemovedGlyph& glyph : removed) {
            if (glyph.region_index >= region_count) continue;
            codes[glyph.region_index].append(std::string_view(glyph.code));
            // Other text without codes (a field's value, which the label sweeps read) is not spelt out here.
            if (!glyph.text) continue;
            if (!glyph.code.empty()) {
                texts[glyph.region_index].append(std::string_view(*glyph.text));
            } else if (glyph.text_searched) {
                cut_texts[{glyph.region_index, glyph.source_number}].append(std::string_view(*glyph.text));
            }
        }
    }

    // Calls `each(text)` for the region's text of glyphs with codes, then for each run cut from a form.
    template <class Each> void for_each_text(std::uint64_t region, Each&& each) const {
        if (const auto text = texts.find(region); text != texts.end()) each(text->second.view());
        for (auto run = cut_texts.lower_bound({region, 0});
             run != cut_texts.end() && run->first.first == region; ++run)
            each(run->second.view());
    }
};

// Words of the file's own syntax as qpdf writes it: its keywords and the content operators of three or
// more letters.
bool is_syntax_word(std::string_view word) {
    static constexpr std::array<std::string_view, 15> words = {
        "obj",   "endobj", "stream", "endstream", "xref", "trailer", "startxref", "true",
        "false", "null",   "BDC",    "BMC",       "EMC",  "scn",     "SCN"};
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Digits, with a sign or a decimal point: how a number stands in the file's syntax.
std::size_t number_digits(std::string_view word) {
    std::size_t digits = 0;
    for (const char c : word) {
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (c != '.' && c != '-' && c != '+') {
            return 0;
        }
    }
    return digits;
}

bool is_word_char(char32_t c) {
    return kivora_base::is_alphabetic_or_numeric(c);
}

// The character of one byte before `at` (or starting at `at` when `forward`): a UTF-8 sequence when one is
// whole there, else the byte as PDFDocEncoding reads it.
char32_t one_byte_char(std::span<const std::uint8_t> text, std::size_t at, bool forward) {
    const std::uint8_t b = forward ? text[at] : text[at - 1];
    if (b < 0x80) return b;
    if (forward) {
        const std::string_view rest =
            saprel::as_text(text.subspan(at, std::min<std::size_t>(4, text.size() - at)));
        std::size_t pos = 0;
        const char32_t c = kivora_base::next_code_point_lossy(rest, pos);
        if (c != 0xFFFD || rest.starts_with("\xEF\xBF\xBD")) return c;
    } else {
        // Back over up to three continuation bytes to a lead byte whose sequence ends at `at`.
        for (std::size_t back = 2; back <= 4 && back <= at; ++back) {
            const std::uint8_t lead = text[at - back];
            if ((lead & 0xC0) == 0x80) continue;
            const std::string_view seq = saprel::as_text(text.subspan(at - back, back));
            std::size_t pos = 0;
            const char32_t c = kivora_base::next_code_point_lossy(seq, pos);
            if (pos == back && (c != 0xFFFD || seq == "\xEF\xBF\xBD")) return c;
            break;
        }
    }
    return labels::pdf_doc_encoding_char(b).value_or(0xFFFD);
}

// The character a hex string's `digits` digits from `at` spell (a byte, or a UTF-16BE unit), or none when
// they are not all hex digits (the string's end).
std::optional<char32_t> hex_char(std::span<const std::uint8_t> text, std::size_t at, std::size_t digits) {
    if (at + digits > text.size()) return std::nullopt;
    char32_t value = 0;
    for (std::size_t k = 0; k < digits; ++k) {
        const int v = kivora_base::hex_digit_value(static_cast<char>(text[at + k]));
        if (v < 0) return std::nullopt;
        value = value << 4 | static_cast<char32_t>(v);
    }
    if (digits == 2 && value >= 0x80)
        return labels::pdf_doc_encoding_char(static_cast<std::uint8_t>(value)).value_or(0xFFFD);
    return value;
}

// Whether a UTF-16 unit beside a word continues it: a letter or digit of the Latin blocks. Text in
// UTF-16 stands raw in binary data too (a profile's description), where the bytes before it read as any
// unit: one of another script there is taken for no letter.
bool is_word_unit(char32_t unit) {
    return unit < 0x250 && is_word_char(unit);
}

bool is_escape_before(std::span<const std::uint8_t> text, std::size_t at) {
    // "\n", "\r", "\t", "\b", "\f" or an octal escape of up to three digits just before `at`.
    std::size_t k = at;
    std::size_t octal = 0;
    while (k > 0 && octal < 3 && text[k - 1] >= '0' && text[k - 1] <= '7') {
        --k;
        ++octal;
    }
    if (octal == 0 && k > 0 &&
        std::string_view("nrtbf").find(static_cast<char>(text[k - 1])) != std::string_view::npos)
        --k;
    if (k == at || k == 0 || text[k - 1] != '\\') return false;
    // The backslash is itself escaped when an odd number of backslashes stand before it.
    std::size_t slashes = 0;
    for (std::size_t j = k - 1; j > 0 && text[j - 1] == '\\'; --j)
        ++slashes;
    return slashes % 2 == 0;
}

// The name token holding the bytes from `at` to `end`: from after its "/" to its last regular character;
// none when they are not all inside one.
std::optional<std::pair<std::size_t, std::size_t>> name_token(std::span<const std::uint8_t> text,
                                                              std::size_t at, std::size_t end) {
    constexpr std::size_t kMaxNameBytes = 256;
    std::size_t start = at;
    while (start > 0 && at - start < kMaxNameBytes && saprel::is_pdf_regular(text[start - 1]))
        --start;
    if (start == 0 || text[start - 1] != '/') return std::nullopt;
    std::size_t stop = at;
    while (stop < text.size() && stop - start < kMaxNameBytes && saprel::is_pdf_regular(text[stop]))
        ++stop;
    if (stop < end) return std::nullopt;
    return std::pair{start, stop};
}

// Whether a name token is a font's name (the value of /BaseFont or /FontName), which the check of names
// reads word by word.
bool is_font_name_value(std::span<const std::uint8_t> text, std::size_t token_start) {
    std::size_t k = token_start - 1; // the name's "/"
    while (k > 0 && (text[k - 1] == ' ' || text[k - 1] == '\n' || text[k - 1] == '\r'))
        --k;
    for (const std::string_view key : {std::string_view("/BaseFont"), std::string_view("/FontName")})
        if (k >= key.size() && saprel::as_text(text.subspan(k - key.size(), key.size())) == key) return true;
    return false;
}

bool is_xml_name_char(std::uint8_t b) {
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '_' ||
           b == '.' || b == ':' || b == '-';
}

// Whether the word is the name of an XML element or attribute, or an entity, of a metadata packet.
bool xml_markup(std::span<const std::uint8_t> text, std::size_t at, std::size_t end) {
    constexpr std::size_t kMaxXmlName = 256;
    std::size_t k = at;
    while (k > 0 && at - k < kMaxXmlName && is_xml_name_char(text[k - 1]))
        --k;
    if (k > 0 && (text[k - 1] == '<' || (text[k - 1] == '/' && k > 1 && text[k - 2] == '<'))) return true;
    const auto next = [&](std::size_t i) { return end + i < text.size() ? text[end + i] : std::uint8_t{0}; };
    if (next(0) == '=' && (next(1) == '"' || next(1) == '\'')) return true;
    return at > 0 && text[at - 1] == '&' && next(0) == ';';
}

} // namespace

bool in_qpdf_comment_line(std::span<const std::uint8_t> text, std::size_t at) {
    constexpr std::size_t kMaxLine = 64;
    std::size_t start = at;
    while (start > 0 && at - start < kMaxLine && text[start - 1] != '\n' && text[start - 1] != '\r')
        --start;
    if (start > 0 && text[start - 1] != '\n' && text[start - 1] != '\r') return false;
    std::size_t stop = at;
    while (stop < text.size() && stop - start < kMaxLine && text[stop] != '\n' && text[stop] != '\r')
        ++stop;
    const std::string_view line = saprel::as_text(text.subspan(start, stop - start));
    const auto numbers = [](std::string_view rest, std::size_t count) {
        for (std::size_t n = 0; n < count; ++n) {
            const std::size_t digits = rest.find_first_not_of("0123456789");
            if (digits == 0) return false;
            rest.remove_prefix(std::min(digits, rest.size()));
            if (n + 1 < count) {
                if (!rest.starts_with(' ')) return false;
                rest.remove_prefix(1);
            }
        }
        return rest.empty();
    };
    if (line == "%QDF-1.0" || line == "%%EOF" || line == "%QDF: ignore_newline") return true;
    if (start == 0 && line.starts_with("%PDF-")) return true;
    for (const auto& [prefix, count] :
         {std::pair<std::string_view, std::size_t>{"%% Original object ID: ", 2},
          {"%% Page ", 1},
          {"%% Contents for page ", 1}})
        if (line.starts_with(prefix) && numbers(line.substr(prefix.size()), count)) return true;
    return false;
}

kivora_base::SecureBytes without_font_programs(std::span<const std::uint8_t> expanded,
                                               bool keep_program_texts) {
    const std::string_view text(reinterpret_cast<const char*>(expanded.data()), expanded.size());
    // The objects a /FontFile, /FontFile2 or /FontFile3 entry names.
    std::set<std::string> programs;
    for (std::size_t at = text.find("/FontFile"); at != std::string_view::npos;
         at = text.find("/FontFile", at + 1)) {
        std::size_t k = at + 9;
        if (k < text.size() && (text[k] == '2' || text[k] == '3')) ++k;
        while (k < text.size() && text[k] == ' ')
            ++k;
        const std::size_t number = k;
        while (k < text.size() && text[k] >= '0' && text[k] <= '9')
            ++k;
        if (k == number || text.substr(k, 4) != " 0 R") continue;
        programs.insert(std::string(text.substr(number, k - number)));
    }
    kivora_base::SecureBytes out(text);
    std::vector<std::uint8_t> beyond;
    for (const std::string& number : programs) {
        const std::string head = "\n" + number + " 0 obj\n";
        const std::size_t object = text.find(head);
        if (object == std::string_view::npos) continue;
        const std::size_t end = text.find("\nendobj", object);
        const std::size_t data = text.find(">>\nstream\n", object);
        if (end == std::string_view::npos || data == std::string_view::npos || data > end) continue;
        const std::size_t start = data + 10;
        const std::size_t stop = text.rfind("\nendstream", end);
        if (stop == std::string_view::npos || stop < start) continue;
        const std::string_view body = text.substr(start, stop - start);
        // Only what reads as a font program: TrueType or OpenType, CFF, or a Type 1 program (PFB too).
        const bool program = body.starts_with(std::string_view("\x00\x01\x00\x00", 4)) ||
                             body.starts_with("true") || body.starts_with("OTTO") ||
                             body.starts_with(std::string_view("\x01\x00", 2)) || body.starts_with("%!") ||
                             body.starts_with("\x80\x01");
        if (!program) continue;
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(start),
                  out.begin() + static_cast<std::ptrdiff_t>(stop), 0);
        if (!keep_program_texts) continue;
        // The texts the program holds in which a reader may read a word stay to be searched, in its place.
        const std::vector<std::uint8_t> names =
            font::program_name_text(std::span<const std::uint8_t>(expanded.subspan(start, stop - start)));
        // Texts that overlap one another may take more room than the program: they go after the file.
        if (names.size() <= stop - start)
            std::copy(names.begin(), names.end(), out.begin() + static_cast<std::ptrdiff_t>(start));
        else
            beyond.insert(beyond.end(), names.begin(), names.end());
    }
    out.append(std::string_view(reinterpret_cast<const char*>(beyond.data()), beyond.size()));
    return out;
}

bool holds_spelling(std::string_view bytes, std::span<const kivora_base::SecureBytes> spellings) {
    return std::any_of(spellings.begin(), spellings.end(), [&](const kivora_base::SecureBytes& spelling) {
        return !spelling.empty() && bytes.find(spelling.view()) != std::string_view::npos;
    });
}

std::map<std::uint64_t, std::vector<kivora_base::SecureBytes>>
removed_spellings_by_region(std::uint64_t region_count, std::span<const content::RemovedGlyph> removed,
                            std::size_t min_bytes) {
    RegionTexts joined(region_count, removed);
    std::map<std::uint64_t, std::vector<kivora_base::SecureBytes>> out;
    for (auto& [region, bytes] : joined.codes) {
        std::vector<kivora_base::SecureBytes> list;
        add_once(list, std::move(bytes), min_bytes);
        joined.for_each_text(region, [&](std::string_view text) {
            for (kivora_base::SecureBytes& spelling : text_spellings(text, min_bytes))
                add_once(list, std::move(spelling), min_bytes);
        });
        if (!list.empty()) out.emplace(region, std::move(list));
    }
    return out;
}

std::vector<kivora_base::SecureBytes> text_spellings(std::string_view text, std::size_t min_bytes) {
    std::vector<kivora_base::SecureBytes> out;
    if (text.empty()) return out;
    TextForms forms = text_forms(text);
    add_once(out, forms.utf8.clone(), min_bytes);
    if (forms.doc) add_once(out, forms.doc->clone(), min_bytes);
    add_once(out, std::move(forms.utf16), min_bytes);
    for (const bool upper : {false, true}) {
        add_once(out, name_spelling(forms.utf8.span(), upper), min_bytes);
        if (forms.doc) add_once(out, name_spelling(forms.doc->span(), upper), min_bytes);
    }
    return out;
}

std::vector<Spelling> word_spellings(std::string_view text, std::size_t min_bytes) {
    std::vector<Spelling> out;
    // The characters, without what stands beside the word and with one space for each run of white space.
    std::u32string chars;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = kivora_base::next_code_point_lossy(text, pos);
        if (kivora_base::is_unicode_white_space(c)) {
            if (!chars.empty() && chars.back() != U' ') chars.push_back(U' ');
            continue;
        }
        chars.push_back(c);
    }
    const auto first = std::find_if(chars.begin(), chars.end(), is_word_char);
    const auto last = std::find_if(chars.rbegin(), chars.rend(), is_word_char).base();
    if (first >= last) return out;
    std::string word;
    for (auto c = first; c != last; ++c)
        kivora_base::append_utf8(word, *c);
    if (word == text || is_syntax_word(word)) return out;
    if (const std::size_t digits = number_digits(word); digits > 0 && digits < kMinSearchedNumberDigits)
        return out;
    // Names are left to the check of names.
    TextForms forms = text_forms(word);
    add_once(out, {std::move(forms.utf8), 1}, min_bytes);
    if (forms.doc) add_once(out, {std::move(*forms.doc), 1}, min_bytes);
    add_once(out, {std::move(forms.utf16), 2}, min_bytes);
    return out;
}

std::map<std::uint64_t, std::vector<Spelling>>
removed_words_by_region(std::uint64_t region_count, std::span<const content::RemovedGlyph> removed,
                        std::size_t min_bytes) {
    const RegionTexts joined(region_count, removed);
    std::map<std::uint64_t, std::vector<Spelling>> out;
    for (const auto& [region, codes] : joined.codes) {
        std::vector<Spelling> list;
        joined.for_each_text(region, [&](std::string_view text) {
            for (Spelling& spelling : word_spellings(text, min_bytes))
                add_once(list, std::move(spelling), min_bytes);
        });
        if (!list.empty()) out.emplace(region, std::move(list));
    }
    return out;
}

std::map<std::uint64_t, std::vector<Spelling>>
searched_spellings_by_region(std::uint64_t region_count, std::span<const content::RemovedGlyph> removed,
                             std::size_t min_bytes) {
    std::map<std::uint64_t, std::vector<Spelling>> out;
    for (auto& [region, list] : removed_spellings_by_region(region_count, removed, min_bytes))
        for (kivora_base::SecureBytes& bytes : list)
            out[region].push_back({std::move(bytes), 0});
    for (auto& [region, list] : removed_words_by_region(region_count, removed, min_bytes))
        for (Spelling& word : list)
            out[region].push_back(std::move(word));
    return out;
}

bool stands_as_word(std::span<const std::uint8_t> text, std::size_t at, std::size_t length, std::uint8_t unit,
                    bool hex) {
    const std::size_t end = at + length;
    if (end > text.size()) return false;
    if (hex) {
        const std::size_t digits = 2 * std::size_t{unit};
        const auto continues = [&](std::optional<char32_t> c) {
            return c && (unit == 2 ? is_word_unit(*c) : is_word_char(*c));
        };
        if (at >= digits && continues(hex_char(text, at - digits, digits))) return false;
        return !continues(hex_char(text, end, digits));
    }
    if (unit == 2) {
        const auto unit_at = [&](std::size_t k) { return char32_t{text[k]} << 8 | text[k + 1]; };
        if (at >= 2 && is_word_unit(unit_at(at - 2))) return false;
        return end + 2 > text.size() || !is_word_unit(unit_at(end));
    }
    if (at > 0 && !is_escape_before(text, at) && is_word_char(one_byte_char(text, at, false))) return false;
    if (end < text.size() && is_word_char(one_byte_char(text, end, true))) return false;
    if (const auto name = name_token(text, at, end))
        if (saprel::is_standard_name(
                saprel::as_text(text.subspan(name->first, name->second - name->first))) ||
            is_font_name_value(text, name->first))
            return false;
    return !xml_markup(text, at, end) && !in_qpdf_comment_line(text, at);
}

bool in_standard_name(std::span<const std::uint8_t> text, std::size_t at, std::size_t length) {
    const auto name = name_token(text, at, at + length);
    return name &&
           saprel::is_standard_name(saprel::as_text(text.subspan(name->first, name->second - name->first)));
}

} // namespace redaction_core::inspect
