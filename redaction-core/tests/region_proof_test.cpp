// The region proof: marks tested against regions, the recorded box fill, declared labels and their
// stream, reason assembly, the pixel mapping of images and the removed-byte search.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "font_fixtures.hpp"
#include "geom_trace_support.hpp"
#include "image_test_support.hpp"
#include "redaction_core/analysis/labels.hpp"
#include "redaction_core/inspect/region_proof.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace region_proof_test {

namespace {

using namespace redaction_core::inspect;
using paint_test::stream;
using redaction_core::content::Matrix;
using redaction_core::content::Rect;
using redaction_core::engine::PlacedLabel;
using redaction_core::engine::RegionInput;

const std::string kLabelFont =
    "/KivoraLabel << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
const std::string kResources =
    "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> " + kLabelFont + " >> >>";

RegionProof prove(const std::string& pdf, const std::vector<RegionInput>& regions,
                  const std::vector<PlacedLabel>& labels = {}) {
    auto doc = saprel::load_pdf_bounded(pdf);
    EXPECT_TRUE(doc.has_value());
    if (!doc) return {};
    return verify_regions(*doc, regions, labels);
}

RegionInput region(double x, double y, double w, double h, std::uint64_t page = 0) {
    return RegionInput{"", page, x, y, w, h};
}

std::string reason(const RegionProof& p, std::size_t i) {
    return p.reasons.at(i).value_or("proven");
}

TEST(RegionProof, BoxFillsTextAndEdges) {
    const std::string vector_reason = "a vector path paints into the region and is not the recorded "
                                      "sanitization fill for it (page content: f "
                                      "@op 3)";
    struct Case {
        const char* content;
        std::string want;
    } cases[] = {
        {"q 0 g 100 100 50 20 re f Q", "proven"},
        {"q 0 g 100.1 99.9 50 20 re f Q", "proven"},
        {"q 0 g 100.2 100 50 20 re f Q", vector_reason},
        {"q 0.5 g 100 100 50 20 re f Q", vector_reason},
        {"q 0 g 90 100 50 20 re f Q", vector_reason},
        {"q 0 g 300 300 10 10 re f Q", "proven"},      // away from the region
        {"q 0 g 150 120 10 10 re f Q", vector_reason}, // touches the corner
        {"BT /F1 10 Tf 3 Tr 120 105 Td (x) Tj ET",
         "extractable text renders into the region (page content: Tj @op 4)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        const RegionProof p = prove(paint_test::page_pdf(c.content, kResources), {region(100, 100, 50, 20)});
        EXPECT_EQ(reason(p, 0), c.want);
    }
    // A negative width is the mirror; a box recorded for another region of the page is accepted.
    const RegionProof mirrored = prove(paint_test::page_pdf("q 0 g 100 100 50 20 re f Q", kResources),
                                       {region(150, 120, -50, -20), region(120, 110, 5, 5)});
    EXPECT_EQ(reason(mirrored, 0), "proven");
    EXPECT_EQ(reason(mirrored, 1), "proven");
    // A glyph whose box ends exactly on the region's left edge counts as inside.
    auto doc =
        saprel::load_pdf_bounded(paint_test::page_pdf("BT /F1 10 Tf 100 100 Td (x) Tj ET", kResources));
    ASSERT_TRUE(doc);
    const auto marks = verify_page_content(*doc, {3, 0}, saprel::page_content_ids(*doc, {3, 0}));
    ASSERT_TRUE(marks && marks->size() == 1);
    const Rect g = (*marks)[0].bbox;
    const std::vector<RegionInput> edges = {region(g.x1, g.y0, 10, 10), region(g.x1 + 0.01, g.y0, 10, 10)};
    const RegionProof touching = verify_regions(*doc, edges, {});
    EXPECT_EQ(reason(touching, 0), "extractable text renders into the region (page content: Tj @op 3)");
    EXPECT_EQ(reason(touching, 1), "proven");
}

TEST(RegionProof, PageFailuresAndRange) {
    const RegionProof p =
        prove(paint_test::page_pdf("sh", kResources), {region(0, 0, 1, 1), region(0, 0, 1, 1, 1)});
    EXPECT_EQ(reason(p, 0),
              "page content could not be geometrically re-verified: tiling/shading pattern via 'sh' "
              "is not interpreted");
    EXPECT_EQ(reason(p, 1), "page out of range");
    // Regions of the second of two pages; nothing there.
    const RegionProof second =
        prove(geom_test::streams_pdf({"n"}, kResources, {}, 2), {region(0, 0, 1, 1, 1)});
    EXPECT_EQ(reason(second, 0), "proven");
}

// What a pattern paints (its cell is not interpreted) lies inside the area it fills or strokes: it fails
// only the regions that area meets, and a device colour or Q ends it. A shading fills the clip, which is
// not followed, so it leaves its page unproven.
TEST(RegionProof, PatternsFailOnlyTheRegionsTheirAreaMeets) {
    const std::string by_cs = "page content could not be geometrically re-verified: tiling/shading pattern "
                              "via 'cs /Pattern colour space' is not interpreted";
    const std::string by_scn = "page content could not be geometrically re-verified: tiling/shading pattern "
                               "via 'scn with a pattern-name operand' is not interpreted";
    const std::string by_stroke = "page content could not be geometrically re-verified: tiling/shading "
                                  "pattern via 'CS /Pattern colour space' is not interpreted";
    const std::string by_sh = "page content could not be geometrically re-verified: tiling/shading pattern "
                              "via 'sh' is not interpreted";
    struct Case {
        const char* content;
        std::string want;
    } cases[] = {
        // The region is (100, 100) to (150, 120).
        {"/Pattern cs /P0 scn 0 0 50 50 re f", "proven"},
        {"/Pattern cs /P0 scn 0 0 612 792 re f", by_cs},
        {"/CS0 cs /P0 scn 0 0 612 792 re f", by_scn},
        {"/CS0 cs /P0 scn 0 0 612 792 re f 0 0 50 50 re f", by_scn},
        {"/Pattern CS /P0 SCN 1 w 0 0 m 90 90 l S", "proven"},
        {"/Pattern CS /P0 SCN 1 w 0 0 m 97 97 l S", by_stroke}, // the stroke's reach
        // A stroking pattern leaves the fill plain.
        {"/Pattern CS /P0 SCN 0 0 612 792 re f", "a vector path paints into the region and is not the "
                                                 "recorded sanitization fill for it (page content: f @op 3)"},
        {"q /Pattern cs /P0 scn Q 0 0 50 50 re f 120 105 5 5 re f",
         "a vector path paints into the region and is not the recorded sanitization fill for it (page "
         "content: f @op 7)"},
        {"/Pattern cs /P0 scn 0 g 100 100 5 5 re f", "a vector path paints into the region and is not the "
                                                     "recorded sanitization fill for it (page content: f "
                                                     "@op 4)"},
        {"/Pattern cs /P0 scn q 10 0 0 10 300 300 cm /Im0 Do Q", "proven"},
        {"/Pattern cs /P0 scn BT /F1 10 Tf 300 300 Td (x) Tj ET", "proven"},
        {"q 300 300 10 10 re W n sh Q", by_sh},
    };
    const std::string resources = "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> "
                                  "/XObject << /Im0 10 0 R >> >>";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        const RegionProof p =
            prove(paint_test::page_pdf(c.content, resources,
                                       {stream(10,
                                               "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 "
                                               "/ImageMask true /BitsPerComponent 1 >>",
                                               "\x80")}),
                  {region(100, 100, 50, 20)});
        EXPECT_EQ(reason(p, 0), c.want);
    }
}

// An inline image is read past when every reader ends it at the same byte, and proves its region only when it
// lies away from it; any other inline image leaves the page unproven.
TEST(RegionProof, InlineImagesAwayFromTheRegionAndUnderIt) {
    const std::string unsure = "page content could not be geometrically re-verified: inline image (BI/ID/EI) "
                               "whose end readers may find at different bytes \u2014 cannot trust stream "
                               "re-sync past it";
    const std::string under = "an inline image draws into the region (page content: BI @op 2)";
    const std::string eight(8, '\x07');
    struct Case {
        std::string content;
        std::string want;
    } cases[] = {
        // Away from the region (100..150, 100..120): sized by its entries, abbreviated or in full, with a
        // filter whose data ends before "EI", with /L.
        {"q 10 0 0 10 300 300 cm BI /W 2 /H 2 /BPC 8 /CS /G ID " + std::string("\0\n\f", 3) +
             "E\nEI Q 0 0 5 5 re f",
         "proven"},
        {"q 10 0 0 10 300 300 cm BI /Width 1 /Height 2 /BitsPerComponent 4 /ColorSpace /DeviceRGB ID "
         "\xff\x10\x20\x30 EI Q",
         "proven"},
        {"q 10 0 0 10 300 300 cm BI /W 2 /H 1 /BPC 8 /CS /G /F /AHx ID 00ff>\nEI Q", "proven"},
        {"q 10 0 0 10 300 300 cm BI /W 1 /H 1 /IM true /BPC 1 /D [1 0] /L 1 ID \x80 EI Q", "proven"},
        // Under the region.
        {"q 10 0 0 10 110 105 cm BI /W 1 /H 1 /BPC 8 /CS /G ID \x01 EI Q", under},
        // Ends readers may read differently, wherever the image lies.
        {"q 10 0 0 10 300 300 cm BI /W 1 /H 1 /BPC 8 /CS /G ID  \x01 EI Q", unsure}, // data after space
        {"q 10 0 0 10 300 300 cm BI /W 2 /H 1 /BPC 8 /CS /G ID EI EI Q", unsure},    // "EI" in the data
        {"q 10 0 0 10 300 300 cm BI /W 8 /H 1 /BPC 8 /CS /G /Width 8 ID " + eight + " EI Q", unsure},
        {"q 10 0 0 10 300 300 cm BI /W 8 /H 1 /BPC 8 /CS /G /L 7 ID " + eight + " EI Q", unsure},
        {"q 10 0 0 10 300 300 cm BI /W 2 /H 1 /BPC 8 /CS /G /F /Fl ID 0a\nEI Q", unsure}, // no Flate end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        const RegionProof p = prove(paint_test::page_pdf(c.content, kResources), {region(100, 100, 50, 20)});
        const std::string got = reason(p, 0);
        if (c.want == unsure) {
            EXPECT_TRUE(got.starts_with("page content could not be geometrically re-verified:")) << got;
        } else {
            EXPECT_EQ(got, c.want);
        }
    }
}

TEST(RegionProof, ReasonsAreCappedAtEight) {
    const RegionProof p =
        prove(paint_test::page_pdf("BT /F1 10 Tf 100 100 Td (abcdefghijk) Tj ET", kResources),
              {region(0, 0, 400, 400)});
    std::string want;
    for (int i = 0; i < 8; ++i)
        want +=
            std::string(i ? "; " : "") + "extractable text renders into the region (page content: Tj @op 3)";
    EXPECT_EQ(reason(p, 0), want + " (+3 more)");
}

TEST(RegionProof, DeclaredLabelStream) {
    const std::vector<RegionInput> regions = {region(100, 100, 120, 20), region(100, 300, 120, 20),
                                              region(100, 500, 120, 20)};
    const std::vector<PlacedLabel> labels = {{"REDACTED", 0, 10}, {"PRIVATE", 1, 10}};
    std::string ops;
    for (const PlacedLabel& l : labels)
        ops += *redaction_core::engine::label_text_ops(l, regions[l.region_index]);
    const std::string boxes = "q 0 g 100 100 120 20 re f Q q 0 g 100 300 120 20 re f Q";

    const RegionProof good = prove(geom_test::streams_pdf({boxes, ops}, kResources), regions, labels);
    EXPECT_EQ(reason(good, 0), "proven");
    EXPECT_EQ(reason(good, 1), "proven");
    EXPECT_EQ(reason(good, 2), "proven");
    EXPECT_TRUE(good.label_outcomes.empty());
    EXPECT_EQ(good.own_label_regions, (std::vector<std::uint64_t>{0, 1}));

    const std::string mismatch =
        "the replacement label the report declares does not match what the page draws, so "
        "nothing in this region can be trusted";
    // One extra space: not trusted, and the label text is then ordinary content.
    const RegionProof spaced = prove(geom_test::streams_pdf({boxes, ops + " "}, kResources), regions, labels);
    EXPECT_EQ(reason(spaced, 0), mismatch);
    EXPECT_EQ(reason(spaced, 1), mismatch);
    EXPECT_EQ(spaced.label_outcomes, (std::vector<std::pair<std::uint64_t, std::uint8_t>>{{0, 0}, {1, 0}}));
    // Two identical label streams.
    const RegionProof twice = prove(geom_test::streams_pdf({boxes, ops, ops}, kResources), regions, labels);
    EXPECT_EQ(twice.label_outcomes, (std::vector<std::pair<std::uint64_t, std::uint8_t>>{{0, 1}, {1, 1}}));
    // Without the label font the stream is not the engine's.
    const RegionProof no_font =
        prove(geom_test::streams_pdf(
                  {boxes, ops},
                  "<< /Font << /KivoraLabel << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>"),
              regions, labels);
    EXPECT_EQ(no_font.label_outcomes, (std::vector<std::pair<std::uint64_t, std::uint8_t>>{{0, 0}, {1, 0}}));
    // A stray marked-content span before the label stream.
    const RegionProof stray =
        prove(geom_test::streams_pdf({boxes + " /X BMC", ops}, kResources), regions, labels);
    EXPECT_EQ(reason(stray, 0), mismatch);

    // A label drawn into another region; a label naming no region.
    const std::vector<PlacedLabel> wide = {{"REDACTED REDACTED REDACTED", 0, 10}, {"X", 7, 10}};
    const std::vector<RegionInput> near = {region(100, 100, 120, 20), region(200, 100, 100, 20)};
    const std::string wide_ops = *redaction_core::engine::label_text_ops(wide[0], near[0]);
    const RegionProof crossing =
        prove(geom_test::streams_pdf({"q 0 g 100 100 120 20 re f Q q 0 g 200 100 100 20 re f Q", wide_ops},
                                     kResources),
              near, wide);
    EXPECT_EQ(reason(crossing, 0), "proven");
    EXPECT_EQ(reason(crossing, 1)
                  .rfind("the replacement label of another region renders into this region "
                         "(declared replacement label: Tj @op 9)",
                         0),
              0u)
        << reason(crossing, 1);
    EXPECT_EQ(crossing.label_outcomes, (std::vector<std::pair<std::uint64_t, std::uint8_t>>{{7, 0}}));
    EXPECT_EQ(crossing.own_label_regions, (std::vector<std::uint64_t>{0}));
}

TEST(RegionProof, ImagesMustBeUprightFillOnly) {
    const std::string image_dict =
        "<< /Type /XObject /Subtype /Image /BitsPerComponent 8 /ColorSpace /DeviceGray ";
    const std::string res = "<< /XObject << /Im0 5 0 R >> >>";
    const auto black = stream(5, image_dict + "/Width 2 /Height 2 >>", std::string(4, '\0'));
    const std::string rotated_reason =
        "image still renders recoverable content into the region (page content: Do "
        "/Im0 @op 2)";
    EXPECT_EQ(reason(prove(paint_test::page_pdf("q 0 100 -100 0 200 100 cm /Im0 Do Q", res, {black}),
                           {region(120, 120, 20, 20)}),
                     0),
              rotated_reason);
    const auto alternates =
        stream(5, image_dict + "/Width 2 /Height 2 /Alternates [] >>", std::string(4, '\0'));
    EXPECT_EQ(reason(prove(paint_test::page_pdf("q 100 0 0 100 100 100 cm /Im0 Do Q", res, {alternates}),
                           {region(120, 120, 20, 20)}),
                     0),
              "image has an /Alternates alternate-image array that may retain recoverable content (page "
              "content: Do "
              "/Im0 @op 2)");
    // Upright images pass only where every covered sample is the fill pixel (the far edges take one pixel
    // more): a 4 x 4 grey image whose left half is black, 100 points square at (100, 100).
    std::string half;
    for (int row = 0; row < 4; ++row)
        half += std::string("\x00\x00\x80\x80", 4);
    const auto half_black = stream(5, image_dict + "/Width 4 /Height 4 >>", half);
    const std::string upright = "q 100 0 0 100 100 100 cm /Im0 Do Q";
    EXPECT_EQ(reason(prove(paint_test::page_pdf(upright, res, {half_black}), {region(105, 105, 15, 15)}), 0),
              "proven");
    EXPECT_EQ(reason(prove(paint_test::page_pdf(upright, res, {half_black}), {region(130, 105, 15, 15)}), 0),
              "image still renders recoverable content into the region (page content: Do /Im0 @op 2)");
    const std::string cmyk_dict =
        "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceCMYK >>";
    EXPECT_EQ(
        reason(prove(paint_test::page_pdf(upright, res, {stream(5, cmyk_dict, std::string("\0\0\0\xFF", 4))}),
                     {region(120, 120, 20, 20)}),
               0),
        "proven");
    EXPECT_NE(reason(prove(paint_test::page_pdf(upright, res, {stream(5, cmyk_dict, std::string(4, '\0'))}),
                           {region(120, 120, 20, 20)}),
                     0),
              "proven");
    // Samples the analysis refuses (one bit per component) prove nothing.
    const auto bits =
        stream(5,
               "<< /Type /XObject /Subtype /Image /Width 8 /Height 1 /BitsPerComponent 1 /ColorSpace "
               "/DeviceGray >>",
               std::string(1, '\0'));
    EXPECT_NE(reason(prove(paint_test::page_pdf(upright, res, {bits}), {region(120, 120, 20, 20)}), 0),
              "proven");
    // An image beside the region is not tested at all.
    EXPECT_EQ(reason(prove(paint_test::page_pdf("q 10 0 0 10 0 0 cm /Im0 Do Q", res, {black}),
                           {region(120, 120, 20, 20)}),
                     0),
              "proven");
}

// A Flate image is read only down to the region's last row: what follows is never decoded, so damage
// there neither refuses nor hides ink above it. A 64 x 64 grey image, 100 points square at (100, 100):
// its top half black, its lower half a pattern, its compressed data cut short after the black rows.
TEST(RegionProof, FlateImagesAreReadDownToTheRegionOnly) {
    const std::string res = "<< /XObject << /Im0 5 0 R >> >>";
    const std::string upright = "q 100 0 0 100 100 100 cm /Im0 Do Q";
    image_test::Bytes grey(64 * 32, 0);
    const image_test::Bytes pattern = image_test::pattern_pixels(64, 32, 1);
    grey.insert(grey.end(), pattern.begin(), pattern.end());
    const image_test::Bytes packed = image_test::zlib_of(grey);
    image_test::Bytes cut = packed;
    cut.resize(cut.size() * 3 / 4);
    for (const auto& data : {packed, cut}) {
        const bool whole = data.size() == packed.size();
        SCOPED_TRACE(whole ? "whole data" : "data cut short");
        const auto image = stream(5,
                                  "<< /Type /XObject /Subtype /Image /Width 64 /Height 64 /BitsPerComponent 8 "
                                  "/ColorSpace /DeviceGray /Filter /FlateDecode >>",
                                  image_test::text_of(data));
        const std::string pdf = paint_test::page_pdf(upright, res, {image});
        EXPECT_EQ(reason(prove(pdf, {region(110, 160, 30, 30)}), 0), "proven");
        EXPECT_EQ(reason(prove(pdf, {region(110, 140, 30, 30)}), 0),
                  "image still renders recoverable content into the region (page content: Do /Im0 @op 2)");
        EXPECT_EQ(reason(prove(pdf, {region(110, 105, 30, 10)}), 0),
                  "image still renders recoverable content into the region (page content: Do /Im0 @op 2)");
    }
}

TEST(RegionProof, RegionPixelRect) {
    EXPECT_EQ(region_pixel_rect({100, 0, 0, 100, 0, 0}, 10, 10, {0, 0, 50, 50}), (PixelRect{0, 5, 6, 10}));
    EXPECT_EQ(region_pixel_rect({100, 0, 0, 100, 0, 0}, 10, 10, {0, 100, 50, 150}), std::nullopt);
    EXPECT_EQ(region_pixel_rect({100, 0, 0, 100, 0, 0}, 10, 10, {100, 0, 150, 50}), std::nullopt);
    EXPECT_EQ(region_pixel_rect({100, 0, 0, 100, 0, 0}, 10, 10, {-50, -50, 0, 50}), std::nullopt);
    EXPECT_EQ(region_pixel_rect({100, 0, 0, 100, 0, 0}, 10, 10, {-1e300, -1e300, 1e300, 1e300}),
              (PixelRect{0, 0, 10, 10}));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto with_nan = region_pixel_rect({100, 0, 0, 100, 0, 0}, 10, 10, {nan, nan, nan, nan});
    if (with_nan) {
        EXPECT_LE(with_nan->x1, 10u);
    }
    EXPECT_EQ(region_pixel_rect({1e-300, 0, 0, 1e-300, 0, 0}, 4294967295u, 4294967295u, {0, 0, 1, 1}),
              (PixelRect{0, 0, 4294967295u, 4294967295u}));
}

TEST(RegionProof, RemovedByteSearch) {
    const std::string expanded = "xx abc yy";
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(expanded.data()),
                                              expanded.size());
    auto glyph = [](std::string code, std::uint64_t r) {
        redaction_core::content::RemovedGlyph g;
        g.code = std::move(code);
        g.region_index = r;
        return g;
    };
    const std::vector<redaction_core::content::RemovedGlyph> removed = {
        glyph("a", 0), glyph("b", 0), glyph("ab", 1), glyph("c", 1),
        glyph("x", 2), glyph("y", 2), glyph("abc", 9)};
    const auto found = removed_byte_search(bytes, 3, removed);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0], std::nullopt); // "ab": too short to search
    EXPECT_EQ(found[1], std::optional<std::string>("removed text recoverable in output"));
    EXPECT_EQ(found[2], std::nullopt); // "xy" is not there
    const std::vector<redaction_core::content::RemovedGlyph> longer = {glyph("abcdefghijkl", 0)};
    EXPECT_EQ(removed_byte_search(bytes, 1, longer)[0], std::nullopt);
}

