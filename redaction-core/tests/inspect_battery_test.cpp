// The inspection battery and its third phase: invisible text, inline semantic text, label summaries and
// page-tree completeness, then the whole battery on documents that each leak through one surface.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <variant>
#include <vector>

#include "inspect_test_docs.hpp"
#include "redaction_core/detect/document_scan.hpp"
#include "redaction_core/inspect/battery.hpp"
#include "redaction_core/inspect/form_values.hpp"
#include "redaction_core/inspect/hidden_text.hpp"
#include "saprel/bounded_load.hpp"
#include "testing/pdf_builder.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace inspect_battery_test {

namespace {

using hidden_test::load;
using hidden_test::Obj;
using inspect_test::Doc;
using namespace redaction_core::inspect;

// Default for the `proven` parameter of invisible_pages. It sits at namespace scope because that
// parameter is a reference, so what it binds to must outlive the call.
const std::vector<std::uint64_t> kNone;

// Takes the content by value and moves it in, so literals and built-up strings both work.
// Everything else in the Doc keeps its defaults.
Doc with_content(std::string content) {
    Doc d;
    d.content = std::move(content);
    return d;
}

// An image XObject (object 20) named /Im1 on the page.
Doc with_image(std::string content) {
    Doc d = with_content(std::move(content));
    // The font entry is repeated here because the content strings passed in select /F1. The
    // dictionary has to name both the font and the image.
    d.page_extra = "/Resources << /Font << /F1 5 0 R >> /XObject << /Im1 20 0 R >> >>";
    // A 1 x 1 image at 8 bits of grey needs exactly one sample byte, so the one-character string
    // is the complete image data.
    d.objects = {Obj(20,
                     "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                     "/BitsPerComponent 8 >>",
                     std::string(1, '\x80'))};
    return d;
}

// Builds and loads the PDF afresh for each case, then returns the zero-based indexes of the pages
// with invisible text. `proven` lists the pages whose layer spans are to be accepted. The form
// answer has to come from the same loaded document as the search itself.
std::vector<std::uint64_t> invisible_pages(const Doc& d, const std::vector<std::uint64_t>& proven = kNone) {
    const saprel::PdfDocument doc = load(hidden_test::pdf_of(d));
    return find_invisible_text(doc, proven, forms_may_hide_text(doc)).pages;
}

// A page that draws a 64 x 64 grey image over the whole page, and invisible text at (72, 700) over it: the
// image shows marks everywhere (alternate black and white samples), or only black (`burned`).
Doc scanned_page(bool burned) {
    // The matrix stretches the unit square of the image to 612 x 792, the full page. The q/Q pair
    // confines that scaling to the image; without it the text position (72, 700) would be scaled
    // as well and land far off the page.
    Doc d = with_content("q 612 0 0 792 0 0 cm /Im1 Do Q BT 3 Tr /F1 12 Tf 72 700 Td (Hidden) Tj ET");
    d.resources_extra = "/XObject << /Im1 20 0 R >>";
    std::string samples(64 * 64, '\0');
    // One byte per sample, row by row, all black to begin with. When `burned` is set the loop ends
    // at once and the image stays black. Otherwise column plus row decides: i = 0 gives 0 + 0,
    // even, white; i = 1 gives 1, odd, black; i = 64 gives column 0, row 1, black, so each row
    // starts with the opposite colour to the one above.
    for (std::size_t i = 0; i < samples.size() && !burned; ++i)
        samples[i] = ((i % 64) + (i / 64)) % 2 == 0 ? '\xff' : '\0';
    d.objects = {Obj(20,
                     "<< /Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceGray "
                     "/BitsPerComponent 8 >>",
                     samples)};
    return d;
}

// Each row pairs a document and its proven pages with the page indexes that must be reported. The
// documents have a single page, so the answer is {0} or empty.
TEST(InspectHiddenText, InvisibleTextPages) {
    struct Case {
        const char* name;
        Doc doc;
        std::vector<std::uint64_t> proven;
        std::vector<std::uint64_t> expected;
    };
    // The same marked span is used on a proven page, on an unproven one and in front of other
    // hidden text. That shows the tag alone excuses nothing: the page must be in `proven`, and
    // even then the exemption ends at EMC.
    const std::string layer = "/KivoraOCR BDC BT 3 Tr /F1 12 Tf 72 700 Td (Scanned words) Tj ET EMC";
    // Image positions matter in these rows. The small image covers x 60 to 360 and y 690 to 730,
    // so it does lie under the text at (72, 700) and the page is still reported. The image placed
    // beside the text covers x 400 to 430 and y 100 to 130 and does not touch it. The blank row
    // draws spaces alone, which leaves nothing to report.
    const std::vector<Case> cases = {
        {"render mode 3 on a page without images",
         with_content("BT 3 Tr /F1 12 Tf 72 700 Td (Hidden) Tj ET"),
         {},
         {0}},
        {"render mode 7", with_content("BT 7 Tr /F1 12 Tf 72 700 Td (Hidden) Tj ET"), {}, {0}},
        {"visible text only", with_content("BT 0 Tr /F1 12 Tf 72 700 Td (Shown) Tj ET"), {}, {}},
        {"Tr bytes only inside a string", with_content("BT /F1 12 Tf 72 700 Td (xTr) Tj ET"), {}, {}},
        {"invisible blank", with_content("BT 3 Tr /F1 12 Tf 72 700 Td (   ) Tj ET"), {}, {}},
        // A small image is no scan of the text over it, and a scan whose pixels under the text are one flat
        // colour (a box burned into it) does not show that text.
        {"invisible text over a small image",
         with_image("q 300 0 0 40 60 690 cm /Im1 Do Q BT 3 Tr /F1 12 Tf 72 700 Td (Hidden) Tj ET"),
         {},
         {0}},
        {"invisible text over a page-sized scan", scanned_page(false), {}, {}},
        {"invisible text over a box burned into a page-sized scan", scanned_page(true), {}, {0}},
        {"invisible text beside a placed image",
         with_image("q 30 0 0 30 400 100 cm /Im1 Do Q BT 3 Tr /F1 12 Tf 72 700 Td (Hidden) Tj ET"),
         {},
         {0}},
        {"layer span on a proven page", with_content(layer), {0}, {}},
        {"layer span on a page the layer check did not prove", with_content(layer), {}, {0}},
        {"hidden text after a proven layer span",
         with_content(layer + " BT 3 Tr /F1 12 Tf 72 600 Td (Other) Tj ET"),
         {0},
         {0}},
        {"invisible text inside a placed form",
         [] {
             // The page's own content has no text operators, so page 0 can be reported only if the
             // search follows Do into the form. The form carries its own /Font resource because
             // its content selects /F1.
             Doc d = with_content("q /Fm1 Do Q");
             d.page_extra = "/Resources << /Font << /F1 5 0 R >> /XObject << /Fm1 20 0 R >> >>";
             d.objects = {Obj(20,
                              "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font "
                              "<< /F1 5 0 R >> >> >>",
                              "BT 3 Tr /F1 12 Tf 72 700 Td (In form) Tj ET")};
             return d;
         }(),
         {},
         {0}},
    };
    for (const Case& c : cases) {
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
        // name tells which row failed.
        EXPECT_EQ(invisible_pages(c.doc, c.proven), c.expected) << c.name;
    }
}

// Starts from a check that proves pages and then changes one thing at a time on a copy, so each
// empty result has a single cause.
TEST(InspectHiddenText, ProvenLayerPagesNeedACleanCheck) {
    DeclaredOcrLayer declared;
    // The pages are declared out of order, and page 1 is marked as not examined, so the expected
    // result tests both the sorting and the filter.
    for (const auto& [page, examined] :
         std::vector<std::pair<std::uint64_t, bool>>{{2, true}, {0, true}, {1, false}}) {
        DeclaredOcrPage declared_page;
        declared_page.page = page;
        declared_page.examined = examined;
        declared.pages.push_back(declared_page);
    }
    OcrLayerCheck check;
    check.marker_pages = {0, 1, 2};
    // All three pages carry markers, but page 1 drops out because it was not examined. The
    // declared order 2, 0 comes back as 0, 2.
    EXPECT_EQ(proven_ocr_pages(check, &declared), (std::vector<std::uint64_t>{0, 2}));
    // Without a declaration there is nothing to hold the markers against, so markers alone prove
    // no page.
    EXPECT_TRUE(proven_ocr_pages(check, nullptr).empty());
    OcrLayerCheck with_issue = check;
    // One issue empties the whole list instead of removing a single page. The same holds below for
    // one unreadable stream and for an incomplete page list: any doubt about the check withdraws
    // every exemption.
    with_issue.issues = {{OcrIssueScope::Page, 2, 5}};
    EXPECT_TRUE(proven_ocr_pages(with_issue, &declared).empty());
    OcrLayerCheck unreadable = check;
    unreadable.unreadable_streams = 1;
    EXPECT_TRUE(proven_ocr_pages(unreadable, &declared).empty());
    OcrLayerCheck incomplete = check;
    incomplete.page_list_incomplete = true;
    EXPECT_TRUE(proven_ocr_pages(incomplete, &declared).empty());
}

std::string semantic_text(const InlineSemanticText& s) {
    // The visitor needs its explicit return type because std::visit requires the same type from
    // each alternative. The `requires` test picks the alternatives that have a `text` member at
    // compile time; the others yield "none", so the tables can compare plain strings.
    return std::visit(
        [](const auto& v) -> std::string {
            if constexpr (requires { v.text; }) return v.text;
            return "none";
        },
        s);
}

TEST(InspectHiddenText, InlineSemanticText) {
    // 70 forms whose content cannot be parsed.
    Doc unreadable;
    // Objects 100 to 169, each with a string literal that is opened and not closed. The count of
    // 70 is chosen to exceed the number of streams the message lists one by one.
    for (int i = 0; i < 70; ++i)
        unreadable.objects.emplace_back(100 + i, "<< /Subtype /Form /BBox [0 0 1 1] >>", "(open");
    // The drawn text is just the initials, while the replacement text in the marked-content
    // properties still holds the full name. Looking at the drawn glyphs alone would miss it.
    Doc on_page =
        with_content("/Span << /ActualText (John Smith) >> BDC BT /F1 12 Tf 72 700 Td (J.S.) Tj ET EMC");
    Doc structure;
    structure.cat("/StructTreeRoot 20 0 R")
        .objs({Obj(20, "<< /Type /StructTreeRoot /K 21 0 R >>"),
               Obj(21, "<< /Type /StructElem /S /Figure /P 20 0 R /Alt (Photo of John Smith) >>")});
    Doc in_form = with_content("q /Fm1 Do Q");
    // BDC is followed directly by EMC, so the span draws nothing. The payload must be found from
    // the property list, without any text to lead to it.
    in_form.objs({Obj(20, "<< /Subtype /Form /BBox [0 0 1 1] >>", "/P << /E (John Smith) >> BDC EMC")});
    // A kid the strict walk cannot follow: the tree may hold a page the page list does not give.
    Doc missing_page;
    missing_page.pages("[3 0 R 99 0 R]", 2);
    // A page written directly inside /Kids is given an object of its own on load: the list gives it.
    Doc direct_page;
    direct_page.pages("[3 0 R << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>]", 2);

    struct Case {
        const char* name;
        Doc doc;
        // Index of the expected variant alternative: 2 when nothing is found, 1 for a payload in a
        // page's content, 0 for one in a dictionary or in a form's stream. Reordering the
        // variant's alternatives would break these numbers.
        std::size_t kind;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"clean", Doc{}, 2, "none"},
        {"structure element /Alt", structure, 0,
         "a document dictionary still carries a string-shaped /ActualText, /Alt, or /E"},
        {"page payload", on_page, 1,
         "page 1 still carries an inline BDC/DP /ActualText, /Alt, or /E payload"},
        {"form payload", in_form, 0,
         "a Form XObject, pattern, or Type3 glyph stream (object 20 0) still carries an inline BDC/DP "
         "/ActualText, /Alt, or /E payload"},
    };
    for (const Case& c : cases) {
        const InlineSemanticText s = inspect_inline_semantic_text(load(hidden_test::pdf_of(c.doc)));
        // The index and the text are checked separately, since more than one alternative carries
        // text. The page message counts from 1, unlike the zero-based page lists elsewhere in
        // these tests.
        EXPECT_EQ(s.index(), c.kind) << c.name;
        EXPECT_EQ(semantic_text(s), c.text) << c.name;
    }

