/*
 * Checks how replacement labels are sized, turned into PDF text operators, given a font and added
 * to pages. The drawing tests build a small PDF in memory, let draw_labels change it in place,
 * then read the page's new /Contents and decode its streams. They compare label streams with the
 * result of label_text_ops, whose exact spelling is pinned by a test of its own. A label refers to
 * its region by index, and the region gives the page, so regions and labels are passed together.
 */
#include "redaction_core/analysis/labels.hpp"

#include <gtest/gtest.h>

#include "saprel/bounded_load.hpp"
#include "saprel/decode_bounded.hpp"
#include "testing/pdf_builder.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace engine_labels_test {

namespace {

using namespace redaction_core::engine;
using saprel::ObjectId;

LabelSizing sized(double size) {
    return {LabelSizing::Sized{size}};
}
// Unusable results from the text alone, whereas DoesNotFit depends on the region's width or height
// as well.
const LabelSizing kUnusable{LabelSizing::Unusable{}};
const LabelSizing kDoesNotFit{LabelSizing::DoesNotFit{}};

TEST(LabelSizing, Table) {
    struct Case {
        std::string text;
        double width, height;
        // When false, the width is ignored: 256 times "x" is about 1280 wide at size 10, yet
        // passes for a width of 500.
        bool fit;
        LabelSizing expected;
    };
    // A height of 14.5 gives size 10, and a height of 2 still gives 4. Shrinking to the width has
    // no such floor: thirty letters "A" are about 200 wide at 10 and would need a size near 0.95,
    // so they are refused. In the third row 19 / 26.68 * 10 gives 7.1214. The last two rows mark
    // the length limit: 256 characters pass and 257 do not.
    const std::vector<Case> cases = {
        {"REDACTED", 500, 14.5, false, sized(10)},
        {"REDACTED", 500, 2, false, sized(4)},
        {"AAAA", 20, 14.5, true, sized(7.1214)},                         // 26.68 wide at 10, 19 available
        {"AAAA", 30, 14.5, true, sized(10)},                             // fits as it is
        {"AAAA", 1, 14.5, true, kDoesNotFit},                            // nothing available
        {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", 20, 14.5, true, kDoesNotFit}, // shrinks below 4
        {"REDACTED", 500, 1500, false, kDoesNotFit},                     // above 1000
        {"", 500, 14.5, false, kUnusable},
        {"Ωmega", 500, 14.5, false, kUnusable},
        {std::string(257, 'x'), 500, 14.5, false, kUnusable},
        {std::string(256, 'x'), 500, 14.5, false, sized(10)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(size_label(c.text, c.width, c.height, c.fit), c.expected) << c.text << " " << c.width;
}

TEST(LabelOps, SetsTheWholeTextStateAndEscapes) {
    // The region is on page 0 with its corner at (100, 200), so the expected 101 203 starts the
    // text one unit in and three units up.
    const RegionInput region{"PII", 0, 100, 200, 50, 14.5};
    // Render mode, scaling, spacing and rise are reset: a text layer drawn just before leaves render mode
    // 3 (invisible) and its last word's scaling behind.
    EXPECT_EQ(label_text_ops({"a(b\\)", 0, 10}, region),
              "BT /KivoraLabel 10 Tf 0 Tr 100 Tz 0 Tc 0 Tw 0 Ts 0 g 101 203 Td (a\\(b\\\\\\)) Tj ET\n");
    // A region given with negative extents is the same rectangle.
    EXPECT_EQ(label_text_ops({"x", 0, 10}, {"PII", 0, 150, 214.5, -50, -14.5}),
              label_text_ops({"x", 0, 10}, region));
    EXPECT_EQ(label_text_ops({"Ωmega", 0, 10}, region), std::nullopt);
}

// Recognition is exact: one more entry, another base font, or a string in place of a name is
// enough to reject the dictionary. Each variant starts from a fresh copy, so it differs from the
// real font in one respect.
TEST(LabelFont, DictionaryAndRecognition) {
    const saprel::Dictionary font = label_font_dictionary();
    EXPECT_TRUE(is_label_font_dictionary(font));
    ASSERT_EQ(font.size(), 4u);
    EXPECT_EQ(font.entry_at(0).first, "Type");
    EXPECT_EQ(font.entry_at(3).first, "Encoding");
    saprel::Dictionary extra = font;
    extra.set("FirstChar", saprel::PdfObject::integer(32));
    EXPECT_FALSE(is_label_font_dictionary(extra));
    saprel::Dictionary other = font;
    other.set("BaseFont", saprel::PdfObject::name("Courier"));
    EXPECT_FALSE(is_label_font_dictionary(other));
    saprel::Dictionary as_string = font;
    as_string.set("BaseFont", saprel::PdfObject::string("Helvetica"));
    EXPECT_FALSE(is_label_font_dictionary(as_string));
}

// A document with the given page objects (3, 4, ...) under pages node 2, each with its content stream.
struct LabelDoc {
    saprel::PdfDocument doc;
    std::vector<ObjectId> pages;
};

// Pages take the numbers from 3 on and their contents follow: one page gives page 3 and content 4,
// two pages give pages 3 and 4 with contents 5 and 6. Object 50 is fixed, so more than 23 pages
// would collide with it.
LabelDoc label_doc(const std::vector<std::string>& contents, std::string_view page_extra = "",
                   std::string_view pages_extra = "") {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    const int n = static_cast<int>(contents.size());
    for (int i = 0; i < n; ++i)
        kids += std::to_string(3 + i) + " 0 R ";
    b.add_object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " " +
                        std::string(pages_extra) + " >>");
    for (int i = 0; i < n; ++i) {
        b.add_object(3 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                                std::to_string(3 + n + i) + " 0 R " + std::string(page_extra) + " >>");
        b.add_stream(3 + n + i, "<< >>", contents[i]);
    }
    // A map from font names to fonts, not a font itself. The tests refer to it as /Resources, as
    // /Font and as the value of an already taken font name.
    b.add_object(50, "<< /F1 << /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >> >>");
    b.end_xref_table("<< /Root 1 0 R >>");
    auto doc = saprel::load_pdf_bounded(b.bytes());
    EXPECT_TRUE(doc);
    LabelDoc out{std::move(*doc), {}};
    for (int i = 0; i < n; ++i)
        out.pages.push_back({static_cast<std::uint32_t>(3 + i), 0});
    return out;
}

// The object must be a reference, as the entries of a rewritten /Contents array are. A target that
// is not a stream yields a marker text, so the comparison fails with a readable message. Decoding
// is capped at 1 MiB.
std::string stream_text(const saprel::PdfDocument& doc, const saprel::PdfObject& ref) {
    const auto object = saprel::lookup_object(doc, *ref.as_reference());
    const saprel::Stream* stream = (*object)->as_stream();
    if (stream == nullptr) return "<not a stream>";
    const auto decoded = saprel::decode_stream_bounded(doc, *stream, 1 << 20);
    return std::string(decoded.bytes.begin(), decoded.bytes.end());
}

// The result points into d.doc, so the LabelDoc must outlive it. The tests call this after
// draw_labels to see the changed page.
const saprel::Dictionary& page_dict(const LabelDoc& d, std::size_t i) {
    return **saprel::lookup_dictionary(d.doc, d.pages[i]);
}

TEST(DrawLabels, PrefixAndSuffixBalanceTheContent) {
    struct Case {
        std::string content;
        std::string prefix;
        std::string suffix;
    };
    // Besides the outer q and Q, the prefix opens what the content closes without having opened,
    // and the suffix closes what it leaves open, innermost first. A lone "Q" gets a second q in
    // front. "q /P BMC" ends with EMC, then Q for its own q, then Q for the outer one. "EX BX BX"
    // needs one BX before it and two EX after it.
    const std::vector<Case> cases = {
        {"q 1 0 0 1 5 5 cm Q", "q\n", "\nQ\n"},           {"Q", "q\nq\n", "\nQ\n"},
        {"q EMC Q", "q\n/KivoraPad BMC\n", "\nQ\n"},      {"q /P BMC", "q\n", "\nEMC\nQ\nQ\n"},
        {"q BT /F1 12 Tf (x) Tj", "q\n", "\nET\nQ\nQ\n"}, {"EX BX BX", "q\nBX\n", "\nEX\nEX\nQ\n"},
    };
    for (const Case& c : cases) {
        LabelDoc d = label_doc({c.content}, "/Resources 50 0 R");
        const std::vector<RegionInput> regions{{"PII", 0, 100, 200, 50, 14.5}};
        const std::vector<PlacedLabel> labels{{"X", 0, 10}};
        ASSERT_TRUE(draw_labels(d.doc, d.pages, regions, labels, nullptr)) << c.content;
        const saprel::Array& contents = *page_dict(d, 0).find("Contents")->as_array();
        // The single reference becomes an array of prefix, original stream, suffix and label. The
        // original is still object 4, so the page's own content is wrapped and not rewritten.
        ASSERT_EQ(contents.size(), 4u) << c.content;
        EXPECT_EQ(stream_text(d.doc, contents[0]), c.prefix) << c.content;
        EXPECT_EQ(contents[1], saprel::PdfObject::reference(4)) << c.content;
        EXPECT_EQ(stream_text(d.doc, contents[2]), c.suffix) << c.content;
        EXPECT_EQ(stream_text(d.doc, contents[3]), *label_text_ops(labels[0], regions[0])) << c.content;
    }
}

TEST(DrawLabels, LayerAndLabelStreamsAndFonts) {
    // Resources inherited from the pages node: the page gets a direct copy with both fonts.
    LabelDoc d = label_doc({"q Q", "q Q"}, "", "/Resources << /Font 50 0 R >>");
    PreparedOcrLayer layer;
    layer.asserted.engine = "tesseract";
    layer.asserted.version = "5";
    layer.asserted.lang = "eng";
    layer.drawn = {{{{"Hi", "Hi", 12, 100, {1, 0, 0, 1, 100, 500}}}, 0}};
    // The labels are listed against the order of the regions: the first label names region 1 on
    // page 0, the second names region 0 on page 1. Mixing up label, region and page indexes would
    // show.
    const std::vector<RegionInput> regions{{"PII", 1, 10, 10, 50, 14.5}, {"PII", 0, 300, 300, 80, 29}};
    const std::vector<PlacedLabel> labels{{"B", 1, 20}, {"A", 0, 10}};
    ASSERT_TRUE(draw_labels(d.doc, d.pages, regions, labels, &layer));

    const saprel::Dictionary& first = page_dict(d, 0);
    const saprel::Array& contents = *first.find("Contents")->as_array();
    // The recognised text comes after the suffix and before the label, so the label is painted
    // last.
    ASSERT_EQ(contents.size(), 5u);
    EXPECT_EQ(stream_text(d.doc, contents[3]),
              build_ocr_layer_stream(layer.drawn[0].words, "tesseract", "5", "eng"));
    EXPECT_EQ(stream_text(d.doc, contents[4]), *label_text_ops(labels[0], regions[1]));
    const saprel::Dictionary* resources = first.find("Resources")->as_dictionary();
    ASSERT_NE(resources, nullptr);
    const saprel::Dictionary* fonts = resources->find("Font")->as_dictionary();
    ASSERT_NE(fonts, nullptr);
    EXPECT_TRUE(fonts->contains("F1"));
    EXPECT_TRUE(is_label_font_dictionary(*fonts->find("KivoraOcr")->as_dictionary()));
    EXPECT_TRUE(is_label_font_dictionary(*fonts->find("KivoraLabel")->as_dictionary()));
    // The shared font dictionary itself is untouched.
    EXPECT_FALSE((**saprel::lookup_dictionary(d.doc, {50, 0})).contains("KivoraLabel"));

    // The second page has no recognised text, so it gets four streams and only the label font.
    // Both pages inherit the same resources, which shows that each one gets fonts of its own.
    const saprel::Dictionary& second = page_dict(d, 1);
    EXPECT_EQ(second.find("Contents")->as_array()->size(), 4u);
    const saprel::Dictionary* second_fonts =
        second.find("Resources")->as_dictionary()->find("Font")->as_dictionary();
    EXPECT_FALSE(second_fonts->contains("KivoraOcr"));
    EXPECT_TRUE(second_fonts->contains("KivoraLabel"));
}

TEST(DrawLabels, Refusals) {
    // The second region lies on page 7 of a one-page document. A label with index 1 therefore
    // fails on its page, while index 2 fails earlier because there are just two regions.
    const std::vector<RegionInput> regions{{"PII", 0, 100, 200, 50, 14.5}, {"PII", 7, 0, 0, 10, 10}};
    struct Case {
        std::string content;
        std::string page_extra;
        std::vector<PlacedLabel> labels;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"q Q", "", {{"X", 2, 10}}, "a label names no region"},
        {"q Q", "", {{"X", 1, 10}}, "a drawn stream's page is out of range"},
        {"q Q", "", {{"Ωmega", 0, 10}}, "a label cannot be encoded"},
        {"q Q",
         "/Resources << /Font << /KivoraLabel 50 0 R >> >>",
         {{"X", 0, 10}},
         "page 1 already uses a font named /KivoraLabel, so a replacement label cannot be drawn on it"},
        {"q Q", "/Resources 5", {{"X", 0, 10}}, "page resources are malformed"},
        {"q Q", "/Resources << /Font [] >>", {{"X", 0, 10}}, "page font resources are malformed"},
        // Two bytes by its entries, one by the first "EI" after white space.
        {"q BI /W 2 /H 1 /BPC 8 /CS /G ID x\nEI Q",
         "",
         {{"X", 0, 10}},
         "page 1 content could not be read unambiguously, so a replacement label cannot be placed on it"},
    };
    for (const Case& c : cases) {
        LabelDoc d = label_doc({c.content}, c.page_extra);
        const auto result = draw_labels(d.doc, d.pages, regions, c.labels, nullptr);
        ASSERT_FALSE(result) << c.message;
        EXPECT_EQ(result.error(), redaction_core::EngineError::pdf(c.message));
    }
    LabelDoc d = label_doc({"q Q"}, "/Resources << /Font << /KivoraOcr 50 0 R >> >>");
    PreparedOcrLayer layer;
    // The layer has no words and no labels are passed, yet the font name already in use on the
    // page is enough for a refusal.
    layer.drawn = {{{}, 0}};
    const auto layered = draw_labels(d.doc, d.pages, regions, {}, &layer);
    ASSERT_FALSE(layered);
    EXPECT_EQ(
        layered.error().message,
        "page 1 already uses a font named /KivoraOcr, so a recognised-text layer cannot be drawn on it");
}

TEST(DrawLabels, ContentSizeLimit) {
    // prefix "q\n" (2) + joined content "q Q\n" (4) + suffix "\nQ\n" (3) + label stream (L + 1) must stay
    // within 33,554,430 bytes: the label stream is grown to L = 33,554,420 and one byte more.
    const RegionInput region{"PII", 0, 100, 200, 50, 14.5};
    // The length of everything around the text: the operators for a one-letter label, less that
    // letter. An "x" needs no escaping, so a text of total - base letters gives a label of exactly
    // total bytes.
    const std::size_t base = label_text_ops({"x", 0, 10}, region)->size() - 1;
    const std::size_t limit = 33554430 - 2 - 4 - 3 - 1;
    for (const std::size_t total : {limit, limit + 1}) {
        // One label carries the bulk: drawing takes the sizes as they come.
        const std::vector<PlacedLabel> labels{{std::string(total - base, 'x'), 0, 10}};
        const std::vector<RegionInput> regions{region};
        LabelDoc d = label_doc({"q Q"});
        const auto result = draw_labels(d.doc, d.pages, regions, labels, nullptr);
        // The limit is inclusive: a sum of exactly 33,554,430 bytes is drawn, and one byte more is
        // refused.
        if (total == limit) {
            EXPECT_TRUE(result) << result.error().message;
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message,
                      "page 1 content is too large to place a replacement label on it");
        }
    }
}

} // namespace

} // namespace engine_labels_test
