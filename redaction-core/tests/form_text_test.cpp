/*
 * Checks how text and images inside form XObjects are found when a page is scanned. document
 * writes a small PDF, and walk loads it, walks the page's own content and then follows the form
 * placements that this walk recorded, filling a FormText with runs, image boxes, counters and two
 * flags for incomplete results. The tests compare these with values worked out by hand or with the
 * same text walked directly on a page. Others exhaust the limits on nesting, decoded bytes and
 * operations, and the last two call helper functions without a PDF.
 */
#include "redaction_core/detect/form_text.hpp"
#include "redaction_core/detect/page_text.hpp"

#include "saprel/bounded_load.hpp"
#include "saprel/content.hpp"
#include "saprel/decode_bounded.hpp"
#include "testing/pdf_builder.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace form_text_test {

namespace {

namespace content = redaction_core::content;
namespace detect = redaction_core::detect;
using content::Matrix;
using content::Rect;
using saprel::ObjectId;

const char* const kFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
const char* const kFontResources = "/Font << /F1 5 0 R >>";

// options goes to the builder unchanged; the decode budget test uses it to deflate megabytes of
// padding, so that the file stays small while the decoded size is large.
struct Stream {
    int num;
    std::string dict;
    std::string data;
    kivora_testing::StreamOptions options{};
};

// A form stream: /Subtype /Form with the given extra entries and content.
Stream form(int num, std::string extra, std::string data) {
    return Stream{num, "<< /Type /XObject /Subtype /Form /BBox [0 0 500 500] " + extra + " >>",
                  std::move(data)};
}

// Page 3 with content 4 and the given resources; Helvetica as object 5; further objects as given.
std::string document(const std::string& page_content, const std::string& resources,
                     const std::vector<Stream>& streams,
                     const std::vector<std::pair<int, std::string>>& objects = {}) {
    // Numbers 1 to 5 are taken here, so streams and objects passed in must use others; the tests
    // start at 10. A reference to a number that nobody adds, such as 99, gives a dangling
    // reference on purpose.
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << " +
                        resources + " >> >>");
    b.add_stream(4, "<< >>", page_content);
    b.add_object(5, kFont);
    for (const Stream& s : streams) {
        b.add_stream(s.num, s.dict, s.data, s.options);
    }
    for (const auto& [num, body] : objects) {
        b.add_object(num, body);
    }
    b.end_xref_table("<< /Root 1 0 R >>");
    return b.bytes();
}

// The page walked and its forms followed, as a page scan does.
struct Walked {
    // Held by pointer so that the document keeps its address when a Walked is moved, since forms
    // is built from a reference to it. Being declared first, it is destroyed after forms.
    std::unique_ptr<saprel::PdfDocument> doc;
    detect::TextWalk page;
    std::unique_ptr<detect::FormText> forms;
};

// The page has to be walked before its forms, because walk_form_text starts from the placements
// and graphics states which that walk recorded. A file that does not load is recorded as a test
// failure and leaves doc and forms null.
Walked walk(const std::string& bytes) {
    Walked w;
    auto loaded = saprel::load_pdf_bounded(bytes);
    EXPECT_TRUE(loaded.has_value()) << (loaded ? std::string() : loaded.error().message());
    if (!loaded) {
        return w;
    }
    w.doc = std::make_unique<saprel::PdfDocument>(std::move(*loaded));
    const ObjectId page{3, 0};
    // Shared with the form walk, where a form without /Resources uses these page fonts.
    const auto fonts = std::make_shared<const detect::LoadedFonts>(detect::load_page_fonts(*w.doc, page));
    const auto ids = saprel::page_content_ids(*w.doc, page);
    const auto decoded = saprel::decode_contents_bounded(*w.doc, ids);
    auto ops = saprel::decode_content(saprel::ByteView(decoded.bytes.data(), decoded.bytes.size()));
    EXPECT_TRUE(ops.has_value());
    w.page = detect::walk_text_operations(ops->content.operations, fonts->fonts, Matrix::identity(),
                                          detect::default_text_state());
    // A new cache for each walk lets the tests read its counters as totals for one page.
    w.forms = std::make_unique<detect::FormText>(*w.doc, std::make_shared<detect::FormCache>());
    const auto levels = detect::collect_inherited_resources(*w.doc, page);
    detect::walk_form_text(*w.forms, levels, fonts, w.page.placements, w.page.placement_states, {}, 0);
    EXPECT_TRUE(w.forms->form_stack.empty());
    return w;
}