    const InlineSemanticText many = inspect_inline_semantic_text(load(hidden_test::pdf_of(unreadable)));
    // Stops the test here if the alternative is wrong; the text checks below would otherwise fail
    // on an unrelated message.
    ASSERT_TRUE(std::holds_alternative<SemanticTextNotProven>(many));
    const std::string text = semantic_text(many);
    // rfind with start position 0 can match only at the beginning, so a result of 0 means the
    // message starts with this text. It also fixes the order: streams are listed by ascending
    // object number.
    EXPECT_EQ(
        text.rfind("absence of inline semantic-text payloads not proven: stream 100 0 could not be decoded; "
                   "stream 101 0 could not be decoded",
                   0),
        0u);
    // The list stops after 64 streams, objects 100 to 163. Of the 70 forms, 164 to 169 remain,
    // which gives the "6 more". The next check makes sure that stream 164 is counted and not
    // named.
    EXPECT_NE(text.find("stream 163 0 could not be decoded; and 6 more (list truncated)"), std::string::npos);
    EXPECT_EQ(text.find("stream 164 0"), std::string::npos);

    // The page tree holds a page the page list does not give: a clean answer becomes "not proven".
    const saprel::PdfDocument tree_doc = load(hidden_test::pdf_of(missing_page));
    // Both values start out as a clean answer, because apply_page_tree_completeness changes them
    // in place. Anything other than clean afterwards comes from that call.
    InlineSemanticText tree_semantic = SemanticTextNone{};
    bool incomplete = false;
    EXPECT_FALSE(page_tree_matches_page_list(tree_doc));
    EXPECT_TRUE(page_tree_matches_page_list(load(hidden_test::pdf_of(direct_page))));
    apply_page_tree_completeness(tree_doc, tree_semantic, incomplete);
    EXPECT_TRUE(incomplete);
    EXPECT_EQ(tree_semantic,
              InlineSemanticText(SemanticTextNotProven{
                  "the page tree holds pages the page walk did not enumerate, so their content "
                  "was not inspected"}));
    // Control case: an ordinary page tree must match its page list, or every document would be
    // downgraded to "not proven".
    EXPECT_TRUE(page_tree_matches_page_list(load(hidden_test::pdf_of(Doc{}))));
}

