// The pipeline's small pieces: label checks and their order, the region map, the inline-image counts and
// phrases, the disclosures, the audit entries and the findings of failed hidden-content checks.

#include "redaction_core/engine/pipeline.hpp"

#include "redaction_core/engine/placement.hpp"
#include "saprel/bounded_load.hpp"
#include "saprel/content.hpp"
#include "saprel/walks.hpp"
#include "testing/pdf_builder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace pipeline_helpers_test {

namespace {

namespace engine = redaction_core::engine;
using engine::RegionInput;
using engine::ReplacementLabel;
using redaction_core::labels::LabelKind;

// Takes the page last and defaults it to 0, while RegionInput wants it second: box(10, 20, 30, 40,
// 2) gives {"PII", 2, 10, 20, 30, 40}. Nothing is checked or normalised, so zero, negative and NaN
// sizes reach the engine as written.
RegionInput box(double x, double y, double w, double h, std::uint64_t page = 0) {
    return RegionInput{"PII", page, x, y, w, h};
}

// Which fault is reported depends on the order of the labels, not on the kind of fault. The cases
// with two faults pin this down: "A" on the zero-width region 2 is refused before "B" on the
// missing region 9 is reached.
TEST(PipelineLabelChecks, RefusalsComeInRequestOrderBeforeAnySizing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The valid indices are 0 to 3, so 4 is the first one out of range. Region 2 has width 0 and
    // gives the unusable size; it does no harm as long as no label names it.
    const std::vector<RegionInput> four = {box(0, 0, 100, 20), box(0, 30, 100, 20), box(0, 60, 0, 20),
                                           box(0, 90, 100, 20)};
    struct Case {
        const char* name;
        std::vector<RegionInput> regions;
        std::vector<ReplacementLabel> labels;
        const char* refusal; // none: accepted
    };
    // Empty labels go through the same checks as the others: an empty second label still makes a
    // duplicate, and an empty label on region 2 is still refused, although an empty label would
    // never be drawn.
    const std::vector<Case> cases = {
        {"same region twice, second empty", four, {{"A", 3, false}, {"", 3, false}},
         "two replacement labels name the same region"},
        {"region 5 of four", four, {{"A", 5, false}}, "a replacement label names a region that does not exist"},
        {"region index equal to the count", four, {{"A", 4, false}},
         "a replacement label names a region that does not exist"},
        {"labelled region of width 0", four, {{"A", 2, false}}, "a replacement label's region has no usable size"},
        {"empty label on a region of width 0 still refuses", four, {{"", 2, false}},
         "a replacement label's region has no usable size"},
        {"negative height", {box(0, 0, 10, -5)}, {{"A", 0, false}}, "a replacement label's region has no usable size"},
        {"NaN corner", {box(nan, 0, 10, 5)}, {{"A", 0, false}}, "a replacement label's region has no usable size"},
        {"infinite width", {box(0, 0, std::numeric_limits<double>::infinity(), 5)}, {{"A", 0, false}},
         "a replacement label's region has no usable size"},
        // The first label's fault is reported; the later one is never looked at.
        {"unusable size before a missing region", four, {{"A", 2, false}, {"B", 9, false}},
         "a replacement label's region has no usable size"},
        {"missing region before a duplicate", four, {{"A", 9, false}, {"B", 0, false}, {"C", 0, false}},
         "a replacement label names a region that does not exist"},
        {"duplicate before an unusable size", four, {{"A", 0, false}, {"B", 0, false}, {"C", 2, false}},
         "two replacement labels name the same region"},
        {"region of width 0 without a label is fine", four, {{"A", 0, false}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = engine::check_and_size_labels(c.regions, c.labels);
        if (c.refusal == nullptr) {
            EXPECT_TRUE(result.has_value());
        } else {
            // Must stop here on an accepted result, because error() may only be read when there is
            // no value. The stop ends the whole test, so later cases are not run.
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), redaction_core::EngineError::pdf(c.refusal));
        }
    }
}

// Labels that pass the checks can still end in different ways: placed, counted as unencodable,
// counted as overflow, or skipped. None of these makes the call fail.
TEST(PipelineLabelChecks, PlacedLabelsAreSortedAndCounted) {
    // All five regions have a finite, positive size, so none is refused. Region 3, at 2 by 2
    // points, is usable by that check yet too small for its text.
    const std::vector<RegionInput> regions = {box(0, 0, 200, 20), box(0, 30, 200, 20), box(0, 60, 200, 20),
                                              box(0, 90, 2, 2), box(0, 120, 200, 20)};
    const std::vector<ReplacementLabel> labels = {
        {"Third", 2, false},
        {"First", 0, false},
        {"\xe4\xb8\xad", 1, false},        // not WinAnsi
        {"A long label that cannot fit", 3, true}, // a 2-point region: shrinks below 4 points
        {"", 4, false},                    // skipped, counted nowhere
    };
    auto result = engine::check_and_size_labels(regions, labels);
    ASSERT_TRUE(result.has_value());
    // Guards the indexing below. The request named region 2 before region 0, and the placed list
    // comes back ordered by region index: 0, then 2.
    ASSERT_EQ(result->placed.size(), 2U);
    EXPECT_EQ(result->placed[0].region_index, 0U);
    EXPECT_EQ(result->placed[0].text, "First");
    EXPECT_EQ(result->placed[1].region_index, 2U);
    // Two placed, one unencodable and one overflowing make four of the five labels; the empty one
    // shows up in none of these numbers.
    EXPECT_EQ(result->unencodable, 1U);
    EXPECT_EQ(result->overflow, 1U);
}

TEST(PipelineRegionMap, PagesAscendRegionsKeepRequestOrderAndPagesBeyondTheDocumentAreLeftOut) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The pages asked for are 2, 0, 2, 3, 0: out of order, repeated, and one past the end of the
    // three-page document used below.
    const std::vector<RegionInput> regions = {box(10, 20, 30, 40, 2), box(50, 60, -10, -20, 0),
                                              box(1, 2, 3, 4, 2),     box(5, 5, 5, 5, 3),
                                              box(7, 8, nan, 9, 0)};
    // The plain page list has one entry per region in request order. It keeps repeats and page 3,
    // since it is not given the page count.
    EXPECT_EQ(engine::region_page_list(regions), (std::vector<std::uint64_t>{2, 0, 2, 3, 0}));
    // With 3 pages the valid ones are 0 to 2, so the region on page 3 is dropped. Page 1 has no
    // regions and gets no empty entry, which leaves two entries.
    const std::vector<engine::RegionMapPage> map = engine::build_region_map(regions, 3);
    ASSERT_EQ(map.size(), 2U);
    EXPECT_EQ(map[0].page, 0U);
    ASSERT_EQ(map[0].regions.size(), 2U);
    EXPECT_EQ(map[0].regions[0].index, 1U);
    // The rectangle holds corners, not a size, and a negative size is turned round: x runs from 50
    // - 10 = 40 to 50, y from 60 - 20 = 40 to 60.
    EXPECT_EQ(map[0].regions[0].rect, (redaction_core::content::Rect{40, 40, 50, 60}));
    EXPECT_EQ(map[0].regions[1].index, 4U);
    EXPECT_EQ(map[0].regions[1].rect, (redaction_core::content::Rect{7, 8, 7, 17})); // NaN end: x to x
    EXPECT_EQ(map[1].page, 2U);
    ASSERT_EQ(map[1].regions.size(), 2U);
    // The index is the region's place in the whole request, not on its page, so it can still be
    // used to look up the original region or its label.
    EXPECT_EQ(map[1].regions[0].index, 0U);
    EXPECT_EQ(map[1].regions[1].index, 2U);
    EXPECT_TRUE(engine::build_region_map(regions, 0).empty());
}

