#include "redaction_core/font/cff_program.hpp"

#include "font_fixtures.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace redaction_core::font::cff_program_test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Ids = std::vector<std::uint16_t>;

TEST(CffTopDict, OffsetsOfFontToolsPrograms) {
    const Bytes standard = font_test::fixture_bytes("standard.cff");
    const auto top = read_cff_top_dict(standard);
    ASSERT_TRUE(top);
    EXPECT_EQ(top->encoding_offset, 0);
    ASSERT_TRUE(top->charstrings_offset);
    EXPECT_EQ(cff_index_count(standard, *top->charstrings_offset), 6u);
    EXPECT_FALSE(top->cid_keyed);
    const auto charset = cff_charset(standard, top->charset_offset, 6);
    ASSERT_TRUE(charset);
    EXPECT_EQ(charset->size(), 6u);
    EXPECT_EQ((*charset)[0], 0);
    EXPECT_EQ((*charset)[1], 34); // standard string id of "A"
    EXPECT_EQ((*charset)[3], 18); // "one"

    const auto expert = read_cff_top_dict(font_test::fixture_bytes("expert.cff"));
    ASSERT_TRUE(expert);
    EXPECT_EQ(expert->encoding_offset, 1);

    const Bytes custom_program = font_test::fixture_bytes("custom.cff");
    const auto custom = read_cff_top_dict(custom_program);
    ASSERT_TRUE(custom);
    EXPECT_GT(custom->encoding_offset, 1);
    const auto custom_charset = cff_charset(custom_program, custom->charset_offset, 6);
    const CffEncoding encoding =
        cff_builtin_encoding(custom_program, custom->encoding_offset, custom_charset);
    ASSERT_EQ(encoding.kind, CffEncoding::Kind::Custom);
    EXPECT_EQ(encoding.glyphs[0x41], 1u); // A
    EXPECT_EQ(encoding.glyphs[0x42], 3u); // one
    EXPECT_EQ(encoding.glyphs[0x43], 4u); // l
    EXPECT_EQ(encoding.glyphs[0x44], std::nullopt);
}

TEST(CffTopDict, MalformedProgramsGiveNone) {
    Bytes program = font_test::fixture_bytes("standard.cff");
    for (std::size_t cut : {0u, 3u, 6u, 12u, 20u}) {
        const Bytes prefix(program.begin(),
                           program.begin() + static_cast<std::ptrdiff_t>(std::min(cut, program.size())));
        EXPECT_FALSE(read_cff_top_dict(prefix)) << cut;
    }
    // Hand-made: header, empty Name INDEX, Top DICT INDEX with one DICT.
    auto with_dict = [](Bytes dict) {
        Bytes b{1, 0, 4, 1, 0, 0, 0, 1, 1, 1, static_cast<std::uint8_t>(dict.size() + 1)};
        b.insert(b.end(), dict.begin(), dict.end());
        return b;
    };
    // 28: 16-bit, 29: 32-bit, 247..254 two-byte forms, 30: a real (ignored), then operators.
    auto top = read_cff_top_dict(
        with_dict({28, 0x01, 0x00, 15, 29, 0, 0, 0x10, 0, 16, 247, 0, 17, 30, 0x1F, 12, 30}));
    ASSERT_TRUE(top);
    EXPECT_EQ(top->charset_offset, 256);
    EXPECT_EQ(top->encoding_offset, 4096);
    EXPECT_EQ(top->charstrings_offset, 108);
    EXPECT_TRUE(top->cid_keyed);
    top = read_cff_top_dict(with_dict({251, 0, 15, 139, 16}));
    ASSERT_TRUE(top);
    EXPECT_EQ(top->charset_offset, -108);
    EXPECT_EQ(top->encoding_offset, 0);
    EXPECT_FALSE(read_cff_top_dict(with_dict({255, 15})));      // reserved byte
    EXPECT_FALSE(read_cff_top_dict(with_dict({28, 1})));        // cut operand
    EXPECT_FALSE(read_cff_top_dict(with_dict({30, 0x12})));     // real without its end nibble
    EXPECT_FALSE(read_cff_top_dict(with_dict(Bytes(49, 139)))); // 49 operands
    EXPECT_TRUE(read_cff_top_dict(with_dict(Bytes(48, 139))));
}