// The single pass over the expanded file finds exactly what a search per region finds (std::search as the
// oracle): regions sharing their first eight bytes, needles of every key length, codes split over several
// glyphs, matches at the first and the last byte, a needle running past the end, bytes of every value.
TEST(RegionProof, RemovedByteSearchMatchesSearchPerRegion) {
    std::string expanded = "Page 10 line 0 ";
    for (int i = 0; i < 4000; ++i) expanded += static_cast<char>((i * 131 + i / 7) % 256);
    expanded += "Page 100 line 0|Page 1 line 0|";
    expanded += '\0';
    expanded += '\xff';
    expanded += " tail Tj";
    auto glyph = [](std::string code, std::uint64_t r) {
        redaction_core::content::RemovedGlyph g;
        g.code = std::move(code);
        g.region_index = r;
        return g;
    };
    const std::vector<std::vector<std::string>> regions = {
        {"Page 10 ", "line 0"},        // at the first byte
        {"Page 100 line 0"},           // shares eight bytes with region 3
        {"Page 1 line 0|"},            //
        {"Page 100 line 1"},           // same first eight bytes, absent
        {"Tj"},                        // too short
        {"l Tj"},                      // absent
        {"tail Tj"},                   // ends at the last byte
        {"tail Tj!"},                  // runs past the end
        {expanded.substr(2000, 3)},    // three bytes taken from the middle
        {expanded.substr(1500, 5), expanded.substr(1505, 6)},
        {std::string("\x00\xff", 2), " t"},
        {"Page 1"},                    // a prefix of several matches
        {"abc", "defghijklmnopq"},     // absent, longer than the key
    };
    std::vector<redaction_core::content::RemovedGlyph> removed;
    for (std::size_t r = 0; r < regions.size(); ++r)
        for (const std::string& code : regions[r]) removed.push_back(glyph(code, r));
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(expanded.data()),
                                              expanded.size());
    const auto found = removed_byte_search(bytes, regions.size(), removed);
    ASSERT_EQ(found.size(), regions.size());
    for (std::size_t r = 0; r < regions.size(); ++r) {
        std::string joined;
        for (const std::string& code : regions[r]) joined += code;
        const bool present = joined.size() >= kMinSearchedCodeBytes &&
                             std::search(expanded.begin(), expanded.end(), joined.begin(), joined.end()) !=
                                 expanded.end();
        EXPECT_EQ(found[r].has_value(), present) << "region " << r;
    }
    EXPECT_TRUE(found[0] && found[1] && found[2] && found[6] && found[8] && found[9] && found[10] && found[11]);
}

