// Embedded TrueType programs (/FontFile2) come straight from PDF files: the table directory, every cmap
// subtable format we read, the post names and the maxp glyph count.
#include "redaction_core/font/truetype_tables.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace redaction_core::font;
    const ProgramBytes program(data, size);
    for (const char* tag : {"cmap", "post", "maxp", "head"}) {
        if (const auto table = sfnt_table(program, tag))
            if (table->offset > size || size - table->offset < table->length) __builtin_trap();
    }
    const std::uint16_t ids[][2] = {{3, 1}, {3, 0}, {1, 0}, {3, 10}, {0, 3}};
    for (const auto& id : ids) {
        const auto sub = find_cmap_subtable(program, id[0], id[1]);
        if (!sub) continue;
        if (sub->bytes.data() < data || sub->bytes.data() + sub->bytes.size() > data + size) __builtin_trap();
        for (const std::uint32_t code : {0u, 0x20u, 0x41u, 0xFFu, 0xF041u, 0xFFFFu, 0x1F600u, 0xFFFFFFFFu})
            if (const auto glyph = cmap_lookup(*sub, code); glyph && *glyph == 0) __builtin_trap();
    }
    if (const auto post = read_post_table(program)) {
        for (std::uint32_t g = 0; g < post->name_indexes.size() && g < 512; ++g)
            (void)post_glyph_name(*post, g);
        if (post->custom_names.size() > 65535) __builtin_trap();
    }
    (void)maxp_glyph_count(program);
    return 0;
}