redaction_core::content::RemovedGlyph removed_glyph(char c) {
    redaction_core::content::RemovedGlyph g;
    // The same byte serves as character code and as text, which suits the plain ASCII names used
    // here.
    g.code = std::string(1, c);
    g.text = std::string(1, c);
    return g;
}

std::vector<redaction_core::content::RemovedGlyph> removed_text(std::string_view text) {
    std::vector<redaction_core::content::RemovedGlyph> glyphs;
    // Makes one glyph per byte, spaces included, in reading order. A multi-byte UTF-8 character
    // would be split into several glyphs, so pass ASCII only.
    for (char c : text)
        glyphs.push_back(removed_glyph(c));
    return glyphs;
}

// Runs one bookmark title against no removed text, matching text and unrelated text, then looks
// for the same text in the document information.
TEST(InspectHiddenText, LabelSummary) {
    Doc bookmark;
    bookmark.cat("/Outlines 20 0 R")
        .objs({Obj(20, "<< /Type /Outlines /First 21 0 R /Last 21 0 R /Count 1 >>"),
               Obj(21, "<< /Title (Letter to John Smith) /Parent 20 0 R /Dest [3 0 R /Fit] >>")});
    const saprel::PdfDocument doc = load(hidden_test::pdf_of(bookmark));

    // With no removed glyphs there is nothing to compare, and the state says so instead of
    // claiming a clean result. The inventory is still filled: the bookmark is counted and listed.
    const LabelSummary none = summarise_labels(doc, {});
    EXPECT_EQ(none.state, kLabelsNotCompared);
    EXPECT_TRUE(std::holds_alternative<StringSweepNotRun>(none.metadata));
    EXPECT_EQ(none.total, 1u);
    ASSERT_EQ(none.inventory.size(), 1u);
    EXPECT_EQ(none.inventory[0].kind, 0u); // bookmark title

    // Part of the title "Letter to John Smith" is enough for a match. These glyphs are used again
    // below for the metadata case.
    const auto matched_glyphs = removed_text("John Smith");
    const LabelSummary matched = summarise_labels(doc, matched_glyphs);
    EXPECT_EQ(matched.state, kLabelsHoldRemovedText);

    // A name that occurs nowhere in the document. The clean state therefore means that a
    // comparison ran and found nothing, which differs from the not-compared state above.
    const auto other_glyphs = removed_text("Margaret Oduya");
    const LabelSummary clean = summarise_labels(doc, other_glyphs);
    EXPECT_EQ(clean.state, kLabelsClean);
    EXPECT_TRUE(std::holds_alternative<StringSweepClean>(clean.metadata));

    // This document has no bookmark, so the match can come only from the /Title in the information
    // dictionary that the trailer points to.
    Doc info;
    info.trailer("/Info 20 0 R").objs({Obj(20, "<< /Title (Notes about John Smith) >>")});
    const LabelSummary in_metadata = summarise_labels(load(hidden_test::pdf_of(info)), matched_glyphs);
    ASSERT_TRUE(std::holds_alternative<StringSweepFound>(in_metadata.metadata));
    EXPECT_EQ(in_metadata.metadata_total, 1u);
}

