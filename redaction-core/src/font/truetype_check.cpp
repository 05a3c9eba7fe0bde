// Check B: for each code with text, find the glyph a TrueType program draws (through the (3,1), (3,0)
// and (1,0) cmap subtables as the PDF rules for TrueType fonts choose them) and compare its post name
// with the text.

#include "redaction_core/font/base_encodings.hpp"
#include "redaction_core/font/encoding_names.hpp"
#include "redaction_core/font/font_streams.hpp"
#include "redaction_core/font/glyph_names.hpp"
#include "redaction_core/font/simple_font_check.hpp"
#include "redaction_core/font/truetype_tables.hpp"

#include "font/font_dict.hpp"
#include "font/simple_font_checks.hpp"

#include <set>
#include <string>

namespace redaction_core::font::detail {

namespace {

struct TrueTypeFacts {
    std::optional<PostTable> post;
    std::set<std::string> post_names;
    std::set<std::uint32_t> post_code_points;
    bool symbolic = false;
    bool named = false;
    const EncodingTable* base_names = nullptr;
    bool untrusted_base = true;
    std::optional<EncodingNames> code_names;
    std::optional<CmapSubtable> s31, s30, s10;
};

std::optional<std::uint32_t> s30_lookup(const TrueTypeFacts& f, std::uint32_t code) {
    if (!f.s30) return std::nullopt;
    for (const std::uint32_t offset : {0x0000u, 0xF000u, 0xF100u, 0xF200u})
        if (const auto g = cmap_lookup(*f.s30, code + offset)) return g;
    return std::nullopt;
}

std::optional<std::uint32_t> raw_lookup(const TrueTypeFacts& f, std::uint32_t code) {
    if (const auto g = s30_lookup(f, code)) return g;
    if (f.s10) return cmap_lookup(*f.s10, code);
    return std::nullopt;
}

// The scalar value of a glyph's post name, none without one.
std::optional<std::uint32_t> post_value(const TrueTypeFacts& f, std::uint32_t glyph) {
    if (!f.post) return std::nullopt;
    const auto name = post_glyph_name(*f.post, glyph);
    if (!name) return std::nullopt;
    const std::uint32_t u = glyph_name_to_unicode(*name);
    if (!is_scalar(u)) return std::nullopt;
    return u;
}

// Flag decision for a glyph found: its post name's value against the text; passes without one.
bool glyph_disagrees(const TrueTypeFacts& f, std::uint32_t glyph, std::uint32_t text) {
    const auto u = post_value(f, glyph);
    return u && digit_confusion(*u, text);
}

// The first Mac Roman code whose glyph name satisfies `match`, looked up in the (1,0) subtable.
template <class Match> std::optional<std::uint32_t> mac_lookup(const TrueTypeFacts& f, Match match) {
    if (!f.s10) return std::nullopt;
    const EncodingTable& mac = mac_roman_encoding();
    for (std::uint32_t m = 0; m < 256; ++m) {
        if (mac[m].empty() || !match(mac[m])) continue;
        return cmap_lookup(*f.s10, m);
    }
    return std::nullopt;
}

bool fallback_flags(const TrueTypeFacts& f, std::uint32_t code) {
    if (!raw_lookup(f, code)) return true;
    return !(f.symbolic && !f.s31);
}

bool named_code_flags(const TrueTypeFacts& f, const BuiltinUnicode& builtin, std::uint32_t c,
                      std::uint32_t t) {
    std::optional<std::uint32_t> p;
    if (is_scalar(builtin[c])) {
        p = builtin[c];
    } else if (builtin[c] == kNoValue && !f.untrusted_base && !(*f.base_names)[c].empty()) {
        const std::uint32_t u = glyph_name_to_unicode((*f.base_names)[c]);
        if (is_scalar(u)) p = u;
    }
    std::optional<std::string_view> name;
    if (f.code_names) {
        if ((*f.code_names)[c])
            name = *(*f.code_names)[c];
        else if (!standard_encoding()[c].empty())
            name = standard_encoding()[c];
        else
            name = ".notdef";
    }
    if (name && *name == ".notdef") return true;
    if (p) {
        std::optional<std::uint32_t> g;
        if (f.s31)
            g = cmap_lookup(*f.s31, *p);
        else if (f.s10)
            g = mac_lookup(f,
                           [&](std::string_view mac_name) { return glyph_name_to_unicode(mac_name) == *p; });
        else if (f.s30)
            g = s30_lookup(f, c);
        if (g) return glyph_disagrees(f, *g, t);
        if (name) {
            if (f.post && f.post_names.contains(std::string(*name))) return false;
        } else if (f.post && f.post_code_points.contains(*p)) {
            return digit_confusion(*p, t);
        }
        return fallback_flags(f, c);
    }
    if (name) {
        if (!f.s31) {
            const auto g = f.s10 ? mac_lookup(f, [&](std::string_view mac_name) { return mac_name == *name; })
                                 : s30_lookup(f, c);
            if (g) return false;
        }
        if (f.post && f.post_names.contains(std::string(*name))) return false;
        return fallback_flags(f, c);
    }
    return false;
}

} // namespace

void check_truetype_program(SimpleCheck& check) {
    const saprel::Stream* file = font_descriptor_stream(check.doc, check.font, "FontFile2");
    if (file == nullptr) return;
    const FontStreamData data = decode_font_stream(check.doc, *file);
    if (!data.complete()) return;
    const ProgramBytes program(data.bytes);

    TrueTypeFacts f;
    f.post = read_post_table(program);
    if (f.post) {
        const auto count = static_cast<std::uint32_t>(f.post->name_indexes.size());
        post_glyph_names(*f.post, 0, count, f.post_names);
        post_glyph_code_points(*f.post, 0, count, f.post_code_points);
    }
    const saprel::Dictionary* descriptor = font_descriptor(check.doc, check.font);
    const std::int64_t flags =
        descriptor ? saprel::dict_get_integer(check.doc, *descriptor, "Flags").value_or(0) : 0;
    f.symbolic = (flags & 4) != 0;
    const bool nonsymbolic = (flags & 32) != 0;
    const saprel::PdfObject* encoding = saprel::dict_get_resolved(check.doc, check.font, "Encoding");
    const saprel::Dictionary* encoding_dict = encoding ? encoding->as_dictionary() : nullptr;
    const saprel::PdfObject* base_encoding =
        encoding_dict ? saprel::dict_get_resolved(check.doc, *encoding_dict, "BaseEncoding") : nullptr;
    f.named = is_mac_or_win_encoding(encoding) || is_mac_or_win_encoding(base_encoding) || nonsymbolic;
    std::optional<std::string_view> base_name = encoding ? encoding->as_name() : std::nullopt;
    if (encoding_dict != nullptr) base_name = base_encoding ? base_encoding->as_name() : std::nullopt;
    if (base_name) f.base_names = base_encoding_table(*base_name);
    f.untrusted_base =
        f.base_names == nullptr || (encoding_dict != nullptr && encoding_dict->contains("Differences"));
    f.code_names = encoding_glyph_names(check.doc, check.font);
    f.s31 = find_cmap_subtable(program, 3, 1);
    f.s30 = find_cmap_subtable(program, 3, 0);
    f.s10 = find_cmap_subtable(program, 1, 0);

    for (std::uint32_t c = 0; c < 256; ++c) {
        if (!check.texts[c]) continue;
        const std::uint32_t t = *check.texts[c];
        if (!f.named) {
            const auto g = raw_lookup(f, c);
            if (!g || glyph_disagrees(f, *g, t)) check.flags[c] = true;
            continue;
        }
        if (named_code_flags(f, check.builtin, c, t)) check.flags[c] = true;
    }
}

} // namespace redaction_core::font::detail