std::string run_text(const detect::FormTextRun& run) {
    std::string out;
    for (const content::Glyph& glyph : run.show.glyphs) {
        if (auto text = content::glyph_text(glyph)) {
            out += *text;
        }
    }
    return out;
}

std::vector<std::string> run_texts(const detect::FormText& forms) {
    std::vector<std::string> out;
    for (const auto& run : forms.runs) {
        out.push_back(run_text(run));
    }
    return out;
}

TEST(FormText, FormPlacedTwiceIsParsedOnceAndListedTwice) {
    const std::string form_content = "BT /F1 10 Tf 0 0 Td (Hi) Tj ET";
    // Counting from 0, the page's operations are q, cm, Do, Q, q, cm, Do, Q, so the placements are
    // 2 and 6, and Tj is operation 3 of the form. A run's path lists these indexes from the page
    // inwards, hence 2, 3 and 6, 3.
    const Walked w =
        walk(document("q 1 0 0 1 0 0 cm /Fm0 Do Q q 1 0 0 1 0 100 cm /Fm0 Do Q",
                      std::string(kFontResources) + " /XObject << /Fm0 10 0 R >>",
                      {form(10, std::string("/Resources << ") + kFontResources + " >>", form_content)}));
    ASSERT_EQ(w.forms->runs.size(), 2u);
    EXPECT_EQ(w.forms->runs[0].path, (std::vector<std::uint64_t>{2, 3}));
    EXPECT_EQ(w.forms->runs[1].path, (std::vector<std::uint64_t>{6, 3}));
    EXPECT_EQ(run_texts(*w.forms), (std::vector<std::string>{"Hi", "Hi"}));
    // One parse: the form's bytes were decoded once and it has one cache entry and one font entry.
    EXPECT_EQ(w.forms->form_cache->decoded_bytes, form_content.size());
    EXPECT_EQ(w.forms->form_cache->forms.size(), 1u);
    EXPECT_EQ(w.forms->font_cache.size(), 1u);
    // Unlike bytes, operations are charged for each placement: five in the form, drawn twice.
    EXPECT_EQ(w.forms->ops_total, 10u);
    // The second placement is 100 units higher.
    const Rect a = w.forms->runs[0].show.glyphs[0].shown()->bbox;
    const Rect b = w.forms->runs[1].show.glyphs[0].shown()->bbox;
    EXPECT_DOUBLE_EQ(b.y0 - a.y0, 100);
    EXPECT_FALSE(w.forms->text_incomplete);
    EXPECT_FALSE(w.forms->structure_incomplete);
}

TEST(FormText, SelfDrawingFormIsEnteredOnce) {
    // The form has no /Resources, so its own /Fm0 is looked up in the page's and leads back to
    // object 10. That inner placement is skipped and both flags record it, while the text already
    // read stays.
    const Walked w = walk(document("/Fm0 Do", std::string(kFontResources) + " /XObject << /Fm0 10 0 R >>",
                                   {form(10, "", "BT /F1 10 Tf (Me) Tj ET /Fm0 Do")}));
    EXPECT_EQ(run_texts(*w.forms), (std::vector<std::string>{"Me"}));
    EXPECT_TRUE(w.forms->text_incomplete);
    EXPECT_TRUE(w.forms->structure_incomplete);
}