TEST(InspectFormValues, ScopeNoteCountsValuedFields) {
    Doc d;
    // The expected count is 1. Field 20 holds a value, its widget 21 is a kid of that field and is
    // not counted again, and field 22 has an empty string as its value, which does not count.
    d.cat("/AcroForm << /Fields [20 0 R 22 0 R] >>")
        .page("/Annots [21 0 R]")
        .objs({Obj(20, "<< /T (name) /Kids [21 0 R] /V (John Smith) >>"),
               Obj(21, "<< /Type /Annot /Subtype /Widget /Parent 20 0 R /Rect [0 0 10 10] >>"),
               Obj(22, "<< /T (empty) /FT /Tx /V () >>")});
    EXPECT_EQ(
        form_value_scope_notes(load(hidden_test::pdf_of(d))),
        (std::vector<std::string>{"1 form-field value(s) exist that are not geometrically testable against "
                                  "redaction regions; document-wide recoverability is out of this "
                                  "verification's scope"}));
    // A document without a form must give no note at all, not a note with a count of zero.
    EXPECT_TRUE(form_value_scope_notes(load(hidden_test::pdf_of(Doc{}))).empty());
}

TEST(InspectFormValues, XfaFormDataIsNotedWithoutAnyField) {
    // The field data of an XFA form lives in its XML packets; an empty field tree says nothing of it.
    const std::string data = "<xfa:datasets xmlns:xfa='http://www.xfa.org/schema/xfa-data/1.0/'><xfa:data>"
                             "<form><name>John Smith</name></form></xfa:data></xfa:datasets>";
    struct Case {
        const char* name;
        std::string xfa;
        std::size_t notes;
    };
    // The note depends on the /XFA entry being there, not on its data being readable: a reference
    // to an object that does not exist still gives a note. A null entry counts as absent, as PDF
    // treats null dictionary values.
    const std::vector<Case> cases = {
        {"packet array", "/XFA [(datasets) 20 0 R]", 1},
        {"one stream", "/XFA 20 0 R", 1},
        {"reference that does not resolve", "/XFA 30 0 R", 1},
        {"null entry", "/XFA null", 0},
    };
    for (const Case& c : cases) {
        Doc d;
        // Object 20 is added in every row, including those that do not refer to it. The null row
        // therefore shows that a stray data stream alone causes no note.
        d.cat("/AcroForm << /Fields [] " + c.xfa + " >>").objs({Obj(20, "<< >>", data)});
        EXPECT_EQ(form_value_scope_notes(load(hidden_test::pdf_of(d))).size(), c.notes) << c.name;
    }
}

