#include "redaction_core/font/post_names.hpp"

#include "redaction_core/font/glyph_names.hpp"

#include "font/font_tables_data.hpp"

#include <algorithm>

namespace redaction_core::font {

std::string_view mac_glyph_name(std::uint16_t index) {
    return index < 258 ? data::kMacGlyphNames[index] : "";
}

std::optional<std::string_view> post_glyph_name(const PostTable& post, std::uint32_t glyph_id) {
    if (glyph_id >= post.name_indexes.size()) return std::nullopt;
    const std::uint16_t index = post.name_indexes[glyph_id];
    if (index < 258) return data::kMacGlyphNames[index];
    const std::size_t custom = index - 258u;
    if (custom >= post.custom_names.size()) return std::nullopt;
    return post.custom_names[custom];
}

void post_glyph_code_points(const PostTable& post, std::uint32_t first, std::uint32_t last,
                            std::set<std::uint32_t>& out) {
    last = static_cast<std::uint32_t>(std::min<std::size_t>(last, post.name_indexes.size()));
    for (std::uint32_t id = first; id < last; ++id) {
        if (const auto name = post_glyph_name(post, id)) {
            const auto value = glyph_name_to_unicode(*name);
            if (value <= 0x10FFFF) out.insert(value);
        }
    }
}

void post_glyph_names(const PostTable& post, std::uint32_t first, std::uint32_t last,
                      std::set<std::string>& out) {
    last = static_cast<std::uint32_t>(std::min<std::size_t>(last, post.name_indexes.size()));
    for (std::uint32_t id = first; id < last; ++id)
        if (const auto name = post_glyph_name(post, id)) out.insert(std::string(*name));
}

} // namespace redaction_core::font
