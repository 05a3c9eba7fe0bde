#include "redaction_core/font/glyph_ink.hpp"

#include "font/font_dict.hpp"
#include "font/font_table_parser.hpp"

#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>

namespace redaction_core::font {

namespace {

// The glyph a one-byte code draws through the program's own character maps: a symbolic (3,0) map
// (the code, or the code in the F0xx-F2xx private range), a Macintosh (1,0) map, then whatever map
// FreeType selected (a Type 1 or CFF program's built-in encoding).
std::optional<std::uint32_t> glyph_by_charmaps(FT_Face face, std::uint32_t code) {
    for (int i = 0; i < face->num_charmaps; ++i) {
        FT_CharMap map = face->charmaps[i];
        const bool symbol = map->platform_id == 3 && map->encoding_id == 0;
        const bool mac = map->platform_id == 1 && map->encoding_id == 0;
        if (!symbol && !mac) continue;
        if (FT_Set_Charmap(face, map) != 0) continue;
        const std::uint32_t candidates[] = {code, 0xF000 + code, 0xF100 + code, 0xF200 + code};
        for (const std::uint32_t c : candidates) {
            if (const FT_UInt g = FT_Get_Char_Index(face, c); g != 0) return g;
            if (mac) break;
        }
    }
    for (const FT_Encoding encoding : {FT_ENCODING_ADOBE_CUSTOM, FT_ENCODING_ADOBE_STANDARD}) {
        if (FT_Select_Charmap(face, encoding) == 0)
            if (const FT_UInt g = FT_Get_Char_Index(face, code); g != 0) return g;
    }
    return std::nullopt;
}

} // namespace

InkBox ink_union(const InkBox& a, const InkBox& b) {
    return InkBox{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

std::optional<ProgramInk> measure_program_ink(std::span<const std::uint8_t> program,
                                              const EncodingNames* code_names) {
    try {
        detail::FreeTypeFace ft;
        if (!ft.open(program)) return std::nullopt;
        FT_Face face = ft.face();
        if (face->num_glyphs <= 0 || static_cast<std::size_t>(face->num_glyphs) > kMaxMeasuredGlyphs ||
            face->units_per_EM == 0)
            return std::nullopt;
        const double scale = 1000.0 / static_cast<double>(face->units_per_EM);
        ProgramInk ink;
        ink.by_glyph.resize(static_cast<std::size_t>(face->num_glyphs));
        ink.blank.resize(static_cast<std::size_t>(face->num_glyphs), false);
        for (FT_Long g = 0; g < face->num_glyphs; ++g) {
            if (FT_Load_Glyph(face, static_cast<FT_UInt>(g),
                              FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP |
                                  FT_LOAD_IGNORE_TRANSFORM) != 0)
                continue;
            const FT_GlyphSlot slot = face->glyph;
            if (slot->format == FT_GLYPH_FORMAT_OUTLINE && slot->outline.n_points <= 0)
                ink.blank[static_cast<std::size_t>(g)] = true;
            if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points <= 0) continue;
            FT_BBox box;
            FT_Outline_Get_CBox(&slot->outline, &box);
            const InkBox measured{
                static_cast<double>(box.xMin) * scale, static_cast<double>(box.yMin) * scale,
                static_cast<double>(box.xMax) * scale, static_cast<double>(box.yMax) * scale};
            ink.by_glyph[static_cast<std::size_t>(g)] = measured;
            ink.all = ink.all ? ink_union(*ink.all, measured) : measured;
        }
        ink.code_glyphs.resize(256);
        const bool named = FT_HAS_GLYPH_NAMES(face);
        for (std::uint32_t c = 0; c < 256; ++c) {
            const std::optional<std::string>* name = code_names != nullptr ? &(*code_names)[c] : nullptr;
            if (name != nullptr && name->has_value() && named) {
                std::string copy = **name;
                if (const FT_UInt g = FT_Get_Name_Index(face, copy.data()); g != 0) {
                    ink.code_glyphs[c] = g;
                    continue;
                }
            }
            ink.code_glyphs[c] = glyph_by_charmaps(face, c);
        }
        return ink;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<InkBox> descriptor_font_bbox(const saprel::PdfDocument& doc, const saprel::Dictionary& font) {
    const saprel::Dictionary* descriptor = detail::font_descriptor(doc, font);
    if (descriptor == nullptr) return std::nullopt;
    const saprel::Array* box = saprel::dict_get_array(doc, *descriptor, "FontBBox");
    if (box == nullptr || box->size() != 4) return std::nullopt;
    double v[4];
    for (std::size_t i = 0; i < 4; ++i) {
        const auto n = saprel::dict_get_number(doc, &(*box)[i]);
        if (!n || !std::isfinite(*n)) return std::nullopt;
        v[i] = *n;
    }
    const InkBox out{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
    if (!(out.x1 > out.x0 && out.y1 > out.y0)) return std::nullopt;
    return out;
}

} // namespace redaction_core::font