TEST(CffCharset, FormatsAndPredefinedOffsets) {
    // format 0 at 3, format 1 at 10, format 2 at 20
    Bytes p(40, 0);
    p[3] = 0;
    p[4] = 0, p[5] = 5, p[6] = 0, p[7] = 9;
    p[10] = 1;
    p[11] = 0, p[12] = 100, p[13] = 1; // 100, 101
    p[14] = 0, p[15] = 7, p[16] = 0;   // 7
    p[20] = 2;
    p[21] = 0x01, p[22] = 0x00, p[23] = 0x00, p[24] = 0x02; // 256, 257, 258

    EXPECT_EQ(cff_charset(p, 3, 3), (Ids{0, 5, 9}));
    EXPECT_EQ(cff_charset(p, 10, 4), (Ids{0, 100, 101, 7}));
    EXPECT_EQ(cff_charset(p, 10, 3), (Ids{0, 100, 101}));
    EXPECT_EQ(cff_charset(p, 20, 4), (Ids{0, 256, 257, 258}));
    EXPECT_EQ(cff_charset(p, 0, 4), (Ids{0, 1, 2, 3}));
    EXPECT_EQ(cff_charset(p, 0, 229)->size(), 229u);
    EXPECT_FALSE(cff_charset(p, 0, 230));
    EXPECT_FALSE(cff_charset(p, 3, 30)); // format 0 runs out of bytes
    EXPECT_FALSE(cff_charset(p, 1, 3));  // offset 1: the expert charset
    EXPECT_FALSE(cff_charset(p, 2, 3));  // offset 2: the expert subset charset
    EXPECT_FALSE(cff_charset(p, 40, 3));
    EXPECT_FALSE(cff_charset(p, -5, 3));
    Bytes bad_format = p;
    bad_format[3] = 3;
    EXPECT_FALSE(cff_charset(bad_format, 3, 3));
}

TEST(CffEncoding, CustomFormatsAndSupplements) {
    const Ids charset{0, 34, 35, 18, 391};
    EXPECT_EQ(cff_builtin_encoding({}, 0, charset).kind, CffEncoding::Kind::Standard);
    EXPECT_EQ(cff_builtin_encoding({}, 1, charset).kind, CffEncoding::Kind::None);

    // format 0: codes 65, 66, 65 (repeated code keeps its first glyph)
    const Bytes f0{0, 0, 0, 3, 65, 66, 65};
    auto e = cff_builtin_encoding(f0, 2, charset);
    ASSERT_EQ(e.kind, CffEncoding::Kind::Custom);
    EXPECT_EQ(e.glyphs[65], 1u);
    EXPECT_EQ(e.glyphs[66], 2u);

    // format 1: ranges 48..50 and 65..65, glyph ids continuing from 1
    const Bytes f1{0, 0, 1, 2, 48, 2, 65, 0};
    e = cff_builtin_encoding(f1, 2, charset);
    ASSERT_EQ(e.kind, CffEncoding::Kind::Custom);
    EXPECT_EQ(e.glyphs[48], 1u);
    EXPECT_EQ(e.glyphs[50], 3u);
    EXPECT_EQ(e.glyphs[65], 4u);
    EXPECT_EQ(e.glyphs[51], std::nullopt);

    // format 0 with supplements: code 97 -> string id 391 (glyph 4), code 65 -> string id 18 (glyph 3)
    const Bytes sup{0, 0, 0x80, 1, 65, 2, 97, 0x01, 0x87, 65, 0, 18};
    e = cff_builtin_encoding(sup, 2, charset);
    ASSERT_EQ(e.kind, CffEncoding::Kind::Custom);
    EXPECT_EQ(e.glyphs[97], 4u);
    EXPECT_EQ(e.glyphs[65], 3u);

    // A supplement whose string id is not in the charset, or no charset: the encoding is dropped.
    const Bytes unknown{0, 0, 0x80, 1, 65, 1, 97, 0x02, 0x00};
    EXPECT_EQ(cff_builtin_encoding(unknown, 2, charset).kind, CffEncoding::Kind::None);
    EXPECT_EQ(cff_builtin_encoding(sup, 2, std::nullopt).kind, CffEncoding::Kind::None);
    // Cut tables and unknown formats.
    EXPECT_EQ(cff_builtin_encoding(Bytes{0, 0, 0, 5, 65}, 2, charset).kind, CffEncoding::Kind::None);
    EXPECT_EQ(cff_builtin_encoding(Bytes{0, 0, 2, 1, 65}, 2, charset).kind, CffEncoding::Kind::None);
    EXPECT_EQ(cff_builtin_encoding(Bytes{0, 0}, 7, charset).kind, CffEncoding::Kind::None);
}

} // namespace
} // namespace redaction_core::font::cff_program_test
