#include "redaction_core/inspect/removed_spellings.hpp"

#include "base/utf.hpp"
#include "redaction_core/font/program_names.hpp"
#include "redaction_core/labels/label_text.hpp"
#include "saprel/char_class.hpp"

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

} // namespace

kivora_base::SecureBytes without_font_programs(std::span<const std::uint8_t> expanded) {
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
        // Only what reads as a font program: TrueType or OpenType, CFF, or a Type 1 program.
        const bool program = body.starts_with(std::string_view("\x00\x01\x00\x00", 4)) ||
                             body.starts_with("true") || body.starts_with("OTTO") ||
                             body.starts_with(std::string_view("\x01\x00", 2)) || body.starts_with("%!");
        if (!program) continue;
        // The texts the program holds in which a reader may read a word stay to be searched, in its place.
        const std::vector<std::uint8_t> names =
            font::program_name_text(std::span<const std::uint8_t>(expanded.subspan(start, stop - start)));
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(start),
                  out.begin() + static_cast<std::ptrdiff_t>(stop), 0);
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

std::vector<kivora_base::SecureBytes> text_spellings(std::string_view text, std::size_t min_bytes) {
    std::vector<kivora_base::SecureBytes> out;
    if (text.empty()) return out;
    kivora_base::SecureBytes utf8(text);
    kivora_base::SecureBytes doc;
    kivora_base::SecureBytes utf16;
    bool doc_encodable = true;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = kivora_base::next_code_point_lossy(text, pos);
        if (const auto b = pdf_doc_byte(c)) {
            doc.push_back(*b);
        } else {
            doc_encodable = false;
        }
        std::string one;
        kivora_base::append_utf8(one, c);
        for (const char16_t unit : kivora_base::utf8_to_utf16_lossy(one)) {
            utf16.push_back(static_cast<std::uint8_t>(unit >> 8));
            utf16.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        }
    }
    add_once(out, utf8.clone(), min_bytes);
    if (doc_encodable) add_once(out, doc.clone(), min_bytes);
    add_once(out, std::move(utf16), min_bytes);
    for (const bool upper : {false, true}) {
        add_once(out, name_spelling(utf8.span(), upper), min_bytes);
        if (doc_encodable) add_once(out, name_spelling(doc.span(), upper), min_bytes);
    }
    return out;
}

std::map<std::uint64_t, std::vector<kivora_base::SecureBytes>>
removed_spellings_by_region(std::uint64_t region_count, std::span<const content::RemovedGlyph> removed,
                            std::size_t min_bytes) {
    std::map<std::uint64_t, kivora_base::SecureBytes> codes;
    std::map<std::uint64_t, kivora_base::SecureBytes> texts;
    // Text cut from forms, one run per region and content stream: its codes may stay in an original that
    // is still drawn elsewhere, and its runs are not joined with the page's.
    std::map<std::pair<std::uint64_t, std::uint32_t>, kivora_base::SecureBytes> cut_texts;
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
    std::map<std::uint64_t, std::vector<kivora_base::SecureBytes>> out;
    for (auto& [region, bytes] : codes) {
        std::vector<kivora_base::SecureBytes> list;
        add_once(list, std::move(bytes), min_bytes);
        if (const auto text = texts.find(region); text != texts.end())
            for (kivora_base::SecureBytes& spelling : text_spellings(text->second.view(), min_bytes))
                add_once(list, std::move(spelling), min_bytes);
        for (auto run = cut_texts.lower_bound({region, 0});
             run != cut_texts.end() && run->first.first == region; ++run)
            for (kivora_base::SecureBytes& spelling : text_spellings(run->second.view(), min_bytes))
                add_once(list, std::move(spelling), min_bytes);
        if (!list.empty()) out.emplace(region, std::move(list));
    }
    return out;
}

} // namespace redaction_core::inspect