TEST(FormText, FormsNestAtMostFiveDeep) {
    // Fm1 .. Fm6, each showing its digit and drawing the next; the sixth is not entered.
    std::vector<Stream> forms;
    // Form k is object 10 + k and names object 11 + k as the next. The sixth names /Fm7, which
    // does not exist, but never draws it.
    for (int k = 1; k <= 6; ++k) {
        const std::string next = k < 6 ? "/Fm" + std::to_string(k + 1) + " Do" : "";
        forms.push_back(form(10 + k,
                             "/Resources << " + std::string(kFontResources) + " /XObject << /Fm" +
                                 std::to_string(k + 1) + " " + std::to_string(11 + k) + " 0 R >> >>",
                             "BT /F1 10 Tf (" + std::to_string(k) + ") Tj ET " + next));
    }
    const Walked w =
        walk(document("/Fm1 Do", std::string(kFontResources) + " /XObject << /Fm1 11 0 R >>", forms));
    EXPECT_EQ(run_texts(*w.forms), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    // Operation 0 of the page draws Fm1, operation 4 of the first four forms, after BT, Tf, Tj and
    // ET, draws the next, and the fifth shows its digit at operation 2.
    EXPECT_EQ(w.forms->runs.back().path, (std::vector<std::uint64_t>{0, 4, 4, 4, 4, 2}));
    EXPECT_TRUE(w.forms->text_incomplete);
    EXPECT_TRUE(w.forms->structure_incomplete);

    // Five forms deep is complete.
    forms.pop_back();
    // The new content no longer draws /Fm6. The resources still name that form, now absent, and
    // the flag stays clear because the name is not used.
    forms.back().data = "BT /F1 10 Tf (5) Tj ET";
    const Walked five =
        walk(document("/Fm1 Do", std::string(kFontResources) + " /XObject << /Fm1 11 0 R >>", forms));
    EXPECT_EQ(five.forms->runs.size(), 5u);
    EXPECT_FALSE(five.forms->structure_incomplete);
}

TEST(FormText, FormMatrixComesBeforeThePlacementCtm) {
    const std::string text = "BT /F1 10 Tf 5 7 Td (Ab) Tj ET";
    struct Case {
        const char* name;
        std::string matrix_entry;
        // A matrix that is present but unusable drops the form and sets both flags; reading it as
        // the identity would report text at a wrong position.
        bool walked;
        bool flags;
    };
    const std::vector<Case> cases{
        {"scale 2", "/Matrix [2 0 0 2 0 0]", true, false},
        {"rotation and shift", "/Matrix [0 1 -1 0 3 4]", true, false},
        {"no matrix", "", true, false},
        {"matrix by reference", "/Matrix 20 0 R", true, false},
        {"five numbers", "/Matrix [2 0 0 2 0]", false, true},
        {"a name inside", "/Matrix [2 0 0 2 0 /X]", false, true},
        {"not an array", "/Matrix 2", false, true},
        {"malformed bbox is still walked", "/Matrix [2 0 0 2 0 0] /BBox [0 0 1]", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Walked w = walk(document("q 1 0 0 1 100 100 cm /Fm0 Do Q",
                                       std::string(kFontResources) + " /XObject << /Fm0 10 0 R >>",
                                       {form(10, c.matrix_entry, text)}, {{20, "[2 0 0 2 0 0]"}}));
        EXPECT_EQ(w.forms->structure_incomplete, c.flags);
        EXPECT_EQ(w.forms->text_incomplete, c.flags);
        ASSERT_EQ(w.forms->runs.size(), c.walked ? 1u : 0u);
        if (!c.walked) {
            continue;
        }
        // The same text drawn on a page under (form matrix x CTM) gives the same boxes.
        const auto* dict = w.doc->objects.at(ObjectId{10, 0}).as_stream();
        // Rebuilds the matrix from the stored form as an independent check. With scale 2 the text
        // origin (5, 7) goes to (10, 14) and then, shifted, to (110, 114); in the opposite order
        // it would land at (210, 214).
        Matrix m = Matrix::identity();
        if (const auto* entry = dict->dict.find("Matrix")) {
            const auto* array = saprel::resolve_reference(*w.doc, *entry)->as_array();
            const auto v = detect::collect_array_numbers(*w.doc, *array);
            m = Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
        }
        const auto ops = saprel::decode_content(text)->content.operations;
        const auto fonts = detect::load_page_fonts(*w.doc, ObjectId{3, 0});
        const auto direct = detect::walk_text_operations(
            ops, fonts.fonts, content::matrix_concat(m, Matrix::translation(100, 100)),
            detect::default_text_state());
        ASSERT_EQ(direct.shows.size(), 1u);
        EXPECT_EQ(w.forms->runs[0].show.glyphs, direct.shows[0].glyphs);
    }
    // Scale 2 under a shift of (100, 100): the glyph box is twice the unscaled one, moved by (100, 100).
    const Walked scaled = walk(document("q 1 0 0 1 100 100 cm /Fm0 Do Q",
                                        std::string(kFontResources) + " /XObject << /Fm0 10 0 R >>",
                                        {form(10, "/Matrix [2 0 0 2 0 0]", text)}));
    // Without matrix or shift this gives the bare box p, so an edge of the scaled box must be 2 *
    // p + 100; the shift drops out of widths and heights.
    const Walked plain = walk(document("/Fm0 Do", std::string(kFontResources) + " /XObject << /Fm0 10 0 R >>",
                                       {form(10, "", text)}));
    const Rect s = scaled.forms->runs.at(0).show.glyphs[0].shown()->bbox;
    const Rect p = plain.forms->runs.at(0).show.glyphs[0].shown()->bbox;
    EXPECT_DOUBLE_EQ(s.x0, 2 * p.x0 + 100);
    EXPECT_DOUBLE_EQ(s.y0, 2 * p.y0 + 100);
    EXPECT_DOUBLE_EQ(s.x1 - s.x0, 2 * (p.x1 - p.x0));
    EXPECT_DOUBLE_EQ(s.y1 - s.y0, 2 * (p.y1 - p.y0));
}

// The flags separate three outcomes. An image or an unrelated subtype sets neither. A form that
// cannot be resolved or read sets both, as it may hide text or further forms. A missing font sets
// text_incomplete alone: the run is still listed, but its text is not complete.
TEST(FormText, WhatIsSkippedAndWhatSetsTheFlags) {
    const std::string fm = "BT /F1 10 Tf (T) Tj ET";
    struct Case {
        const char* name;
        std::string page;
        std::string xobjects; // the page's /XObject value
        std::vector<Stream> streams;
        std::vector<std::pair<int, std::string>> objects;
        std::size_t runs;
        bool text_incomplete;
        bool structure_incomplete;
        std::size_t images;
    };
    const std::string with_fonts = std::string("/Resources << ") + kFontResources + " >>";
    // Two pairs are worth comparing. A name missing from a readable map sets no flag, but an
    // unreadable map sets both, since it might have held the name. A missing /Subtype sets both,
    // while a different one such as /PS is passed over.
    const std::vector<Case> cases{
        {"a name no level holds",
         "/Nope Do",
         "<< /Fm0 10 0 R >>",
         {form(10, "", fm)},
         {},
         0,
         false,
         false,
         0},
        {"an unreadable /XObject level", "/Fm0 Do", "99 0 R", {}, {}, 0, true, true, 0},
        {"an entry that does not resolve", "/Fm0 Do", "<< /Fm0 99 0 R >>", {}, {}, 0, true, true, 0},
        {"an entry that is not a stream",
         "/Fm0 Do",
         "<< /Fm0 20 0 R >>",
         {},
         {{20, "<< /Subtype /Form >>"}},
         0,
         false,
         false,
         0},
        {"no /Subtype", "/Fm0 Do", "<< /Fm0 10 0 R >>", {Stream{10, "<< >>", fm}}, {}, 0, true, true, 0},
        {"another subtype",
         "/Fm0 Do",
         "<< /Fm0 10 0 R >>",
         {Stream{10, "<< /Subtype /PS >>", fm}},
         {},
         0,
         false,
         false,
         0},
        {"an image",
         "q 10 0 0 20 5 6 cm /Im0 Do Q",
         "<< /Im0 10 0 R >>",
         {Stream{10, "<< /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 >>",
                 "x"}},
         {},
         0,
         false,
         false,
         1},
        {"a form with fonts of its own",
         "/Fm0 Do",
         "<< /Fm0 10 0 R >>",
         {form(10, with_fonts, fm)},
         {},
         1,
         false,
         false,
         0},
        {"a form without /Resources uses the page's fonts",
         "/Fm0 Do",
         "<< /Fm0 10 0 R >>",
         {form(10, "", fm)},
         {},
         1,
         false,
         false,
         0},
        {"a font the form's resources lack",
         "/Fm0 Do",
         "<< /Fm0 10 0 R >>",
         {form(10, "/Resources << /Font << /F2 5 0 R >> >>", fm)},
         {},
         1,
         true,
         false,
         0},
        {"an unresolvable /Font in the form",
         "/Fm0 Do",
         "<< /Fm0 10 0 R >>",
         {form(10, "/Resources << /Font 99 0 R >>", fm)},
         {},
         1,
         true,
         false,
         0},
        {"content that does not parse",
         "/Fm0 Do",
         "<< /Fm0 10 0 R >>",
         {form(10, "", "BT (T) Tj ET ) )")},
         {},
         0,
         true,
         true,
         0},
        {"an unsupported filter",
         "/Fm0 Do",
         "<< /Fm0 10 0 R >>",
         {form(10, "/Filter /LZWDecode", fm)},
         {},
         0,
         true,
         true,
         0},
        {"images and inline images inside a form",
         "/Fm0 Do",
         "<< /Fm0 10 0 R >>",
         {form(10, "/Resources << /XObject << /Im0 11 0 R >> >>",
               "q 2 0 0 2 0 0 cm BI /W 1 /H 1 /CS /G /BPC 8 ID x EI Q /Im0 Do"),
          Stream{11, "<< /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 >>",
                 "x"}},
         {},
         0,
         false,
         false,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Walked w = walk(
            document(c.page, std::string(kFontResources) + " /XObject " + c.xobjects, c.streams, c.objects));
        EXPECT_EQ(w.forms->runs.size(), c.runs);
        EXPECT_EQ(w.forms->text_incomplete, c.text_incomplete);
        EXPECT_EQ(w.forms->structure_incomplete, c.structure_incomplete);
        EXPECT_EQ(w.forms->image_boxes.size(), c.images);
    }
}

TEST(FormText, DecodeBudgetOfThePage) {
    // Two forms of 15 MiB spend 30 MiB; a 3 MiB form then stops at the remaining 2 MiB and fails, and
    // every later form fails at once. A form cut at the 16 MiB per-stream limit is walked, flagged.
    const kivora_testing::StreamOptions deflate{.deflate = true};
    // This is 23 bytes, so after A, B and C the page has spent 30 MiB and 23 bytes, and slightly
    // less than 2 MiB is left for D.
    const std::string text = "BT /F1 10 Tf (T) Tj ET ";
    // Content that fails to parse at its first byte still counts its decoded bytes, and costs no lexing.
    const std::string fifteen = ")" + std::string((15u << 20) - 1, ' ');
    const std::vector<Stream> streams{
        Stream{10, "<< /Subtype /Form >>", text, {}},
        Stream{11, "<< /Subtype /Form >>", fifteen, deflate},
        Stream{12, "<< /Subtype /Form >>", fifteen, deflate},
        Stream{13, "<< /Subtype /Form >>", text + std::string(3u << 20, ' '), deflate},
        Stream{14, "<< /Subtype /Form >>", text, {}},
    };
    // The order is essential: A is read while there is budget, B and C use most of it, D runs out
    // and E comes too late. The second A still shows its text because a cached form costs no
    // further bytes.
    const Walked w = walk(document("/A Do /B Do /C Do /D Do /E Do /A Do",
                                   std::string(kFontResources) +
                                       " /XObject << /A 10 0 R /B 11 0 R /C 12 0 R /D 13 0 R /E 14 0 R >>",
                                   streams));
    EXPECT_EQ(run_texts(*w.forms), (std::vector<std::string>{"T", "T"})); // A twice, from the cache
    EXPECT_EQ(w.forms->form_cache->decoded_bytes, detect::kFormPageDecodeLimit);
    // A form that failed is kept as a null entry, so finding its key does not mean that there is
    // content.
    EXPECT_EQ(w.forms->form_cache->forms.at(ObjectId{13, 0}), nullptr);
    EXPECT_EQ(w.forms->form_cache->forms.at(ObjectId{14, 0}), nullptr);
    EXPECT_TRUE(w.forms->structure_incomplete);
    EXPECT_TRUE(w.forms->text_incomplete);

    // The text stands before 17 MiB of spaces, so it survives the cut at 16 MiB; the flag is set
    // because the rest of the stream was not read.
    const Walked cut =
        walk(document("/A Do", std::string(kFontResources) + " /XObject << /A 10 0 R >>",
                      {Stream{10, "<< /Subtype /Form >>", text + std::string(17u << 20, ' '), deflate}}));
    EXPECT_EQ(run_texts(*cut.forms), (std::vector<std::string>{"T"}));
    EXPECT_EQ(cut.forms->form_cache->decoded_bytes, detect::kFormStreamDecodeLimit);
    EXPECT_TRUE(cut.forms->structure_incomplete);
}

TEST(FormText, OperationBudgetOfThePage) {
    // A form of 100,000 operations: twenty placements reach the 2,000,000 budget exactly, another passes it.
    std::string ops = "BT /F1 10 Tf (x) Tj ET\n";
    for (int i = 4; i < 100000; ++i) {
        ops += "n\n";
    }
    for (const int placements : {20, 21}) {
        SCOPED_TRACE(placements);
        std::string page;
        for (int i = 0; i < placements; ++i) {
            page += "/Fm0 Do ";
        }
        const Walked w = walk(
            document(page, std::string(kFontResources) + " /XObject << /Fm0 10 0 R >>", {form(10, "", ops)}));
        EXPECT_EQ(w.forms->runs.size(), 20u);
        // With 21 placements the last is turned away whole: the total stays at 2,000,000 and none
        // of its text is listed.
        EXPECT_EQ(w.forms->ops_total, 2000000u);
        EXPECT_EQ(w.forms->structure_incomplete, placements == 21);
        EXPECT_EQ(w.forms->text_incomplete, placements == 21);
    }
}

TEST(FormText, ImageBoxesComeFromPlacementsAndInlineImages) {
    // The form's matrix shifts by 5 and the placement by 100, so both images start at 105. Scaled
    // by 2, the inline one ends at 107; scaled by 10 and 20, the other ends at 115 and 125. It
    // gets its box although it has no /ColorSpace.
    const Walked w = walk(
        document("q 1 0 0 1 100 100 cm /Fm0 Do Q", "/XObject << /Fm0 10 0 R >>",
                 {form(10, "/Matrix [1 0 0 1 5 5] /Resources << /XObject << /Im0 11 0 R >> >>",
                       "q 2 0 0 2 0 0 cm BI /W 1 /H 1 /CS /G /BPC 8 ID x EI Q q 10 0 0 20 0 0 cm /Im0 Do Q"),
                  Stream{11, "<< /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 >>", "x"}}));
    ASSERT_EQ(w.forms->image_boxes.size(), 2u);
    EXPECT_EQ(w.forms->image_boxes[0], (Rect{105, 105, 107, 107})); // the inline image, read with the form
    EXPECT_EQ(w.forms->image_boxes[1], (Rect{105, 105, 115, 125})); // the placement, followed after it
}

TEST(FormText, InlineImageBoxesFollowQAndCm) {
    // The second Q has no matching q and must leave the matrix at its start value, so the middle
    // image is the plain unit square at (10, 10). For the last image the quarter turn maps the
    // square to x -1..0, the shift by 5 gives 4..5, and the base shift gives 14..15.
    const auto ops = saprel::decode_content("q 2 0 0 3 0 0 cm BI /W 1 /H 1 ID x EI Q Q BI /W 1 /H 1 ID x EI "
                                            "1 0 0 1 5 0 cm q 0 1 -1 0 0 0 cm BI /W 1 /H 1 ID x EI Q")
                         ->content.operations;
    const auto boxes = detect::inline_image_boxes(ops, Matrix::translation(10, 10));
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0], (Rect{10, 10, 12, 13}));
    EXPECT_EQ(boxes[1], (Rect{10, 10, 11, 11}));
    EXPECT_EQ(boxes[2], (Rect{14, 10, 15, 11}));
}

TEST(FormText, TextFullyMapped) {
    // A gap goes before the glyph because it has no text of its own and must not count as
    // unmapped.
    const auto show_with = [](bool unmapped, bool has_text = true) {
        content::TextShow s;
        content::ShownGlyph g;
        g.code = "A";
        if (has_text) {
            g.text = "A";
        }
        g.unmapped = unmapped;
        s.glyphs.push_back(content::Glyph{content::GlyphGap{1.0}});
        s.glyphs.push_back(content::Glyph{g});
        return s;
    };
    // This font makes the answer false by itself: its row has no shows at all, while the row with
    // neither fonts nor shows gives true.
    redaction_core::font::Font untrusted;
    untrusted.composite = true;
    untrusted.encoding_untrusted = true;
    struct Case {
        const char* name;
        detect::LoadedFonts fonts;
        std::vector<content::TextShow> shows;
        bool expected;
    };
    // The second value in LoadedFonts marks fonts that did not resolve; it gives false even though
    // the glyph in that row has text.
    const std::vector<Case> cases{
        {"mapped", {}, {show_with(false)}, true},
        {"no shows", {}, {}, true},
        {"an unmapped glyph", {}, {show_with(false), show_with(true)}, false},
        {"a glyph without any text", {}, {show_with(false, false)}, false},
        {"unresolved fonts", {{}, true}, {show_with(false)}, false},
        {"an unverified code space", {{{"F9", content::SharedFont(untrusted)}}, false}, {}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detect::text_fully_mapped(c.fonts, c.shows), c.expected) << c.name;
    }
}

} // namespace

} // namespace form_text_test