// A hex string's digit pairs, against a scan back from each position to the string's "<".
TEST(RegionProof, HexStringPairsMatchAScanBack) {
    std::string text;
    std::uint32_t state = 12345;
    const std::string alphabet = "<<<>0123456789abcdefABCDEFxyz /()\n";
    for (int i = 0; i < 20000; ++i) {
        state = state * 1103515245u + 12345u;
        text += alphabet[(state >> 16) % alphabet.size()];
    }
    text = "0a<0a" + text + "<ff";
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());
    auto is_digit = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    HexStringPairs pairs(bytes);
    std::size_t hits = 0;
    for (std::size_t at = 0; at < text.size(); at += 1 + at % 3) {
        std::size_t start = at;
        while (start > 0 && is_digit(text[start - 1]))
            --start;
        const bool expected =
            is_digit(text[at]) && start > 0 && text[start - 1] == '<' && (at - start) % 2 == 0;
        ASSERT_EQ(pairs.starts_pair(at), expected) << "at " << at;
        hits += expected;
    }
    EXPECT_GT(hits, 100u);
    EXPECT_FALSE(pairs.starts_pair(text.size()));
}

TEST(RegionProof, RemovedByteSearchReadsHexStrings) {
    struct Case {
        const char* what;
        std::string expanded;
        bool found;
    };
    const std::string codes("\0J\0K\0L", 6);
    const std::vector<Case> cases = {
        {"spelt out", "x (" + codes + ") Tj", true},
        {"lower-case hex string", "x <004a004b004c> Tj", true},
        {"upper-case hex string", "x <004A004B004C>", true},
        {"inside a longer hex string", "[<0041004a004b004c0044>] TJ", true},
        {"from mid-byte", "<0004a004b004c>", false},
        {"digits outside a hex string", "/ID [ 004a004b004c ]", false},
        {"digits after a space", "< 004a004b004c>", false},
        {"another code", "<004a004b004d>", false},
    };
    for (const Case& c : cases) {
        redaction_core::content::RemovedGlyph g;
        g.code = codes;
        g.region_index = 0;
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(c.expanded.data()),
                                                  c.expanded.size());
        EXPECT_EQ(removed_byte_search(bytes, 1, std::vector{g})[0].has_value(), c.found) << c.what;
    }
}