// --- the battery ---------------------------------------------------------------------------------------

struct BatteryRun {
    BatteryOutcome outcome;
    // Phase numbers in the order the battery announced them, including the one at which it was
    // cancelled.
    std::vector<std::uint8_t> phases;
};

// `cancel_at` is the phase at which the callback returns false. The default of -1 can never equal
// an unsigned phase number, so the battery runs to its end.
BatteryRun run_battery(const std::string& bytes, int cancel_at = -1) {
    // The document lives only as long as this call, while the outcome is returned. Callers should
    // read the results from the BatteryRun and keep it alive while they hold a pointer from
    // report().
    const saprel::PdfDocument doc = load(bytes);
    std::vector<std::uint8_t> phases;
    BatteryOutcome outcome =
        inspect_residual_content(bytes, doc, InspectionInput{}, {}, false, false, [&](std::uint8_t phase) {
            // Records the phase before answering, so the cancelled phase appears in the list too.
            phases.push_back(phase);
            return phase != cancel_at;
        });
    return {std::move(outcome), std::move(phases)};
}

TEST(InspectBattery, CancelAtEachPhaseStopsThere) {
    const std::string bytes = hidden_test::pdf_of(Doc{});
    for (int phase = 0; phase < 3; ++phase) {
        const BatteryRun run = run_battery(bytes, phase);
        EXPECT_TRUE(run.outcome.cancelled()) << phase;
        std::vector<std::uint8_t> expected;
        // Builds the run of phases up to and including the cancelled one: cancelling at 1 must
        // give {0, 1}. A further entry would mean the battery went on after being told to stop.
        for (int p = 0; p <= phase; ++p)
            expected.push_back(static_cast<std::uint8_t>(p));
        EXPECT_EQ(run.phases, expected) << phase;
    }
    const BatteryRun whole = run_battery(bytes);
    EXPECT_EQ(whole.phases, (std::vector<std::uint8_t>{0, 1, 2}));
    // An uncancelled run must end in a report. Dereferencing report() relies on this, so the tests
    // check it for null first.
    ASSERT_NE(whole.outcome.report(), nullptr);
}

TEST(InspectBattery, ScanFailureEndsWithTheScanError) {
    // The loaded document is valid and the bytes passed next to it are not a PDF, so the failure
    // must come from scanning the bytes. The null callback shows that a caller may leave out
    // progress and cancellation.
    const saprel::PdfDocument doc = load(hidden_test::pdf_of(Doc{}));
    const BatteryOutcome outcome =
        inspect_residual_content("not a pdf", doc, InspectionInput{}, {}, false, false, nullptr);
    ASSERT_NE(outcome.scan_failed(), nullptr);
    EXPECT_EQ(outcome.scan_failed()->error.kind, redaction_core::EngineErrorKind::Pdf);
    // Runs the scanner directly on the same bytes, so the expected message is not written out
    // here. The battery must pass the scan's message on unchanged.
    const auto direct = redaction_core::detect::scan_document_text("not a pdf");
    ASSERT_FALSE(direct.has_value());
    EXPECT_EQ(outcome.scan_failed()->error.message, direct.error().message);
}

