// The pipeline's own decisions between the stages, on documents made at test time and run through qpdf:
// regions beyond the document, pages it cannot read, the metadata and label options, the inline-image
// confirmation, the Type3 refusal and the findings of failed hidden-content checks.

#include "pipeline_test_support.hpp"

#include "redaction_core/inflate/filter_shape.hpp"
#include "redaction_core/qpdf.hpp"
#include "saprel/bounded_load.hpp"
#include "saprel/document.hpp"
#include "saprel/walks.hpp"
#include "testing/pdf_builder.hpp"

#include <algorithm>
#include <fstream>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace pipeline_stages_test {

namespace {

using namespace pipeline_test;

// The fixture runs the whole pipeline on a document built in memory and looks at what comes back.
// A test takes a Call from call(), changes the options, regions or hooks it cares about, and
// passes it to redact() when it expects success. Tests that expect a refusal, or that must look at
// the error themselves, use run() directly. The verification answer is supplied through a hook, so
// a test decides what the pipeline is told about its own output.
class PipelineStages : public ::testing::Test {
protected:
    // GTEST_SKIP in SetUp also keeps the test body from running, so a machine without the tools
    // reports a skip and not a failure. Both tools are required for the whole fixture, even for a
    // test that reads no text back.
    void SetUp() override {
        if (!kivora_oracle::on_path("qpdf") || !kivora_oracle::on_path("pdftotext"))
            GTEST_SKIP() << "qpdf and pdftotext are needed";
    }

    // The temporary base is this fixture's own folder, which is what lets a test prove that a run
    // left nothing behind. The verification hook answers with a pass unless the test replaces it,
    // so a false all_passed comes from the pipeline or from what the test set.
    Call call() const {
        Call c;
        c.hooks.temp_base = base_.path();
        c.hooks.verify = passing_verification();
        return c;
    }

    // Only for runs that should succeed. It returns a value, so it cannot use the ASSERT macros,
    // which return void. A refused run is recorded as a failure and an empty output is handed
    // back, so the caller's later checks fail in their turn instead of reading a missing result.
    engine::EngineOutput redact(const std::string& pdf, const Call& c) {
        auto result = run(pdf, c);
        EXPECT_TRUE(result.has_value()) << (result ? "" : redaction_core::engine_error_display(result.error()));
        EXPECT_TRUE(base_.entries().empty());
        return result ? std::move(*result) : engine::EngineOutput{};
    }

    static std::vector<std::string> codes(const engine::EngineOutput& out) {
        std::vector<std::string> codes;
        for (const auto& finding : out.findings) codes.emplace_back(engine::engine_finding_code(finding.kind));
        return codes;
    }

    // The output's text, pages joined, as pdftotext reads it.
    std::string text_of(const std::string& pdf) {
        // A space follows each word, the last one included, so expected strings end in a space. A
        // page without words adds nothing at all: a redacted page followed by one holding "Kept"
        // gives "Kept ".
        std::string text;
        for (const auto& page : words_of(files_, "text.pdf", pdf))
            for (const auto& word : page) text += word.text + " ";
        return text;
    }