// A word drawn through codes that are not its letters is looked for as readers read it, in each form a
// file stores text: "Łukasz" shown with the codes 01 to 06.
TEST(RegionProof, RemovedByteSearchReadsTheTextAsReadersDo) {
    struct Case {
        const char* what;
        std::string expanded;
        bool found;
    };
    const std::vector<Case> cases = {
        {"the codes", "(\x01\x02\x03\x04\x05\x06) Tj", true},
        {"UTF-8", "x \xC5\x81ukasz y", true},
        {"PDFDocEncoding", "/Title (\x95ukasz)", true},
        {"UTF-16BE", std::string("\x01\x41\x00u\x00k\x00" "a\x00s\x00z", 12), true},
        {"UTF-16BE as a hex string", "/T <feff01410075006b00610073007a>", true},
        {"UTF-16BE as an upper-case hex string", "/T <FEFF01410075006B00610073007A>", true},
        {"UTF-16BE hex digits split by a space", "/T <feff0141 0075006b00610073007a>", false},
        {"a name, lower case escapes", "/Tag /#c5#81ukasz BMC", true},
        {"a name, upper case escapes", "/Tag /#C5#81ukasz BMC", true},
        {"a name in PDFDocEncoding", "/Tag /#95ukasz BMC", true},
        {"the letters without the first", "ukasz", false},
        {"another first letter", "Lukasz", false},
    };
    redaction_core::content::RemovedGlyph g;
    g.region_index = 0;
    std::vector<redaction_core::content::RemovedGlyph> removed;
    const std::vector<std::string> letters = {"\xC5\x81", "u", "k", "a", "s", "z"};
    for (std::size_t k = 0; k < letters.size(); ++k) {
        g.code = std::string(1, static_cast<char>(k + 1));
        g.text = letters[k];
        removed.push_back(g);
    }
    for (const Case& c : cases) {
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(c.expanded.data()),
                                                  c.expanded.size());
        EXPECT_EQ(removed_byte_search(bytes, 1, removed)[0].has_value(), c.found) << c.what;
    }
}