TEST(InspectBattery, CheckPathMovesOnlyTheRegions) {
    const std::string bytes = hidden_test::pdf_of(Doc{});
    const saprel::PdfDocument doc = load(bytes);
    InspectionInput input;
    // One default region and no other input. The empty lists asserted below show that a region
    // alone produces no verdicts, evidence or label results. `input` is moved into the call and
    // must not be read afterwards.
    input.regions.push_back({});
    const BatteryOutcome outcome =
        inspect_residual_content(bytes, doc, std::move(input), {}, false, false, nullptr);
    const InspectionReport* r = outcome.report();
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->region_verdicts.empty() && r->byte_search_verdicts.empty() &&
                r->region_searchable.empty() && r->region_has_removed_bytes.empty() &&
                r->survivor_evidence.empty() && r->label_outcomes.empty() && r->own_label_regions.empty() &&
                r->labels.empty());
    EXPECT_TRUE(r->report_regions.empty() && r->report_entries.empty() && r->report_labels.empty());
    EXPECT_FALSE(r->declared_ocr_layer.has_value());
    // The same two states that summarise_labels gives for an empty list of removed glyphs: not
    // compared, rather than clean.
    EXPECT_EQ(r->label_state, kLabelsNotCompared);
    EXPECT_TRUE(std::holds_alternative<StringSweepNotRun>(r->metadata_label_matches));
}

// Surfaces a report names; empty for a clean report.
std::vector<std::string> named_surfaces(const InspectionReport& r) {
    // Used in both directions: a leaking document must name its surface, and a clean one must give
    // an empty list. A finding added to the report has to be added here too, or the clean-file
    // test will not notice it. Pages with visible personal data are left out, so tests check
    // visible_pii_pages on its own.
    std::vector<std::string> s;
    if (!r.metadata_absent) s.push_back("metadata");
    if (!r.piece_info_absent) s.push_back("pieceinfo");
    if (!std::holds_alternative<OptionalContentNone>(r.optional_content)) s.push_back("optional content");
    // Anything but the "none" alternative counts, so an answer of "not proven" names the surface
    // just as a find does. The state checks below work alike: a non-zero state is enough without a
    // finding.
    if (!std::holds_alternative<SemanticTextNone>(r.inline_semantic_text)) s.push_back("semantic text");
    if (r.attachment_finding || r.attachment_state != 0) s.push_back("attachment");
    if (r.annotation_finding || r.comment_state != 0 || r.unknown_annotation_subtype)
        s.push_back("annotations");
    if (r.active_content_finding || r.active_content_state != 0) s.push_back("active content");
    if (r.revision_finding || r.revision_state != 0 || !r.unscanned_revisions.empty())
        s.push_back("revisions");
    if (r.thumbnail_finding) s.push_back("thumbnails");
    if (!r.unreferenced_text_objects.empty() || !r.unreferenced_oversized_streams.empty())
        s.push_back("unreferenced");
    if (!r.form_value_notes.empty()) s.push_back("form values");
    if (r.signature_dictionary_present || r.signature_identity) s.push_back("signature");
    if (!r.covered_by_mark_pages.empty()) s.push_back("covered by mark");
    if (!r.covered_by_background_pages.empty()) s.push_back("covered by background");
    if (!r.unchecked_cover_pages.empty()) s.push_back("unchecked cover");
    if (!r.uninspected_pages.empty()) s.push_back("uninspected");
    if (!r.invisible_text_pages.empty()) s.push_back("invisible text");
    if (r.label_sweep_incomplete) s.push_back("labels incomplete");
    if (r.unreadable_streams != 0) s.push_back("unreadable streams");
    // Compares the whole struct with a default one, so any raised flag names the surface without
    // being listed here.
    if (r.scan_flags != ScanFlags{}) s.push_back("scan flags");
    return s;
}

bool names(const std::vector<std::string>& surfaces, const std::string& surface) {
    return std::find(surfaces.begin(), surfaces.end(), surface) != surfaces.end();
}

// Used for failure messages only, so the trailing separator does no harm.
std::string joined(const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& s : v)
        out += s + ", ";
    return out;
}