TEST(PipelineInlineImages, CountsPhrasesAndRecountOnAReloadedDocument) {
    // One pixel of 8-bit grey is a single data byte, here 0x80 and 0x10. The space after each
    // escape also ends it, so the E of EI is not read as another hex digit.
    auto parsed = saprel::decode_content_strict(
        std::string_view("q BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q BI /W 1 /H 1 /CS /G /BPC 8 ID \x10 EI\n"));
    ASSERT_TRUE(parsed.has_value());
    // The parser reads an inline image as one BI operation; stray ID and EI operators count too.
    EXPECT_EQ(engine::count_inline_image_operators(parsed->operations), 2U);
    EXPECT_EQ(engine::count_inline_image_starts(parsed->operations), 2U);
    // Works on a copy with a lone EI, ID and Do added. The operator count goes from 2 to 4, as Do
    // is not counted, while the count of starts stays at 2.
    std::vector<saprel::ContentOperation> stray = parsed->operations;
    stray.push_back(saprel::ContentOperation{"EI", {}});
    stray.push_back(saprel::ContentOperation{"ID", {}});
    stray.push_back(saprel::ContentOperation{"Do", {}});
    EXPECT_EQ(engine::count_inline_image_operators(stray), 4U);
    EXPECT_EQ(engine::count_inline_image_starts(stray), 2U);

    EXPECT_EQ(engine::inline_image_phrase(1), "1 inline image");
    EXPECT_EQ(engine::inline_image_phrase(0), "0 inline images");
    EXPECT_EQ(engine::inline_image_phrase(3), "3 inline images");

    const std::string pdf = kivora_testing::one_page_pdf("q 10 0 0 10 0 0 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q");
    // The span only views the bytes of the string, so the string has to outlive the call.
    auto doc = engine::reload_output_document(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(pdf.data()), pdf.size()));
    ASSERT_TRUE(doc.has_value()) << doc.error();
    auto counted = engine::recount_inline_images(*doc, 0);
    ASSERT_TRUE(counted.has_value()) << counted.error();
    EXPECT_EQ(*counted, 1U);
    // Pages count from 0, so page 1 of this one-page file does not exist. That comes back as an
    // error, not as a count of 0 that would look like a page without inline images.
    EXPECT_EQ(engine::recount_inline_images(*doc, 1), std::unexpected(std::string("page missing from the output")));

    const std::string junk = "not a pdf";
    auto broken = engine::reload_output_document(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size()));
    ASSERT_FALSE(broken.has_value());
    EXPECT_TRUE(broken.error().starts_with("output not readable: ")) << broken.error();
}

