#include "redaction_core/font/glyph_names.hpp"

#include "font/font_tables_data.hpp"

#include <algorithm>
#include <array>
#include <span>

namespace redaction_core::font {

namespace {

std::uint32_t find_in(std::span<const data::GlyphEntry> list, std::string_view name) {
    const auto it =
        std::lower_bound(list.begin(), list.end(), name,
                         [](const data::GlyphEntry& e, std::string_view n) { return e.name < n; });
    return it != list.end() && it->name == name ? it->value : kNoValue;
}

bool is_scalar(std::uint32_t value) {
    return value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
}

// Upper-case hexadecimal digits only.
std::uint32_t hex_scalar(std::string_view digits) {
    std::uint32_t value = 0;
    for (const char c : digits) {
        std::uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        else
            return kNoValue;
        value = value * 16 + digit; // at most six digits: no overflow
    }
    return is_scalar(value) ? value : kNoValue;
}

// The text of a multi-component name, kept only as long as it can still be a single character or a
// ligature (three characters at most).
struct ShortText {
    std::array<std::uint32_t, 3> chars{};
    std::size_t size = 0;
    bool too_long = false;
    void push(std::uint32_t c) {
        if (size < chars.size())
            chars[size++] = c;
        else
            too_long = true;
    }
};

std::uint32_t ligature(const ShortText& text) {
    struct Ligature {
        std::array<char, 3> letters;
        std::size_t size;
        std::uint32_t value;
    };
    static constexpr Ligature kLigatures[] = {
        {{'f', 'f', 0}, 2, 0xFB00},   {{'f', 'i', 0}, 2, 0xFB01},   {{'f', 'l', 0}, 2, 0xFB02},
        {{'f', 'f', 'i'}, 3, 0xFB03}, {{'f', 'f', 'l'}, 3, 0xFB04}, {{'s', 't', 0}, 2, 0xFB06},
    };
    for (const auto& lig : kLigatures) {
        if (lig.size != text.size) continue;
        bool same = true;
        for (std::size_t i = 0; i < lig.size; ++i)
            same = same &&
                   text.chars[i] == static_cast<std::uint32_t>(static_cast<unsigned char>(lig.letters[i]));
        if (same) return lig.value;
    }
    return kNoValue;
}

constexpr std::string_view kSizeSuffixes[] = {"",        "big", "Big", "bigg", "Bigg", "text",
                                              "display", "tp",  "mid", "bt",   "ex",   "vertex"};

constexpr std::string_view kDelimiterBases[] = {
    "parenleft",  "parenright", "bracketleft",  "bracketright", "braceleft",      "braceright",
    "floorleft",  "floorright", "ceilingleft",  "ceilingright", "angbracketleft", "angbracketright",
    "slash",      "backslash",  "radical",      "integral",     "summation",      "product",
    "coproduct",  "union",      "intersection", "unionsq",      "intersectionsq", "unionmulti",
    "logicaland", "logicalor",  "circledot",    "circleplus",   "circlemultiply", "braceex",
};

bool is_symbol_marker_glyph(std::string_view name) {
    const std::span<const std::string_view> markers(data::kSymbolMarkerNames, data::kSymbolMarkerNameCount);
    if (std::binary_search(markers.begin(), markers.end(), name)) return true;
    for (const auto suffix : kSizeSuffixes) {
        if (!name.ends_with(suffix)) continue;
        const auto base = name.substr(0, name.size() - suffix.size());
        if (std::find(std::begin(kDelimiterBases), std::end(kDelimiterBases), base) !=
            std::end(kDelimiterBases))
            return true;
    }
    return false;
}

} // namespace

std::string_view strip_glyph_suffix(std::string_view name) {
    const auto dot = name.find('.');
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

std::uint32_t glyph_component_to_unicode(std::string_view component) {
    if (const auto v = find_in(data::kGlyphList1, component); v != kNoValue) return v;
    if (const auto v = find_in(data::kGlyphList2, component); v != kNoValue) return v;
    if (component.size() == 7 && component.starts_with("uni")) return hex_scalar(component.substr(3));
    if (component.size() >= 5 && component.size() <= 7 && component.starts_with('u'))
        return hex_scalar(component.substr(1));
    return kNoValue;
}

std::uint32_t glyph_name_to_unicode(std::string_view name) {
    if (name == ".notdef") return kNoGlyphMarker;
    const auto stripped = strip_glyph_suffix(name);
    if (const auto v = find_in(data::kGlyphList1, stripped); v != kNoValue) return v;

    ShortText text;
    std::size_t start = 0;
    while (!text.too_long) {
        const auto end = stripped.find('_', start);
        const auto component =
            stripped.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const auto digits = component.size() >= 3 ? component.size() - 3 : 0;
        if (component.starts_with("uni") && digits >= 8 && digits % 4 == 0) {
            for (std::size_t i = 3; i < component.size() && !text.too_long; i += 4) {
                const auto v = hex_scalar(component.substr(i, 4));
                if (v == kNoValue) return kNoValue;
                text.push(v);
            }
        } else {
            const auto v = glyph_component_to_unicode(component);
            if (v == kNoValue) return kNoValue;
            text.push(v);
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (text.too_long) return kNoValue;
    if (text.size == 1) return text.chars[0];
    return ligature(text);
}

std::uint32_t symbol_glyph_to_unicode(std::string_view name, bool math_font) {
    const auto value = glyph_name_to_unicode(name);
    if (value != kNoValue || !math_font) return value;
    return is_symbol_marker_glyph(strip_glyph_suffix(name)) ? kKnownGlyphMarker : kNoValue;
}

std::uint32_t dingbat_glyph_marker(std::uint32_t previous, std::string_view name) {
    if (previous != kNoValue) return previous;
    const auto stripped = strip_glyph_suffix(name);
    if (stripped.size() < 2 || stripped.size() > 4 || stripped[0] != 'a') return kNoValue;
    unsigned number = 0;
    for (const char c : stripped.substr(1)) {
        if (c < '0' || c > '9') return kNoValue;
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    return number >= 1 && number <= 206 ? kKnownGlyphMarker : kNoValue;
}

std::uint32_t symbol_font_glyph_to_unicode(std::string_view name) {
    return find_in(data::kSymbolGlyphList, strip_glyph_suffix(name));
}

bool is_math_font_name(std::string_view base_font) {
    static constexpr std::string_view kPrefixes[] = {"cmsy", "cmex", "cmmi", "cmbsy", "cmmib",
                                                     "msam", "msbm", "lasy", "wasy",  "stmary",
                                                     "eufm", "eusm", "eurm", "lmmath"};
    for (const auto prefix : kPrefixes) {
        if (base_font.size() < prefix.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < prefix.size() && same; ++i) {
            char c = base_font[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            same = c == prefix[i];
        }
        if (same) return true;
    }
    return false;
}

bool is_standard_glyph_name(std::string_view name) {
    // A suffix ("a.sc") may be any text.
    if (name.find('.', 1) != std::string_view::npos) return false;
    return dingbat_glyph_marker(symbol_glyph_to_unicode(name, true), name) != kNoValue;
}

} // namespace redaction_core::font