// Each document must name at least the surface given for it. Further surfaces are allowed, because
// one leak may show up in several places.
TEST(InspectBattery, EveryLeakChannelIsNamed) {
    struct Case {
        const char* name;
        Doc doc;
        std::string surface;
    };
    Doc metadata;
    metadata.trailer("/Info 20 0 R").objs({Obj(20, "<< /Author (John Smith) >>")});
    Doc attachment;
    attachment.cat("/Names << /EmbeddedFiles << /Names [(secret.txt) 20 0 R] >> >>")
        .objs({Obj(20, "<< /Type /Filespec /F (secret.txt) /EF << /F 21 0 R >> >>"),
               Obj(21, "<< /Type /EmbeddedFile >>", "John Smith")});
    Doc form;
    // Object 20 is field and widget in one dictionary, so it is listed both in /Fields and in the
    // page's /Annots.
    form.cat("/AcroForm << /Fields [20 0 R] >>")
        .page("/Annots [20 0 R]")
        .objs({Obj(
            20,
            "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (John Smith) /Rect [72 600 200 620] >>")});
    // Geometry decides several rows. The black box covers x 60 to 260 and y 690 to 720 and is
    // painted after the text at (72, 700), so it hides it. The clip leaves x and y 0 to 5, far
    // from the text. The off-page text starts at y 900, above the page top of 792.
    const std::vector<Case> cases = {
        {"black box over text",
         with_content("BT /F1 12 Tf 72 700 Td (John Smith) Tj ET 0 g 60 690 200 30 re f"), "covered by mark"},
        {"render mode 3", with_content("BT 3 Tr /F1 12 Tf 72 700 Td (John Smith) Tj ET"), "invisible text"},
        {"actual text",
         with_content("/Span << /ActualText (John Smith) >> BDC BT /F1 12 Tf 72 700 Td (J) Tj ET EMC"),
         "semantic text"},
        {"metadata", metadata, "metadata"},
        {"attachment", attachment, "attachment"},
        {"form field value", form, "form values"},
        {"XFA form data",
         Doc{}
             .cat("/AcroForm << /Fields [] /XFA [(datasets) 20 0 R] >>")
             .objs({Obj(20, "<< >>", "<xfa:data><form><name>John Smith</name></form></xfa:data>")}),
         "form values"},
        {"white text", with_content("1 g BT /F1 12 Tf 72 700 Td (John Smith) Tj ET"), "invisible text"},
        {"clipped text", with_content("q 0 0 5 5 re W n BT /F1 12 Tf 72 700 Td (John Smith) Tj ET Q"),
         "invisible text"},
        {"text off the page", with_content("BT /F1 12 Tf 72 900 Td (John Smith) Tj ET"), "invisible text"},
    };
    for (const Case& c : cases) {
        const BatteryRun run = run_battery(hidden_test::pdf_of(c.doc));
        ASSERT_NE(run.outcome.report(), nullptr) << c.name;
        const std::vector<std::string> surfaces = named_surfaces(*run.outcome.report());
        EXPECT_TRUE(names(surfaces, c.surface)) << c.name << ": " << joined(surfaces);
    }
    // White text on the white page is not seen by a reader, but its personal data is listed on its page.
    const BatteryRun white = run_battery(
        hidden_test::pdf_of(with_content("BT 1 1 1 rg /F1 12 Tf 72 700 Td (john.smith@example.com) Tj ET")));
    ASSERT_NE(white.outcome.report(), nullptr);
    EXPECT_EQ(white.outcome.report()->visible_pii_pages, (std::vector<std::uint64_t>{0}))
        << joined(named_surfaces(*white.outcome.report()));

    // Identifiers drawn by a form the page places, or by an annotation's appearance, show as plainly as the
    // page's own text: they are listed on their page too.
    const std::string shown = "BT /F1 12 Tf 72 650 Td (Write to john.smith@example.com) Tj ET";
    Doc placed = with_content("/Fm0 Do");
    placed.resources_extra = "/XObject << /Fm0 20 0 R >>";
    placed.objects = {Obj(
        20, "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> >>",
        shown)};
    // The page content is empty, so the identifier can be found only through the annotation's
    // appearance stream.
    Doc appearance = with_content("");
    // The appearance box is fitted into /Rect: 612 units of width become 328 and 792 of height
    // become 20. Text at (72, 650) therefore lands near (110.6, 656.4), which is on the page.
    appearance.page("/Annots [20 0 R]")
        .objs({Obj(20, "<< /Type /Annot /Subtype /FreeText /Rect [72 640 400 660] /AP << /N 21 0 R >> >>"),
               Obj(21,
                   "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> "
                   ">> >>",
                   shown)});
    for (const Doc& doc : {placed, appearance}) {
        const BatteryRun run = run_battery(hidden_test::pdf_of(doc));
        ASSERT_NE(run.outcome.report(), nullptr);
        EXPECT_EQ(run.outcome.report()->visible_pii_pages, (std::vector<std::uint64_t>{0}))
            << joined(named_surfaces(*run.outcome.report()));
    }
}