// The parts follow a fixed order whatever order the counts are given in: a tag title listed before
// bookmark titles is still named after them. Kinds with a count of 0 give no text, and with
// nothing removed there is no summary.
TEST(PipelineDisclosures, LabelScrubSummary) {
    const std::string prefix = "the option to remove all bookmarks and tooltips was used: removed ";
    const std::string suffix =
        " \u2014 the redacted copy has no bookmarks, and form fields, tags and links lost these descriptions";
    struct Case {
        redaction_core::labels::ScrubCounts counts;
        std::optional<std::string> parts;
    };
    const std::vector<Case> cases = {
        {{}, std::nullopt},
        {{{LabelKind::BookmarkTitle, 0}}, std::nullopt},
        {{{LabelKind::TagTitle, 1}, {LabelKind::BookmarkTitle, 2}}, "2 bookmark titles, 1 tag title"},
        {{{LabelKind::FormTooltip, 1}}, "1 form tooltip"},
        {{{LabelKind::AnnotationDescription, 3}, {LabelKind::FormExportName, 1}, {LabelKind::FormTooltip, 2}},
         "2 form tooltips, 1 form export name, 3 annotation descriptions"},
        {{{LabelKind::AnnotationDescription, 1}, {LabelKind::FormExportName, 4}},
         "4 form export names, 1 annotation description"},
    };
    for (const Case& c : cases) {
        const auto text = engine::summarize_label_scrub(c.counts);
        if (!c.parts) {
            EXPECT_FALSE(text.has_value());
        } else {
            // An empty optional never equals a string, so a missing summary fails here too.
            EXPECT_EQ(text, prefix + *c.parts + suffix);
        }
    }
}

// The first number counts annotations, the second the form fields. The form field clause is added
// when the second is not 0, and the text is left out when both are 0; with 0 and 2 it still
// appears and says "removed 0".
TEST(PipelineDisclosures, AnnotationRemoval) {
    EXPECT_EQ(engine::annotation_removal_disclosure(0, 0), std::nullopt);
    EXPECT_EQ(engine::annotation_removal_disclosure(2, 0),
              "removed 2 annotation(s) that met a redaction region (their content is drawn from the annotation, "
              "not the page)");
    EXPECT_EQ(engine::annotation_removal_disclosure(3, 1),
              "removed 3 annotation(s) that met a redaction region (their content is drawn from the annotation, "
              "not the page), including 1 form field(s): a removed field is removed everywhere it appears, with its "
              "value, and so are fields grouped under a parent that holds the value");
    EXPECT_EQ(engine::annotation_removal_disclosure(0, 2),
              "removed 0 annotation(s) that met a redaction region (their content is drawn from the annotation, "
              "not the page), including 2 form field(s): a removed field is removed everywhere it appears, with its "
              "value, and so are fields grouped under a parent that holds the value");
}

