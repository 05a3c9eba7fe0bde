#include "redaction_core/font/truetype_tables.hpp"

#include "font/program_bytes.hpp"

#include <algorithm>

namespace redaction_core::font {

using detail::fits;
using detail::read_u16;
using detail::read_u32;
using detail::read_u8;

namespace {

constexpr std::uint16_t kMaxSfntTables = 64;
constexpr std::uint16_t kMaxCmapRecords = 32;
constexpr std::uint32_t kMaxFormat4SegCountX2 = 16385;
constexpr std::uint32_t kMaxFormat12Groups = 100000;
constexpr std::uint32_t kMaxPostCustomNames = 65535;

std::optional<ProgramBytes> table_bytes(ProgramBytes program, std::string_view tag) {
    const auto span = sfnt_table(program, tag);
    if (!span) return std::nullopt;
    return program.subspan(span->offset, span->length);
}

std::optional<std::uint32_t> nonzero(std::uint32_t glyph) {
    if (glyph == 0) return std::nullopt;
    return glyph;
}

std::optional<std::uint32_t> lookup_format0(ProgramBytes sub, std::uint32_t code) {
    if (code > 255) return std::nullopt;
    const auto glyph = read_u8(sub, 6 + static_cast<std::size_t>(code));
    if (!glyph) return std::nullopt;
    return nonzero(*glyph);
}

std::optional<std::uint32_t> lookup_format4(ProgramBytes sub, std::uint32_t code) {
    if (code > 0xFFFF) return std::nullopt;
    const auto seg_x2 = read_u16(sub, 6);
    if (!seg_x2 || *seg_x2 < 2 || *seg_x2 > kMaxFormat4SegCountX2) return std::nullopt;
    const std::size_t segs = *seg_x2 / 2;
    const std::size_t ends = 14;
    const std::size_t starts = ends + 2 * segs + 2;
    const std::size_t deltas = starts + 2 * segs;
    const std::size_t range_offsets = deltas + 2 * segs;
    for (std::size_t i = 0; i < segs; ++i) {
        const auto end = read_u16(sub, ends + 2 * i);
        if (!end) return std::nullopt;
        if (*end < code) continue;
        const auto start = read_u16(sub, starts + 2 * i);
        const auto delta = read_u16(sub, deltas + 2 * i);
        const auto range_offset = read_u16(sub, range_offsets + 2 * i);
        if (!start || !delta || !range_offset) return std::nullopt;
        if (code < *start) return std::nullopt;
        if (*range_offset == 0) return nonzero((code + *delta) & 0xFFFFu);
        const std::size_t at =
            range_offsets + 2 * i + *range_offset + 2 * static_cast<std::size_t>(code - *start);
        const auto entry = read_u16(sub, at);
        if (!entry || *entry == 0) return std::nullopt;
        return nonzero((static_cast<std::uint32_t>(*entry) + *delta) & 0xFFFFu);
    }
    return std::nullopt;
}

std::optional<std::uint32_t> lookup_format6(ProgramBytes sub, std::uint32_t code) {
    const auto first = read_u16(sub, 6);
    const auto count = read_u16(sub, 8);
    if (!first || !count || code < *first || code - *first >= *count) return std::nullopt;
    const auto glyph = read_u16(sub, 10 + 2 * static_cast<std::size_t>(code - *first));
    if (!glyph) return std::nullopt;
    return nonzero(*glyph);
}

std::optional<std::uint32_t> lookup_format12(ProgramBytes sub, std::uint32_t code) {
    const auto groups = read_u32(sub, 12);
    if (!groups || *groups < 1 || *groups > kMaxFormat12Groups) return std::nullopt;
    for (std::size_t i = 0; i < *groups; ++i) {
        const std::size_t at = 16 + 12 * i;
        const auto start = read_u32(sub, at);
        const auto end = read_u32(sub, at + 4);
        const auto glyph = read_u32(sub, at + 8);
        if (!start || !end || !glyph) return std::nullopt;
        if (code >= *start && code <= *end) return nonzero(*glyph + (code - *start));
    }
    return std::nullopt;
}

} // namespace

std::optional<TableSpan> sfnt_table(ProgramBytes program, std::string_view tag) {
    if (tag.size() != 4 || program.size() < 6) return std::nullopt;
    const bool truetype = program[0] == 0 && program[1] == 1 && program[2] == 0 && program[3] == 0;
    const bool apple = program[0] == 't' && program[1] == 'r' && program[2] == 'u' && program[3] == 'e';
    if (!truetype && !apple) return std::nullopt;
    const std::uint16_t count = *read_u16(program, 4);
    if (count < 1 || count > kMaxSfntTables || !fits(program, 0, 12 + 16 * static_cast<std::size_t>(count)))
        return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t record = 12 + 16 * i;
        if (!std::equal(tag.begin(), tag.end(), program.begin() + static_cast<std::ptrdiff_t>(record)))
            continue;
        const std::uint32_t offset = *read_u32(program, record + 8);
        const std::uint32_t length = *read_u32(program, record + 12);
        if (!fits(program, offset, length)) return std::nullopt;
        return TableSpan{offset, length};
    }
    return std::nullopt;
}

