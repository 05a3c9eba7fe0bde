/*
 * Checks how recognised words become a PDF text layer, and when the whole layer is refused
 * instead. Small builders make page entries, run pairs them with regions and page boxes, and
 * insert_ocr_layer answers with an error or a prepared layer. In that layer, declared has an entry
 * for each listed page while drawn leaves out unexamined ones, so an index into drawn is not a
 * page number. Pages count from zero in the data and from one in error texts. The last tests check
 * the digest, the stream bytes and the object helpers on their own.
 */
#include "redaction_core/analysis/ocr_layer.hpp"

#include <cmath>
#include <limits>
#include <variant>

#include <gtest/gtest.h>

#include "redaction_core/analysis/drawn_text.hpp"
#include "redaction_core/ocr_assertion.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace engine_ocr_layer_test {

namespace {

using namespace redaction_core::engine;
using redaction_core::OcrAssertionInput;
using Kind = OcrLayerError::Kind;

// Sixty-four characters is the length of a SHA-256 digest written in hexadecimal, and "a" is a
// valid digit, so this has the right form without being the digest of anything here.
const std::string kSha(64, 'a');

// The page tests need this description to be accepted, so that a refusal can come from the page
// list alone.
OcrAssertionInput good_assertion() {
    return {"tesseract", "5.3.0", "eng", 60, 2.0, kSha, {}};
}

OcrLayerPageInput examined(std::uint64_t page, std::vector<OcrLayerWordInput> words) {
    return {page, true, std::move(words), std::nullopt, false};
}

// The word list is absent here, not empty: that separates a page that was not examined from one
// where no words were found. Passing no reason, or setting low, gives an entry that is refused as
// mixed.
OcrLayerPageInput unexamined(std::uint64_t page, std::optional<std::uint8_t> reason, bool low = false) {
    return {page, false, std::nullopt, reason, low};
}

// The last field counts quarter turns; the placement test uses 1 and 2 there.
const PageBox kLetter{0, 0, 612, 792, 0};

// Three upright pages without regions unless a test changes them. An empty optional stands for a
// box that could not be read.
struct LayerPages {
    std::vector<RegionInput> regions;
    std::vector<std::optional<PageBox>> boxes{kLetter, kLetter, kLetter};
};

// The number of boxes doubles as the page count, so with the default setup page index 3 is the
// first that does not exist.
std::expected<PreparedOcrLayer, OcrLayerError> run(const std::vector<OcrLayerPageInput>& pages,
                                                   const LayerPages& setup = {}) {
    return insert_ocr_layer(setup.regions, setup.boxes, setup.boxes.size(), {good_assertion(), pages});
}

TEST(OcrLayer, PageListRefusals) {
    struct Case {
        std::vector<OcrLayerPageInput> pages;
        std::string text;
    };
    // A repeated page has its own message, apart from pages that run backwards. Mixing is tried
    // from both sides: an unexamined page without a reason or with the low flag, and an examined
    // page that carries a reason.
    const std::vector<Case> cases = {
        {{examined(0, {}), examined(2, {}), examined(2, {})}, "text-layer page 3 is listed twice"},
        {{examined(2, {}), examined(0, {})}, "text-layer pages are not in order"},
        {{unexamined(0, std::nullopt)}, "text-layer page 1 mixes examined and unexamined fields"},
        {{unexamined(1, 0, true)}, "text-layer page 2 mixes examined and unexamined fields"},
        {{{0, true, std::vector<OcrLayerWordInput>{}, 3, false}},
         "text-layer page 1 mixes examined and unexamined fields"},
        {{examined(3, {})}, "text-layer page 4 does not exist"},
        {{examined(0, std::vector<OcrLayerWordInput>(100001, {"a", 10, 10, 10, 10}))},
         "text-layer page 1 has too many words"},
    };
    for (const Case& c : cases) {
        const auto result = run(c.pages);
        ASSERT_FALSE(result) << c.text;
        // Comparing the text pins both the kind of error and the shift from page index to page
        // number.
        EXPECT_EQ(ocr_layer_error_text(result.error()), c.text);
    }
    LayerPages no_box;
    no_box.boxes[1].reset();
    // The word list is empty, yet the page is still refused: being examined is enough to require a
    // readable box.
    const auto unreadable = run({examined(1, {})}, no_box);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(ocr_layer_error_text(unreadable.error()), "page 2 box or rotation could not be read");
    // An unexamined page needs no box.
    EXPECT_TRUE(run({unexamined(1, 4)}, no_box));

    // With no pages listed, the missing box cannot matter and the description is the part left to
    // refuse.
    OcrLayerInput bad{good_assertion(), {}};
    bad.asserted.lang = "eng+eng";
    const auto refused = insert_ocr_layer({}, no_box.boxes, 3, bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(ocr_layer_error_text(refused.error()), "the recogniser description is not in the allowed form");
}

TEST(OcrLayer, WordsRefusedLeftOutOrPlaced) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A word without a usable box refuses the layer; one that cannot be placed on the page clear of every
    // region (read off a redaction bar, or noise at the page's edge) is left out and the others are drawn.
    enum class Outcome { Placed, LeftOut };
    // A Kind means the whole layer is refused; an Outcome means the layer is accepted and tells
    // what became of this one word.
    struct Case {
        OcrLayerWordInput word;
        std::variant<Outcome, Kind> expected;
        std::string what;
    };
    // Region at (300, 400) 100 x 50, and a mirrored one spanning x 100..200, y 600..650.
    const std::vector<Case> cases = {
        {{"w", 10, 10, nan, 10}, Kind::WordWithoutBox, "NaN width"},
        {{"w", 10, 10, 10, 0}, Kind::WordWithoutBox, "zero height"},
        {{"w", 10, 10, -5, 10}, Kind::WordWithoutBox, "negative width"},
        {{"word", 562.00001, 300, 50, 12}, Outcome::LeftOut, "right edge 0.00001 beyond"},
        {{"word", -0.0000005, 300, 50, 12}, Outcome::Placed, "left edge 0.0000005 beyond"},
        {{"word", 100, 0, 50, 12}, Outcome::LeftOut, "bottom on the page edge: the descent leaves it"},
        {{"word", 100, 780, 50, 12}, Outcome::LeftOut, "top on the page edge"},
        {{"word", 249.5, 410, 50, 12}, Outcome::LeftOut, "0.5 left of the region"},
        {{"word", 310, 410, 50, 12}, Outcome::LeftOut, "on the redaction bar"},
        {{"word", 230, 410, 50, 12}, Outcome::Placed, "well left of the region"},
        {{"word", 300, 386, 50, 12}, Outcome::LeftOut, "below the region, its drawn ascent reaching it"},
        {{"word", 120, 610, 50, 12}, Outcome::LeftOut, "inside a region of negative extent"},
        {{"word", 20, 300, 50, 12}, Outcome::LeftOut, "on page 2, which a region covers whole"},
    };
    // The first region spans x 300 to 400 and y 400 to 450. A word ending at 299.5 is left out
    // although it does not touch it, while one ending at 280 is placed. The word at y 386 has its
    // box top at 398, under the region, and is still left out, so comparing boxes alone would not
    // do.
    LayerPages setup;
    setup.regions = {
        {"PII", 0, 300, 400, 100, 50}, {"PII", 0, 200, 650, -100, -50}, {"PII", 1, 0, 0, 612, 792}};
    for (const Case& c : cases) {
        // The wording of the description decides which page gets the word, so changing that prefix
        // moves the case to the first page.
        const bool second = c.what.starts_with("on page 2");
        // A harmless word comes first on page index 0, to show that leaving out its neighbour does
        // not disturb it. When the tested word goes on the second page, a filler takes its place
        // here.
        const auto result =
            run({examined(0, {{"first", 20, 20, 40, 12},
                              second ? OcrLayerWordInput{"x", 20, 60, 40, 12} : c.word}),
                 examined(1, second ? std::vector{c.word} : std::vector<OcrLayerWordInput>{})},
                setup);
        if (const Kind* refused = std::get_if<Kind>(&c.expected)) {
            ASSERT_FALSE(result) << c.what;
            // The tested word follows "first", so the error must name page index 0 and word index
            // 1.
            EXPECT_EQ(result.error(), (OcrLayerError{*refused, 0, 1})) << c.what;
            continue;
        }
        ASSERT_TRUE(result) << c.what << ": " << ocr_layer_error_text(result.error());
        const bool placed = std::get<Outcome>(c.expected) == Outcome::Placed;
        const std::vector<std::string> first = ocr_word_texts(result->drawn[0].words);
        // On the first page the leading "first" is dropped before counting, so in both cases kept
        // holds the tested word or nothing.
        const std::vector<std::string> kept = second
                                                  ? ocr_word_texts(result->drawn[1].words)
                                                  : std::vector<std::string>(first.begin() + 1, first.end());
        EXPECT_EQ(kept.size(), placed ? 1U : 0U) << c.what;
        EXPECT_EQ(first.front(), "first") << c.what;
        // What is left out is neither drawn, declared nor counted as unencodable.
        EXPECT_EQ(result->drawn_words, (second ? 2U : 1U) + (placed ? 1U : 0U)) << c.what;
        EXPECT_EQ(result->declared[second ? 1 : 0].words, second ? kept.size() : first.size()) << c.what;
        // The digest must cover the words that were drawn, not those received; for the covered
        // page that is the digest of an empty list.
        EXPECT_EQ(result->declared[second ? 1 : 0].text_sha256,
                  ocr_layer_digest(second ? 1 : 0, second ? kept : first))
            << c.what;
        EXPECT_EQ(result->unencodable_words, 0U) << c.what;
    }
}

TEST(OcrLayer, PlacementSizeScaleAndMatrix) {
    LayerPages setup;
    setup.boxes = {kLetter, PageBox{0, 0, 612, 792, 1}, PageBox{0, 0, 612, 792, 2}};
    const auto layer =
        run({examined(0,
                      {
                          {"Hello", 100, 200, 30, 12},   // size 12, baseline 2.4 above the bottom
                          {"i", 100, 300, 400, 12},      // far wider than its text: 2000
                          {"WWWWWWWW", 100, 400, 3, 12}, // far narrower: 5
                      }),
             examined(1, {{"Up", 100, 200, 12, 40}}), examined(2, {{"Down", 100, 200, 40, 12}})},
            setup);
    ASSERT_TRUE(layer) << ocr_layer_error_text(layer.error());
    ASSERT_EQ(layer->drawn.size(), 3u);
    const auto& words = layer->drawn[0].words;
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0].size, 12);
    // The baseline sits a fifth of the size above the box's bottom: 200 + 0.2 * 12 = 202.4.
    EXPECT_EQ(words[0].matrix, (std::array<double, 6>{1, 0, 0, 1, 100, 202.4}));
    // The scale is a percentage that stretches the text to the box. With the standard Helvetica
    // widths "Hello" is 2278 units, or 27.336 points at size 12, so a 30 point box needs about
    // 109.75.
    EXPECT_DOUBLE_EQ(words[0].scale,
                     round_to_4_decimals(30 * 100 / (helvetica_text_width("Hello") * 12 / 1000)));
    // At size 12 an "i" is about 2.7 points wide, so filling 400 points would take some 15000
    // percent; the scale stops at 2000.
    EXPECT_EQ(words[1].scale, 2000);
    // Eight "W" take about 90.6 points, so a 3 point box would need roughly 3.3 percent; the scale
    // is raised to 5.
    EXPECT_EQ(words[2].scale, 5);
    // A quarter turn: the text runs upwards; the display height is the box's width.
    const auto& up = layer->drawn[1].words.at(0);
    EXPECT_EQ((std::array<double, 4>{up.matrix[0], up.matrix[1], up.matrix[2], up.matrix[3]}),
              (std::array<double, 4>{0, 1, -1, 0}));
    EXPECT_EQ(up.size, 12);
    // The text's upward direction points left on the page, so the baseline lies in from the box's
    // right edge: 100 + 12 - 2.4 = 109.6.
    EXPECT_DOUBLE_EQ(up.matrix[4], 109.6);
    EXPECT_EQ(up.matrix[5], 200);
    const auto& down = layer->drawn[2].words.at(0);
    // Upside down, the text starts at the box's right edge, 100 + 40 = 140, and its baseline hangs
    // below the top edge: 200 + 12 - 2.4 = 209.6.
    EXPECT_EQ(down.matrix, (std::array<double, 6>{-1, 0, 0, -1, 140, 209.6}));
    EXPECT_EQ(layer->drawn_words, 5u);
}