// Text drawn with one-byte codes 1, 2, 3... whose text is the word's letters.
std::vector<redaction_core::content::RemovedGlyph> removed_word(const std::string& word) {
    std::vector<redaction_core::content::RemovedGlyph> removed;
    for (std::size_t k = 0; k < word.size(); ++k) {
        redaction_core::content::RemovedGlyph g;
        g.region_index = 0;
        g.code = std::string(1, static_cast<char>(k + 1));
        g.text = std::string(1, word[k]);
        removed.push_back(g);
    }
    return removed;
}

TEST(RegionProof, RemovedByteSearchReadsFontProgramsGlyphNamesAndLicenses) {
    struct Case {
        const char* file;
        const char* word;
        bool found;
    };
    const std::vector<Case> cases = {
        {"glyphname.ttf", "GLYPHSECRET", true},   // a 'post' name
        {"glyphname.ttf", "LICENSESECRET", true}, // the license record, UTF-16BE and Macintosh
        {"glyphname.ttf", "2600", false},         // only in the standard name uni2600
        {"glyphname.otf", "GLYPHSECRET", true},   // a CFF charset string
        {"glyphname.otf", "LICENSESECRET", true},
        {"glyphname.cff", "GLYPHSECRET", true},
        {"glyphname.cff", "2600", false},
        {"glyphname.t1", "GLYPHSECRET", true},     // the /Encoding and the encrypted /CharStrings
        {"glyphname_hex.t1", "GLYPHSECRET", true}, // hexadecimal eexec
        {"glyphname.pfb", "GLYPHSECRET", true},    // PFB segments
        {"glyphname.t1", "BlueValues", false},     // a key of the private dictionary, no glyph
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.word);
        const std::string program = font_test::fixture_text(c.file);
        // The program alone: a glyph's name is not hidden by its encryption.
        std::string expanded =
            "%PDF-1.7\n%QDF-1.0\n\n1 0 obj\n<< /Type /FontDescriptor /FontFile2 2 0 R >>\nendobj\n"
            "\n2 0 obj\n<< /Length 3 0 R >>\nstream\n" +
            program + "\nendstream\nendobj\n";
        // Take the clear /Encoding out of the binary Type 1 programs: the encrypted keys are found alone.
        if (std::string(c.file) != "glyphname_hex.t1")
            for (std::size_t at = expanded.find("/GLYPHSECRET put"); at != std::string::npos;
                 at = expanded.find("/GLYPHSECRET put"))
                expanded.replace(at, 12, "/.notdefnoth");
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(expanded.data()),
                                                  expanded.size());
        EXPECT_EQ(removed_byte_search(bytes, 1, removed_word(c.word))[0].has_value(), c.found);
    }
}