TEST(PipelineResult, AuditEntriesAndHiddenCheckFindings) {
    const std::vector<RegionInput> effective = {box(1, 2, 3, 4, 0), RegionInput{"FULL_PAGE", 7, 0, 0, 612, 792}};
    // Matched to the regions by position: no text at index 0 makes that entry a pass, and the text
    // at index 1 becomes the reason of the second entry's failure.
    const std::vector<std::optional<std::string>> failures = {std::nullopt, std::string("ink under the region")};
    // The time is passed in and copied to both entries, so the expected values do not depend on
    // the clock.
    const auto entries = engine::build_audit_entries(effective, failures, "2026-12-14T20:00:00Z");
    ASSERT_EQ(entries.size(), 2U);
    // The audit entry keeps the region as x, y, width and height: {1, 2, 3, 4}, not the corners
    // {1, 2, 4, 6} that the region map would hold.
    EXPECT_EQ(entries[0], (engine::AuditEntry{0, {1, 2, 3, 4}, "2026-12-14T20:00:00Z", "PII",
                                              engine::Verification::pass()}));
    EXPECT_EQ(entries[1], (engine::AuditEntry{7, {0, 0, 612, 792}, "2026-12-14T20:00:00Z", "FULL_PAGE",
                                              engine::Verification::fail("ink under the region")}));

    // The check is named by its number, which selects both the finding's kind and the name quoted
    // in the message: 0 is thumbnails, 8 labels, 9 redacted-text-in-strings. The finding carries
    // no page.
    const engine::EngineFinding labels = engine::hidden_check_finding(8, "1 bookmark title remains");
    EXPECT_EQ(labels.page, std::nullopt);
    EXPECT_EQ(labels.kind, engine::EngineFindingKind::HiddenContentLabels);
    EXPECT_EQ(engine::engine_finding_code(labels.kind), "engine_hidden_content_labels");
    EXPECT_EQ(labels.message,
              "output failed the 'labels' hidden-content check: 1 bookmark title remains \u2014 review manually");
    EXPECT_EQ(engine::hidden_check_finding(0, "t").kind, engine::EngineFindingKind::HiddenContentThumbnails);
    EXPECT_EQ(engine::hidden_check_finding(9, "t").message,
              "output failed the 'redacted-text-in-strings' hidden-content check: t \u2014 review manually");
}

TEST(PipelineResult, SaveErrorsAndOcrDeclarationCopy) {
    EXPECT_EQ(engine::map_save_error("No space left on device"),
              redaction_core::EngineError::pdf("save edited: No space left on device"));

    // Each hash is filled with a different letter, so a copy that mixed up two of them would fail
    // the comparisons below.
    engine::PreparedOcrLayer layer;
    layer.asserted.engine = "tesseract";
    layer.asserted.version = "5.3.0";
    layer.asserted.lang = "eng";
    layer.asserted.min_confidence = 60;
    layer.asserted.render_scale = 2.5;
    layer.asserted.candidate_sha256 = std::string(64, 'a');
    layer.asserted.lang_files = {{"eng", std::string(64, 'b')}};
    // The two declarations fill different optional fields, so comparing the lists also checks that
    // empty fields stay empty.
    layer.declared = {engine::OcrPageDeclaration{0, true, 3, std::string(64, 'c'), std::nullopt, std::nullopt},
                      engine::OcrPageDeclaration{1, false, std::nullopt, std::nullopt, std::nullopt, 2}};
    // The record joins two parts of the layer: the run's settings from asserted and the page list
    // from declared. The layer is read again afterwards, so the call must leave it whole.
    const engine::OcrLayerRecord record = engine::clone_ocr_declaration(layer);
    EXPECT_EQ(record.engine, "tesseract");
    EXPECT_EQ(record.version, "5.3.0");
    EXPECT_EQ(record.lang, "eng");
    EXPECT_EQ(record.min_confidence, 60);
    EXPECT_EQ(record.render_scale, 2.5);
    EXPECT_EQ(record.candidate_sha256, std::string(64, 'a'));
    EXPECT_EQ(record.lang_files, layer.asserted.lang_files);
    EXPECT_EQ(record.declared, layer.declared);
}

} // namespace

} // namespace pipeline_helpers_test