TEST(OcrLayer, DeclarationsDigestsAndSkippedWords) {
    const auto layer = run(
        {unexamined(0, 2),
         examined(1, {{"Hello", 100, 200, 30, 12}, {"αβγ", 100, 300, 30, 12}, {"wörld", 100, 400, 30, 12}}),
         {2, true, std::vector<OcrLayerWordInput>{}, std::nullopt, true}});
    ASSERT_TRUE(layer);
    // The Greek word cannot be written in the font's single-byte encoding. It is skipped and
    // counted, and does not refuse the layer.
    EXPECT_EQ(layer->unencodable_words, 1u);
    EXPECT_EQ(layer->drawn_words, 2u);
    ASSERT_EQ(layer->declared.size(), 3u);
    // An unexamined page declares its reason and leaves the word count, digest and coverage empty.
    EXPECT_EQ(layer->declared[0],
              (OcrPageDeclaration{0, false, std::nullopt, std::nullopt, std::nullopt, 2}));
    const std::string two_words[] = {"Hello", "wörld"};
    EXPECT_EQ(layer->declared[1],
              (OcrPageDeclaration{1, true, 2, ocr_layer_digest(1, two_words), std::nullopt, std::nullopt}));
    // Zero words is a statement about an examined page, unlike the absent count of the first
    // entry.
    EXPECT_EQ(layer->declared[2].words, 0u);
    EXPECT_EQ(layer->declared[2].low_coverage, true);
    // Page index 0 has no drawn entry, so drawn[0] below is page index 1. The examined page
    // without words does keep an entry.
    ASSERT_EQ(layer->drawn.size(), 2u);
    // The drawn text holds one byte for the accented letter, while received_text keeps the UTF-8
    // form that the digest and ocr_word_texts use.
    EXPECT_EQ(layer->drawn[0].words[1].text, "w\xF6rld");
    EXPECT_EQ(layer->drawn[0].words[1].received_text, "wörld");
    EXPECT_EQ(ocr_word_texts(layer->drawn[0].words), (std::vector<std::string>{"Hello", "wörld"}));
    // Selection goes by page index, not by position in the list: 2 finds the wordless page, and 0
    // finds nothing.
    EXPECT_EQ(select_layer_pages(layer->drawn, 2).size(), 1u);
    EXPECT_TRUE(select_layer_pages(layer->drawn, 0).empty());
    EXPECT_TRUE(run({})->declared.empty());
}

