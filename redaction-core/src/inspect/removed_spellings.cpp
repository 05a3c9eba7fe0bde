#include "redaction_core/inspect/removed_spellings.hpp"

#include "base/utf.hpp"
#include "redaction_core/labels/label_text.hpp"
#include "saprel/char_class.hpp"

#include <algorithm>
#include <array>
#include <optional>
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
    for (const content::RemovedGlyph& glyph : removed) {
        if (glyph.region_index >= region_count) continue;
        codes[glyph.region_index].append(std::string_view(glyph.code));
        if (glyph.text) texts[glyph.region_index].append(std::string_view(*glyph.text));
    }
    std::map<std::uint64_t, std::vector<kivora_base::SecureBytes>> out;
    for (auto& [region, bytes] : codes) {
        std::vector<kivora_base::SecureBytes> list;
        add_once(list, std::move(bytes), min_bytes);
        if (const auto text = texts.find(region); text != texts.end())
            for (kivora_base::SecureBytes& spelling : text_spellings(text->second.view(), min_bytes))
                add_once(list, std::move(spelling), min_bytes);
        if (!list.empty()) out.emplace(region, std::move(list));
    }
    return out;
}

} // namespace redaction_core::inspect