// Text cut from inside a form has no codes: it is looked for as readers read it when it is marked so
// (the form's content leaves the file), each stream's text on its own, and never inside font programs.
TEST(RegionProof, RemovedByteSearchReadsTextCutFromForms) {
    struct Case {
        const char* what;
        std::string expanded;
        bool found;
    };
    const std::string program =
        "1 0 obj\n<< /FontFile2 2 0 R >>\nendobj\n\n2 0 obj\n<< /Length 13 >>\nstream\n" +
        std::string("\x00\x01\x00\x00", 4) + "xxKOWALxx\nendstream\nendobj\n";
    const std::vector<Case> cases = {
        {"the letters", "x KOWAL y", true},
        {"UTF-16BE", std::string("\0K\0O\0W\0A\0L", 10), true},
        {"a name", "/Tag /KOWAL BMC", true},
        {"the other stream's text", "(NOWAK)", true},
        {"a field value", "(ZIELINSKI)", false},
        {"the text of a form whose content stays", "(WISNIEWSKI)", false},
        {"inside a font program", program, false},
    };
    std::vector<redaction_core::content::RemovedGlyph> removed;
    const auto add = [&](const std::string& text, std::uint32_t stream, bool searched) {
        for (const char c : text) {
            redaction_core::content::RemovedGlyph g;
            g.text = std::string(1, c);
            g.source_number = stream;
            g.text_searched = searched;
            removed.push_back(g);
        }
    };
    add("KOWAL", 7, true);
    add("NOWAK", 8, true);
    add("ZIELINSKI", 9, false);
    add("WISNIEWSKI", 10, false);
    for (const Case& c : cases) {
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(c.expanded.data()),
                                                  c.expanded.size());
        EXPECT_EQ(removed_byte_search(bytes, 1, removed)[0].has_value(), c.found) << c.what;
    }
}