    // Two folders, because base_ must be empty after each run while files_ collects what the tests
    // write for qpdf and pdftotext. A helper writing into base_ would make the emptiness checks
    // fail for the wrong reason.
    ScratchFolder base_;
    ScratchFolder files_;
};

TEST_F(PipelineStages, NoRegionsNoLabelsStillRunsEveryStage) {
    const std::string pdf = text_document({text_lines({"One"}), text_lines({"Two"})});
    Call c = call();
    std::vector<engine::PipelineStage> stages;
    // The hook records each stage and returns std::nullopt, which lets the run go on. It has to
    // return that on each path, since its return type also admits an error.
    c.hooks.at_stage = [&](engine::PipelineStage stage, const fs::path&) -> std::optional<EngineError> {
        stages.push_back(stage);
        return std::nullopt;
    };
    const engine::EngineOutput out = redact(pdf, c);
    // This counts calls of the hook, so a stage that is added, dropped, skipped when there is
    // nothing to redact, or announced twice changes the number. Update it together with the
    // pipeline's list of stages.
    EXPECT_EQ(stages.size(), 16U);
    EXPECT_TRUE(out.entries.empty());
    EXPECT_TRUE(as_string(out.output).starts_with("%PDF-"));
    EXPECT_EQ(qpdf_check(files_, "out.pdf", as_string(out.output)), 0);
    // Warnings are the findings' messages and nothing more. Callers that read only the texts and
    // callers that read the kinds must see the same list in the same order.
    EXPECT_EQ(out.warnings, engine::finding_messages(out.findings));
    EXPECT_TRUE(out.all_passed);
    EXPECT_EQ(text_of(as_string(out.output)), "One Two ");
}

TEST_F(PipelineStages, ARegionOnThePageAfterTheLastChangesNothingAndStillGetsItsEntry) {
    const std::string pdf = text_document({text_lines({"Alpha Bravo"}), text_lines({"Charlie Delta"})});
    Call c = call();
    // Pages count from 0, so in a two-page document index 2 is the first one past the end. The
    // rectangle is a full page in size, so if the index were clamped to the last page, "Charlie
    // Delta" would vanish from the text below.
    c.regions = {region(2, 0, 0, 612, 792)};
    c.timestamp = "2026-12-14T20:15:00.5Z";
    const engine::EngineOutput out = redact(pdf, c);
    ASSERT_EQ(out.entries.size(), 1U);
    // The entry repeats the page, box and timestamp as given, the half second included, and
    // carries a pass although there was no page to change. The audit trail has one entry for each
    // requested region, whether or not it had an effect.
    EXPECT_EQ(out.entries[0], (engine::AuditEntry{2, {0, 0, 612, 792}, "2026-12-14T20:15:00.5Z", "PII",
                                                  engine::Verification::pass()}));
    EXPECT_TRUE(out.findings.empty());
    EXPECT_TRUE(out.removed_glyphs.empty());
    EXPECT_EQ(text_of(as_string(out.output)), "Alpha Bravo Charlie Delta ");
}

// The file handed back is the one qpdf writes from the edited document: when that file holds fewer pages or
// annotations than the removals explain, nothing is handed back, however whole the edited document was.
TEST_F(PipelineStages, AFinalFileMissingAPageOrAnAnnotationIsRefused) {
    // The link jumps by /Dest and has no /A action, so removing actions gives no reason to drop
    // it. Its rectangle, y 300 to 320, is also far from the region used below, y 690 to 710. It
    // must therefore survive, which is what makes its absence an error.
    const std::string link = "<< /Type /Annot /Subtype /Link /Rect [72 300 200 320] /Border [0 0 0] "
                             "/Dest [4 0 R /XYZ 0 792 0] >>";
    kivora_testing::PdfBuilder annotated;
    annotated.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    annotated.add_object(2, "<< /Type /Pages /Kids [4 0 R 6 0 R] /Count 2 >>");
    annotated.add_object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    // Page objects are 4 and 6 and their contents 5 and 7, hence page + 1. Both pages list the
    // same annotation object 8, and the refusal below speaks of 2 annotations: the count goes by
    // page entries, not by distinct objects.
    for (const int page : {4, 6}) {
        annotated.add_object(page,
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << "
                             "/F1 3 0 R >> >> /Contents " +
                                 std::to_string(page + 1) + " 0 R /Annots [8 0 R] >>");
        annotated.add_stream(page + 1, "<< >>", text_lines({page == 4 ? "Alpha Bravo" : "Charlie Delta"}));
    }
    annotated.add_object(8, link);
    annotated.end_xref_table("<< /Root 1 0 R >>");
    struct Case {
        std::string name;
        std::string replacement; // what edited.pdf holds when qpdf reads it
        // A part of the expected message, with its numbers. The first replacement has one page
        // against the original's two; the second keeps both pages, so it gets past the page count
        // and is stopped by the annotations.
        std::string refusal;
    } cases[] = {
        {"a page short", text_document({text_lines({"Alpha"})}),
         "the redacted copy would hold 1 of the document's 2 pages"},
        {"an annotation short",
         [] {
             // Two pages, like the original, but neither has an /Annots entry. With fewer pages
             // the page check could answer first and the annotation check would not be exercised.
             kivora_testing::PdfBuilder b;
             b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
             b.add_object(2, "<< /Type /Pages /Kids [4 0 R 6 0 R] /Count 2 >>");
             b.add_object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
             b.add_object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R >>");
             b.add_stream(5, "<< >>", "");
             b.add_object(6, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 7 0 R >>");
             b.add_stream(7, "<< >>", "");
             b.end_xref_table("<< /Root 1 0 R >>");
             return b.bytes();
         }(),
         "the redacted copy would hold 0 annotations where 2 should stay"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Call c = call();
        c.regions = {region(0, 60, 690, 40, 20)};
        // At the Saved stage the edited document is already on disk and qpdf has yet to read it,
        // so overwriting edited.pdf here changes the final file and leaves the pipeline's own
        // document in memory whole. At another stage the replacement could be overwritten or come
        // too late.
        c.hooks.at_stage = [&](engine::PipelineStage stage,
                               const fs::path& folder) -> std::optional<EngineError> {
            // The stream is a temporary, so it is flushed and closed at the end of this statement,
            // before the hook returns and qpdf opens the file.
            if (stage == engine::PipelineStage::Saved)
                std::ofstream(folder / "edited.pdf", std::ios::binary) << k.replacement;
            return std::nullopt;
        };
        const auto result = run(annotated.bytes(), c);
        ASSERT_FALSE(result.has_value());
        EXPECT_NE(redaction_core::engine_error_display(result.error()).find(k.refusal), std::string::npos)
            << redaction_core::engine_error_display(result.error());
        // A refusal must clean up as a success does: the temporary folder held the edited
        // document, which may still contain text the user wanted gone.
        EXPECT_TRUE(base_.entries().empty());
    }
}

TEST_F(PipelineStages, APageWhoseContentCannotBeDecodedKeepsItsContentAndIsReported) {
    // qpdf leaves a filter it does not know as it is; the engine cannot decode it either.
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [10 0 R 12 0 R] /Count 2 >>");
    b.add_object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.add_object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                     "/Contents 11 0 R >>");
    // The filter name is made up so that neither qpdf nor the engine can decode the stream, and it
    // is distinctive enough to be searched for in the output bytes later.
    b.add_stream(11, "<< /Filter /KivoraUnknownDecode >>", "opaque bytes");
    b.add_object(12, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                     "/Contents 13 0 R >>");
    b.add_stream(13, "<< >>", text_lines({"Visible Secret"}));
    b.end_xref_table("<< /Root 1 0 R >>");

    Call c = call();
    // Both pages are covered whole, so the difference in outcome comes from the contents alone:
    // the first cannot be decoded, the second can.
    c.regions = {region(0, 0, 0, 612, 792), region(1, 0, 0, 612, 792)};
    bool verified_entries = false;
    // The hook gives one answer for each region, in the order of the request: a text is a failure,
    // std::nullopt a pass. It also notes whether both regions arrived, because the page that could
    // not be redacted must still be put to the verification.
    c.hooks.verify = [&](const engine::VerifyRequest& request) {
        verified_entries = request.regions.size() == 2;
        engine::OutputVerification v;
        v.regions = {std::string("page 1 could not be read"), std::nullopt};
        v.metadata_scrubbed = true;
        return std::expected<engine::OutputVerification, EngineError>(std::move(v));
    };
    const engine::EngineOutput out = redact(b.bytes(), c);
    ASSERT_EQ(out.findings.size(), 1U);
    EXPECT_EQ(out.findings[0].page, 0U);
    EXPECT_EQ(engine::engine_finding_code(out.findings[0].kind), "engine_content_decode_incomplete");
    EXPECT_EQ(out.findings[0].message,
              "page 1: content stream decode was incomplete (left compressed/encoded (a filter this build does not "
              "decode, or a /Filter entry it cannot resolve)); NOT redacted \u2014 review manually");
    EXPECT_TRUE(verified_entries);
    ASSERT_EQ(out.entries.size(), 2U);
    // Answers are matched to entries by position, so the failure lands on the first entry only and
    // the second page keeps its pass. One failed entry is enough to make all_passed false.
    EXPECT_EQ(out.entries[0].verification, engine::Verification::fail("page 1 could not be read"));
    EXPECT_EQ(out.entries[1].verification, engine::Verification::pass());
    EXPECT_FALSE(out.all_passed);
    // The undecodable page kept its stream; the other page was redacted.
    auto doc = saprel::load_pdf_bounded(as_string(out.output));
    ASSERT_TRUE(doc.has_value());
    EXPECT_NE(as_string(out.output).find("KivoraUnknownDecode"), std::string::npos);
    // Empty for two different reasons: pdftotext cannot read the first page's stream either, and
    // the second page's words were removed. The filter name found above is what shows that the
    // first stream was kept and not simply dropped.
    EXPECT_EQ(text_of(as_string(out.output)), "");
}

TEST_F(PipelineStages, PreserveMetadataSkipsOnlyTheMetadataStep) {
    // These become objects 100, 101 and 102: the XMP stream, the Info dictionary and a link with a
    // URI action. The first document leaves the link unreferenced, so its runs concern metadata
    // alone; the second hangs it on the page through /Annots.
    const std::vector<std::string> objects = {
        "<< /Type /Metadata /Subtype /XML >>\nstream\n<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><dc>Secret "
        "Title</dc></x:xmpmeta>",
        "<< /Title (Secret Title) /Author (Jane Roe) >>",
        "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /URI /URI (https://example.com/secret) >> >>"};
    const std::string pdf = text_document({text_lines({"Plain words"})}, "/Metadata 100 0 R", objects, "101 0 R");
    const std::string with_link =
        text_document({text_lines({"Plain words"})}, "/Metadata 100 0 R", objects, "101 0 R", "/Annots [102 0 R]");
    for (const bool preserve : {true, false}) {
        SCOPED_TRACE(preserve);
        Call c = call();
        c.options.preserve_metadata = preserve;
        // The verification reports metadata as still present in both runs, so the option alone
        // decides the result: with it, that answer is expected and all_passed stays true; without
        // it, the same answer fails the output.
        c.hooks.verify = passing_verification(/*metadata_scrubbed=*/false);
        auto result = run(pdf, c);
        ASSERT_TRUE(result.has_value()) << redaction_core::engine_error_display(result.error());
        const engine::EngineOutput& out = *result;
        EXPECT_EQ(out.metadata_preserved_by_request, preserve);
        EXPECT_EQ(out.all_passed, preserve); // without the option, metadata the verification still sees fails it
        auto doc = saprel::load_pdf_bounded(as_string(out.output));
        ASSERT_TRUE(doc.has_value());
        // The Info dictionary hangs on the trailer and the XMP stream on the catalog. They are
        // looked up separately because one could be removed while the other stays.
        const bool has_info = doc->trailer.find("Info") != nullptr;
        auto catalog = saprel::catalog(*doc);
        ASSERT_TRUE(catalog.has_value());
        const bool has_xmp = (*catalog)->find("Metadata") != nullptr;
        EXPECT_EQ(has_info, preserve);
        EXPECT_EQ(has_xmp, preserve);
    }
    // The other hidden-content steps run with the option set: the link's action and the link go.
    Call c = call();
    c.options.preserve_metadata = true;
    auto result = run(with_link, c);
    ASSERT_TRUE(result.has_value()) << redaction_core::engine_error_display(result.error());
    // The whole list is compared, so an extra disclosure fails too. The order follows the work:
    // the action is stripped first, and only that leaves a link that does nothing, which is then
    // removed as an annotation.
    EXPECT_EQ(result->disclosures,
              (std::vector<std::string>{
                  "removed 1 link/bookmark action(s) (/A) that could carry redacted text in a URI \u2014 clickable "
                  "links and outline bookmarks in this output are now inert",
                  "removed 1 now-functionless link annotation(s) left over after the /A strip above"}));
    EXPECT_EQ(as_string(result->output).find("example.com"), std::string::npos);
}

TEST_F(PipelineStages, LabelScrubRunsOnlyOnRequestAndSaysNothingWhenNothingWasRemoved) {
    const std::string outlines =
        "/Outlines 100 0 R /StructTreeRoot 103 0 R /MarkInfo << /Marked true >>";
    // Objects 100 to 104. The two outline items give the "2 bookmark titles" and the structure
    // element's /T gives the "1 tag title" in the expected sentence, so adding an object with a
    // title here means changing those counts.
    const std::vector<std::string> objects = {
        "<< /Type /Outlines /First 101 0 R /Last 102 0 R /Count 2 >>",
        "<< /Title (Chapter One) /Parent 100 0 R /Next 102 0 R /Dest [10 0 R /Fit] >>",
        "<< /Title (Chapter Two) /Parent 100 0 R /Prev 101 0 R /Dest [10 0 R /Fit] >>",
        "<< /Type /StructTreeRoot /K [104 0 R] >>",
        "<< /Type /StructElem /S /P /P 103 0 R /T (Heading title) /Pg 10 0 R /K [] >>",
    };
    const std::string labelled = text_document({text_lines({"Body text"})}, outlines, objects);
    const std::string plain = text_document({text_lines({"Body text"})});
    const std::string expected =
        "the option to remove all bookmarks and tooltips was used: removed 2 bookmark titles, 1 tag title \u2014 the "
        "redacted copy has no bookmarks, and form fields, tags and links lost these descriptions";
    // The document is held by pointer so that the loop can tell by address which one it is
    // running, and look for outlines only where there were some.
    struct Case {
        const std::string* pdf;
        bool remove_labels;
        bool disclosed;
    };
    // The three cases are labels with the option, labels without it, and the option with nothing
    // to remove. The last must stay silent: a sentence reporting zero removals would be noise.
    for (const Case& k : {Case{&labelled, true, true}, Case{&labelled, false, false}, Case{&plain, true, false}}) {
        Call c = call();
        c.options.remove_labels = k.remove_labels;
        const engine::EngineOutput out = redact(*k.pdf, c);
        const bool found = std::find(out.disclosures.begin(), out.disclosures.end(), expected) != out.disclosures.end();
        EXPECT_EQ(found, k.disclosed);
        // Not finding the exact sentence is not enough here, as one with other counts would slip
        // through. So no disclosure may even begin with the option's phrase.
        if (!k.disclosed) {
            for (const std::string& text : out.disclosures)
                EXPECT_FALSE(text.starts_with("the option to remove")) << text;
        }
        if (k.pdf == &labelled) {
            auto doc = saprel::load_pdf_bounded(as_string(out.output));
            ASSERT_TRUE(doc.has_value());
            auto catalog = saprel::catalog(*doc);
            ASSERT_TRUE(catalog.has_value());
            EXPECT_EQ((*catalog)->find("Outlines") != nullptr, !k.remove_labels);
        }
    }
}

TEST_F(PipelineStages, InlineImagesRemovedWholeAreConfirmedOnTheOutput) {
    // A single grey pixel scaled to 20 by 20 points at (300, 300), so it covers 300 to 320 both
    // ways.
    const std::string image = "q 20 0 0 20 300 300 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q\n";
    const std::string pdf = text_document({text_lines({"Zero"}), text_lines({"One"}), text_lines({"Two"}),
                                           text_lines({"Three"}) + image});
    Call c = call();
    // The first region is on a page without inline images and must produce no report. Of the two
    // on the last page, one lies inside the image (305 to 310) and one in the far corner; they
    // must lead to one report for the page, not two.
    c.regions = {region(0, 500, 500, 10, 10), region(3, 305, 305, 5, 5), region(3, 0, 0, 5, 5)};
    const engine::EngineOutput out = redact(pdf, c);
    // The message after << is evaluated only when the expectation fails, that is when there is a
    // finding, so front() is not called on an empty list.
    EXPECT_TRUE(out.findings.empty()) << out.findings.front().message;
    EXPECT_EQ(out.inline_images_removed, (std::vector<engine::InlineImagesRemoved>{{3, 1, 1}}));
    EXPECT_NE(std::find(out.disclosures.begin(), out.disclosures.end(),
                        "page 4: 1 inline image removed whole \u2014 the engine cannot redact inside an inline image, "
                        "so every inline image on a page with a redaction region is removed; the output's page content "
                        "was re-read and holds none"),
              out.disclosures.end());
    EXPECT_EQ(text_of(as_string(out.output)), "Zero One Two Three ");
}

TEST_F(PipelineStages, InlineImagesAwayFromEveryRegionAreKeptWithoutAFinding) {
    const std::string under = "q 20 0 0 20 300 300 cm BI /W 1 /H 1 /CS /DeviceGray /BPC 8 ID \x80 EI Q\n";
    // This image covers 100 to 120 both ways and the region 305 to 310, so they do not meet. The
    // one above covers 300 to 320 and does. Both are on the same page, which shows that the
    // decision is made per image.
    const std::string away = "q 20 0 0 20 100 100 cm BI /W 1 /H 1 /CS /DeviceGray /BPC 8 ID \x40 EI Q\n";
    const std::string pdf = text_document({text_lines({"Zero"}), text_lines({"One"}) + under + away});
    Call c = call();
    c.regions = {region(1, 305, 305, 5, 5)};
    const engine::EngineOutput out = redact(pdf, c);
    EXPECT_TRUE(out.findings.empty()) << out.findings.front().message;
    EXPECT_EQ(out.inline_images_removed, (std::vector<engine::InlineImagesRemoved>{{1, 0, 1}}));
    EXPECT_NE(std::find(out.disclosures.begin(), out.disclosures.end(),
                        "page 2: 1 inline image removed whole \u2014 the engine cannot redact inside an inline image, "
                        "so every inline image that meets a redaction region is removed; the output's page content "
                        "was re-read and holds only the 1 kept unchanged away from every region"),
              out.disclosures.end());
    // The kept image is still on the page.
    auto doc = saprel::load_pdf_bounded(as_string(out.output));
    ASSERT_TRUE(doc.has_value());
    // The page is counted again from the output bytes, independently of the figures the pipeline
    // reports. One image left agrees with the disclosure's "only the 1 kept unchanged".
    auto left = engine::recount_inline_images(*doc, 1);
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(*left, 1U);
}

TEST_F(PipelineStages, AType3FontOfUnknownInkOnARegionPageRefusesTheDocument) {
    // The Type3 font (object 3) is reached from the region page through the page's own fonts, a form the
    // page draws, a graphics-state dictionary, or a /Subtype given by reference. Its glyph procedure shows
    // text, so where it paints is not known.
    const std::string type3_font =
        "/Type /Font /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << /a 4 0 R >> "
        "/Encoding << /Type /Encoding /Differences [97 /a] >> /FirstChar 97 /LastChar 97 /Widths [1000] "
        "/Resources << >>";
    const std::string show = "BT /T3 12 Tf 72 700 Td (aaa) Tj ET";
    // Each case changes only the route from the page to the font; objects 3 and 4 stay the same
    // kind of font and glyph procedure. Fields left out of a case keep their defaults, so /Subtype
    // is a direct name unless the case says otherwise.
    struct Case {
        std::string name;
        std::string subtype = "/Type3";
        std::string page_entries;     // the page dictionary's /Resources and more
        std::string page_content;
        std::vector<std::pair<int, std::string>> objects{}; // more objects (a stream when data is given)
        std::vector<std::pair<int, std::string>> streams{}; // number, "dict|data"
    };
    const std::vector<Case> cases = {
        {.name = "page font", .page_entries = "/Resources << /Font << /T3 3 0 R >> >>", .page_content = show},
        {.name = "subtype by reference",
         .subtype = "5 0 R",
         .page_entries = "/Resources << /Font << /T3 3 0 R >> >>",
         .page_content = show,
         .objects = {{5, "/Type3"}}},
        {.name = "form on the page",
         .page_entries = "/Resources << /XObject << /Fm 6 0 R >> >>",
         .page_content = "q /Fm Do Q",
         .streams = {{6, "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /T3 3 0 R "
                         ">> >> >>|" + show}}},
        {.name = "graphics-state font",
         .page_entries = "/Resources << /ExtGState << /G 8 0 R >> >>",
         .page_content = "BT /G gs 72 700 Td (aaa) Tj ET",
         .objects = {{8, "<< /Type /ExtGState /Font [3 0 R 12] >>"}}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        kivora_testing::PdfBuilder b;
        b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.add_object(2, "<< /Type /Pages /Kids [10 0 R 12 0 R] /Count 2 >>");
        b.add_object(3, "<< /Subtype " + t.subtype + " " + type3_font + " >>");
        // The d1 operator declares a glyph box, yet the document is still refused: the procedure
        // shows text in a font /F0 that the Type3 font's empty /Resources does not define, so the
        // declared box proves nothing about the ink.
        b.add_stream(4, "<< >>", "1000 0 0 0 1000 1000 d1 BT /F0 1 Tf (a) Tj ET");
        for (const auto& [number, body] : t.objects) b.add_object(number, body);
        for (const auto& [number, text] : t.streams) {
            // Splits at the first bar into dictionary and data, so a dictionary in the table must
            // not contain one.
            const std::size_t bar = text.find('|');
            b.add_stream(number, text.substr(0, bar), text.substr(bar + 1));
        }
        b.add_object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + t.page_entries +
                             " /Contents 11 0 R >>");
        b.add_stream(11, "<< >>", t.page_content);
        b.add_object(12, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> /Contents 13 0 R >>");
        b.add_stream(13, "<< >>", "");
        b.end_xref_table("<< /Root 1 0 R >>");
        Call c = call();
        // The region spans x 70 to 120 and y 690 to 720. On the font's own figures each glyph is
        // 1000 x 0.001 x 12 = 12 points wide, so "aaa" set at 72 runs to 108 on the baseline 700,
        // inside the region.
        c.regions = {region(0, 70, 690, 50, 30)};
        auto result = run(b.bytes(), c);
        ASSERT_FALSE(result.has_value());
        const std::string message = redaction_core::engine_error_display(result.error());
        // The font's name is left out of this comparison because the cases reach the font by
        // different routes. The plain page font, where the name is known to be /T3, is checked
        // against the whole message below.
        EXPECT_TRUE(message.find("page 1 uses the Type3 font /") != std::string::npos &&
                    message.find(", whose characters Kivora cannot locate, so it cannot confirm that the text "
                                 "under the redaction box is gone; the document cannot be redacted safely, and no "
                                 "file was written") != std::string::npos)
            << message;
        if (t.name == "page font") {
            EXPECT_EQ(result.error(),
                      EngineError::pdf("page 1 uses the Type3 font /T3, whose characters Kivora cannot locate, so it "
                                       "cannot confirm that the text under the redaction box is gone; the document "
                                       "cannot be redacted safely, and no file was written"));
        }
        EXPECT_TRUE(base_.entries().empty());
        // Without a region on that page the font is no obstacle.
        c.regions = {region(1, 70, 690, 50, 30)};
        EXPECT_TRUE(run(b.bytes(), c).has_value());
    }
}

TEST_F(PipelineStages, FailedHiddenContentChecksBecomeDocumentFindings) {
    const std::string pdf = text_document({text_lines({"Words"})});
    Call c = call();
    // Ten checks, numbered 0 to 9, pass except 3 and 8. The later one is filled in first to show
    // that findings follow the order of the checks. Metadata is reported as scrubbed, so only
    // these two failures can make all_passed false.
    c.hooks.verify = [](const engine::VerifyRequest& request) {
        engine::OutputVerification v;
        v.regions.assign(request.regions.size(), std::nullopt);
        for (std::uint8_t k = 0; k < 10; ++k) v.hidden_checks.push_back({k, std::nullopt});
        v.hidden_checks[8].failure = "This file still contains text in places Kivora did not remove: 1 bookmark title.";
        v.hidden_checks[3].failure = "two revisions";
        v.notes = {"3 form-field value(s) exist"};
        v.metadata_scrubbed = true;
        return std::expected<engine::OutputVerification, EngineError>(std::move(v));
    };
    const engine::EngineOutput out = redact(pdf, c);
    ASSERT_EQ(out.findings.size(), 2U);
    EXPECT_EQ(out.findings[0].kind, engine::EngineFindingKind::HiddenContentIncrementalRevisions);
    // The finding has no page, as such a check concerns the whole file. The pipeline adds the
    // check's name and the call for a review around the failure text it was given; check 8 is the
    // one it calls "labels".
    EXPECT_EQ(out.findings[1],
              (engine::EngineFinding{std::nullopt,
                                     "output failed the 'labels' hidden-content check: This file still contains text "
                                     "in places Kivora did not remove: 1 bookmark title. \u2014 review manually",
                                     engine::EngineFindingKind::HiddenContentLabels}));
    EXPECT_EQ(out.warnings, engine::finding_messages(out.findings));
    // The verification's notes are handed on as disclosures, not as findings: they inform the
    // reader and do not count as a failure.
    EXPECT_EQ(out.disclosures.front(), "3 form-field value(s) exist");
    EXPECT_FALSE(out.all_passed);
}

TEST_F(PipelineStages, AFullPageRegionCoversTheMediaBoxInItsEntryAndOnThePage) {
    const std::string pdf = text_document({text_lines({"Gone entirely"}), text_lines({"Kept"})});
    Call c = call();
    // The FULL_PAGE reason decides here, not the numbers: the 5 by 5 box at (10, 10) would miss
    // the text. The entry must show the media box, 0 0 612 792, so that the record states what was
    // really emptied.
    c.regions = {engine::RegionInput{"FULL_PAGE", 0, 10, 10, 5, 5}};
    const engine::EngineOutput out = redact(pdf, c);
    ASSERT_EQ(out.entries.size(), 1U);
    EXPECT_EQ(out.entries[0].bbox, (engine::BBox{0, 0, 612, 792}));
    EXPECT_EQ(out.entries[0].reason_code, "FULL_PAGE");
    EXPECT_EQ(text_of(as_string(out.output)), "Kept ");
}

// Where the page's /MediaBox cannot be read the page is still emptied, and the finding says so: not that
// only the given bounds were redacted.
TEST_F(PipelineStages, AFullPageRegionOnAPageWithoutAReadableMediaBoxSaysThePageWasEmptied) {
    std::string pdf = text_document({text_lines({"Gone entirely"}), text_lines({"Kept"})});
    const std::size_t box = pdf.find("/MediaBox [0 0 612 792]");
    ASSERT_NE(box, std::string::npos);
    // Both strings are 23 bytes long, so the cross-reference offsets need no change. The last
    // number becomes a string, which makes the box unreadable, and since find returns the first
    // match only one page is altered.
    pdf.replace(box, 23, "/MediaBox [0 0 612 (x)]"); // same length: the offsets still hold
    Call c = call();
    c.regions = {engine::RegionInput{"FULL_PAGE", 0, 10, 10, 5, 5}};
    const engine::EngineOutput out = redact(pdf, c);
    EXPECT_EQ(text_of(as_string(out.output)), "Kept ");
    const auto unreadable = std::find_if(out.findings.begin(), out.findings.end(), [](const auto& f) {
        return f.kind == engine::EngineFindingKind::FullPageMediaBoxUnreadable;
    });
    ASSERT_NE(unreadable, out.findings.end());
    EXPECT_NE(unreadable->message.find("everything on the page was removed"), std::string::npos)
        << unreadable->message;
    // The opposite wording must be absent as well: a message claiming both that the page was
    // emptied and that only the given bounds were redacted would mislead whoever reviews it.
    EXPECT_EQ(unreadable->message.find("redacted only"), std::string::npos) << unreadable->message;
}

} // namespace

namespace {

using namespace pipeline_test;

// The description reader's answer for a file, as the pipeline gets it.
std::expected<void, std::string> description_verdict(const ScratchFolder& dir, const std::string& pdf) {
    const fs::path file = dir.write("described.pdf", pdf);
    // The description is given a path inside this folder, so the folder is made before the call.
    fs::create_directory(dir.path() / "raw");
    auto description = redaction_core::qpdf::qpdf_describe(redaction_core::qpdf::qpdf_settings_from_env(), file,
                                                          dir.path() / "raw" / "s");
    // A failure of qpdf itself gets its own prefix, so a test comparing verdicts cannot take it
    // for a refusal by the description reader.
    if (!description) return std::unexpected("describe: " + description.error().message);
    return redaction_core::inflate::read_qpdf_description(*description, pdf);
}

// Adds nothing to the fixture; it gives the description tests a suite name of their own while they
// keep its helpers and its skip rule.
class PipelineDescription : public PipelineStages {};

TEST_F(PipelineDescription, AnUnreadableChainIsHeldBackBehindTheGuardAndTheNormalisation) {
    std::string pdf = text_document({text_lines({"Words"})});
    const std::size_t at = pdf.rfind("startxref\n");
    // The last startxref now points to offset 30, near the start of the file and ahead of the real
    // cross-reference table, so the chain cannot be followed. The rest of the document is
    // untouched.
    pdf = pdf.substr(0, at) + "startxref\n30\n%%EOF\n";
    // The reader refuses the chain ...
    EXPECT_EQ(description_verdict(files_, pdf),
              std::unexpected(std::string(redaction_core::inflate::kUnreadableChain) + "; it cannot be redacted safely"));
    // ... but the normalising run, which comes later, says more and is answered instead.
    Call c = call();
    std::vector<engine::PipelineStage> stages;
    c.hooks.at_stage = [&](engine::PipelineStage stage, const fs::path&) -> std::optional<EngineError> {
        stages.push_back(stage);
        return std::nullopt;
    };
    auto result = run(pdf, c);
    ASSERT_FALSE(result.has_value());
    // The error kind shows who answered: a qpdf error comes from the normalising run, while the
    // reader's own refusal would have been a pdf error. Reaching the expansion guard, checked
    // below, confirms that the reader's verdict was held back.
    EXPECT_EQ(result.error().kind, EngineErrorKind::Qpdf);
    EXPECT_TRUE(result.error().message.starts_with("the document contains damaged or undecodable data"))
        << result.error().message;
    EXPECT_NE(std::find(stages.begin(), stages.end(), engine::PipelineStage::ExpansionGuard), stages.end());
    EXPECT_TRUE(base_.entries().empty());
}

TEST_F(PipelineDescription, AnyOtherDescriptionRefusalStopsBeforeTheGuard) {
    // One filter in an array with a single parameters dictionary that declares a predictor.
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
    // /Filter is an array and /DecodeParms a single dictionary, and that mismatch is the only
    // fault. The data itself fits the predictor: with 4 columns a row is 1 tag byte plus 4, so the
    // 10 bytes make two whole rows.
    b.add_stream(4, "<< /Filter [/FlateDecode] /DecodeParms << /Predictor 12 /Columns 4 >> >>",
                 kivora_testing::deflate_bytes(std::string(10, '\0')));
    b.end_xref_table("<< /Root 1 0 R >>");
    Call c = call();
    bool guarded = false;
    c.hooks.at_stage = [&](engine::PipelineStage stage, const fs::path&) -> std::optional<EngineError> {
        // Once set, the flag stays set through later stages. It must still be false at the end:
        // unlike the unreadable chain, this refusal is final and is given before the guard runs.
        guarded = guarded || stage == engine::PipelineStage::ExpansionGuard;
        return std::nullopt;
    };
    auto result = run(b.bytes(), c);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), EngineError::pdf("stream 4 0 R has a /Filter and /DecodeParms of different shapes (array "
                                               "vs single dictionary); PDF readers disagree on what it contains, so it "
                                               "cannot be redacted safely"));
    EXPECT_FALSE(guarded);
    EXPECT_TRUE(base_.entries().empty());
}

TEST_F(PipelineStages, WhatTheRewriteHadToKeepUnderARegionIsReported) {
    // A shading with no clip paints the whole page, which the rewrite cannot cut.
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.add_object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
                     "/Shading << /Sh0 12 0 R >> >> /Contents 11 0 R >>");
    b.add_stream(11, "<< >>", text_lines({"Words"}) + "q /Sh0 sh Q\n");
    // The gradient runs from x 100 to x 300, and the region below covers x 150 to 170, so the
    // shading really does colour the region. The words sit elsewhere on the page, which leaves the
    // shading as the one thing to report.
    b.add_object(12, "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [100 0 300 0] /Function << /FunctionType 2 "
                     "/Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >>");
    b.end_xref_table("<< /Root 1 0 R >>");
    Call c = call();
    c.regions = {region(0, 150, 150, 20, 20)};
    const engine::EngineOutput out = redact(b.bytes(), c);
    ASSERT_EQ(out.findings.size(), 1U);
    EXPECT_EQ(out.findings[0].page, 0U);
    EXPECT_EQ(out.findings[0].kind, engine::EngineFindingKind::GlyphPositionEstimated);
    EXPECT_EQ(out.findings[0].message,
              "page 1: 1 drawing operation(s) that may paint inside a redaction region were kept unchanged, because "
              "where renderers draw them could not be determined exactly (first: shading) \u2014 the region may not "
              "be empty; verify this page visually");
    // The verification passed, yet the result does not: an operation kept under a region is a
    // finding, and that alone must keep the output from being reported as fully successful.
    EXPECT_FALSE(out.all_passed);
}

} // namespace

