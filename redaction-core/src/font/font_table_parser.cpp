#include "font/font_table_parser.hpp"

#include FT_CID_H
#include FT_FONT_FORMATS_H

#include <cstring>

namespace redaction_core::font::detail {

std::optional<CompactProgramInfo> read_compact_program(std::span<const std::uint8_t> program) {
    try {
        FreeTypeFace ft;
        if (!ft.open(program)) return std::nullopt;
        FT_Face face = ft.face();
        const char* format = FT_Get_Font_Format(face);
        if (format == nullptr || std::strcmp(format, "CFF") != 0 || face->num_glyphs < 0) return std::nullopt;
        CompactProgramInfo info;
        info.glyph_count = static_cast<std::uint32_t>(face->num_glyphs);
        FT_Bool cid_keyed = 0;
        if (FT_Get_CID_Is_Internally_CID_Keyed(face, &cid_keyed) == 0 && cid_keyed) {
            std::vector<std::uint32_t> cids(info.glyph_count, 0);
            for (std::uint32_t g = 0; g < info.glyph_count; ++g) {
                FT_UInt cid = 0;
                if (FT_Get_CID_From_Glyph_Index(face, g, &cid) == 0) cids[g] = cid;
            }
            info.cids = std::move(cids);
            return info;
        }
        info.glyph_names.resize(info.glyph_count);
        if (FT_HAS_GLYPH_NAMES(face)) {
            char buffer[256];
            for (std::uint32_t g = 0; g < info.glyph_count; ++g) {
                buffer[0] = '\0';
                if (FT_Get_Glyph_Name(face, g, buffer, sizeof buffer) == 0 && buffer[0] != '\0')
                    info.glyph_names[g] = std::string(buffer);
            }
        }
        return info;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace redaction_core::font::detail
