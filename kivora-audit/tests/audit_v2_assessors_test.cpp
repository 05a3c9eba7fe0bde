// The check assessors over inspection facts: statuses, exact detail texts and evidence, including the cases
// where a fact could not be established and must not pass.
#include "audit_v2_checks_test_support.hpp"

#include "kivora_audit/audit_v2/assessors.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace audit_v2_assessors_test {

namespace {

using namespace checks_test;
namespace inspect = redaction_core::inspect;
using S = CheckStatus;
using Items = std::vector<Evidence>;

// Shorthand for the expected evidence. A page or region left out is expected to be absent, which
// differs from zero: item("x") and item("x", 0) are not equal, so an assessor that filled in page
// 0 for an unknown page would fail these tests.
Evidence item(std::string code, std::optional<std::uint64_t> page = std::nullopt,
              std::optional<std::uint64_t> region = std::nullopt) {
    return evidence_item(code, page, region);
}

// Makes one region per listed page, in the given order, so a region's place in the list is the
// region number seen in the evidence. With pages 4, 5 and 6, region 2 lies on page 6. Reason and
// rectangle are the same for each, which leaves the page as the one thing that varies.
std::vector<EntryMeta> regions_on(std::vector<std::uint64_t> pages) {
    std::vector<EntryMeta> out;
    for (auto p : pages)
        out.push_back({"t", "MANUAL", p, 0, 0, 1, 1});
    return out;
}

TEST(Assessors, RegionEmptiness) {
    // The count passed here matches the three regions below, and the test goes on to index the
    // per-region verdicts up to 2. Keep the two in step when a case is changed.
    auto in = clean_inspection(3);
    const auto regions = regions_on({4, 5, 6});
    EXPECT_EQ(assess_region_emptiness(in, regions), (CheckAssessment{S::pass, std::nullopt, {}}));

    // A label problem hides the region's own geometric result, and that region is not counted as failed.
    in.region_verdicts[0] = "glyph";
    // Regions 0 and 2 both carry a geometric verdict, but region 0 also gets a label problem on
    // the next line. Only region 2 is therefore counted, and the sentence says 1 of 3.
    in.region_verdicts[2] = "path";
    in.label_outcomes.push_back({0, inspect::kLabelAmbiguous});
    // Region 1 is reported as declared_label_excluded. That adds evidence but no sentence, so the
    // detail text mentions neither it nor the removals that follow.
    in.own_label_regions = {1};
    in.image_removals.push_back({"Im1", "why", 5, 1});
    // The three numbers are page 6, region 2 and a count of 2. The count is spread out into that
    // many identical evidence items, so two of them are expected below.
    in.inline_images_removed.push_back({6, 2, 2});
    in.form_removals.push_back({"Fm1", 4, 0});
    const CheckAssessment a = assess_region_emptiness(in, regions);
    EXPECT_EQ(a.status, S::unsafe);
    EXPECT_EQ(a.detail,
              "1 of 3 region(s) failed the geometric re-check; 1 replacement label(s) the report declares do "
              "not match what the page draws");
    // The list is compared in order: label and geometric results by region number first, then the
    // excluded label, then whole images, inline images and forms. Moving a group inside the
    // assessor changes the report even when its contents stay the same.
    EXPECT_EQ(
        a.evidence,
        (Items{item("declared_label_ambiguous", 4, 0), item("region_content_remains_or_unverifiable", 6, 2),
               item("declared_label_excluded", 5, 1), item("image_removed_whole", 5, 1),
               item("inline_image_removed_whole", 6, 2), item("inline_image_removed_whole", 6, 2),
               item("form_removed_whole", 4, 0)}));

    // No region fails the geometric check here. A label that was not found, together with an
    // unstable file structure, ends at technical_fail, where the failed region above made the
    // result unsafe.
    auto only_label = clean_inspection(1);
    only_label.label_outcomes.push_back({0, inspect::kLabelNotFound});
    only_label.scan_flags.structure_unstable = true;
    const CheckAssessment b = assess_region_emptiness(only_label, regions_on({0}));
    EXPECT_EQ(b.status, S::technical_fail);
    EXPECT_EQ(b.evidence.front(), item("declared_label_not_found", 0, 0));
    // The item for the unstable structure comes after the check's own evidence, so it is looked
    // for at the end.
    EXPECT_EQ(b.evidence.back(), item("object_graph_ambiguous"));

    auto many = clean_inspection(1);
    // One record asks for 500 items. The list stops at 60, so a large count in the input cannot
    // make the evidence grow without bound.
    many.inline_images_removed.push_back({0, 0, 500});
    EXPECT_EQ(assess_region_emptiness(many, regions_on({0})).evidence.size(), 60u);
}

TEST(Assessors, RemovedByteSurvivor) {
    // With no regions the check passes but still leaves an item saying that nothing was searched.
    // A reader can so tell this pass from one that rests on a completed search.
    EXPECT_EQ(assess_removed_byte_survivor(clean_inspection(0), {}),
              (CheckAssessment{S::pass, std::nullopt, {item("no_region_byte_searched")}}));

    // Each of the four regions stands for one situation: a hit with known pages, a hit without a
    // page, text that was not searched, and a region that removed no text.
    auto in = clean_inspection(4);
    in.byte_search_verdicts[0] = "removed text recoverable in output";
    // These are the pages where the text was found, not the page of the region. Region 0 lies on
    // page 1, yet its text turns up on pages 2 and 4, and each of them gets an item that still
    // names region 0.
    in.survivor_evidence[0].pages = {2, 4};
    in.byte_search_verdicts[1] = "removed text recoverable in output";
    in.survivor_evidence[1].unreferenced = true;
    // Both flags may hold for one hit. Unreferenced becomes the off-page item and unlocated the
    // unknown-location item, and neither names a page, since there is none to give.
    in.survivor_evidence[1].unlocated = true;
    in.region_searchable[2] = false; // too short to search
    in.region_searchable[3] = false;
    // Regions 2 and 3 are both marked as not searchable, but region 3 had no bytes to look for.
    // Only region 2 is therefore listed as region_not_byte_searched.
    in.region_has_removed_bytes[3] = false; // removed no text
    const CheckAssessment a = assess_removed_byte_survivor(in, regions_on({1, 3, 5, 7}));
    EXPECT_EQ(a.status, S::unsafe);
    // The sentence counts the regions with a hit, 0 and 1. The unsearched region 2 appears in the
    // evidence without being counted here.
    EXPECT_EQ(a.detail, "removed text recoverable in the output for 2 region(s)");
    EXPECT_EQ(a.evidence,
              (Items{item("removed_text_recoverable", 1, 0), item("removed_text_found_on_page", 2, 0),
                     item("removed_text_found_on_page", 4, 0), item("removed_text_recoverable", 3, 1),
                     item("removed_text_found_off_page", std::nullopt, 1),
                     item("removed_text_location_unknown", std::nullopt, 1),
                     item("region_not_byte_searched", 5, 2)}));

    // A hit without any location record is placed nowhere.
    auto bare = clean_inspection(1);
    bare.byte_search_verdicts[0] = "x";
    // The verdict remains while the record that belongs to it is gone. The assessor has to cope
    // with a list shorter than the number of regions and report the location as unknown.
    bare.survivor_evidence.clear();
    EXPECT_EQ(assess_removed_byte_survivor(bare, regions_on({0})).evidence.back(),
              item("removed_text_location_unknown", std::nullopt, 0));

    auto sweep = clean_inspection(1);
    // One match has no page and the other is on page 3. Both become evidence without a region
    // number, because the sweep looks at string objects and not at a particular region.
    sweep.metadata_label_matches = inspect::StringSweepFound{{std::nullopt, 3}};
    sweep.metadata_label_total = 2;
    const CheckAssessment s = assess_removed_byte_survivor(sweep, regions_on({0}));
    EXPECT_EQ(s.status, S::unsafe);
    EXPECT_EQ(s.detail, "removed text survives in 2 string object(s) of the output");
    EXPECT_EQ(s.evidence,
              (Items{item("removed_text_in_string_object"), item("removed_text_in_string_object", 3)}));
    // The total of 2 from the previous step is still set. The result follows the new state all the
    // same: technical_fail, with a sentence that gives no count.
    sweep.metadata_label_matches = inspect::StringSweepNotProven{};
    const CheckAssessment t = assess_removed_byte_survivor(sweep, regions_on({0}));
    EXPECT_EQ(t.status, S::technical_fail);
    EXPECT_EQ(t.detail, "the output's string objects could not all be searched for the removed text");
}

TEST(Assessors, MetadataByMode) {
    auto in = clean_inspection();
    // A clean file passes in release mode, and in presented mode it carries no evidence either.
    // The item expected further down therefore comes from the facts changed below.
    EXPECT_EQ(assess_metadata(in, ReportMode::release).status, S::pass);
    EXPECT_TRUE(assess_metadata(in, ReportMode::presented).evidence.empty());
    in.metadata_absent = false;
    // The value of the field does not reach the report. Detail and evidence say only that an
    // identity field is present, so the report does not repeat the personal data it warns about.
    in.signature_identity = "Jane Doe";
    const CheckAssessment release = assess_metadata(in, ReportMode::release);
    EXPECT_EQ(release.status, S::unsafe);
    EXPECT_EQ(
        release.detail,
        "/Info or XMP metadata survives; a signature dictionary still carries a plaintext identity field");
    EXPECT_EQ(release.evidence,
              (Items{item("info_or_xmp_present"), item("signature_identity_field_present")}));
    // The same two facts that are unsafe in release mode give a pass here. Metadata is noted by a
    // single informational item, there is no detail, and the signature field is not listed.
    const CheckAssessment presented = assess_metadata(in, ReportMode::presented);
    EXPECT_EQ(presented, (CheckAssessment{S::pass, std::nullopt, {item("metadata_present")}}));
    // Accepting metadata in a presented file does not extend to metadata that could not be read.
    // With the stream incomplete its content is unknown, so the earlier pass turns into
    // technical_fail.
    in.scan_flags.xmp_incomplete = true;
    const CheckAssessment unread = assess_metadata(in, ReportMode::presented);
    EXPECT_EQ(unread.status, S::technical_fail);
    EXPECT_EQ(unread.detail,
              "the XMP metadata stream could not be fully decoded, so its content was not inspected");
}

TEST(Assessors, OptionalContent) {
    auto in = clean_inspection();
    in.optional_content =
        inspect::OptionalContentHidden{"1 optional-content layer(s) hidden by default (objects: 4 0)"};
    // The hidden-layer record brings its own sentence, which becomes the detail unchanged. The
    // evidence holds one code and no page, as the layers are a property of the document.
    EXPECT_EQ(assess_optional_content(in),
              (CheckAssessment{S::unsafe,
                               "1 optional-content layer(s) hidden by default (objects: 4 0)",
                               {item("layer_hidden_by_default")}}));
    // A configuration that cannot be parsed says nothing about hidden layers either way. It gives
    // technical_fail under its own code, not the unsafe result of a layer known to be hidden.
    in.optional_content =
        inspect::OptionalContentUnparsed{"optional-content layer configuration could not be parsed"};
    EXPECT_EQ(assess_optional_content(in).status, S::technical_fail);
    EXPECT_EQ(assess_optional_content(in).evidence, (Items{item("optional_content_config_unreadable")}));
}

// The re-check surfaces: (mode, re-check failure, typed state) -> status and first evidence code.
struct RecheckCase {
    ReportMode mode;
    // True when the re-check left a finding. The typed state is set separately, so a case can make
    // the two sources contradict each other.
    bool failure;
    // The number has a meaning of its own on each surface. With a finding in presented mode, state
    // 1 passes for active content but asks for review for embedded files and revisions.
    std::uint8_t state;
    CheckStatus status;
    std::string code; // empty: no evidence
};

// Runs the table over one surface: `failure` is the re-check finding member, `state` the typed state member.
template <class Assess>
void expect_recheck_cases(const std::vector<RecheckCase>& cases,
                          std::optional<std::string> InspectionReport::*failure,
                          std::uint8_t InspectionReport::*state, Assess assess) {
    // Each case starts from a fresh clean inspection, so a finding or state set by one row cannot
    // leak into the next.
    for (const auto& c : cases) {
        auto in = clean_inspection();
        // The word itself is arbitrary, because the table looks at the status and the first
        // evidence code only. Tests that check exact detail texts set their own finding.
        if (c.failure) in.*failure = "found";
        in.*state = c.state;
        const CheckAssessment a = assess(in, c.mode);
        // The trace names the failing row. The state is cast to int because an eight-bit number
        // would be printed as a character.
        SCOPED_TRACE(testing::Message() << word(c.mode) << " " << c.failure << " " << int(c.state));
        EXPECT_EQ(a.status, c.status);
        // An empty list is compared as an empty string, which avoids calling front() on it. Only
        // the first item is checked, so a row does not show whether further items follow.
        EXPECT_EQ(a.evidence.empty() ? "" : a.evidence.front().code, c.code);
        // A pass may carry evidence, as with hyperlinks_present, but it must not have a detail
        // sentence.
        if (c.status == S::pass) {
            EXPECT_FALSE(a.detail);
        }
    }
}

TEST(Assessors, EmbeddedFiles) {
    // Finding and state have to agree before attachments are merely reviewed: both present in
    // presented mode gives review_required. A finding with state 0 is unsafe, and state 1 without
    // a finding is a disagreement and also unsafe. In release mode a finding is unsafe even when
    // the state confirms it.
    const std::vector<RecheckCase> cases = {
        {ReportMode::presented, true, 1, S::review_required, "attachments_present"},
        {ReportMode::presented, true, 0, S::unsafe, "embedded_files_check_failed"},
        {ReportMode::presented, false, 1, S::unsafe, "inspection_disagreement"},
        {ReportMode::presented, false, 0, S::pass, ""},
        {ReportMode::release, true, 1, S::unsafe, "embedded_files_check_failed"},
        {ReportMode::release, false, 0, S::pass, ""},
        // Not established: never a pass.
        {ReportMode::presented, false, 2, S::technical_fail, "attachment_unreadable"},
        {ReportMode::release, false, 1, S::unsafe, "inspection_disagreement"},
    };
    expect_recheck_cases(cases, &InspectionReport::attachment_finding, &InspectionReport::attachment_state,
                         assess_embedded_files);
    // The table does not compare detail texts, so this case and the next check the exact
    // sentences.
    auto disagree = clean_inspection();
    disagree.attachment_state = 1;
    EXPECT_EQ(assess_embedded_files(disagree, ReportMode::presented).detail,
              "the recheck and its typed inspection disagree, so the result is not trusted");
    auto unreadable = clean_inspection();
    // The flag alone is enough: no finding and no typed state is set, and the detail still says
    // that the attachments were not inspected.
    unreadable.scan_flags.attachment_tree_unreadable = true;
    EXPECT_EQ(
        assess_embedded_files(unreadable, ReportMode::release).detail,
        "an attached file or the attachment name tree could not be fully read, so it was not inspected, "
        "whatever its name");
}

TEST(Assessors, ActiveContent) {
    // State 1 with a finding means links, which a presented file may have and a release may not.
    // Without a finding, states 1 and 2 both count as a disagreement, so a lone state cannot turn
    // into the pass that links get.
    const std::vector<RecheckCase> cases = {
        {ReportMode::presented, true, 1, S::pass, "hyperlinks_present"},
        {ReportMode::presented, true, 2, S::unsafe, "active_content_check_failed"},
        {ReportMode::presented, true, 0, S::unsafe, "active_content_check_failed"},
        {ReportMode::presented, false, 1, S::unsafe, "inspection_disagreement"},
        {ReportMode::presented, false, 2, S::unsafe, "inspection_disagreement"},
        {ReportMode::presented, false, 0, S::pass, ""},
        {ReportMode::release, true, 1, S::unsafe, "active_content_check_failed"},
        {ReportMode::release, false, 0, S::pass, ""},
    };
    expect_recheck_cases(cases, &InspectionReport::active_content_finding,
                         &InspectionReport::active_content_state, assess_active_content);
    auto links = clean_inspection();
    links.active_content_finding = "links";
    links.active_content_state = 1;
    EXPECT_EQ(assess_active_content(links, ReportMode::presented).evidence.size(), 1u);
    // With the state back at 0 the finding is no longer recognised as links. The same facts change
    // from a pass to unsafe, and the finding's own text is added to the fixed sentence.
    links.active_content_state = 0;
    EXPECT_EQ(
        assess_active_content(links, ReportMode::presented).detail,
        "an action, script or additional-actions entry survives or could not be proven absent (cause not "
        "classified); links");

    // The detail names the re-check's finding after the fixed sentence, in both modes; a typed state
    // without a finding has none to name.
    auto open_action = clean_inspection();
    open_action.active_content_finding = "catalog still carries an /OpenAction document-open action";
    open_action.active_content_state = 2;
    for (ReportMode mode : {ReportMode::presented, ReportMode::release}) {
        const CheckAssessment a = assess_active_content(open_action, mode);
        EXPECT_EQ(a.status, S::unsafe);
        EXPECT_EQ(a.detail, "an action, script or additional-actions entry survives or could not be proven "
                            "absent (cause not classified); catalog still carries an /OpenAction "
                            "document-open action");
        // This must stop the test when the list is empty, because the next line reads its first
        // item.
        ASSERT_EQ(a.evidence.size(), 1u);
        EXPECT_EQ(a.evidence.front().code, "active_content_check_failed");
    }
    // State 2 without a finding takes the disagreement sentence instead of the fixed one, as there
    // is no finding text to append.
    auto typed_only = clean_inspection();
    typed_only.active_content_state = 2;
    EXPECT_EQ(assess_active_content(typed_only, ReportMode::presented).detail,
              "the recheck and its typed inspection disagree, so the result is not trusted");
}

TEST(Assessors, IncrementalRevisions) {
    // Unlike the two surfaces above, a state without a finding is not reported as a disagreement
    // here. It comes out as incremental_revisions_check_failed, the same code as a real failure.
    // Review is reached only in presented mode with a finding and state 1.
    const std::vector<RecheckCase> cases = {
        {ReportMode::presented, true, 1, S::review_required, "prior_revision_present"},
        {ReportMode::presented, true, 2, S::unsafe, "incremental_revisions_check_failed"},
        {ReportMode::presented, false, 1, S::unsafe, "incremental_revisions_check_failed"},
        {ReportMode::presented, false, 2, S::unsafe, "incremental_revisions_check_failed"},
        {ReportMode::presented, false, 0, S::pass, ""},
        {ReportMode::release, true, 1, S::unsafe, "incremental_revisions_check_failed"},
        {ReportMode::release, false, 2, S::unsafe, "incremental_revisions_check_failed"},
        {ReportMode::release, false, 0, S::pass, ""},
    };
    expect_recheck_cases(cases, &InspectionReport::revision_finding, &InspectionReport::revision_state,
                         assess_incremental_revisions);
    auto in = clean_inspection();
    in.unscanned_revisions = {1, 2};
    // Three objects hold text, and the sentence counts all three, but they share a single evidence
    // item. The two unscanned revisions get one item each, which makes three items in total.
    in.unreferenced_text_objects = {{7, 0}, {9, 0}, {11, 0}};
    const CheckAssessment a = assess_incremental_revisions(in, ReportMode::release);
    EXPECT_EQ(a.status, S::technical_fail);
    EXPECT_EQ(a.detail,
              "2 prior revision(s) could not be scanned; 3 object(s) that nothing in the file refers to "
              "still hold text, which a recipient can recover");
    EXPECT_EQ(a.evidence, (Items{item("prior_revision_unscanned"), item("prior_revision_unscanned"),
                                 item("unreferenced_object_text_present")}));
    in = clean_inspection();
    // Undrawn streams use the same evidence code as unreferenced objects, so only the sentence
    // tells the two apart. Alone they ask for review, even in release mode, where the finding and
    // state cases above are unsafe.
    in.undrawn_text_streams = {{10, 0}};
    const CheckAssessment undrawn = assess_incremental_revisions(in, ReportMode::release);
    EXPECT_EQ(undrawn.status, S::review_required);
    EXPECT_EQ(undrawn.detail, "1 form(s) or pattern(s) that the file names but nothing in it draws still hold "
                              "text, which a recipient can recover");
    EXPECT_EQ(undrawn.evidence, (Items{item("unreferenced_object_text_present")}));
    in = clean_inspection();
    // An object that could not be decoded may or may not hold text. It gets a sentence of its own,
    // which says that the answer is unknown instead of claiming that text was found.
    in.unreferenced_oversized_streams = {{3, 0}};
    EXPECT_EQ(
        assess_incremental_revisions(in, ReportMode::release).detail,
        "1 object(s) that nothing in the file refers to could not be decoded, so whether they hold text is "
        "unknown");
}

TEST(Assessors, AnnotationsAndThumbnails) {
    auto in = clean_inspection();
    in.annotation_finding = "a comment";
    in.comment_state = 1;
    // This adds a second reason beside the comments. Presented mode lists both, with the two
    // sentences joined by a semicolon, while release mode below reports the same facts as the one
    // item annotations_check_failed.
    in.unknown_annotation_subtype = "page 1 carries a /Foo annotation";
    const CheckAssessment presented = assess_annotations(in, ReportMode::presented);
    EXPECT_EQ(presented.status, S::unsafe);
    EXPECT_EQ(presented.detail,
              "the file carries comments or other markup annotations; a markup or unreviewed "
              "annotation survives or could not be ruled out (cause not classified)");
    EXPECT_EQ(presented.evidence, (Items{item("comments_present"), item("annotations_check_failed")}));
    const CheckAssessment release = assess_annotations(in, ReportMode::release);
    EXPECT_EQ(release.evidence, (Items{item("annotations_check_failed")}));
    auto typed_only = clean_inspection();
    // A typed state without any finding is sufficient to make a release unsafe, so the two sources
    // do not have to agree for the check to fail.
    typed_only.comment_state = 2;
    EXPECT_EQ(assess_annotations(typed_only, ReportMode::release).status, S::unsafe);

    auto thumbs = clean_inspection();
    // A default-built assessment is therefore a pass without detail and without evidence. Changing
    // the defaults of that type would change this result and the undeclared OCR layer result.
    EXPECT_EQ(assess_thumbnails(thumbs), CheckAssessment{});
    thumbs.thumbnail_finding = "page 1 has /Thumb";
    // The finding only triggers the failure. Its text, which names a page, is not carried into the
    // detail, and the evidence item has no page either.
    EXPECT_EQ(
        assess_thumbnails(thumbs),
        (CheckAssessment{S::unsafe,
                         "a page thumbnail survives or a page could not be re-read (cause not classified)",
                         {item("thumbnails_check_failed")}}));
}

TEST(Assessors, FormValues) {
    auto in = clean_inspection();
    EXPECT_EQ(assess_form_values(in).status, S::pass);
    // The count is spread out into one item per field, while the depth flag on the next line adds
    // a single item. Both sentences are kept and the combined status is unsafe.
    in.unplaced_valued_fields = 2;
    in.scan_flags.field_tree_too_deep = true;
    const CheckAssessment a = assess_form_values(in);
    EXPECT_EQ(a.status, S::unsafe);
    EXPECT_EQ(a.detail,
              "2 unplaced valued form field(s) disclosed; the AcroForm field tree is deeper than the scan "
              "reads, so field values below that depth were not inspected");
    EXPECT_EQ(a.evidence, (Items{item("unplaced_valued_field"), item("unplaced_valued_field"),
                                 item("acroform_tree_unscanned")}));
    // Valued fields whose placement nobody established are not proven visible.
    auto unknown = clean_inspection();
    unknown.form_value_notes = {"3 form-field value(s) exist that are not geometrically testable"};
    EXPECT_EQ(assess_form_values(unknown).status, S::technical_fail);
}

TEST(Assessors, PageTextCoverage) {
    auto in = clean_inspection();
    in.scan_flags.structure_unstable = true;
    EXPECT_EQ(assess_page_text_coverage(in),
              (CheckAssessment{S::technical_fail,
                               "some objects may not have been read: the file's structure (object streams, "
                               "cross-reference data or stream lengths) did not read the same way twice",
                               {item("page_content_unreadable")}}));
    // What read two ways is named, each sentence cut after 400 bytes at a character's start.
    in.structure_findings = {
        "object 6 is recorded as entry 1 of object stream 9, which does not hold it there",
        std::string(399, 'x') + "\u00e9 and more"};
    // The long finding has 399 one-byte letters followed by a two-byte character. A cut after
    // exactly 400 bytes would split that character, so it is dropped whole: 399 letters remain and
    // an ellipsis follows. The first finding is short and stays as it is.
    EXPECT_EQ(
        assess_page_text_coverage(in).detail,
        "some objects may not have been read: the file's structure (object streams, cross-reference data "
        "or stream lengths) did not read the same way twice: object 6 is recorded as entry 1 of object "
        "stream 9, which does not hold it there; " +
            std::string(399, 'x') + "\u2026");
    auto images = clean_inspection();
    images.image_only_pages = {0, 3};
    // Both image-only pages are listed with the page numbers as stored, starting at 0. Since their
    // text was not read, the result asks for a person's review and is not a pass.
    EXPECT_EQ(
        assess_page_text_coverage(images),
        (CheckAssessment{S::review_required,
                         "2 page(s) are effectively image-only; this build never OCRs, so any text in those "
                         "images was not read",
                         {item("raster_only_page", 0), item("raster_only_page", 3)}}));
    auto all = clean_inspection();
    all.uninspected_pages = {1};
    // Four unreadable streams produce one item without a page, whereas uninspected pages are
    // listed one by one with their numbers.
    all.unreadable_streams = 4;
    all.scan_flags.named_encoding_unverified = true;
    all.invisible_text_pages = {2};
    all.scan_flags.cid_text_unmapped = true;
    const CheckAssessment a = assess_page_text_coverage(all);
    // All five problems are set at once. The result is technical_fail, and the evidence below
    // keeps an item for each of them, so a graver problem does not hide a lesser one.
    EXPECT_EQ(a.status, S::technical_fail);
    EXPECT_EQ(a.evidence, (Items{item("page_content_unreadable", 1), item("embedded_stream_unreadable"),
                                 item("unverified_type0_codespace"), item("invisible_text_without_image", 2),
                                 item("undecodable_cid_glyphs")}));
}

TEST(Assessors, SemanticContent) {
    auto in = clean_inspection();
    // This pass is not empty: it carries inspection_completed, so the report records that the
    // inspection ran to its end.
    EXPECT_EQ(assess_semantic_content(in, ReportMode::release),
              (CheckAssessment{S::pass, std::nullopt, {item("inspection_completed")}}));

    auto labels = clean_inspection();
    labels.label_total = 3;
    // The inventory has four rows and the total above says 3; the sentence uses the total. The
    // evidence lists distinct places in order, first the one without a page, then 2, then 5, so
    // the two rows for page 5 become one item.
    labels.label_inventory = {{5, 0}, {std::nullopt, 1}, {2, 0}, {5, 2}};
    const CheckAssessment uncompared = assess_semantic_content(labels, ReportMode::release);
    EXPECT_EQ(uncompared.status, S::unsafe);
    EXPECT_EQ(uncompared.detail,
              "3 text-bearing label(s) are present in Kivora's output and were not compared with "
              "the removed text");
    EXPECT_EQ(uncompared.evidence, (Items{item("labels_present"), item("labels_present", 2),
                                          item("labels_present", 5), item("label_text_not_compared")}));
    // Once the labels were compared and none holds removed text, the status falls from unsafe to
    // review_required. Their presence alone still keeps a release from passing.
    labels.label_state = inspect::kLabelsClean;
    EXPECT_EQ(assess_semantic_content(labels, ReportMode::release).detail,
              "3 text-bearing label(s) are present; none holds removed text");
    EXPECT_EQ(assess_semantic_content(labels, ReportMode::release).status, S::review_required);
    // Here the removed text is named first and the number of labels second. The inventory and
    // total are unchanged from the cases before, so only the outcome of the comparison makes the
    // difference.
    labels.label_state = inspect::kLabelsHoldRemovedText;
    EXPECT_EQ(assess_semantic_content(labels, ReportMode::release).detail,
              "text that was removed from the page survives in a label; 3 text-bearing label(s) are present");
    labels.label_state = 7; // unknown: not proven
    EXPECT_EQ(assess_semantic_content(labels, ReportMode::release).status, S::technical_fail);

    // In a check of any PDF, labels that repeat what the pages show are no reason for review; one whose
    // text stands on no page is.
    auto shown = clean_inspection();
    shown.label_total = 3;
    shown.label_inventory = {{5, 0}, {std::nullopt, 1}, {2, 0}};
    EXPECT_EQ(assess_semantic_content(shown, ReportMode::presented),
              (CheckAssessment{S::pass, std::nullopt, {item("inspection_completed")}}));
    // One label out of three now has text that is shown nowhere. That alone moves the result from
    // a pass to review, and the sentence gives both numbers.
    shown.labels_off_page = 1;
    const CheckAssessment off_page = assess_semantic_content(shown, ReportMode::presented);
    EXPECT_EQ(off_page.status, S::review_required);
    EXPECT_EQ(off_page.detail, "3 text-bearing label(s) are present, 1 of them with text that no page shows");

    auto payload = clean_inspection();
    // The stored page is 2 while the sentence says page 3: stored numbers start at 0 and those in
    // the text at 1. The evidence keeps the stored number.
    payload.inline_semantic_text = inspect::SemanticTextOnPage{2, "page 3 still carries an inline payload"};
    EXPECT_EQ(assess_semantic_content(payload, ReportMode::release),
              (CheckAssessment{S::unsafe,
                               "page 3 still carries an inline payload",
                               {item("semantic_text_payload_present", 2)}}));
    // For a presented file the same payload is reviewed instead of being unsafe. The detail is a
    // fixed sentence, not the text from the record, and the evidence code differs while the page
    // stays the same.
    EXPECT_EQ(assess_semantic_content(payload, ReportMode::presented),
              (CheckAssessment{S::review_required,
                               "the file carries alternate or replacement text (/ActualText, /Alt or /E)",
                               {item("alternate_text_present", 2)}}));
    auto unread = clean_inspection();
    unread.inline_semantic_text = inspect::SemanticTextNotProven{"absence not proven"};
    // Two separate gaps are set, the inline text and the label sweep. Each leaves its own item,
    // and neither may be read as proof that nothing was found.
    unread.label_sweep_incomplete = true;
    const CheckAssessment u = assess_semantic_content(unread, ReportMode::presented);
    EXPECT_EQ(u.status, S::technical_fail);
    EXPECT_EQ(u.evidence, (Items{item("semantic_text_stream_unreadable"), item("labels_uninspectable")}));
}

TEST(Assessors, DetectionProfileAndCovers) {
    auto in = clean_inspection();
    EXPECT_EQ(assess_detection_profile(in).evidence, (Items{item("inspection_completed")}));
    // Two identifiers stand on the same page. They are not merged: the sentence says 2 and the
    // evidence repeats the item, which lets an operator's decision be matched against each
    // finding.
    in.visible_pii_pages = {1, 1};
    EXPECT_EQ(assess_detection_profile(in),
              (CheckAssessment{
                  S::review_required,
                  "the detector still finds 2 possible identifier(s) in the redacted output, so the file "
                  "needs a person's review",
                  {item("detector_residual_identifier", 1), item("detector_residual_identifier", 1)}}));
    in.scan_flags.structure_unstable = true; // no object-graph add-on here
    EXPECT_EQ(assess_detection_profile(in).status, S::review_required);

    // The four pages fall into three groups, and each group brings its own sentence and code. The
    // sentences count 1, 2 and 1 pages, the worst group makes the result unsafe, and the evidence
    // follows the order of the sentences.
    auto covers = clean_inspection();
    covers.covered_by_mark_pages = {0};
    covers.covered_by_background_pages = {1, 2};
    covers.unchecked_cover_pages = {3};
    const CheckAssessment c = assess_cover_without_removal(covers);
    EXPECT_EQ(c.status, S::unsafe);
    EXPECT_EQ(c.detail,
              "text is recoverable under a painted mark on 1 page(s); text lies under a near-white or "
              "page-sized fill on 2 page(s); it may be a background rather than a redaction, so it needs "
              "review; 1 page(s) could not be checked for text under a painted mark");
    EXPECT_EQ(c.evidence,
              (Items{item("text_recoverable_under_cover", 0), item("text_under_light_or_page_cover", 1),
                     item("text_under_light_or_page_cover", 2), item("survivor_scan_failed", 3)}));
}

TEST(Assessors, OcrLayer) {
    using inspect::OcrIssueScope;
    // Pages 0 and 2 are marked true and carry a count and a hash. Page 1 is marked false and
    // carries a reason number instead, so the passing result lists pages 0 and 2 only.
    inspect::DeclaredOcrLayer layer;
    layer.pages = {{0, true, 3, std::string(64, 'a'), std::nullopt, std::nullopt},
                   {1, false, std::nullopt, std::nullopt, std::nullopt, 0},
                   {2, true, 5, std::string(64, 'b'), std::nullopt, std::nullopt}};
    auto in = clean_inspection();
    EXPECT_EQ(assess_ocr_layer(in, &layer), (CheckAssessment{S::pass,
                                                             std::nullopt,
                                                             {item("declared_ocr_layer_consistent", 0),
                                                              item("declared_ocr_layer_consistent", 2)}}));
    // A null pointer means that no layer was declared. The assessor returns the default result and
    // must not read through the pointer.
    EXPECT_EQ(assess_ocr_layer(in, nullptr), CheckAssessment{});

    // Each issue is a scope, a page and a rule number. Rule 9 comes out below under the rule 1
    // code, while 3 and 5 have codes that bear their own numbers.
    in.ocr_layer_check.issues = {
        {OcrIssueScope::Page, 0, 3}, {OcrIssueScope::Page, 2, 9}, {OcrIssueScope::Page, 4, 5}};
    const CheckAssessment a = assess_ocr_layer(in, &layer);
    EXPECT_EQ(a.status, S::technical_fail);
    // Only the first issue is spelled out, with page 0 written as page 1. The other two of the
    // three are reduced to a count, but the evidence still lists all of them.
    EXPECT_EQ(a.detail, "declared recognised-text layer: inconsistent (page 1, rule 3), and 2 more");
    EXPECT_EQ(a.evidence,
              (Items{item("ocr_layer_rule3_assertion_mismatch", 0), item("ocr_layer_rule1_sequence_count", 2),
                     item("ocr_layer_rule5_glyph_placement", 4)}));

    auto doc = clean_inspection();
    // For an issue with document scope the stored page 0 carries no meaning, so neither the
    // sentence nor the evidence mentions a page.
    doc.ocr_layer_check.issues = {{OcrIssueScope::Document, 0, 6}};
    EXPECT_EQ(assess_ocr_layer(doc, &layer).detail, "declared recognised-text layer: inconsistent (rule 6)");
    EXPECT_EQ(assess_ocr_layer(doc, &layer).evidence, (Items{item("ocr_layer_rule6_assertion_malformed")}));

    // A page list that did not reach every page leaves the layer unproven.
    for (bool incomplete_list : {true, false}) {
        auto unread = clean_inspection();
        unread.ocr_layer_check.page_list_incomplete = incomplete_list;
        // The first turn has an incomplete page list and the second a named page that could not be
        // read. They run separately, so each must lead to technical_fail without help from the
        // other.
        if (!incomplete_list) unread.ocr_layer_check.unreadable_pages = {1};
        const CheckAssessment u = assess_ocr_layer(unread, &layer);
        EXPECT_EQ(u.status, S::technical_fail);
        EXPECT_EQ(u.detail,
                  "declared recognised-text layer: a page could not be read, so its content is not proven");
        // An incomplete list cannot say which page is missing, so that item has no page. The known
        // unreadable page is named by its stored number.
        EXPECT_EQ(u.evidence.front(),
                  incomplete_list ? item("ocr_layer_page_unreadable") : item("ocr_layer_page_unreadable", 1));
    }
}

} // namespace

} // namespace audit_v2_assessors_test
