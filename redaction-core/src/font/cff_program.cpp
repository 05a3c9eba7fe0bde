/*
 * Walks a compact (CFF) font program in memory and reports its top dictionary, charset, built-in
 * encoding, and where its font and glyph names lie in the bytes. The first tables are chained: the
 * header size leads to the name INDEX, its end to the Top DICT INDEX, and that one's end to the
 * string INDEX. Charset, encoding and charstrings are instead reached by offsets the Top DICT
 * holds. A caller therefore reads the Top DICT first, then the charset, which the encoding reader
 * may need. A table that cannot be followed ends the read, leaving no value, fewer entries or a
 * default encoding.
 */
#include "redaction_core/font/cff_program.hpp"

#include "font/program_bytes.hpp"

#include <algorithm>

namespace redaction_core::font {

using detail::fits;
using detail::read_u16;
using detail::read_u8;

namespace {

// A 49th operand before an operator makes parse_top_dict refuse the DICT, which also bounds its
// operand list.
constexpr std::size_t kMaxDictOperands = 48;
constexpr std::uint32_t kIsoAdobeGlyphs = 230;

// One INDEX: element count, offset size and where the offsets and data begin.
struct CffIndex {
    // For an empty INDEX only end is set; the other fields stay 0.
    std::uint16_t count = 0;
    std::uint8_t off_size = 0;
    std::size_t offsets_at = 0;
    std::size_t data_base = 0; // position of "offset 1"
    std::size_t end = 0;       // first byte after the INDEX
};

// The value is big-endian: bytes 01 2C with size 2 give 300. A size above 4 would shift the high
// bytes out; read_index lets none through.
std::optional<std::uint32_t> read_offset(CffBytes bytes, std::size_t at, std::uint8_t size) {
    if (!fits(bytes, at, size)) return std::nullopt;
    std::uint32_t value = 0;
    for (std::uint8_t i = 0; i < size; ++i)
        value = (value << 8) | bytes[at + i];
    return value;
}

// Succeeds only when the offsets and the data up to the last offset lie inside the bytes, so end
// can serve as the start of the next table.
std::optional<CffIndex> read_index(CffBytes bytes, std::size_t at) {
    const auto count = read_u16(bytes, at);
    if (!count) return std::nullopt;
    CffIndex index;
    index.count = *count;
    // An empty INDEX is its two count bytes alone, with no offset size to read.
    if (*count == 0) {
        index.end = at + 2;
        return index;
    }
    const auto off_size = read_u8(bytes, at + 2);
    if (!off_size || *off_size < 1 || *off_size > 4) return std::nullopt;
    index.off_size = *off_size;
    index.offsets_at = at + 3;
    // There is one offset more than there are elements, because the last one marks the end of the
    // data.
    const std::size_t offsets_len = (static_cast<std::size_t>(*count) + 1) * *off_size;
    if (!fits(bytes, index.offsets_at, offsets_len)) return std::nullopt;
    // Offsets count from 1, so the base is one byte before the data. With at = 10, two elements
    // and one-byte offsets, the offsets start at 13 and the base is 15; a last offset of 6 puts
    // the data at 16 to 20 and end at 21.
    index.data_base = index.offsets_at + offsets_len - 1;
    const auto last =
        read_offset(bytes, index.offsets_at + *count * static_cast<std::size_t>(*off_size), *off_size);
    if (!last || *last < 1 || !fits(bytes, index.data_base, *last)) return std::nullopt;
    index.end = index.data_base + *last;
    return index;
}

// read_index checked only the last offset, so the pair around element i is checked here for order
// and range. Equal offsets give an empty element, not a failure.
std::optional<CffBytes> index_element(CffBytes bytes, const CffIndex& index, std::uint16_t i) {
    if (i >= index.count) return std::nullopt;
    const auto from =
        read_offset(bytes, index.offsets_at + i * static_cast<std::size_t>(index.off_size), index.off_size);
    const auto to = read_offset(bytes, index.offsets_at + (i + 1u) * static_cast<std::size_t>(index.off_size),
                                index.off_size);
    if (!from || !to || *from < 1 || *to < *from || !fits(bytes, index.data_base + *from, *to - *from))
        return std::nullopt;
    return bytes.subspan(index.data_base + *from, *to - *from);
}

// Operands come before their operator, so numbers pile up until an operator byte uses and clears
// them. A repeated offset operator overwrites the earlier value, while a repeated name operator
// adds another string id.
std::optional<CffTopDict> parse_top_dict(CffBytes dict) {
    CffTopDict top;
    std::vector<std::int64_t> operands;
    std::size_t i = 0;
    while (i < dict.size()) {
        const std::uint8_t b0 = dict[i];
        if (b0 <= 21) {
            std::uint32_t op = b0;
            ++i;
            // Byte 12 opens a two-byte operator. Adding 1200 keeps these apart from the one-byte
            // operators: 12 30 becomes 1230.
            if (b0 == 12) {
                if (i >= dict.size()) return std::nullopt;
                op = 1200u + dict[i];
                ++i;
            }
            const std::int64_t last = operands.empty() ? 0 : operands.back();
            // Without an operand the field keeps its default instead of taking the 0 in last.
            if (op == 15 && !operands.empty()) top.charset_offset = last;
            if (op == 16 && !operands.empty()) top.encoding_offset = last;
            if (op == 17 && !operands.empty()) top.charstrings_offset = last;
            // This is ROS, the operator that marks a CID-keyed font; its presence is enough and
            // its operands are not read.
            if (op == 1230) top.cid_keyed = true;
            if ((op == 1 || op == 2 || op == 3 || op == 1200 || op == 1238) && !operands.empty())
                top.name_strings.push_back(last);
            operands.clear();
            continue;
        }
        std::int64_t value = 0;
        if (b0 == 28) {
            const auto v = read_u16(dict, i + 1);
            if (!v) return std::nullopt;
            // The cast restores the sign: FF FF is -1, not 65535.
            value = static_cast<std::int16_t>(*v);
            i += 3;
        } else if (b0 == 29) {
            if (!fits(dict, i + 1, 4)) return std::nullopt;
            const std::uint32_t v = (static_cast<std::uint32_t>(dict[i + 1]) << 24) |
                                    (static_cast<std::uint32_t>(dict[i + 2]) << 16) |
                                    (static_cast<std::uint32_t>(dict[i + 3]) << 8) | dict[i + 4];
            value = static_cast<std::int32_t>(v);
            i += 5;
        } else if (b0 == 30) {
            // A real number: nibbles up to the end nibble 0xF; its value is not needed.
            ++i;
            bool ended = false;
            while (i < dict.size() && !ended) {
                const std::uint8_t b = dict[i++];
                ended = (b >> 4) == 0xF || (b & 0xF) == 0xF;
            }
            if (!ended) return std::nullopt;
            // The zero keeps the number's place in the operand count.
            value = 0;
        } else if (b0 >= 32 && b0 <= 246) {
            // One byte covers -107 to 107: 32 gives -107, 139 gives 0.
            value = static_cast<std::int64_t>(b0) - 139;
            i += 1;
        } else if (b0 >= 247 && b0 <= 250) {
            if (i + 1 >= dict.size()) return std::nullopt;
            // Two bytes go on from there: 247 0 gives 108 and 250 255 gives 1131.
            value = (static_cast<std::int64_t>(b0) - 247) * 256 + dict[i + 1] + 108;
            i += 2;
        } else if (b0 >= 251 && b0 <= 254) {
            if (i + 1 >= dict.size()) return std::nullopt;
            // The mirror image: 251 0 gives -108 and 254 255 gives -1131.
            value = -(static_cast<std::int64_t>(b0) - 251) * 256 - dict[i + 1] - 108;
            i += 2;
        } else {
            return std::nullopt; // reserved byte
        }
        if (operands.size() >= kMaxDictOperands) return std::nullopt;
        operands.push_back(value);
    }
    return top;
}

// An offset equal to the program's size is refused too, so callers may read one byte at the result
// without a check of their own.
std::optional<std::size_t> as_offset(CffBytes program, std::int64_t offset) {
    if (offset < 0 || static_cast<std::uint64_t>(offset) >= program.size()) return std::nullopt;
    return static_cast<std::size_t>(offset);
}

} // namespace

// The name INDEX is found through the header's own size byte, as a header may be longer than four
// bytes. Only the first Top DICT is used.
std::optional<CffTopDict> read_cff_top_dict(CffBytes program) {
    const auto header_size = read_u8(program, 2);
    if (!header_size || *header_size < 4) return std::nullopt;
    const auto names = read_index(program, *header_size);
    if (!names) return std::nullopt;
    const auto tops = read_index(program, names->end);
    if (!tops || tops->count == 0) return std::nullopt;
    const auto dict = index_element(program, *tops, 0);
    if (!dict) return std::nullopt;
    return parse_top_dict(*dict);
}

// Each pair is a position in the program and a length. The font names are added before the Top
// DICT is parsed, so they are returned even when a later table fails. A string named by two
// operators is listed twice.
std::vector<std::pair<std::size_t, std::size_t>> cff_name_fields(CffBytes program) {
    std::vector<std::pair<std::size_t, std::size_t>> fields;
    const auto header_size = read_u8(program, 2);
    if (!header_size || *header_size < 4) return fields;
    const auto names = read_index(program, *header_size);
    if (!names) return fields;
    const auto element_at = [&](const CffIndex& index, std::uint16_t i) {
        if (const auto element = index_element(program, index, i))
            fields.emplace_back(static_cast<std::size_t>(element->data() - program.data()), element->size());
    };
    for (std::uint16_t i = 0; i < names->count; ++i)
        element_at(*names, i);
    const auto tops = read_index(program, names->end);
    if (!tops || tops->count == 0) return fields;
    const auto dict = index_element(program, *tops, 0);
    const auto top = dict ? parse_top_dict(*dict) : std::nullopt;
    const auto strings = read_index(program, tops->end);
    if (!top || !strings) return fields;
    // String ids below 391 are the standard strings, which the program does not hold.
    constexpr std::int64_t kStandardStrings = 391;
    for (const std::int64_t sid : top->name_strings)
        if (sid >= kStandardStrings && sid - kStandardStrings < strings->count)
            element_at(*strings, static_cast<std::uint16_t>(sid - kStandardStrings));
    return fields;
}

// Unlike cff_name_fields, this returns an empty list as soon as one of the tables it depends on
// cannot be read.
std::vector<std::pair<std::size_t, std::size_t>> cff_glyph_name_fields(CffBytes program) {
    std::vector<std::pair<std::size_t, std::size_t>> fields;
    const auto header_size = read_u8(program, 2);
    if (!header_size || *header_size < 4) return fields;
    const auto names = read_index(program, *header_size);
    const auto tops = names ? read_index(program, names->end) : std::nullopt;
    if (!tops || tops->count == 0) return fields;
    const auto dict = index_element(program, *tops, 0);
    const auto top = dict ? parse_top_dict(*dict) : std::nullopt;
    const auto strings = read_index(program, tops->end);
    // A CID-keyed program's charset holds CIDs, not string ids.
    if (!top || !strings || top->cid_keyed || !top->charstrings_offset) return fields;
    // The charstrings INDEX has one element per glyph, so its count tells how many ids the charset
    // must supply.
    const auto glyphs = cff_index_count(program, *top->charstrings_offset);
    const auto charset = glyphs ? cff_charset(program, top->charset_offset, *glyphs) : std::nullopt;
    if (!charset) return fields;
    constexpr std::uint16_t kStandardStrings = 391;
    std::vector<std::uint16_t> custom;
    for (const std::uint16_t sid : *charset)
        if (sid >= kStandardStrings && sid - kStandardStrings < strings->count) custom.push_back(sid);
    // Sorting brings equal ids together for unique, so a string shared by several glyphs is
    // reported once.
    std::sort(custom.begin(), custom.end());
    custom.erase(std::unique(custom.begin(), custom.end()), custom.end());
    for (const std::uint16_t sid : custom)
        if (const auto element =
                index_element(program, *strings, static_cast<std::uint16_t>(sid - kStandardStrings)))
            fields.emplace_back(static_cast<std::size_t>(element->data() - program.data()), element->size());
    return fields;
}

// The whole INDEX must be readable, not just its count, for a count to be returned.
std::optional<std::uint16_t> cff_index_count(CffBytes program, std::int64_t offset) {
    const auto at = as_offset(program, offset);
    if (!at) return std::nullopt;
    const auto index = read_index(program, *at);
    if (!index) return std::nullopt;
    return index->count;
}

// The result is indexed by glyph id and, on success, holds exactly glyph_count ids.
std::optional<std::vector<std::uint16_t>> cff_charset(CffBytes program, std::int64_t offset,
                                                      std::uint32_t glyph_count) {
    std::vector<std::uint16_t> ids;
    if (offset == 0) {
        // Offset 0 means the predefined ISOAdobe charset, where id and glyph number agree. The
        // largest count accepted is 229, giving ids 0 to 228.
        if (glyph_count >= kIsoAdobeGlyphs) return std::nullopt;
        for (std::uint32_t g = 0; g < glyph_count; ++g)
            ids.push_back(static_cast<std::uint16_t>(g));
        return ids;
    }
    // These two values select the predefined expert charsets, not positions in the program; their
    // ids are not listed here.
    if (offset == 1 || offset == 2) return std::nullopt;
    const auto at = as_offset(program, offset);
    if (!at || glyph_count > 0x10000) return std::nullopt;
    if (glyph_count == 0) return ids;
    const std::uint8_t format = program[*at];
    ids.reserve(glyph_count);
    // The table leaves out glyph 0, so its id is put in by hand and the first stored entry belongs
    // to glyph 1.
    ids.push_back(0);
    std::size_t pos = *at + 1;
    if (format == 0) {
        while (ids.size() < glyph_count) {
            const auto sid = read_u16(program, pos);
            if (!sid) return std::nullopt;
            ids.push_back(*sid);
            pos += 2;
        }
        return ids;
    }
    if (format != 1 && format != 2) return std::nullopt;
    // A range is a first id and the number of ids after it: first 34 with left 2 gives 34, 35 and
    // 36. Each range adds at least one id, so the loop ends, and a range running past glyph_count
    // is cut short.
    while (ids.size() < glyph_count) {
        const auto first = read_u16(program, pos);
        const std::optional<std::uint16_t> left =
            format == 1 ? std::optional<std::uint16_t>(read_u8(program, pos + 2))
                        : read_u16(program, pos + 2);
        if (!first || !left) return std::nullopt;
        pos += format == 1 ? 3 : 4;
        for (std::uint32_t k = 0; k <= *left && ids.size() < glyph_count; ++k)
            ids.push_back(static_cast<std::uint16_t>(*first + k));
    }
    return ids;
}

// Maps each code to a glyph id. The ids are not compared with the program's glyph count here;
// check_compact_program does that.
CffEncoding cff_builtin_encoding(CffBytes program, std::int64_t offset,
                                 const std::optional<std::vector<std::uint16_t>>& charset) {
    CffEncoding encoding;
    if (offset == 0) {
        encoding.kind = CffEncoding::Kind::Standard;
        return encoding;
    }
    if (offset == 1) return encoding;
    const auto at = as_offset(program, offset);
    if (!at) return encoding;
    const std::uint8_t format_byte = program[*at];
    // The low seven bits are the format; the top bit says that a supplement follows the main
    // table.
    const std::uint8_t format = format_byte & 0x7F;
    std::size_t pos = *at + 1;
    auto assign = [&](std::uint32_t code, std::uint32_t glyph) {
        // The first glyph given to a code stays. Codes past 255, which a range can reach, are
        // dropped.
        if (code < 256 && !encoding.glyphs[code]) encoding.glyphs[code] = static_cast<std::uint16_t>(glyph);
    };
    if (format == 0) {
        const auto count = read_u8(program, pos);
        if (!count || !fits(program, pos + 1, *count)) return encoding;
        // Glyph 0 is never encoded, so the code at place k belongs to glyph k + 1.
        for (std::uint32_t k = 0; k < *count; ++k)
            assign(program[pos + 1 + k], k + 1);
        pos += 1 + static_cast<std::size_t>(*count);
    } else if (format == 1) {
        const auto ranges = read_u8(program, pos);
        if (!ranges || !fits(program, pos + 1, 2 * static_cast<std::size_t>(*ranges))) return encoding;
        // The glyph number runs on across ranges, and also over dropped codes: first 250 with left
        // 9 uses up ten glyphs but sets only codes 250 to 255.
        std::uint32_t glyph = 1;
        for (std::uint32_t r = 0; r < *ranges; ++r) {
            const std::uint32_t first = program[pos + 1 + 2 * r];
            const std::uint32_t left = program[pos + 2 + 2 * r];
            for (std::uint32_t k = 0; k <= left; ++k)
                assign(first + k, glyph++);
        }
        pos += 1 + 2 * static_cast<std::size_t>(*ranges);
    } else {
        return encoding;
    }
    if (format_byte & 0x80) {
        const auto count = read_u8(program, pos);
        // Codes have been assigned by now, so a fresh encoding is returned to discard them.
        if (!count || !fits(program, pos + 1, 3 * static_cast<std::size_t>(*count))) return CffEncoding{};
        for (std::uint32_t k = 0; k < *count; ++k) {
            const std::size_t entry = pos + 1 + 3 * static_cast<std::size_t>(k);
            const std::uint8_t code = program[entry];
            const std::uint16_t sid = *read_u16(program, entry + 1);
            if (!charset) return CffEncoding{};
            // A supplement names its glyph by string id, and the place of that id in the charset
            // is the glyph id: in 0, 34, 35 the id 35 is glyph 2.
            const auto found = std::find(charset->begin(), charset->end(), sid);
            if (found == charset->end()) return CffEncoding{};
            // Written directly, not through assign, so a supplement entry replaces what the main
            // table gave the code.
            encoding.glyphs[code] = static_cast<std::uint16_t>(found - charset->begin());
        }
    }
    encoding.kind = CffEncoding::Kind::Custom;
    return encoding;
}

} // namespace redaction_core::font
