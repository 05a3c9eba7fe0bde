// Building a version 2 report from an inspection: the refusals, the report facts, the fifteen checks and
// their applicability, and determinism of the written document.
#include "audit_v2_checks_test_support.hpp"

#include "kivora_audit/audit_v2/assessment.hpp"
#include "kivora_audit/audit_v2/build_result.hpp"
#include "kivora_audit/audit_v2/check_builders.hpp"
#include "kivora_audit/audit_v2/write.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace audit_v2_build_result_test {

namespace {

using namespace checks_test;
namespace inspect = redaction_core::inspect;
using S = CheckStatus;
using redaction_core::engine::EngineFinding;
using redaction_core::engine::EngineFindingKind;

// This is only the opening of a PDF header, not a loadable document. It is enough because the
// tests hand the builder its findings in an InspectionReport and its applicability answers through
// an inspector callable.
const std::vector<std::uint8_t> kBytes = {'%', 'P', 'D', 'F'};

// Calls the builder with the shared bytes and, by default, an unmodified FakeInspector. The
// parameter is a FakeInspector, so a test that needs an empty or wrapping callable has to call
// build_audit_v2_result directly.
std::expected<AuditV2, std::string> build(const InspectionReport& in, const AuditV2Request& q,
                                          const FakeInspector& inspector = {}) {
    return build_audit_v2_result(in, kBytes, q, inspector);
}

// Returns a reference into the report, so the report must outlive it; never pass a temporary. An
// unknown id throws, which fails the calling test at once instead of leaving it with a reference
// to nothing.
const Check& check(const AuditV2& report, std::string_view id) {
    for (const auto& c : report.release_check.checks)
        if (c.id == id) return c;
    throw std::logic_error("no such check");
}

// The baseline: a presented report with no regions and no findings passes overall, yet still lists
// every check, including those that do not apply.
TEST(BuildAuditV2, CheckOfAnyPdfWithNothingFound) {
    auto report = build(clean_inspection(), request(ReportMode::presented));
    ASSERT_TRUE(report) << report.error();
    EXPECT_TRUE(report->entries.empty());
    EXPECT_EQ(report->region_count, 0u);
    EXPECT_TRUE(report->summary_by_reason.empty());
    // The flag stays false when there are no regions at all. It becomes true only in the redaction
    // test below, where regions exist and none of them removed text.
    EXPECT_FALSE(report->release_check.no_removed_text);
    EXPECT_EQ(report->release_check.overall, OverallStatus::pass);
    EXPECT_TRUE(report->all_passed);
    EXPECT_TRUE(report->metadata_scrubbed);
    // An ASSERT, because the loop below indexes fifteen elements and must not run on a shorter
    // list.
    ASSERT_EQ(report->release_check.checks.size(), 15u);
    for (std::size_t k = 0; k < 15; ++k) {
        const Check& c = report->release_check.checks[k];
        // Compares by position, so the report must keep its checks in registry order as well as
        // hold the same set.
        EXPECT_EQ(c.id, check_registry()[k].id);
        EXPECT_EQ(c.version, 1u);
        // The detection-profile check is the single advisory one; the other fourteen must all be
        // mandatory, so a check registered with the wrong class fails here.
        EXPECT_EQ(c.check_class, c.id == "kivora.check.detection-profile" ? CheckClass::advisory_judgment
                                                                          : CheckClass::mandatory_safety);
        EXPECT_EQ(c.coverage, check_coverage(c.id));
        EXPECT_FALSE(c.coverage.empty());
        EXPECT_FALSE(c.reason_code);
        EXPECT_FALSE(c.applicability.detail);
    }
    // These two checks have nothing to examine without regions. They must be written as not
    // applicable with a reason code, with no evidence or detail, rather than be left out or shown
    // as passed.
    for (const char* id : {"kivora.check.region-emptiness", "kivora.check.removed-byte-survivor"}) {
        const Check& c = check(*report, id);
        EXPECT_EQ(c.status, S::not_applicable);
        EXPECT_EQ(c.applicability,
                  (ReportApplicability{ApplicabilityState::absent, "report_derived_no_regions", {}}));
        EXPECT_TRUE(c.evidence.empty());
        EXPECT_FALSE(c.detail);
    }
    EXPECT_EQ(check(*report, "kivora.check.metadata").applicability.evidence_code,
              "registry_always_applicable");

    const std::string doc = write_audit_document(report->serialize());
    // A false no_removed_text is left out of the document altogether, whereas an empty summary is
    // still written as an empty object. Readers of the document have to treat the two cases
    // differently.
    EXPECT_EQ(doc.find("no_removed_text"), std::string::npos);
    EXPECT_NE(doc.find("\"summary_by_reason\": {}"), std::string::npos);
    EXPECT_NE(doc.find("\"decision_channel\": \"human-desktop\""), std::string::npos);
}

// If a check is declared not applicable while the inspection holds evidence for it, writing the
// report would hide that evidence, so the build must refuse. Each case plants one kind of evidence
// in an otherwise clean inspection and names the check that has to object.
TEST(BuildAuditV2, ConsistencyRulesRefuseEvidenceOnAnAbsentSurface) {
    struct Case {
        std::function<void(InspectionReport&)> change;
        std::string text;
    };
    const std::string prefix = "refusing to build an audit-v2 result: ";
    const std::vector<Case> cases = {
        {[](InspectionReport& r) { r.metadata_label_matches = inspect::StringSweepClean{}; },
         prefix +
             "kivora.check.removed-byte-survivor is not applicable to this PDF, but the inspection found "
             "evidence on its surface (a string sweep for removed text ran on a report with no regions)"},
        {[](InspectionReport& r) { r.unplaced_valued_fields = 1; },
         prefix + "kivora.check.form-values is not applicable to this PDF, but the inspection found evidence "
                  "on its "
                  "surface (valued form fields were found in a document with no form surface)"},
        {[](InspectionReport& r) {
             r.inline_semantic_text = inspect::SemanticTextNotProven{"x"};
             r.label_total = 2;
         },
         prefix +
             "kivora.check.semantic-content is not applicable to this PDF, but the inspection found evidence "
             "on its surface (the semantic-text inspection could not read a stream)"},
        {[](InspectionReport& r) { r.label_state = inspect::kLabelsHoldRemovedText; },
         prefix +
             "kivora.check.semantic-content is not applicable to this PDF, but the inspection found evidence "
             "on its surface (the label comparison found removed text)"},
        {[](InspectionReport& r) { r.ocr_layer_check.marker_pages = {0}; },
         prefix +
             "kivora.check.ocr-layer is not applicable to this PDF, but the inspection found evidence on its "
             "surface (a recognised-text sequence was found in a document with none)"},
    };
    for (const Case& c : cases) {
        // Every case starts from a fresh inspection. Sharing one would let earlier changes pile
        // up, and a later case could be refused for the wrong reason.
        auto in = clean_inspection();
        c.change(in);
        auto report = build(in, request(ReportMode::presented));
        ASSERT_FALSE(report);
        // The whole message is compared, so a case passes only if the refusal names the intended
        // check and the intended evidence.
        EXPECT_EQ(report.error(), c.text);
    }
}

// When the inspector cannot tell whether a check applies, the check must not drop out of the
// report. It is written as applicable, carries an extra evidence code, and cannot pass.
TEST(BuildAuditV2, UndeterminedApplicabilityIsWrittenApplicableAndFailsTechnically) {
    FakeInspector unloadable;
    for (const char* id :
         {"kivora.check.form-values", "kivora.check.semantic-content", "kivora.check.ocr-layer"})
        unloadable.set(id, ApplicabilityState::indeterminate, "pdf_unreadable");
    auto in = clean_inspection();
    // Gives the semantic-content check a real finding on top of its unknown applicability. The two
    // must combine: the finding makes it unsafe, while form-values, with no finding, is only a
    // technical failure.
    in.inline_semantic_text = inspect::SemanticTextInObject{"a document dictionary still carries /Alt"};
    auto report = build(in, request(ReportMode::release), unloadable);
    ASSERT_TRUE(report) << report.error();
    for (const char* id :
         {"kivora.check.form-values", "kivora.check.semantic-content", "kivora.check.ocr-layer"}) {
        const Check& c = check(*report, id);
        EXPECT_EQ(c.applicability,
                  (ReportApplicability{ApplicabilityState::applicable, "applicability_not_established", {}}));
        // The applicability item is appended last, so evidence from the check itself stays in
        // front of it.
        EXPECT_EQ(c.evidence.back(), evidence_item("applicability_not_established"));
        ASSERT_TRUE(c.detail);
        // Only the ending is compared, because a check with its own finding may have other text
        // before the applicability sentence.
        EXPECT_TRUE(
            c.detail->ends_with("whether this check applies could not be established (pdf_unreadable)"));
    }
    EXPECT_EQ(check(*report, "kivora.check.form-values").status, S::technical_fail);
    EXPECT_EQ(check(*report, "kivora.check.semantic-content").status, S::unsafe);
    // One unsafe check outweighs the technical failures beside it in the overall status.
    EXPECT_EQ(report->release_check.overall, OverallStatus::unsafe);
    EXPECT_FALSE(report->all_passed);
    const std::string doc = write_audit_document(report->serialize());
    // The undecided state exists only between the inspector and the builder; the written document
    // must not contain the word anywhere.
    EXPECT_EQ(doc.find("indeterminate"), std::string::npos);
}

// The evidence list is capped at 60 items. When it is already full and marked as truncated, the
// applicability item is not added, so the cap holds and the truncation marker stays last.
TEST(BuildAuditV2, AFullEvidenceListGainsNoApplicabilityItem) {
    FakeInspector unloadable;
    unloadable.set("kivora.check.ocr-layer", ApplicabilityState::indeterminate, "page_tree_unreadable");
    auto in = clean_inspection();
    // Seventy unreadable pages overflow the cap. Pages 0 to 58 fill indices 0 to 58, and index 59
    // holds the truncation marker, so pages 59 to 69 are not listed.
    for (std::uint64_t p = 0; p < 70; ++p)
        in.ocr_layer_check.unreadable_pages.push_back(p);
    auto report = build(in, request(ReportMode::presented), unloadable);
    ASSERT_TRUE(report) << report.error();
    const Check& c = check(*report, "kivora.check.ocr-layer");
    ASSERT_EQ(c.evidence.size(), 60u);
    EXPECT_EQ(c.evidence[58], evidence_item("ocr_layer_page_unreadable", 58));
    EXPECT_EQ(c.evidence[59], evidence_item("evidence_truncated"));
}

TEST(BuildAuditV2, RefusalsInOrder) {
    // Folds success and failure into one string, so a single comparison can expect either a
    // particular refusal or a successful build. The arguments are copies, so a test can go on
    // changing its own inspection between calls.
    const auto refused = [](InspectionReport in, AuditV2Request q) {
        auto r = build(in, q);
        return r ? std::string("built") : r.error();
    };
    auto signed_file = clean_inspection();
    signed_file.signature_dictionary_present = true;
    EXPECT_EQ(refused(signed_file, request(ReportMode::presented)),
              "refusing to build an audit-v2 result: the candidate already carries a PAdES signature "
              "(combined PAdES/Safe-to-Send mode is unsupported)");
    // Dropping one verdict leaves 2 against 3 entries, while the byte-survivor count stays at 3.
    // The message reports both counts, which shows which list is short.
    auto short_list = clean_inspection(3);
    short_list.region_verdicts.pop_back();
    EXPECT_EQ(refused(short_list, request(ReportMode::release, 3)),
              "entries_meta (3) does not match evidence region count (emptiness 2, byte-survivor 3)");
    // The searchable flags must also have one element per entry. Their length is not among the
    // counts printed, so the refusal reads 3 throughout even though this list holds only 2.
    auto flags_off = clean_inspection(3);
    flags_off.region_searchable.pop_back();
    EXPECT_EQ(refused(flags_off, request(ReportMode::release, 3)),
              "entries_meta (3) does not match evidence region count (emptiness 3, byte-survivor 3)");

    // Region indices are zero-based, so with two entries index 2 is the first one out of range.
    // Index 1, set below, is the last valid one and builds.
    auto labelled = clean_inspection(2);
    labelled.declared_labels.push_back({"REDACTED", 2, 10.0});
    EXPECT_EQ(refused(labelled, request(ReportMode::release, 2)),
              "a declared label names an entry the report does not have");
    labelled.declared_labels.back().region_index = 1;
    EXPECT_EQ(refused(labelled, request(ReportMode::release, 2)), "built");
    EXPECT_EQ(refused(clean_inspection(0),
                      [] {
                          auto q = request(ReportMode::presented);
                          q.detection_profile = DetectionProfileInput{"p", std::nullopt, std::nullopt};
                          return q;
                      }()),
              "a presented report cannot record a detection profile");
    // Index 0 names no entry here either, since a presented report has none. The expected message
    // is the one about the mode, which fixes that rule as the one reported when both are broken.
    auto labelled_presented = clean_inspection();
    labelled_presented.declared_labels.push_back({"REDACTED", 0, 10.0});
    EXPECT_EQ(refused(labelled_presented, request(ReportMode::presented)),
              "a presented report cannot declare replacement labels");

    const auto with_profile = [](DetectionProfileInput profile) {
        auto q = request(ReportMode::release, 1);
        q.detection_profile = std::move(profile);
        return q;
    };
    const auto one = clean_inspection(1);
    // 256 characters is the longest id accepted; the next case, at 257, is refused.
    EXPECT_EQ(refused(one, with_profile({std::string(256, 'p'), std::nullopt, std::nullopt})), "built");
    EXPECT_EQ(refused(one, with_profile({std::string(257, 'p'), std::nullopt, std::nullopt})),
              "the detection-profile id or revision is empty or too long");
    // A revision that is present but empty is refused, while an absent one is accepted, as the
    // 256-character case shows.
    EXPECT_EQ(refused(one, with_profile({"p", std::string(), std::nullopt})),
              "the detection-profile id or revision is empty or too long");
    // The length of 64 is right, so only the uppercase letters can cause this refusal.
    EXPECT_EQ(refused(one, with_profile({"p", "r1", std::string(64, 'A')})),
              "the detection-profile content hash is not 64 lowercase hex");

    auto layered = clean_inspection(1);
    layered.declared_ocr_layer = inspect::DeclaredOcrLayer{};
    // Page 2 is zero-based, so it is outside a two-page report, which has pages 0 and 1. Raising
    // page_count to 3 below makes the same layer valid.
    layered.declared_ocr_layer->pages.push_back({2, false, std::nullopt, std::nullopt, std::nullopt, 0});
    auto q = request(ReportMode::release, 1); // page_count 2
    EXPECT_EQ(refused(layered, q),
              "the declared recognised-text layer names a page the report does not have");
    q.page_count = 3;
    EXPECT_EQ(refused(layered, q), "built");
    // In a presented report a declared layer is neither checked nor written.
    auto presented_layer = clean_inspection();
    // Reuses the layer that was refused above, which shows that the presented mode skips the page
    // check as well as dropping the layer from the result.
    presented_layer.declared_ocr_layer = layered.declared_ocr_layer;
    auto presented = build(presented_layer, request(ReportMode::presented));
    ASSERT_TRUE(presented);
    EXPECT_FALSE(presented->declared_ocr_layer);

    // An empty inspector must come back as an error result, not as an exception thrown by calling
    // it.
    auto no_inspector = build_audit_v2_result(clean_inspection(), kBytes, request(ReportMode::presented), {});
    EXPECT_FALSE(no_inspector);
    FakeInspector short_answer;
    // Wraps a working inspector and removes its last answer. The builder must notice the gap and
    // name the check left without an answer, instead of writing a report that lacks it.
    auto missing = build_audit_v2_result(clean_inspection(), kBytes, request(ReportMode::presented),
                                         [&](std::span<const std::uint8_t> b, const ApplicabilityFacts& f) {
                                             auto all = short_answer(b, f);
                                             all.pop_back();
                                             return all;
                                         });
    EXPECT_EQ(missing.error(), "registry has no check kivora.check.ocr-layer");
    // An inspector that calls an always-applicable check absent would hide it: refused.
    FakeInspector hiding;
    auto hidden = build_audit_v2_result(clean_inspection(), kBytes, request(ReportMode::presented),
                                        [&](std::span<const std::uint8_t> b, const ApplicabilityFacts& f) {
                                            auto all = hiding(b, f);
                                            // Index 2 is the metadata check in the order
                                            // FakeInspector answers. If that order changes, this
                                            // index must change too, or the message expected below
                                            // will name another check.
                                            all[2].state = ApplicabilityState::absent;
                                            return all;
                                        });
    EXPECT_EQ(hidden.error(),
              "the applicability of kivora.check.metadata disagrees with what the report's facts settle");
}

// A release report with nearly every optional part filled in, to show how verdicts, engine
// findings, the profile, labels and the recognised-text layer come out side by side in one result.
TEST(BuildAuditV2, RedactionReport) {
    auto in = clean_inspection(3);
    // Both flags must be false for every region to make no_removed_text true and the removed-byte
    // check not applicable. The next two tests show that a removed byte or a string sweep is
    // enough to undo this.
    in.region_searchable.assign(3, false); // the regions removed no text
    in.region_has_removed_bytes.assign(3, false);
    // A verdict with text in it marks that region as failed. Only region 1 gets one, hence "1 of
    // 3" in the detail expected below.
    in.region_verdicts[1] = "extractable text renders into the region";
    in.declared_labels.push_back({"REDACTED", 0, 12.5});
    in.declared_ocr_layer = inspect::DeclaredOcrLayer{};
    in.declared_ocr_layer->asserted = {"tesseract", "5.3", "eng", 60, 2.0, std::string(64, 'c'), {}};
    in.declared_ocr_layer->pages.push_back({0, true, 3, std::string(64, 'd'), std::nullopt, std::nullopt});
    auto q = request(ReportMode::release, 3);
    // The bar inside this reason code must not split it: the summary counts it as a key of its
    // own, giving 2 plus 1 for the three entries.
    q.entries_meta[1].reason_code = "MANUAL|X";
    // JSON has no way to write NaN, so the document must carry null for this width.
    q.entries_meta[2].width = std::numeric_limits<double>::quiet_NaN();
    q.detection_profile =
        DetectionProfileInput{"kivora.detector.builtin-all-regions", std::nullopt, std::string(64, 'e')};
    q.findings = {{0, "m", EngineFindingKind::GlyphPositionEstimated}};
    auto report = build(in, q);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->summary_by_reason,
              (std::map<std::string, std::uint64_t>{{"MANUAL", 2}, {"MANUAL|X", 1}}));
    EXPECT_TRUE(report->release_check.no_removed_text);
    EXPECT_EQ(check(*report, "kivora.check.removed-byte-survivor").applicability.evidence_code,
              "report_derived_no_region_byte_searched");
    EXPECT_EQ(check(*report, "kivora.check.removed-byte-survivor").status, S::not_applicable);
    // The entry carries a fixed sentence, not the inspection's own verdict text set above.
    EXPECT_EQ(report->entries[1].verification, Verification::failed("region failed the geometric re-check"));
    EXPECT_EQ(report->entries[0].verification, Verification::passed());
    const Check& region = check(*report, "kivora.check.region-emptiness");
    EXPECT_EQ(region.status, S::unsafe);
    EXPECT_EQ(region.detail,
              "1 of 3 region(s) failed the geometric re-check; 1 engine finding(s) from the redaction "
              "run that the output alone cannot prove (codes in evidence)");
    // The engine finding follows the region failures in the evidence and keeps its region index 0.
    // The same code also appears in the report's warnings.
    EXPECT_EQ(region.evidence.back(), evidence_item("engine_glyph_position_estimated", 0));
    EXPECT_EQ(report->warnings, std::vector<std::string>{"engine_glyph_position_estimated"});
    EXPECT_EQ(check(*report, "kivora.check.detection-profile").applicability.evidence_code,
              "report_derived_detection_profile_requested");
    EXPECT_EQ(check(*report, "kivora.check.ocr-layer").applicability.evidence_code,
              "report_derived_ocr_layer_declared");
    EXPECT_EQ(check(*report, "kivora.check.ocr-layer").evidence,
              std::vector<Evidence>{evidence_item("declared_ocr_layer_consistent", 0)});
    EXPECT_EQ(report->release_check.entity_profile_id, "kivora.detector.builtin-all-regions");
    EXPECT_FALSE(report->release_check.entity_profile_revision);
    ASSERT_TRUE(report->declared_labels);
    EXPECT_EQ(report->declared_labels->front(), (DeclaredLabelV2{0, "REDACTED", 12.5}));
    ASSERT_TRUE(report->declared_ocr_layer);