// Other tests compare against ocr_layer_digest itself and would follow a change in its framing
// unnoticed; these fixed values would not.
TEST(OcrLayer, DigestKnownAnswers) {
    // Computed independently (Python hashlib over the same framing).
    EXPECT_EQ(ocr_layer_digest(0, {}), "3c449af930fe76dc9f8aed071058d3e45978e5e7d2be438c9ac166d623742b69");
    const std::string texts[] = {"Hello", "wörld"};
    EXPECT_EQ(ocr_layer_digest(2, texts), "59d5277046042ebcbd42b5d1a1d75aeb58117748b1d23f3093114b35f25c4dd4");
}

TEST(OcrLayer, StreamBytes) {
    // The marked-content pair is written even when there are no words.
    EXPECT_EQ(build_ocr_layer_stream({}, "tesseract", "5.3.0", "eng"),
              "/KivoraOCR <</Engine (tesseract) /Ver (5.3.0) /Lang (eng)>> BDC\nEMC\n");
    const PreparedOcrWord words[] = {{"a(b", "a(b", 12, 112.5, {1, 0, 0, 1, 100, 202.4}},
                                     {"x", "x", 9.25, 5, {0, 1, -1, 0, 109.6, 200}}};
    // Text mode 3 makes the words invisible yet extractable. Each word sets its own font, scale
    // and matrix, and a parenthesis in the text is escaped so that it cannot unbalance the string.
    const std::string expected = "/KivoraOCR <</Engine (t) /Ver (1) /Lang (eng)>> BDC\n"
                                 "BT /KivoraOcr 12 Tf 3 Tr 112.5 Tz 1 0 0 1 100 202.4 Tm (a\\(b) Tj ET\n"
                                 "BT /KivoraOcr 9.25 Tf 3 Tr 5 Tz 0 1 -1 0 109.6 200 Tm (x) Tj ET\n"
                                 "EMC\n";
    EXPECT_EQ(build_ocr_layer_stream(words, "t", "1", "eng"), expected);
    // The same input must give the same bytes on each call.
    EXPECT_EQ(build_ocr_layer_stream(words, "t", "1", "eng"), build_ocr_layer_stream(words, "t", "1", "eng"));
}

TEST(OcrLayer, ObjectHelpers) {
    saprel::Dictionary d;
    d.set("Engine", saprel::PdfObject::string("tess"));
    d.set("Ver", saprel::PdfObject::name("v"));
    EXPECT_EQ(dict_text_string(d, "Engine"), "tess");
    // A name is not taken for a string, and gives the same empty answer as a missing key.
    EXPECT_EQ(dict_text_string(d, "Ver"), std::nullopt);
    EXPECT_EQ(dict_text_string(d, "Lang"), std::nullopt);
    EXPECT_TRUE(is_finite_number(saprel::PdfObject::integer(3)));
    EXPECT_TRUE(is_finite_number(saprel::PdfObject::real(2.5f)));
    EXPECT_FALSE(is_finite_number(saprel::PdfObject::real(std::numeric_limits<float>::infinity())));
    EXPECT_FALSE(is_finite_number(saprel::PdfObject::name("3")));
}

} // namespace

} // namespace engine_ocr_layer_test