TEST(InspectBattery, EarlierRevisionAndBookmarkAreNamed) {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 6 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                    "/Resources << /Font << /F1 5 0 R >> >> >>");
    b.add_stream(4, "<< >>", "BT /F1 12 Tf 72 700 Td (Call john.smith@example.com) Tj ET");
    b.add_object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.add_object(6, "<< /Type /Outlines /First 7 0 R /Last 7 0 R /Count 1 >>");
    b.add_object(7, "<< /Title (Letter to John Smith) /Parent 6 0 R /Dest [3 0 R /Fit] >>");
    b.end_xref_table("<< /Root 1 0 R >>");
    // Defines object 4 again after the first cross-reference table. Readers start from the last
    // table and show this text, while the first stream with the address stays in the bytes as an
    // earlier revision.
    b.add_stream(4, "<< >>", "BT /F1 12 Tf 72 700 Td (Call the office) Tj ET");
    b.end_xref_table("<< /Root 1 0 R >>");
    const BatteryRun run = run_battery(b.bytes());
    ASSERT_NE(run.outcome.report(), nullptr);
    const InspectionReport& r = *run.outcome.report();
    EXPECT_TRUE(names(named_surfaces(r), "revisions")) << joined(named_surfaces(r));
    EXPECT_EQ(r.label_total, 1u);
    EXPECT_EQ(r.labels_off_page, 1u); // the title names someone the page no longer does
    ASSERT_EQ(r.label_inventory.size(), 1u);
    // The bookmark's /Dest points to object 3, the first page, so the label is tied to page index
    // 0.
    EXPECT_EQ(r.label_inventory[0].page, std::optional<std::uint64_t>(0));
}

TEST(InspectBattery, UnreadDocumentSurfacesAreNotProven) {
    // An LZW object stream: the document loads with the stream left alone, but the scan's second, bounded
    // load refuses it, so the information dictionary, fields and attachments are never read.
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
    b.add_object(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.add_object(10,
                 "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 9 0 R >> >> /Contents 11 0 R >>");
    b.add_stream(11, "<< >>", "BT /F1 12 Tf 72 700 Td (Plain words) Tj ET");
    b.add_object(80, "<< /Author (info.person@example.com) >>");
    // The compressed object stream holds just object 91, which nothing refers to. The page, its
    // content and the information dictionary are plain objects, so the first load can do without
    // this stream.
    b.add_object_stream(90, {{91, "<< /Unused true >>"}}, {.extra_entries = "/Filter /LZWDecode"});
    b.end_xref_stream(99, "<< /Root 1 0 R /Info 80 0 R >>");
    const std::string bytes = b.bytes();
    saprel::LoadReport loaded = saprel::load_with_diagnostics(saprel::as_bytes(bytes));
    ASSERT_TRUE(loaded.result.has_value());
    const BatteryOutcome outcome =
        inspect_residual_content(bytes, *loaded.result, InspectionInput{}, {}, false, false, nullptr);
    ASSERT_NE(outcome.report(), nullptr);
    const ScanFlags& flags = outcome.report()->scan_flags;
    EXPECT_TRUE(flags.xmp_incomplete && flags.field_tree_too_deep && flags.attachment_tree_unreadable);
    // The scan itself only says the surfaces were unread; the report must carry that onto each of them.
    const auto scan = redaction_core::detect::scan_document_text(bytes);
    ASSERT_TRUE(scan.has_value());
    EXPECT_TRUE(scan->document_surfaces_unread);
    // The scan must not have raised both flags itself. Otherwise the check on the report's flags
    // would pass even if the battery no longer carried document_surfaces_unread over to them.
    EXPECT_FALSE(scan->field_tree_too_deep && scan->attachment_tree_unreadable);
}

// The counterpart to the leak tests: a harmless file rewritten by a common tool must raise
// nothing, which guards against false alarms.
TEST(InspectBattery, CleanQpdfWrittenFileIsClean) {
    Doc d;
    d.content = "BT /F1 12 Tf 72 700 Td (The meeting is on Tuesday.) Tj 0 -14 Td (Bring the agenda.) Tj ET";
    // The process id keeps test processes that run at the same time out of each other's files.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kivora-battery-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    { std::ofstream(dir / "in.pdf", std::ios::binary) << hidden_test::pdf_of(d); }
    // The temporary output stream above is already destroyed, so the input file is flushed and
    // closed before the tool opens it. The "-" makes qpdf write the result to standard output.
    const std::string bytes = hidden_test::run_tool("qpdf", {(dir / "in.pdf").string(), "-"});
    // Removes the directory before the first assertion, since a failed ASSERT returns from the
    // test and would leave the files behind.
    std::filesystem::remove_all(dir);
    ASSERT_FALSE(bytes.empty());
    const BatteryRun run = run_battery(bytes);
    ASSERT_NE(run.outcome.report(), nullptr);
    const InspectionReport& r = *run.outcome.report();
    EXPECT_TRUE(named_surfaces(r).empty()) << joined(named_surfaces(r));
    EXPECT_TRUE(r.visible_pii_pages.empty());
}

} // namespace

} // namespace inspect_battery_test