    const std::string doc = write_audit_document(report->serialize());
    EXPECT_NE(doc.find("\"no_removed_text\": true"), std::string::npos);
    EXPECT_NE(doc.find("\"width\": null"), std::string::npos);
    // Members in bytewise order, whatever order they were set in.
    std::vector<std::size_t> at;
    // The newline and exactly two spaces before each quote match only top-level members, so a
    // nested member of the same name cannot give a false position.
    for (const char* key :
         {"\n  \"all_passed\"", "\n  \"created_at\"", "\n  \"declared_labels\"", "\n  \"declared_ocr_layer\"",
          "\n  \"document\"", "\n  \"entries\"", "\n  \"metadata_scrubbed\"", "\n  \"page_count\"",
          "\n  \"provenance\"", "\n  \"region_count\"", "\n  \"release_check\"", "\n  \"schema\"",
          "\n  \"signature\"", "\n  \"summary_by_reason\"", "\n  \"warnings\""})
        at.push_back(doc.find(key));
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
    // Needed beside the sort test: npos is the largest size_t, so a missing final key would still
    // look sorted.
    EXPECT_EQ(std::count(at.begin(), at.end(), std::string::npos), 0);

    // Two builds from identical inputs write identical bytes.
    auto again = build(in, q);
    ASSERT_TRUE(again);
    EXPECT_EQ(write_audit_document(again->serialize()), doc);
}

