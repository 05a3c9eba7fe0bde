/*
 * Checks the lookup of tables in an sfnt directory, the choice of a cmap subtable and its glyph
 * lookup, the glyph names in post and the glyph count in maxp. Ordinary data comes from fixture
 * fonts, while limits and damage are built byte by byte: a cmap subtable is wrapped by cmap_with,
 * and the table then by one_table_program. Variants are copies of a working table with a field or
 * the size changed, so a different result can be traced to that change. Subtable length fields are
 * written last, when the size is known.
 */
#include "redaction_core/font/truetype_tables.hpp"

#include "font_fixtures.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace redaction_core::font::truetype_tables_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the low 16 bits of v in big-endian order. A write past the end grows the vector with zero
// bytes, so fields that a test skips read as 0, and writing a zero at the last field fixes the
// table's size.
void put16(Bytes& b, std::size_t at, std::uint32_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    // The high half goes first, which keeps the whole value big-endian.
    put16(b, at, v >> 16);
    put16(b, at + 2, v & 0xFFFF);
}

// An sfnt program with one table `tag` holding `table`.
Bytes one_table_program(const std::string& tag, const Bytes& table) {
    // The header takes 12 bytes and the single record 16, so the table starts at 28. The record
    // holds the tag at 12, a checksum left at 0, the offset at 20 and the length at 24. A tag
    // longer than four bytes would run into the checksum.
    Bytes b{0, 1, 0, 0};
    put16(b, 4, 1);
    b.resize(28);
    std::copy(tag.begin(), tag.end(), b.begin() + 12);
    put32(b, 20, 28);
    put32(b, 24, static_cast<std::uint32_t>(table.size()));
    b.insert(b.end(), table.begin(), table.end());
    return b;
}

// A cmap table with one (3,1) record pointing at `sub`.
Bytes cmap_with(const Bytes& sub) {
    // Fields are version 0, one record, platform 3, encoding 1 and the subtable offset. That
    // offset counts from the start of the cmap table: 4 header bytes plus an 8-byte record give
    // 12, where sub is appended.
    Bytes t;
    put16(t, 0, 0);
    put16(t, 2, 1);
    put16(t, 4, 3);
    put16(t, 6, 1);
    put32(t, 8, 12);
    t.insert(t.end(), sub.begin(), sub.end());
    return t;
}

TEST(SfntTable, DirectoryRules) {
    const Bytes table{1, 2, 3, 4, 5, 6};
    const Bytes program = one_table_program("maxp", table);
    const auto found = sfnt_table(program, "maxp");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->offset, 28u);
    EXPECT_EQ(found->length, 6u);
    EXPECT_FALSE(sfnt_table(program, "post"));

    // The directory is the same in both copies; the first four bytes alone decide that "true" is
    // accepted and "OTTO" refused.
    Bytes apple = program;
    std::copy_n("true", 4, apple.begin());
    EXPECT_TRUE(sfnt_table(apple, "maxp"));
    Bytes otto = program;
    std::copy_n("OTTO", 4, otto.begin());
    EXPECT_FALSE(sfnt_table(otto, "maxp"));

    Bytes no_tables = program;
    put16(no_tables, 4, 0);
    EXPECT_FALSE(sfnt_table(no_tables, "maxp"));
    Bytes too_many = program;
    put16(too_many, 4, 65);
    EXPECT_FALSE(sfnt_table(too_many, "maxp"));
    // The maxp record itself is still intact here, so the refusal comes from the directory as a
    // whole and not from the record searched for.
    Bytes directory_cut = program;
    put16(directory_cut, 4, 3); // 12 + 48 bytes of records do not fit in 34 bytes
    directory_cut.resize(34);
    EXPECT_FALSE(sfnt_table(directory_cut, "maxp"));
    Bytes past_end = program;
    // The table starts at 28 in a program of 34 bytes, so a length of 7 ends one byte past the
    // data.
    put32(past_end, 24, 7);
    EXPECT_FALSE(sfnt_table(past_end, "maxp"));
    EXPECT_FALSE(sfnt_table(Bytes{0, 1, 0}, "maxp"));
}

