#include "redaction_core/font/font.hpp"

#include "redaction_core/content/glyph_layout.hpp"
#include "redaction_core/font/builtin_unicode.hpp"
#include "redaction_core/font/glyph_names.hpp"

#include "font_doc.hpp"
#include "font_fixtures.hpp"
#include "testing/pdf_builder.hpp"

#include <gtest/gtest.h>

#include <string>

namespace redaction_core::font::font_load_test {
namespace {

using font_test::FontDoc;
using font_test::pdf_dict;
using font_test::tounicode_cmap;

bool is_identity_space(const std::vector<CodeSpaceRange>& ranges) {
    return ranges.size() == 1 && ranges[0].low == std::string("\0\0", 2) && ranges[0].high == "\xFF\xFF";
}

class FontLoad : public ::testing::Test {
protected:
    FontDoc d;
    Font load(const std::string& dict_text) { return load_font(d.doc, pdf_dict(dict_text)); }
    std::string cmap_stream(const std::map<std::uint32_t, std::string>& entries, bool two_byte = false) {
        return d.add_stream("<< >>", tounicode_cmap(entries, two_byte));
    }
};

TEST_F(FontLoad, DefaultFont) {
    const Font f = default_font();
    EXPECT_TRUE(f.code_space_ranges.empty());
    EXPECT_TRUE(f.widths.empty());
    EXPECT_EQ(f.default_width, 600);
    EXPECT_EQ(f.units_per_em, 1000);
    EXPECT_FALSE(f.text_map || f.builtin_unicode || f.missing_glyphs);
    EXPECT_TRUE(f.approximate_widths);
    EXPECT_FALSE(f.composite || f.encoding_untrusted || f.tounicode_unreliable || f.text_from_encoding ||
                 f.vertical);
}

TEST_F(FontLoad, StandardFontMetricsOnlyWithoutWidths) {
    Font f = load("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    EXPECT_EQ(f.widths.at(65), 667);
    EXPECT_EQ(f.ink_extents.at(65), (InkExtent{14, 654}));
    EXPECT_EQ(f.widths.at(32), 278);
    EXPECT_TRUE(f.approximate_widths);
    EXPECT_EQ(f.default_width, 600);

    f = load("<< /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 /Widths [500] >>");
    EXPECT_EQ(f.widths.size(), 1u);
    EXPECT_EQ(f.widths.at(65), 500);
    EXPECT_TRUE(f.ink_extents.empty());

    // /Differences over the standard encoding; a name the metrics do not list leaves no width.
    f = load("<< /Subtype /Type1 /BaseFont /Times-Roman /Encoding << /Differences [65 /B /zzz] >> >>");
    EXPECT_EQ(f.widths.at(65), 667);
    EXPECT_FALSE(f.widths.contains(66));
    EXPECT_EQ(f.widths.at(67), 667); // C keeps its standard glyph

    // Not a standard font: a TrueType Helvetica, or a prefixed name.
    EXPECT_TRUE(load("<< /Subtype /TrueType /BaseFont /Helvetica >>").widths.empty());
    EXPECT_TRUE(load("<< /Subtype /Type1 /BaseFont /ABCDEF+Helvetica >>").widths.empty());
    // Symbol uses its own encoding: code 0x61 is alpha.
    f = load("<< /Subtype /Type1 /BaseFont /Symbol >>");
    EXPECT_EQ(f.widths.at(0x61), 631);
    EXPECT_EQ((*f.text_map).at(0x61), "\xCE\xB1");
}

TEST_F(FontLoad, WidthsAndMissingWidth) {
    const std::string w = d.add("300");
    Font f = load("<< /Subtype /TrueType /FirstChar 32 /Widths [250 (x) " + w + " 1.5] >>");
    EXPECT_EQ(f.widths.at(32), 250);
    EXPECT_FALSE(f.widths.contains(33));
    EXPECT_EQ(f.widths.at(34), 300);
    EXPECT_EQ(f.widths.at(35), 1.5);
    EXPECT_TRUE(f.approximate_widths);

    const std::string descriptor = d.add("<< /MissingWidth 250 >>");
    f = load("<< /Subtype /TrueType /FontDescriptor " + descriptor + " >>");
    EXPECT_EQ(f.default_width, 250);
    EXPECT_FALSE(f.approximate_widths);

    // Wrong kinds count as absent.
    f = load("<< /Subtype /TrueType /FirstChar (a) /Widths 7 /FontDescriptor 5 >>");
    EXPECT_TRUE(f.widths.empty());
    EXPECT_EQ(f.default_width, 600);
    f = load("<< /Subtype /TrueType /FirstChar -2 /Widths [1 2 3] >>");
    EXPECT_EQ(f.widths.size(), 1u);
    EXPECT_EQ(f.widths.at(0), 3);
}

TEST_F(FontLoad, UnitsPerEm) {
    struct Case {
        std::string entries;
        double units;
    };
    const Case cases[] = {
        {"/Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0]", 1000},
        {"/Subtype /Type3 /FontMatrix [0.002 0 0 0.002 0 0]", 500},
        {"/Subtype /Type3 /FontMatrix [0 0 0 0.001 0 0]", 1000},
        {"/Subtype /Type3 /FontMatrix [-0.001 0 0 0.001 0 0]", 1000},
        {"/Subtype /Type3 /FontMatrix [0.0000000000000000000000000000000000000001 0 0 1 0 0]",
         1000}, // subnormal as a float
        {"/Subtype /Type3", 1000},
        // Renderers ignore /FontMatrix outside Type 3 fonts.
        {"/Subtype /Type1 /FontMatrix [0.01 0 0 0.01 0 0]", 1000},
        {"/Subtype /TrueType /CharProcs << >> /FontMatrix [1 0 0 1 0 0]", 1000},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(load("<< " + c.entries + " >>").units_per_em, c.units, 1e-3) << c.entries;
}

// Font dictionaries that renderers read differently from one another: the font's geometry is uncertain.
TEST_F(FontLoad, DictionariesReadDifferentlyMakeGeometryUncertain) {
    struct Case {
        std::string entries;
        bool uncertain;
    };
    const Case cases[] = {
        {"/Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /Widths [278]", false},
        {"/Subtype /Type1 /BaseFont /Helvetica /FirstChar 32.0 /Widths [278]", true},
        // Not a standard font, nothing embedded, no /FontBBox: nothing is known of the ink.
        {"/Subtype /TrueType /BaseFont /Unknown /FirstChar 32 /Widths [278]", true},
        {"/Subtype /Type1 /BaseFont /Times-Roman", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(load("<< " + c.entries + " >>").geometry_uncertain, c.uncertain) << c.entries;
    EXPECT_TRUE(default_font().geometry_uncertain);
}

TEST_F(FontLoad, TextFromEncodingAndToUnicode) {
    Font f = load("<< /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    ASSERT_TRUE(f.text_map && f.builtin_unicode);
    EXPECT_EQ(f.text_map->at(65), "A");
    EXPECT_EQ(f.text_map->at(128), "\xE2\x82\xAC");
    EXPECT_EQ((*f.builtin_unicode)[65], 0x41u);
    EXPECT_TRUE(f.text_from_encoding);
    EXPECT_FALSE(f.tounicode_unreliable);

    // A ToUnicode map for 65 only: 66 takes its text from the encoding.
    f = load("<< /Subtype /Type1 /BaseFont /Helvetica /ToUnicode " + cmap_stream({{65, "0058"}}) + " >>");
    EXPECT_EQ(f.text_map->at(65), "X");
    EXPECT_EQ(f.text_map->at(66), "B");
    EXPECT_TRUE(f.text_from_encoding);
    EXPECT_FALSE(f.tounicode_unreliable);

    // Present but unusable maps: empty, malformed, cut at the 8 MiB limit, not a stream.
    const std::string empty = d.add_stream("<< >>", "begincmap endcmap");
    f = load("<< /Subtype /Type1 /BaseFont /Helvetica /ToUnicode " + empty + " >>");
    EXPECT_TRUE(f.tounicode_unreliable);
    EXPECT_FALSE(f.text_from_encoding);
    EXPECT_TRUE(f.text_map && f.text_map->empty());

    const std::string malformed = d.add_stream("<< >>", "2 beginbfchar <41> <0058> endbfchar endcmap");
    f = load("<< /Subtype /Type1 /BaseFont /Helvetica /ToUnicode " + malformed + " >>");
    EXPECT_TRUE(f.tounicode_unreliable);
    EXPECT_EQ(f.text_map->at(65), "X");
    EXPECT_FALSE(f.text_map->contains(66));

    const std::string big = "1 beginbfchar <41> <0058> endbfchar" + std::string(9 << 20, ' ') + "endcmap";
    const std::string cut = d.add_stream("<< /Filter /FlateDecode >>", kivora_testing::deflate_bytes(big));
    f = load("<< /Subtype /Type1 /BaseFont /Helvetica /ToUnicode " + cut + " >>");
    EXPECT_TRUE(f.tounicode_unreliable);
    EXPECT_EQ(f.text_map->at(65), "X");

    f = load("<< /Subtype /Type1 /BaseFont /Helvetica /ToUnicode /Identity-H >>");
    EXPECT_TRUE(f.tounicode_unreliable);
    EXPECT_FALSE(f.text_map);
    // A null entry is no entry.
    f = load("<< /Subtype /Type1 /BaseFont /Helvetica /ToUnicode null >>");
    EXPECT_FALSE(f.tounicode_unreliable);
    EXPECT_TRUE(f.text_from_encoding);
}

TEST_F(FontLoad, BuiltinUnicodeMarkers) {
    // .notdef in /Differences is a glyph without text: the base encoding's name, else U+FFFD for code 0
    // and the code itself for others. An unknown name says nothing.
    Font f = load("<< /Subtype /TrueType /BaseFont /Foo /Encoding << /BaseEncoding /WinAnsiEncoding "
                  "/Differences [0 /.notdef 65 /.notdef /zzz 200 /parenleftBigg] >> >>");
    const BuiltinUnicode& b = *f.builtin_unicode;
    EXPECT_EQ(b[0], 0xFFFDu);
    EXPECT_EQ(b[65], 0x41u);
    EXPECT_EQ(b[66], kNoValue);
    EXPECT_EQ(b[200], kNoValue); // a delimiter piece is a known glyph only in math fonts
    EXPECT_EQ(f.text_map->at(0), "\xEF\xBF\xBD");
    EXPECT_FALSE(f.text_map->contains(66));

    const BuiltinUnicode raw = builtin_unicode_table(
        d.doc,
        pdf_dict(
            "<< /Subtype /Type1 /BaseFont /CMEX10 /Encoding << /Differences [1 /parenleftBigg /a12] >> >>"));
    EXPECT_EQ(raw[1], kKnownGlyphMarker);
    EXPECT_EQ(raw[2], kNoValue);
    EXPECT_EQ(raw[65], kNoValue);
}

TEST_F(FontLoad, BuiltinUnicodeFromEmbeddedPrograms) {
    const std::string type1 = d.add_stream("<< >>", font_test::fixture_bytes("t1custom.pfb"));
    const std::string t1_descriptor = d.add("<< /FontFile " + type1 + " >>");
    const BuiltinUnicode t1 = builtin_unicode_table(
        d.doc, pdf_dict("<< /Subtype /Type1 /BaseFont /Fixture /FontDescriptor " + t1_descriptor + " >>"));
    EXPECT_EQ(t1[49], 0x31u);
    EXPECT_EQ(t1[67], 0x6Cu);
    EXPECT_EQ(t1[68], kNoValue);

    const std::string tt = d.add_stream("<< >>", font_test::fixture_bytes("symbolic.ttf"));
    const std::string tt_descriptor = d.add("<< /Flags 4 /FontFile2 " + tt + " >>");
    const std::string wingdings =
        "<< /Subtype /TrueType /BaseFont /Wingdings-Regular /FontDescriptor " + tt_descriptor + " >>";
    const BuiltinUnicode w = builtin_unicode_table(d.doc, pdf_dict(wingdings));
    EXPECT_EQ(w[0x41], kKnownGlyphMarker);
    EXPECT_EQ(w[0x42], kNoValue);
    const Font f = load(wingdings);
    EXPECT_EQ((*f.builtin_unicode)[0x41], 0x41u);
    // Not named Wingdings or Webdings: the program's cmap is not used.
    EXPECT_EQ(
        builtin_unicode_table(d.doc, pdf_dict("<< /Subtype /TrueType /BaseFont /Arial /FontDescriptor " +
                                              tt_descriptor + " >>"))[0x41],
        kNoValue);
}

TEST_F(FontLoad, CompositeEncodings) {
    const std::string cid = d.add("<< /Subtype /CIDFontType2 /BaseFont /X >>");
    Font f = load("<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [" + cid + "] >>");
    EXPECT_TRUE(f.composite);
    EXPECT_EQ(f.code_space_ranges.size(), 1u);
    EXPECT_EQ(f.code_space_ranges[0].low, std::string("\0\0", 2));
    EXPECT_EQ(f.code_space_ranges[0].high, "\xFF\xFF");
    EXPECT_FALSE(f.encoding_untrusted || f.approximate_widths || f.text_map || f.builtin_unicode ||
                 f.vertical);
    EXPECT_EQ(f.default_width, 1000);

    f = load("<< /Subtype /Type0 /Encoding /Identity-H >>");
    EXPECT_TRUE(f.encoding_untrusted && f.approximate_widths);
    EXPECT_EQ(f.default_width, 600);
    EXPECT_TRUE(is_identity_space(f.code_space_ranges));

    EXPECT_TRUE(load("<< /Subtype /Type0 /Encoding /UniGB-UCS2-H /DescendantFonts [" + cid + "] >>")
                    .encoding_untrusted);
    EXPECT_TRUE(load("<< /Subtype /Type0 /DescendantFonts [" + cid + "] >>").encoding_untrusted);

    const std::string ranges = "2 begincodespacerange <00> <80> <8140> <FEFE> endcodespacerange ";
    const std::string good = d.add_stream("<< >>", ranges + "endcmap");
    f = load("<< /Subtype /Type0 /Encoding " + good + " /DescendantFonts [" + cid + "] >>");
    ASSERT_EQ(f.code_space_ranges.size(), 2u);
    EXPECT_EQ(f.code_space_ranges[1].low, "\x81\x40");
    EXPECT_FALSE(f.encoding_untrusted);
    const std::string no_end = d.add_stream("<< >>", ranges);
    f = load("<< /Subtype /Type0 /Encoding " + no_end + " /DescendantFonts [" + cid + "] >>");
    EXPECT_EQ(f.code_space_ranges.size(), 2u);
    EXPECT_TRUE(f.encoding_untrusted);
    const std::string no_ranges = d.add_stream("<< >>", "endcmap");
    f = load("<< /Subtype /Type0 /Encoding " + no_ranges + " /DescendantFonts [" + cid + "] >>");
    EXPECT_TRUE(is_identity_space(f.code_space_ranges));
    EXPECT_TRUE(f.encoding_untrusted);
}

TEST_F(FontLoad, CompositeWidths) {
    auto widths_of = [&](const std::string& w) {
        const std::string cid = d.add("<< /Subtype /CIDFontType2 /DW 900 /W " + w + " >>");
        return load("<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [" + cid + "] >>");
    };
    Font f = widths_of("[1 [500 600] 10 20 700]");
    EXPECT_EQ(f.default_width, 900);
    EXPECT_EQ(f.widths.at(1), 500);
    EXPECT_EQ(f.widths.at(2), 600);
    for (std::uint32_t c = 10; c <= 20; ++c)
        EXPECT_EQ(f.widths.at(c), 700);
    EXPECT_EQ(f.widths.size(), 13u);

    EXPECT_TRUE(widths_of("[0 200000 5]").widths.empty()); // wider than 131,072 codes
    EXPECT_TRUE(widths_of("[20 10 5]").widths.empty());    // reversed range
    EXPECT_EQ(widths_of("[5 (x) 7]").widths.at(5), 7);     // non-integer last counts as first
    EXPECT_EQ(widths_of("[3 4]").widths.at(4), 900);       // missing width: the default
    EXPECT_EQ(widths_of("[3 [1 (x) 2]]").widths.at(5), 2); // skipped elements still count
    EXPECT_TRUE(widths_of("[(x) 1 [2]]").widths.empty());  // first element not an integer
    f = widths_of("[0 131071 1 200000 [2] 300000 300001 3]");
    EXPECT_EQ(f.widths.size(), 131072u); // the map is full
    EXPECT_FALSE(f.widths.contains(200000));
}

TEST_F(FontLoad, CompositeMissingGlyphsFromTrueTypeProgram) {
    // ten.ttf: 10 glyphs. Codes 0x0014 and 0x0005 have text; CID 0x14 is beyond the glyph count.
    const std::string program = d.add_stream("<< >>", font_test::fixture_bytes("ten.ttf"));
    const std::string descriptor = d.add("<< /FontFile2 " + program + " >>");
    const std::string cmap = cmap_stream({{0x14, "0041"}, {0x05, "0042"}}, true);
    const std::string cid = d.add("<< /Subtype /CIDFontType2 /FontDescriptor " + descriptor + " >>");
    Font f = load("<< /Subtype /Type0 /BaseFont /Ten /Encoding /Identity-H /ToUnicode " + cmap +
                  " /DescendantFonts [" + cid + "] >>");
    ASSERT_TRUE(f.missing_glyphs);
    EXPECT_EQ(*f.missing_glyphs->font_name, "Ten");
    EXPECT_EQ(std::get<MissingGlyphs::CodeSet>(f.missing_glyphs->codes), (MissingGlyphs::CodeSet{{2, 0x14}}));
    EXPECT_TRUE(f.missing_glyphs->holds(2, 0x14));
    EXPECT_FALSE(f.missing_glyphs->holds(2, 0x05));

    // A CIDToGIDMap stream: CID 5 -> glyph 20 (missing), CID 0x14 beyond the map (missing).
    std::string map(12, '\0');
    map[11] = 20;
    const std::string gid_map = d.add_stream("<< >>", map);
    const std::string mapped =
        d.add("<< /Subtype /CIDFontType2 /FontDescriptor " + descriptor + " /CIDToGIDMap " + gid_map + " >>");
    f = load("<< /Subtype /Type0 /Encoding /Identity-H /ToUnicode " + cmap + " /DescendantFonts [" + mapped +
             "] >>");
    ASSERT_TRUE(f.missing_glyphs);
    EXPECT_EQ(std::get<MissingGlyphs::CodeSet>(f.missing_glyphs->codes),
              (MissingGlyphs::CodeSet{{2, 0x05}, {2, 0x14}}));

    // Only identity encodings are checked.
    EXPECT_FALSE(load("<< /Subtype /Type0 /Encoding /UniGB-UCS2-H /ToUnicode " + cmap +
                      " /DescendantFonts [" + cid + "] >>")
                     .missing_glyphs);
}

TEST_F(FontLoad, CompositeMissingGlyphsFromCompactProgram) {
    // standard.cff: six glyphs, not CID-keyed, so CID n is glyph n.
    const std::string program =
        d.add_stream("<< /Subtype /CIDFontType0C >>", font_test::fixture_bytes("standard.cff"));
    const std::string descriptor = d.add("<< /FontFile3 " + program + " >>");
    const std::string cid = d.add("<< /Subtype /CIDFontType0 /FontDescriptor " + descriptor + " >>");
    const std::string cmap = cmap_stream({{3, "0041"}, {7, "0042"}}, true);
    const Font f = load("<< /Subtype /Type0 /Encoding /Identity-H /ToUnicode " + cmap +
                        " /DescendantFonts [" + cid + "] >>");
    ASSERT_TRUE(f.missing_glyphs);
    EXPECT_EQ(std::get<MissingGlyphs::CodeSet>(f.missing_glyphs->codes), (MissingGlyphs::CodeSet{{2, 7}}));
}

TEST_F(FontLoad, VerticalFontsAreReadWithTheirMetrics) {
    // Not embedded: its glyphs are known by their /FontBBox and what a substitute draws.
    const std::string descriptor = " /FontDescriptor << /FontBBox [0 -200 1000 900] >>";
    const std::string cid = d.add("<< /Subtype /CIDFontType2" + descriptor + " >>");
    const std::string cmap = cmap_stream({{0x41, "0041"}}, true);
    const std::string vertical_cmap = d.add_stream("<< /WMode 1 >>", "1 begincodespacerange <0000> <FFFF> "
                                                                     "endcodespacerange endcmap");
    const std::string vertical_data =
        d.add_stream("<< >>", "/WMode 1 def 1 begincodespacerange <0000> <FFFF> endcodespacerange endcmap");
    const std::string uses_v = d.add_stream(
        "<< >>", "/Identity-V usecmap 1 begincodespacerange <0000> <FFFF> endcodespacerange endcmap");
    for (const std::string& encoding :
         {std::string("/Identity-V"), std::string("/UniJIS-UCS2-V"), vertical_cmap, vertical_data, uses_v}) {
        const Font f = load("<< /Subtype /Type0 /Encoding " + encoding + " /ToUnicode " + cmap +
                            " /DescendantFonts [" + cid + "] >>");
        EXPECT_TRUE(f.vertical) << encoding;
        // Placed as the metrics say where the codes' CIDs are known; the text is the reader's.
        EXPECT_EQ(f.geometry_uncertain, f.encoding_untrusted) << encoding;
        EXPECT_EQ(f.text_map->at(0x41), "A") << encoding;
    }
    EXPECT_TRUE(load("<< /Subtype /Type0 /Encoding /UniJIS-UCS2-V /DescendantFonts [" + cid + "] >>")
                    .geometry_uncertain);
    // Without a descendant nothing is known of the glyphs.
    EXPECT_TRUE(load("<< /Subtype /Type0 /Encoding /Identity-V >>").geometry_uncertain);
    const Font horizontal = load("<< /Subtype /Type0 /Encoding /Identity-H /ToUnicode " + cmap +
                                 " /DescendantFonts [" + cid + "] >>");
    EXPECT_FALSE(horizontal.vertical);
    EXPECT_EQ(horizontal.text_map->at(0x41), "A");

    // /W2 and /DW2: vx defaults to half the code's width (/W, else /DW).
    struct MetricCase {
        std::string entries;
        std::uint32_t code;
        VerticalMetric expected;
        bool uncertain = false;
    };
    const std::vector<MetricCase> cases = {
        {"", 5, VerticalMetric{-1000, 500.0, 880}},
        {"/DW 600 /W [5 [300]]", 5, VerticalMetric{-1000, 150.0, 880}},
        {"/DW 600 /W [5 [300]]", 6, VerticalMetric{-1000, 300.0, 880}},
        {"/DW2 [900 -1100]", 7, VerticalMetric{-1100, 500.0, 900}},
        {"/W2 [5 [-900 250 800 -950 260 810]]", 6, VerticalMetric{-950, 260.0, 810}},
        {"/W2 [5 [-900 250 800 -950 260 810]] /DW2 [900 -1100]", 7, VerticalMetric{-1100, 500.0, 900}},
        {"/W2 [10 10 -700 100 600]", 10, VerticalMetric{-700, 100.0, 600}},
        {"/W2 [10 10 -700 100 600 30 [-800 1 2]]", 30, VerticalMetric{-800, 1.0, 2.0}},
        // Poppler finds a code inside a range of more than one code only at its end.
        {"/W2 [10 20 -700 100 600]", 15, VerticalMetric{-700, 100.0, 600}, true},
        // What renderers may read otherwise leaves the placement uncertain.
        {"/DW2 [900]", 5, VerticalMetric{-1000, 500.0, 880}, true},
        {"/DW2 5", 5, VerticalMetric{-1000, 500.0, 880}, true},
        {"/W2 [5 [-900 250]]", 5, VerticalMetric{-1000, 500.0, 880}, true},
        {"/W2 [5 [-900 /x 800]]", 6, VerticalMetric{-1000, 500.0, 880}, true},
        {"/W2 [5 9 -900 250]", 5, VerticalMetric{-1000, 500.0, 880}, true},
        {"/W2 [0 9999999 -900 250 800]", 5, VerticalMetric{-1000, 500.0, 880}, true},
        {"/W2 7", 5, VerticalMetric{-1000, 500.0, 880}, true},
    };
    for (const MetricCase& c : cases) {
        SCOPED_TRACE(c.entries);
        const std::string descendant = d.add("<< /Subtype /CIDFontType2 " + c.entries + descriptor + " >>");
        const Font f =
            load("<< /Subtype /Type0 /Encoding /Identity-V /DescendantFonts [" + descendant + "] >>");
        EXPECT_EQ(vertical_metric(f, c.code), c.expected);
        EXPECT_EQ(f.geometry_uncertain, c.uncertain);
    }
}

TEST_F(FontLoad, MalformedEntriesNeverFail) {
    const std::string loop = d.add("<< /Type /Font >>");
    const std::string dangling = "99 0 R";
    const char* entries[] = {
        "/Subtype 5 /Encoding [1 2] /ToUnicode 3 /FontDescriptor [1]",
        "/Subtype /Type0 /DescendantFonts [5] /Encoding (x) /ToUnicode << >>",
        "/Subtype /Type0 /DescendantFonts 5",
        "/Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [(x) /A 1.5 /B] /BaseEncoding 5 >>",
        "/Subtype /Type3 /FontMatrix [(x)] /CharProcs 5",
    };
    for (const char* e : entries) {
        const Font f = load(std::string("<< ") + e + " >>");
        EXPECT_GT(f.units_per_em, 0) << e;
    }
    EXPECT_TRUE(load("<< /Subtype /Type0 /DescendantFonts [" + dangling + "] >>").approximate_widths);
    EXPECT_FALSE(
        load("<< /Subtype /TrueType /FontDescriptor " + dangling + " /Widths " + loop + " >>").composite);
}

} // namespace
} // namespace redaction_core::font::font_load_test