// A region drawn by hand over a word takes in the spaces and punctuation beside it: the word is also looked
// for on its own, where it stands as a word of the file's text, not of its syntax. Neither spelling counts
// inside a name of PDF's own vocabulary or a line qpdf writes of its own.
TEST(RegionProof, RemovedByteSearchReadsAWordWithoutWhatStandsBesideIt) {
    struct Case {
        const char* taken; // what the region removed
        std::string expanded;
        bool found;
    };
    const std::string utf16 = std::string("\0K\0O\0W\0A\0L\0C\0Z\0Y\0K", 18);
    const std::vector<Case> cases = {
        {" KOWALCZYK, ", "(KOWALCZYK)", true},
        {" KOWALCZYK ", "notes: KOWALCZYK.", true},
        {" KOWALCZYK ", "(Line one\\nKOWALCZYK)", true},              // after a string's escape
        {" KOWALCZYK ", "(\xE2\x80\x9CKOWALCZYK\xE2\x80\x9D)", true}, // in UTF-8 quotation marks
        {" KOWALCZYK ", "(\x8DKOWALCZYK\x8E)", true},                 // in PDFDocEncoding ones
        {" KOWALCZYK ", "(\xFE\xFF" + utf16 + ")", true},
        {" KOWALCZYK ", "desc enUS " + utf16 + " wtpt", true}, // UTF-16 after bytes of no script of its
        {" KOWALCZYK ", "/T <feff004b004f00570041004c0043005a0059004b>", true},
        {" KOWALCZYK ", "/T <0a4b4f57414c435a594b>", true},
        {" KOWALCZYK ", "/URI (https://example.com/KOWALCZYK)", true},
        {" KOWALCZYK ", "<dc:creator>KOWALCZYK</dc:creator>", true},
        {" KOWAL CZYK ", "(KOWAL CZYK)", true},
        {" KOWAL  CZYK ", "(KOWAL CZYK)", true},
        {" KOWALCZYK ", "KOWALCZYKA KOWALCZYK9 XKOWALCZYK \xC3\xA9KOWALCZYK", false}, // inside longer words
        {" KOWALCZYK ", "/T <feff004b004f00570041004c0043005a0059004b0061>", false},
        {" KOWALCZYK ", std::string("\0x", 2) + utf16, false},
        {" KOWALCZYK ", "/Tag /KOWALCZYK BMC", true}, // a name of the file's own
        {" KOWALCZYK ", "/BaseFont /ABCDEF+Times-KOWALCZYK", false}, // a font's: the check of names reads it
        {" Page ", "/Type /Page /Kids [/Pages]", false}, // names of PDF's vocabulary
        {"Page", "/Type /Page /Kids [/Pages]", false},
        {" Page ", "(Page)", true},
        {" KOWALCZYK ", "<KOWALCZYK x:KOWALCZYK=\"1\"> &KOWALCZYK;", false}, // XML markup
        {" Original ", "%PDF-1.7\n%% Original object ID: 3 0\n", false},     // qpdf's own comments
        {" Original ", "%PDF-1.7\n(Original)\n", true},
        {" Page ", "%PDF-1.7\n%% Page 1\n%% Contents for page 1\n", false},
        {" PDF ", "%PDF-1.7\n%QDF-1.0\n", false},
        {" stream ", "1 0 obj\n<< >>\nstream\nx\nendstream\n", false}, // the file's keywords
        {" EMC ", "/P <<>> BDC (x) Tj EMC", false},
        {" 2024 ", "/Length 2024", false}, // short numbers
        {" 12345678 ", "(Account 12345678)", true},
        {" Kowalczyk", "(Kowalczyk)", true}, // what was taken on one side only
        {"Kowalczyk", "(Kowalczyk)", true},
        {"Kowalczyk", "Kowalczyka", true}, // nothing taken beside it: found anywhere
    };
    for (const Case& c : cases) {
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(c.expanded.data()),
                                                  c.expanded.size());
        EXPECT_EQ(removed_byte_search(bytes, 1, removed_word(c.taken))[0].has_value(), c.found)
            << "'" << c.taken << "' in " << c.expanded;
    }
}

} // namespace

} // namespace region_proof_test