// Glyph ids as fontTools wrote them (glyph order .notdef g1 .. g5).
TEST(CmapLookup, EveryFormatAgainstFontTools) {
    const Bytes program = font_test::fixture_bytes("formats.ttf");
    // Each platform and encoding pair selects a subtable of a different format, so the lookups
    // below run through formats 0, 4, 6 and 12.
    const auto f0 = find_cmap_subtable(program, 1, 0);
    const auto f4 = find_cmap_subtable(program, 3, 1);
    const auto f6 = find_cmap_subtable(program, 3, 0);
    const auto f12 = find_cmap_subtable(program, 3, 10);
    ASSERT_TRUE(f0 && f4 && f6 && f12);
    EXPECT_EQ(f0->format, 0);
    EXPECT_EQ(f4->format, 4);
    EXPECT_EQ(f6->format, 6);
    EXPECT_EQ(f12->format, 12);
    EXPECT_FALSE(find_cmap_subtable(program, 0, 3));

    struct Case {
        // This is a reference to one of the optionals above, so they must outlive the case list.
        const std::optional<CmapSubtable>& sub;
        std::uint32_t code;
        std::optional<std::uint32_t> glyph;
    };
    // Codes 0x141 and 0x10041 would become 0x41, which has a glyph, if a lookup cut them to 8 or
    // 16 bits. For format 6, 0x4F lies just below the first mapped code and 0x51 is a hole between
    // two mapped ones.
    const Case cases[] = {
        {f0, 0x41, 1},
        {f0, 0xFF, 2},
        {f0, 0x42, std::nullopt},
        {f0, 0x141, std::nullopt},
        {f4, 0x41, 1},
        {f4, 0x42, 2},
        {f4, 0x1234, 3},
        {f4, 0xFFFD, 4},
        {f4, 0x43, std::nullopt},
        {f4, 0x10041, std::nullopt},
        {f6, 0x50, 4},
        {f6, 0x52, 5},
        {f6, 0x51, std::nullopt},
        {f6, 0x4F, std::nullopt},
        {f12, 0x41, 1},
        {f12, 0x1F600, 5},
        {f12, 0x1F601, 4},
        {f12, 0x1F602, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cmap_lookup(*c.sub, c.code), c.glyph) << "code " << c.code;
}

TEST(CmapLookup, Format4BoundsAndRangeOffsets) {
    // Two segments: 0x41..0x42 through the glyph array, then the final 0xFFFF segment.
    Bytes sub;
    // With two segments, the end codes are at 14, the start codes at 20, the deltas at 24 and the
    // range offsets at 28, each array taking 4 bytes; two padding bytes at 18 follow the end
    // codes. The glyph array begins at 32.
    put16(sub, 0, 4);
    put16(sub, 6, 4); // segCountX2
    put16(sub, 14, 0x42);
    put16(sub, 16, 0xFFFF);
    put16(sub, 20, 0x41);
    put16(sub, 22, 0xFFFF);
    put16(sub, 24, 0);
    put16(sub, 26, 1);
    put16(sub, 28, 4); // idRangeOffset of segment 0: from its own position to the glyph array at 32
    put16(sub, 30, 0);
    put16(sub, 32, 7);
    put16(sub, 34, 0); // glyph-array entry 0 gives no glyph
    put16(sub, 2, static_cast<std::uint32_t>(sub.size()));
    const Bytes program = one_table_program("cmap", cmap_with(sub));
    auto found = find_cmap_subtable(program, 3, 1);
    ASSERT_TRUE(found);
    // The entry's address is the position of the range offset, plus its value, plus two bytes for
    // each code past the segment start: 28 + 4 + 0 = 32 for 0x41, which holds 7, and 34 for 0x42,
    // which holds 0.
    EXPECT_EQ(cmap_lookup(*found, 0x41), 7u);
    EXPECT_EQ(cmap_lookup(*found, 0x42), std::nullopt);
    EXPECT_EQ(cmap_lookup(*found, 0x40), std::nullopt);

    Bytes cut = sub;
    cut.resize(33); // the glyph array entry no longer fits
    // The length matches the shortened data, so the subtable is still found and only the lookup
    // fails.
    put16(cut, 2, static_cast<std::uint32_t>(cut.size()));
    const Bytes cut_program = one_table_program("cmap", cmap_with(cut));
    found = find_cmap_subtable(cut_program, 3, 1);
    ASSERT_TRUE(found);
    EXPECT_EQ(cmap_lookup(*found, 0x41), std::nullopt);

    // The field holds twice the segment count, so these stand for 0, 8193 and 32767 segments. The
    // larger two need far more than the 36 bytes present. The subtable is found in each case; it
    // is the lookup that gives no glyph.
    for (const std::uint32_t seg_x2 : {0u, 16386u, 65534u}) {
        Bytes bad = sub;
        put16(bad, 6, seg_x2);
        const Bytes p = one_table_program("cmap", cmap_with(bad));
        const auto s = find_cmap_subtable(p, 3, 1);
        ASSERT_TRUE(s);
        EXPECT_EQ(cmap_lookup(*s, 0x41), std::nullopt) << seg_x2;
    }
}

TEST(CmapLookup, Format12GroupLimitsAndUsableLength) {
    // The group count is at 12, and the one group at 16 maps 0x100 to 0x1FF onto glyphs from 10
    // upward, so 0x105 gives 10 + 5 = 15.
    Bytes sub;
    put16(sub, 0, 12);
    put32(sub, 12, 1);
    put32(sub, 16, 0x100);
    put32(sub, 20, 0x1FF);
    put32(sub, 24, 10);
    put32(sub, 4, static_cast<std::uint32_t>(sub.size()));
    auto program = one_table_program("cmap", cmap_with(sub));
    auto s = find_cmap_subtable(program, 3, 1);
    ASSERT_TRUE(s);
    EXPECT_EQ(cmap_lookup(*s, 0x105), 15u);

    // In this copy and the next the group covering 0x105 is unchanged; the count field alone, 0 or
    // 100001, makes the lookup give nothing.
    Bytes none = sub;
    put32(none, 12, 0);
    program = one_table_program("cmap", cmap_with(none));
    s = find_cmap_subtable(program, 3, 1);
    ASSERT_TRUE(s);
    EXPECT_EQ(cmap_lookup(*s, 0x105), std::nullopt);
    Bytes many = sub;
    put32(many, 12, 100001);
    program = one_table_program("cmap", cmap_with(many));
    s = find_cmap_subtable(program, 3, 1);
    ASSERT_TRUE(s);
    EXPECT_EQ(cmap_lookup(*s, 0x105), std::nullopt);

    // A length field that claims more than the table holds is cut to what is there.
    Bytes long_claim = sub;
    put32(long_claim, 4, 1000000);
    program = one_table_program("cmap", cmap_with(long_claim));
    s = find_cmap_subtable(program, 3, 1);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->bytes.size(), sub.size());
    // A length field of 5 or less, or an unknown format, skips the record.
    Bytes short_claim = sub;
    put32(short_claim, 4, 5);
    EXPECT_FALSE(find_cmap_subtable(one_table_program("cmap", cmap_with(short_claim)), 3, 1));
    Bytes format2 = sub;
    put16(format2, 0, 2);
    EXPECT_FALSE(find_cmap_subtable(one_table_program("cmap", cmap_with(format2)), 3, 1));
}