std::optional<CmapSubtable> find_cmap_subtable(ProgramBytes program, std::uint16_t platform_id,
                                               std::uint16_t encoding_id) {
    const auto cmap = table_bytes(program, "cmap");
    if (!cmap || cmap->size() < 4) return std::nullopt;
    const std::uint16_t count = *read_u16(*cmap, 2);
    if (count < 1 || count > kMaxCmapRecords || !fits(*cmap, 4, 8 * static_cast<std::size_t>(count)))
        return std::nullopt;
    const std::size_t records_end = 4 + 8 * static_cast<std::size_t>(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t record = 4 + 8 * i;
        if (*read_u16(*cmap, record) != platform_id || *read_u16(*cmap, record + 2) != encoding_id) continue;
        const std::uint32_t offset = *read_u32(*cmap, record + 4);
        if (offset < records_end || !fits(*cmap, offset, 2)) continue;
        const std::uint16_t format = *read_u16(*cmap, offset);
        std::size_t length = 0;
        if (format == 0 || format == 4 || format == 6) {
            if (!fits(*cmap, offset, 4)) continue;
            length = *read_u16(*cmap, offset + 2);
        } else if (format == 12) {
            if (!fits(*cmap, offset, 8)) continue;
            length = *read_u32(*cmap, offset + 4);
        } else {
            continue;
        }
        if (length <= 5) continue;
        const std::size_t usable = std::min(length, cmap->size() - offset);
        return CmapSubtable{cmap->subspan(offset, usable), format};
    }
    return std::nullopt;
}

std::optional<std::uint32_t> cmap_lookup(const CmapSubtable& subtable, std::uint32_t code) {
    switch (subtable.format) {
    case 0:
        return lookup_format0(subtable.bytes, code);
    case 4:
        return lookup_format4(subtable.bytes, code);
    case 6:
        return lookup_format6(subtable.bytes, code);
    case 12:
        return lookup_format12(subtable.bytes, code);
    default:
        return std::nullopt;
    }
}

std::optional<PostTable> read_post_table(ProgramBytes program) {
    const auto post = table_bytes(program, "post");
    if (!post || post->size() < 4) return std::nullopt;
    const std::uint32_t version = *read_u32(*post, 0);
    PostTable table;
    if (version == 0x00010000) {
        table.name_indexes.resize(258);
        for (std::uint16_t i = 0; i < 258; ++i)
            table.name_indexes[i] = i;
        return table;
    }
    if (version != 0x00020000 || post->size() < 34) return std::nullopt;
    const std::uint16_t glyphs = *read_u16(*post, 32);
    const std::size_t readable = std::min<std::size_t>(glyphs, (post->size() - 34) / 2);
    table.name_indexes.reserve(readable);
    std::uint32_t largest = 0;
    for (std::size_t i = 0; i < readable; ++i) {
        const std::uint16_t index = *read_u16(*post, 34 + 2 * i);
        table.name_indexes.push_back(index);
        largest = std::max<std::uint32_t>(largest, index);
    }
    if (largest >= 258) {
        const std::uint32_t wanted = std::min(largest - 257, kMaxPostCustomNames);
        std::size_t at = 34 + 2 * readable;
        while (table.custom_names.size() < wanted) {
            const auto length = read_u8(*post, at);
            if (!length || !fits(*post, at + 1, *length)) break;
            const auto* begin = reinterpret_cast<const char*>(post->data() + at + 1);
            table.custom_names.emplace_back(begin, *length);
            at += 1 + static_cast<std::size_t>(*length);
        }
    }
    return table;
}

std::optional<std::uint16_t> maxp_glyph_count(ProgramBytes program) {
    const auto maxp = table_bytes(program, "maxp");
    if (!maxp) return std::nullopt;
    return read_u16(*maxp, 4);
}

} // namespace redaction_core::font
