/*
 * Builds scanned-looking PDFs, lets the engine add an OCR text layer and a label, then runs the
 * layer check on the saved and reread document. The tests alter one side at a time, be it the
 * layer's bytes, the regions or the record that declares the layer, and compare the exact list of
 * issues. `layered_output` is the common start: its untouched result must give no issue, so an
 * issue in another test comes from what that test altered. The marker scanner is tried separately
 * on raw bytes.
 */
#include "redaction_core/inspect/ocr_layer_check.hpp"

#include <gtest/gtest.h>

#include "redaction_core/analysis/labels.hpp"
#include "redaction_core/analysis/ocr_layer.hpp"
#include "saprel/bounded_load.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/writer.hpp"
#include "testing/pdf_builder.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace ocr_layer_check_test {

namespace {

using namespace redaction_core::engine;
using namespace redaction_core::inspect;

// `page` counts from 0. As the cases below use the codes, 1 is a mismatch between declaration and
// marker, 2 a layer not in the written form, 3 its properties, 4 its word count or digest, and 5 a
// word over a region.
OcrLayerIssue page_issue(std::uint64_t page, std::uint8_t code) {
    return {OcrIssueScope::Page, page, code};
}
// Expected when the marker sits in a form and not in a page's own content; the issue then belongs
// to the document, and its page number is 0.
const OcrLayerIssue kMarkerElsewhere{OcrIssueScope::Document, 0, 1};

// `pages` scanned-looking pages; with `form`, page 1 also places a form whose content is given.
std::string scanned_pdf(int pages, const std::string& form, const std::string& media) {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    // Page `i` is object `10 + i`, clear of the fixed numbers 1 to 7. `layered_output` builds its
    // page ids by the same rule, so both must change together.
    for (int i = 0; i < pages; ++i)
        kids += std::to_string(10 + i) + " 0 R ";
    b.add_object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    for (int i = 0; i < pages; ++i)
        b.add_object(10 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [" + media + "] /Contents 5 0 R "
                             "/Resources << /XObject << /Im0 6 0 R " +
                                 std::string(form.empty() ? "" : "/Fm0 7 0 R ") + ">> >> >>");
    b.add_stream(5, "<< >>",
                 form.empty() ? "q 612 0 0 792 0 0 cm /Im0 Do Q" : "q 612 0 0 792 0 0 cm /Im0 Do Q /Fm0 Do");
    b.add_stream(6,
                 "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                 "/BitsPerComponent 8 >>",
                 "\xE0");
    if (!form.empty()) b.add_stream(7, "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] >>", form);
    b.end_xref_table("<< /Root 1 0 R >>");
    return b.bytes();
}

struct Output {
    saprel::PdfDocument doc;
    OcrLayerRecord record;
    std::vector<RegionInput> regions;
    // Collected before the save and used on the reread document, so it relies on the page objects
    // keeping their numbers.
    std::vector<saprel::ObjectId> pages;
};

// Joins what was asserted with what the engine declared for the pages, giving the record that the
// check compares with the document. The values are positional, so their order must follow the
// fields of `OcrLayerRecord`.
OcrLayerRecord record_of(const PreparedOcrLayer& layer) {
    const auto& a = layer.asserted;
    return {a.engine,       a.version,          a.lang,       a.min_confidence,
            a.render_scale, a.candidate_sha256, a.lang_files, layer.declared};
}

// Page 0 carries a layer of 50 words and a label; page 1 is declared unexamined; the file is written and
// read back.
Output layered_output(int page_count = 2, const std::string& form = "", double y_offset = 0) {
    // The page grows with the offset so that shifted words stay on it: with 3000 it is 3792 high,
    // and the top word ends near 3714.
    const std::string media = "0 0 2000 " + std::to_string(792 + static_cast<int>(y_offset));
    auto doc = saprel::load_pdf_bounded(scanned_pdf(page_count, form, media));
    EXPECT_TRUE(doc);
    Output out{std::move(*doc), {}, {{"PII", 0, 300, 100, 200, 30}}, {}};
    for (int i = 0; i < page_count; ++i)
        out.pages.push_back({static_cast<std::uint32_t>(10 + i), 0});
    std::vector<OcrLayerWordInput> words;
    // Five columns and ten rows, spaced wider than a word is wide or high: `word7` lies in column
    // 2, row 1, at about (270, 650.0009). The lowest row is near y = 250, clear of the region that
    // ends at 130. The odd fractions make the coordinates need several decimals.
    for (int i = 0; i < 50; ++i)
        words.push_back({"word" + std::to_string(i), 50.0 + (i % 5) * 110 + y_offset / 3.0001,
                         700.0 - (i / 5) * 50 + y_offset + i * 0.00013, 70.0003, 14.0007});
    const OcrLayerInput input{{"tesseract", "5.3.0", "eng", 60, 2.0, std::string(64, 'a'), {}},
                              {{0, true, words, std::nullopt, false}, {1, false, std::nullopt, 1, false}}};
    // The layer is prepared from the regions and page boxes first; `draw_labels` then receives it
    // together with the document. The record must come from this same prepared layer, or its
    // digests would not describe the text that was drawn.
    const auto layer = insert_ocr_layer(out.regions, page_boxes(out.doc, out.pages), page_count, input);
    EXPECT_TRUE(layer);
    const std::vector<PlacedLabel> labels{{"REDACTED", 0, 12}};
    EXPECT_TRUE(draw_labels(out.doc, out.pages, out.regions, labels, &*layer));
    out.record = record_of(*layer);
    saprel::Bytes bytes;
    EXPECT_TRUE(saprel::save_document(out.doc, bytes));
    // The check gets a document parsed from the saved bytes, so the tests also cover what writing
    // and reading do to the layer.
    auto reread = saprel::load_pdf_bounded(saprel::ByteView(bytes.data(), bytes.size()));
    EXPECT_TRUE(reread);
    out.doc = std::move(*reread);
    return out;
}

// The layer stream of page 0 (the one before the label stream).
saprel::ObjectId layer_stream_id(const Output& out) {
    const auto ids = saprel::page_content_ids(out.doc, out.pages[0]);
    // With fewer than two streams the unsigned subtraction wraps to a huge index, and `at` throws
    // instead of reading out of range.
    return ids.at(ids.size() - 2);
}

std::string stream_bytes(const saprel::PdfDocument& doc, saprel::ObjectId id) {
    const saprel::Stream* s = (*saprel::lookup_object(doc, id))->as_stream();
    const auto decoded = saprel::decode_stream_bounded(doc, *s, 1 << 24);
    return {decoded.bytes.begin(), decoded.bytes.end()};
}

// Edits the decoded layer at the first match and leaves the record alone, so the two no longer
// agree.
void replace(Output& out, std::string_view from, std::string_view to) {
    const saprel::ObjectId id = layer_stream_id(out);
    std::string bytes = stream_bytes(out.doc, id);
    const std::size_t at = bytes.find(from);
    // Stops a case whose text is absent from running on an unchanged layer. It leaves this helper
    // alone; the calling test goes on.
    ASSERT_NE(at, std::string::npos) << from;
    bytes.replace(at, from.size(), to);
    saprel::replace_stream_content(out.doc, id, saprel::Bytes(bytes.begin(), bytes.end()));
}

TEST(OcrLayerCheck, AcceptsWhatTheEngineWrote) {
    const Output out = layered_output();
    const OcrLayerCheck check = check_ocr_layer(out.doc, out.regions, &out.record);
    EXPECT_TRUE(check.issues.empty());
    EXPECT_EQ(check.marker_pages, (std::vector<std::uint64_t>{0}));
    EXPECT_TRUE(check.unreadable_pages.empty());
    EXPECT_EQ(check.unreadable_streams, 0u);
    EXPECT_EQ(check.verified_words, 50u);
    EXPECT_FALSE(check.page_list_incomplete);

    // Positions above 1024 with four decimals, which single-precision reals cannot carry.
    const Output large = layered_output(2, "", 3000);
    const OcrLayerCheck large_check = check_ocr_layer(large.doc, large.regions, &large.record);
    EXPECT_TRUE(large_check.issues.empty());
    EXPECT_EQ(large_check.verified_words, 50u);
}

TEST(OcrLayerCheck, ChangedLayerIsFlagged) {
    struct Case {
        std::string from, to;
        OcrLayerIssue expected;
    };
    // The search is case-sensitive, so `/KivoraOcr` hits the font name and not the `/KivoraOCR`
    // marker. The extra space before `(word3)` would draw the same text; it is flagged because the
    // bytes differ from the form the engine writes.
    const std::vector<Case> cases = {
        {"(word7)", "(word8)", page_issue(0, 4)},         // one text byte: count or digest
        {" 3 Tr ", " 2 Tr ", page_issue(0, 2)},           // visible render mode
        {"Tm (word3)", "Tm  (word3)", page_issue(0, 2)},  // does not re-serialise
        {"(tesseract)", "(tesseracT)", page_issue(0, 3)}, // properties
        {"/KivoraOcr", "/F1", page_issue(0, 2)},          // another font
        {"EMC\n", "", page_issue(0, 2)},                  // grammar
    };
    for (const Case& c : cases) {
        // Built anew for each case, because `replace` changes the document.
        Output out = layered_output();
        replace(out, c.from, c.to);
        const OcrLayerCheck check = check_ocr_layer(out.doc, out.regions, &out.record);
        EXPECT_EQ(check.issues, std::vector<OcrLayerIssue>{c.expected}) << c.from << " -> " << c.to;
        // One change voids the page's whole layer: none of the 50 words counts as verified, not
        // even those left untouched.
        EXPECT_EQ(check.verified_words, 0u) << c.from;
    }
}

TEST(OcrLayerCheck, WordsOverRegionsOrOffThePage) {
    const Output out = layered_output();
    // word0 lies at (50, 700) 70 x 14; the check is given a region over it, or 0.4 / 0.6 beside it.
    const std::vector<std::pair<RegionInput, bool>> cases = {
        {{"PII", 0, 60, 705, 10, 5}, true},
        {{"PII", 0, 70, 710, -10, -5}, true}, // the same rectangle, given with negative extents
        {{"PII", 1, 60, 705, 10, 5}, false},  // another page
        {{"PII", 0, 10, 690, 20, 30}, false}, // clear to the left
    };
    for (const auto& [region, flagged] : cases) {
        std::vector<RegionInput> regions = out.regions;
        regions.push_back(region);
        const OcrLayerCheck check = check_ocr_layer(out.doc, regions, &out.record);
        EXPECT_EQ(check.issues,
                  flagged ? std::vector<OcrLayerIssue>{page_issue(0, 5)} : std::vector<OcrLayerIssue>{})
            << region.x << " " << region.width;
    }
}

TEST(OcrLayerCheck, DeclarationAndPlacement) {
    {
        const Output out = layered_output();
        // A null record means that no layer was declared. The marker found on page 0 is then an
        // issue in itself, yet the page is still listed in `marker_pages`.
        const OcrLayerCheck undeclared = check_ocr_layer(out.doc, out.regions, nullptr);
        EXPECT_EQ(undeclared.issues, std::vector<OcrLayerIssue>{page_issue(0, 1)});
        EXPECT_EQ(undeclared.marker_pages, (std::vector<std::uint64_t>{0}));
    }
    {
        Output out = layered_output();
        out.record.declared[0].text_sha256.reset(); // examined without a digest: (0, 1), still checked
        // The document has pages 0 and 1, so this entry declares a page that does not exist.
        out.record.declared.push_back({5, true, 0, std::string(64, '0'), std::nullopt, std::nullopt});
        out.record.declared.push_back(
            {1, false, std::nullopt, std::nullopt, std::nullopt, 2}); // out of order
        // Breaks the rule against naming a language twice and also differs from the `eng` written
        // in the layer.
        out.record.lang = "eng+eng";
        const OcrLayerCheck check = check_ocr_layer(out.doc, out.regions, &out.record);
        // The check does not stop at its first issue. The comparison is exact, so order counts
        // too: the document issue first, then pages ascending, and codes ascending within a page.
        EXPECT_EQ(check.issues, (std::vector<OcrLayerIssue>{{OcrIssueScope::Document, 0, 6},
                                                            page_issue(0, 1),
                                                            page_issue(0, 3),
                                                            page_issue(0, 4),
                                                            page_issue(1, 1),
                                                            page_issue(5, 1)}));
    }
    {
        Output out = layered_output();
        out.record.declared[1] = out.record.declared[0]; // page 1 declared examined, but has no marker
        out.record.declared[1].page = 1;
        const OcrLayerCheck check = check_ocr_layer(out.doc, out.regions, &out.record);
        EXPECT_EQ(check.issues, std::vector<OcrLayerIssue>{page_issue(1, 1)});
    }
    {
        // The marker is placed in the form's content stream, while the layer on page 0 stays
        // intact and adds no issue of its own.
        const Output out = layered_output(2, "/KivoraOCR BMC EMC");
        const OcrLayerCheck check = check_ocr_layer(out.doc, out.regions, &out.record);
        EXPECT_EQ(check.issues, std::vector<OcrLayerIssue>{kMarkerElsewhere});
    }
}

TEST(OcrLayerCheck, MarkerScanner) {
    // `#4f` and `#4F` both spell `O`, so an escaped name still counts, while `#4g` and a cut-off
    // `#4` do not. The name must start with a slash and end at a delimiter or the end of the
    // input, which rules out `/KivoraOCRx`. A marker inside a comment counts as well.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/KivoraOCR BDC", true}, {"/Kivora#4fCR", true}, {"/Kivora#4FCR", true},
        {"/KivoraOCRx", false},   {"/KivoraOC", false},   {"(x)/KivoraOCR(y)", true},
        {"/Kivora#4gCR", false},  {"KivoraOCR", false},   {"//KivoraOCR", true},
        {"/KivoraOCR", true},     {"/Kivora#4", false},   {"% /KivoraOCR\n", true},
    };
    for (const auto& [bytes, expected] : cases)
        EXPECT_EQ(has_ocr_marker(bytes), expected) << bytes;
}

} // namespace

} // namespace ocr_layer_check_test