TEST(PostTable, NamesFromFontTools) {
    const Bytes program = font_test::fixture_bytes("unicode.ttf");
    const auto post = read_post_table(program);
    ASSERT_TRUE(post);
    ASSERT_EQ(post->name_indexes.size(), 7u);
    const char* expected[] = {".notdef", "A", "B", "one", "l", "L", "seven"};
    for (std::uint32_t g = 0; g < 7; ++g)
        EXPECT_EQ(post_glyph_name(*post, g), expected[g]) << g;

    // Custom names beyond the standard Macintosh ones (g1 .. g35 of the symbolic fixture).
    const auto symbolic = read_post_table(font_test::fixture_bytes("symbolic.ttf"));
    ASSERT_TRUE(symbolic);
    // Glyph 0 is .notdef, so g7 has index 7, the name A follows g35 at index 36, and index 37 is
    // past the last glyph.
    EXPECT_EQ(post_glyph_name(*symbolic, 7), "g7");
    EXPECT_EQ(post_glyph_name(*symbolic, 36), "A");
    EXPECT_EQ(post_glyph_name(*symbolic, 37), std::nullopt);
}

TEST(PostTable, VersionsAndTruncation) {
    Bytes v1;
    put32(v1, 0, 0x00010000);
    // This write brings the table to the full 32-byte header. Version 1 stores no names: glyph ids
    // index the 258 standard Macintosh names directly, so 257 is the last.
    put32(v1, 28, 0);
    auto post = read_post_table(one_table_program("post", v1));
    ASSERT_TRUE(post);
    EXPECT_EQ(post_glyph_name(*post, 3), "space");
    EXPECT_EQ(post_glyph_name(*post, 257), "dcroat");

    Bytes v3 = v1;
    put32(v3, 0, 0x00030000);
    EXPECT_FALSE(read_post_table(one_table_program("post", v3)));

    // Version 2 claiming 3 glyphs, index 258 and 259, but only one custom name present.
    Bytes v2;
    put32(v2, 0, 0x00020000);
    put16(v2, 32, 3);
    // Index 36 is a standard name, A. Custom names count from 258, so 258 means the first stored
    // string and 259 the second. Each string is a length byte followed by its characters.
    put16(v2, 34, 36);
    put16(v2, 36, 258);
    put16(v2, 38, 259);
    v2.push_back(3);
    for (char c : std::string("abc"))
        v2.push_back(static_cast<std::uint8_t>(c));
    v2.push_back(9); // a second name that does not fit
    post = read_post_table(one_table_program("post", v2));
    ASSERT_TRUE(post);
    EXPECT_EQ(post_glyph_name(*post, 0), "A");
    EXPECT_EQ(post_glyph_name(*post, 1), "abc");
    // The missing string costs only the glyph that refers to it; the other two keep their names.
    EXPECT_EQ(post_glyph_name(*post, 2), std::nullopt);

    Bytes short_v2 = v2;
    // The glyph count occupies bytes 32 and 33, so 33 bytes cut it in half and the whole table is
    // refused.
    short_v2.resize(33);
    EXPECT_FALSE(read_post_table(one_table_program("post", short_v2)));
}

TEST(MaxpTable, GlyphCount) {
    EXPECT_EQ(maxp_glyph_count(font_test::fixture_bytes("ten.ttf")), 10u);
    // The count takes bytes 4 and 5, and this table ends after byte 4.
    EXPECT_EQ(maxp_glyph_count(one_table_program("maxp", Bytes{0, 0, 0x50, 0, 0})), std::nullopt);
}

} // namespace
} // namespace redaction_core::font::truetype_tables_test