namespace {

using namespace pipeline_test;

TEST_F(PipelineStages, UnloadableFontsAndAnUnreadableAttachmentTreeAreFindingsNotRefusals) {
    kivora_testing::PdfBuilder b;
    // A name tree's /Names array holds pairs of key and value. This one has a key without its
    // file, so the attachments cannot be listed.
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(lonely.txt)] >> >> >>");
    b.add_object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    // /Font is an array where a dictionary is due, so the name /F1 used by the content cannot be
    // resolved to a font.
    b.add_object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font [3 0 R] >> "
                     "/Contents 11 0 R >>");
    b.add_stream(11, "<< >>", "BT /F1 12 Tf 72 700 Td (Kept words) Tj ET");
    b.end_xref_table("<< /Root 1 0 R >>");
    Call c = call();
    // The region lies at 300 to 310 both ways, far from the text set at (72, 700). The show is
    // reported all the same, because without the font its extent is unknown.
    c.regions = {region(0, 300, 300, 10, 10)};
    const engine::EngineOutput out = redact(b.bytes(), c);
    // The exact number and order matter: the finding for the document comes first, then the page's
    // font problem, then what the rewrite had to keep. None of the three defects may stop the run.
    ASSERT_EQ(out.findings.size(), 3U);
    EXPECT_EQ(out.findings[0],
              (engine::EngineFinding{std::nullopt,
                                     "embedded-file attachments could not be fully inspected (pdf parse/edit failed: "
                                     "odd-length EmbeddedFiles /Names array) \u2014 review manually",
                                     engine::EngineFindingKind::EmbeddedFilesUninspectable}));
    EXPECT_EQ(out.findings[1],
              (engine::EngineFinding{0,
                                     "page 1: font resources could not be resolved; glyph widths and multi-byte font "
                                     "detection fall back to defaults on this page \u2014 verify redaction coverage "
                                     "manually",
                                     engine::EngineFindingKind::FontResourcesUnresolved}));
    // A text show in a font that could not be loaded may be drawn anywhere: it is listed, not trusted.
    EXPECT_EQ(out.findings[2].message,
              "page 1: 1 drawing operation(s) that may paint inside a redaction region were kept unchanged, because "
              "where renderers draw them could not be determined exactly (first: uncertain glyph geometry) \u2014 "
              "the region may not be empty; verify this page visually");
}

} // namespace

} // namespace pipeline_stages_test