// Text was removed from the region, but it could not be searched for byte by byte. The check must
// then apply and fail technically, not pass unproven. The next test sets the same two flags with a
// clean sweep and no engine finding, and passes.
TEST(BuildAuditV2, SearchedRegionsAndEngineRoutesDecideTheRemovedByteCheck) {
    auto in = clean_inspection(1);
    in.region_searchable = {false};
    in.region_has_removed_bytes = {true};
    auto q = request(ReportMode::release, 1);
    // This finding names no region, yet the build accepts it because the removed-byte check it
    // concerns is applicable here.
    q.findings = {{std::nullopt, "m", EngineFindingKind::OrphanhoodUnprovable}};
    auto report = build(in, q);
    ASSERT_TRUE(report) << report.error();
    EXPECT_FALSE(report->release_check.no_removed_text);
    const Check& bytes = check(*report, "kivora.check.removed-byte-survivor");
    EXPECT_EQ(bytes.applicability.evidence_code, "report_derived_regions_present");
    EXPECT_EQ(bytes.status, S::technical_fail);
    EXPECT_EQ(bytes.evidence.front(), evidence_item("region_not_byte_searched", 0, 0));
}

// Removed text too short for the byte search, or cut out of a form (whose glyphs carry no code bytes), is
// still swept for in the output's string objects: the removed-byte check applies and reports the sweep.
TEST(BuildAuditV2, RegionsWhoseRemovedTextWasOnlySweptApplyTheRemovedByteCheck) {
    struct Case {
        std::string name;
        bool has_removed_bytes;
        inspect::MetadataLabelMatches sweep;
        S status;
    };
    // The first two rows differ only in has_removed_bytes, and both pass, so a clean sweep settles
    // the check either way. The last three hold that flag false and vary the sweep, so the sweep's
    // result alone decides the status.
    const std::vector<Case> cases = {
        {"a short word, sweep clean", true, inspect::StringSweepClean{}, S::pass},
        {"form text, sweep clean", false, inspect::StringSweepClean{}, S::pass},
        {"form text, found in a string object", false, inspect::StringSweepFound{{std::nullopt}}, S::unsafe},
        {"form text, sweep not proven", false, inspect::StringSweepNotProven{}, S::technical_fail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = clean_inspection(1);
        in.region_searchable = {false};
        in.region_has_removed_bytes = {c.has_removed_bytes};
        in.metadata_label_matches = c.sweep;
        // Keeps the total in step with the sweep: one match for the row that found something, zero
        // for the others.
        in.metadata_label_total = std::holds_alternative<inspect::StringSweepFound>(c.sweep) ? 1 : 0;
        auto report = build(in, request(ReportMode::release, 1));
        ASSERT_TRUE(report) << report.error();
        // Three of the rows have both region flags false, just as in the redaction test, yet the
        // flag stays false here. A sweep having run is itself a sign that text was removed.
        EXPECT_FALSE(report->release_check.no_removed_text);
        const Check& bytes = check(*report, "kivora.check.removed-byte-survivor");
        EXPECT_EQ(bytes.applicability.evidence_code, "report_derived_regions_present");
        EXPECT_EQ(bytes.status, c.status);
    }
}

// Builds the same inspection twice, without and then with an operator decision, so the change in
// the overall status can come only from the decision.
TEST(BuildAuditV2, OperatorDecisionsAcknowledgeResidualIdentifiers) {
    auto in = clean_inspection(1);
    in.visible_pii_pages = {0};
    auto q = request(ReportMode::release, 1);
    q.detection_profile = DetectionProfileInput{"p", "r", std::nullopt};
    auto unacknowledged = build(in, q);
    ASSERT_TRUE(unacknowledged);
    EXPECT_EQ(unacknowledged->release_check.overall, OverallStatus::review_required);
    // The decision names the check and the exact evidence it accepts, here the residual identifier
    // on page 0, which is the page set in visible_pii_pages.
    q.decisions.push_back({"kivora.check.detection-profile",
                           "2026-01-02T03:04:05Z",
                           "CLIENT_OK",
                           {{"detector_residual_identifier", 0}},
                           std::nullopt,
                           DecisionChannel::human_desktop});
    auto report = build(in, q);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->release_check.overall, OverallStatus::pass_with_operator_decisions);
    // An acknowledged check is not a passed one: the overall status improves, but all_passed stays
    // false, so code that reads only that flag still sees an exception.
    EXPECT_FALSE(report->all_passed);
    EXPECT_EQ(report->release_check.operator_decisions.size(), 1u);
    EXPECT_EQ(check(*report, "kivora.check.detection-profile").status, S::acknowledged);
}

// With no regions the region-emptiness check does not apply, so the finding has no check to be
// recorded under. The build must fail instead of silently dropping it.
TEST(BuildAuditV2, AnEngineFindingOnANotApplicableCheckFailsTheBuild) {
    auto q = request(ReportMode::presented);
    q.findings = {{std::nullopt, "m", EngineFindingKind::AppearanceUnderRegion}};
    auto report = build(clean_inspection(), q);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error(),
              "engine finding engine_appearance_under_region routes to kivora.check.region-emptiness, "
              "which the report says is not applicable");
}

} // namespace

} // namespace audit_v2_build_result_test
