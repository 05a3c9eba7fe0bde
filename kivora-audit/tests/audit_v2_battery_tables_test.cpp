// The battery's fixed tables and the mechanisms every check shares: evidence caps, detail cuts, combining
// parts, routing engine findings, the overall status and operator decisions.
#include "audit_v2_checks_test_support.hpp"

#include "kivora_audit/audit_v2/assessment.hpp"
#include "kivora_audit/audit_v2/built_check.hpp"
#include "kivora_audit/audit_v2/engine_routes.hpp"
#include "kivora_audit/audit_v2/operator_decisions.hpp"
#include "kivora_audit/audit_v2/report_summary.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace audit_v2_battery_tables_test {

namespace {

using namespace checks_test;
using redaction_core::engine::EngineFinding;
using redaction_core::engine::EngineFindingKind;
using Kind = EngineFindingKind;

// Walks over every kind of engine finding and checks where its route leads. A new kind is covered
// as soon as the count includes it, and one routed to unsafe must also be added to the expected
// list below.
TEST(BatteryTables, RoutesSendFourKindsToUnsafeAndNoneToTheUnroutedChecks) {
    std::vector<std::string> unsafe;
    for (std::size_t k = 0; k < redaction_core::engine::kEngineFindingKindCount; ++k) {
        // The cast relies on the kinds being numbered from 0 up to the count without gaps.
        const auto kind = static_cast<Kind>(k);
        const FindingCheckRoute route = finding_check_route(kind);
        // A route has to name a check that is in the registry, otherwise a finding of this kind
        // would have nowhere to go.
        ASSERT_NE(find_registry_check(route.check_id), nullptr) << route.check_id;
        // A routed finding can lead to unsafe or technical_fail only, so no kind is sent on as a
        // pass or as a mere request for review.
        EXPECT_TRUE(route.status == CheckStatus::unsafe || route.status == CheckStatus::technical_fail);
        if (route.status == CheckStatus::unsafe)
            unsafe.emplace_back(redaction_core::engine::engine_finding_code(kind));
        for (const char* never :
             {"kivora.check.page-text-coverage", "kivora.check.form-values", "kivora.check.detection-profile",
              "kivora.check.cover-without-removal", "kivora.check.ocr-layer"})
            EXPECT_NE(route.check_id, never);
    }
    // The codes are gathered in the numeric order of the kinds, so reordering the kinds changes
    // this list even if the routes stay the same.
    EXPECT_EQ(unsafe, (std::vector<std::string>{
                          "engine_hidden_content_labels", "engine_hidden_content_redacted_text_in_strings",
                          "engine_appearance_under_region", "engine_semantic_text_unremovable"}));
    EXPECT_EQ(finding_check_route(Kind::FormXObjectNotRemoved).check_id,
              "kivora.check.removed-byte-survivor");
    EXPECT_EQ(finding_check_route(Kind::HiddenContentSignatureIdentity).check_id, "kivora.check.metadata");
    EXPECT_EQ(finding_check_route(Kind::PageTreeUnreadable).check_id, "kivora.check.region-emptiness");
}

TEST(BatteryTables, VocabularyAndRegistryLookupsAreExactBytes) {
    // Reading back accepts the engine codes and both truncation markers as they are. The plain
    // lookup below does not find the engine code, so the two functions cover different sets and
    // cannot replace each other.
    EXPECT_EQ(read_back_evidence_code("engine_page_tree_unreadable"), "engine_page_tree_unreadable");
    EXPECT_EQ(read_back_evidence_code("engine_evidence_truncated"), "engine_evidence_truncated");
    EXPECT_EQ(read_back_evidence_code("evidence_truncated"), "evidence_truncated");
    EXPECT_EQ(lookup_evidence_code("engine_page_tree_unreadable"), nullptr);
    // One letter in the wrong case is enough for a code to be unknown. It is then replaced by a
    // fixed code, so arbitrary text does not pass through as an evidence code.
    EXPECT_EQ(read_back_evidence_code("Metadata_present"), "unrecognized_evidence_code");
    EXPECT_EQ(read_back_evidence_code("engine_page_tree_unreadablE"), "unrecognized_evidence_code");
    // These four codes are known and have a row, but deliberately carry no sentence. Callers must
    // expect an empty text even when the lookup succeeds.
    for (const char* code : {"removed_text_found_on_page", "removed_text_found_off_page",
                             "removed_text_location_unknown", "inspection_completed"}) {
        const EvidenceCodeEntry* row = lookup_evidence_code(code);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->category, EvidenceCategory::no_sentence);
        EXPECT_TRUE(row->sentence.empty());
    }
    // A trailing blank, or a capital letter in the next case, makes the name a different one.
    // Nothing is trimmed or folded before comparing.
    EXPECT_EQ(find_registry_check("kivora.check.metadata "), nullptr);
    EXPECT_EQ(find_registry_check("kivora.check.Metadata"), nullptr);
    int accepting = 0;
    for (const auto& row : check_registry())
        accepting += row.accepts_decisions ? 1 : 0;
    // Exactly one row lets an operator decide, and it stands at position 12. The operator tests
    // below depend on the same position when they remove the detection profile check.
    EXPECT_EQ(accepting, 1);
    EXPECT_TRUE(check_registry()[12].accepts_decisions);
}

TEST(BatteryTables, ReportDerivedApplicability) {
    const auto& registry = check_registry();
    struct Case {
        // A position in the registry, not an identifier. Reordering the registry breaks these
        // cases, although a failure message then names the check that was actually used.
        std::size_t row;
        ApplicabilityFacts facts;
        // Empty means that the report's facts do not settle whether the check applies, which is a
        // different answer from absent.
        std::optional<std::pair<ApplicabilityState, std::string>> expected;
    };
    using enum ApplicabilityState;
    // Facts not listed are false. Row 1 needs two of them: without regions it is absent for that
    // reason, with regions but no searched bytes it is absent for another, and with both it
    // applies. Row 14 without its fact gives no answer instead of absent, and row 9 gives none
    // even with all four facts set.
    const std::vector<Case> cases = {
        {2, {}, std::pair{applicable, "registry_always_applicable"}},
        {0, {}, std::pair{absent, "report_derived_no_regions"}},
        {0, {true}, std::pair{applicable, "report_derived_regions_present"}},
        {1, {}, std::pair{absent, "report_derived_no_regions"}},
        {1, {true, false}, std::pair{absent, "report_derived_no_region_byte_searched"}},
        {1, {true, true}, std::pair{applicable, "report_derived_regions_present"}},
        {12, {false, false, true}, std::pair{applicable, "report_derived_detection_profile_requested"}},
        {12, {}, std::pair{absent, "report_derived_no_detection_profile"}},
        {14, {false, false, false, true}, std::pair{applicable, "report_derived_ocr_layer_declared"}},
        {14, {}, std::nullopt},
        {9, {true, true, true, true}, std::nullopt},
        {11, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = report_derived_applicability(registry[c.row], c.facts);
        // Both sides must agree on whether there is an answer before either is read. Cases without
        // an answer are finished after this line.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << registry[c.row].id;
        if (!got) continue;
        EXPECT_EQ(got->check_id, registry[c.row].id);
        EXPECT_EQ(got->state, c.expected->first) << registry[c.row].id;
        EXPECT_EQ(got->evidence_code, c.expected->second) << registry[c.row].id;
    }
}

TEST(EvidenceMechanisms, TruncateDetailCutsAtACharacterStart) {
    // A text of exactly 4096 bytes is at the limit and is returned unchanged, without the suffix.
    EXPECT_EQ(truncate_detail(std::string(4096, 'a')), std::string(4096, 'a'));
    const std::string suffix = " \xE2\x80\xA6 (truncated)";
    // The suffix is 16 bytes long because the ellipsis takes three of them. It is added after the
    // cut, so a truncated text can reach 4112 bytes, more than the limit itself.
    ASSERT_EQ(suffix.size(), 16u);
    EXPECT_EQ(truncate_detail(std::string(5000, 'a')), std::string(4096, 'a') + suffix);
    // A three-byte character occupying bytes 4095..4097 is left out whole.
    const std::string text = std::string(4095, 'a') + "\xE2\x82\xAC" + std::string(900, 'b');
    EXPECT_EQ(truncate_detail(text), std::string(4095, 'a') + suffix);
    // One that ends exactly at 4096 is kept.
    const std::string fits = std::string(4093, 'a') + "\xE2\x82\xAC" + std::string(900, 'b');
    EXPECT_EQ(truncate_detail(fits), std::string(4093, 'a') + "\xE2\x82\xAC" + suffix);
}

TEST(EvidenceMechanisms, CombiningPartsTakesTheMostSevereAndJoinsTexts) {
    // The passing part has a text too, but it is dropped: only the part with a problem contributes
    // its sentence, and the status is the graver of the two.
    const std::vector<AssessmentPart> pass_tf = {{CheckStatus::pass, "carried"},
                                                 {CheckStatus::technical_fail, "b"}};
    EXPECT_EQ(combine_assessment_parts(pass_tf).status, CheckStatus::technical_fail);
    EXPECT_EQ(combine_assessment_parts(pass_tf).detail, "b");
    const std::vector<AssessmentPart> both = {{CheckStatus::unsafe, "a"}, {CheckStatus::technical_fail, "b"}};
    const CheckAssessment combined = combine_assessment_parts(both);
    EXPECT_EQ(combined.status, CheckStatus::unsafe);
    // The texts are joined in the order of the parts, not by severity.
    EXPECT_EQ(combined.detail, "a; b");
    // Without any parts the result is a pass and has no detail at all, not an empty one.
    EXPECT_EQ(combine_assessment_parts({}).status, CheckStatus::pass);
    EXPECT_FALSE(combine_assessment_parts({}).detail);
    const std::vector<AssessmentPart> long_part = {{CheckStatus::review_required, std::string(5000, 'x')},
                                                   {CheckStatus::review_required, "y"}};
    // Each part is cut on its own before joining: 4096 bytes, 16 for the suffix, then 3 for the
    // separator and the second text, 4115 in all. The joined text is not cut again.
    EXPECT_EQ(combine_assessment_parts(long_part).detail->size(), 4096u + 16u + 3u);

    CheckAssessment pass_with_info;
    pass_with_info.evidence.push_back(evidence_item("hyperlinks_present"));
    // The flag says that a surface was not proven. It raises the pass to technical_fail and adds a
    // sentence and an item, while the informational item that was already there is kept.
    add_unproven_surface(pass_with_info, true, "not proven", "object_graph_ambiguous");
    EXPECT_EQ(pass_with_info.status, CheckStatus::technical_fail);
    EXPECT_EQ(pass_with_info.detail, "not proven");
    EXPECT_EQ(pass_with_info.evidence.size(), 2u);
    CheckAssessment unsafe = combine_assessment_parts(both);
    // An unsafe result is not lowered to technical_fail by this step, but the new sentence is
    // still added at the end.
    add_unproven_surface(unsafe, true, "c", "object_graph_ambiguous");
    EXPECT_EQ(unsafe.status, CheckStatus::unsafe);
    EXPECT_EQ(unsafe.detail, "a; b; c");
}

TEST(EvidenceMechanisms, EvidenceIsCappedAtSixtyAndWrittenAsFiftyNinePlusAMarker) {
    // The sizes lie below the cap, exactly on it and beyond it. A full list of 60 looks the same
    // whether more was dropped or not, so it is written with the marker even when exactly 60 items
    // were collected.
    for (std::size_t collected : {59u, 60u, 75u}) {
        std::vector<Evidence> list;
        // The page number is the position, which makes each item distinct and shows below that the
        // first ones are kept.
        for (std::size_t k = 0; k < collected; ++k)
            push_evidence(list, evidence_item("raster_only_page", k));
        EXPECT_EQ(list.size(), std::min<std::size_t>(collected, 60));
        const std::vector<Evidence> written = evidence_to_json(list);
        if (collected == 59) {
            EXPECT_EQ(written, list);
        } else {
            // The size is asserted first because the next lines read positions 58 and 59. The
            // marker takes the place of the sixtieth item, so the written list stays at 60.
            ASSERT_EQ(written.size(), 60u);
            EXPECT_EQ(written[58], evidence_item("raster_only_page", 58));
            EXPECT_EQ(written[59], evidence_item("evidence_truncated"));
        }
    }
}

// Builds one check per registry row, in registry order and with the same status, leaving detail
// and evidence unset. The tests rely on that order when they address positions 2, 4 and 12, and
// the name holds as long as the registry has fifteen rows.
std::vector<BuiltCheck> fifteen(CheckStatus status = CheckStatus::pass) {
    std::vector<BuiltCheck> out;
    for (const auto& row : check_registry()) {
        BuiltCheck b;
        b.check.id = std::string(row.id);
        b.check.check_class = row.check_class;
        b.check.status = status;
        b.accepts_decisions = row.accepts_decisions;
        out.push_back(b);
    }
    return out;
}

// Returns a reference into the caller's vector, so a change made through it stays in the list that
// is tested. Erasing an element can invalidate the reference. An unknown name throws, which fails
// the test at once.
BuiltCheck& by_id(std::vector<BuiltCheck>& checks, std::string_view id) {
    for (auto& c : checks)
        if (c.check.id == id) return c;
    throw std::logic_error("no such check");
}

TEST(EngineRouting, EightDistinctPairsGiveSevenSortedItemsAndTheMarker) {
    auto checks = fifteen();
    // The six pages are given out of order on purpose of the sorting check. With the finding that
    // has no page and the one of another kind there are eight distinct pairs of code and page.
    std::vector<EngineFinding> findings;
    for (std::uint64_t page : {5u, 3u, 9u, 1u, 7u, 2u})
        findings.push_back({page, "m", Kind::ContentUnparseable});
    findings.push_back({std::nullopt, "m", Kind::ContentUnparseable});
    findings.push_back({0, "m", Kind::FontResourcesUnresolved});
    // The function returns an error text, or nothing when all findings were placed.
    ASSERT_FALSE(route_engine_warnings(checks, findings));
    const Check& region = by_id(checks, "kivora.check.region-emptiness").check;
    EXPECT_EQ(region.status, CheckStatus::technical_fail);
    // The number in the sentence counts all eight findings, although only seven of them appear in
    // the evidence.
    EXPECT_EQ(
        region.detail,
        "8 engine finding(s) from the redaction run that the output alone cannot prove (codes in evidence)");
    // Items are sorted by code and then by page, with the missing page first. The pair with the
    // font code sorts last and gives way to the marker.
    const std::vector<Evidence> expected = {
        evidence_item("engine_content_unparseable"),    evidence_item("engine_content_unparseable", 1),
        evidence_item("engine_content_unparseable", 2), evidence_item("engine_content_unparseable", 3),
        evidence_item("engine_content_unparseable", 5), evidence_item("engine_content_unparseable", 7),
        evidence_item("engine_content_unparseable", 9), evidence_item("engine_evidence_truncated")};
    EXPECT_EQ(region.evidence, expected);
}

TEST(EngineRouting, RepeatsCountInTheSentenceButNotInTheEvidence) {
    auto checks = fifteen();
    // This check already has a status and a sentence, which shows how routing builds on an earlier
    // result instead of replacing it.
    by_id(checks, "kivora.check.semantic-content").check.status = CheckStatus::review_required;
    by_id(checks, "kivora.check.semantic-content").check.detail = "earlier";
    std::vector<EngineFinding> findings;
    // Four rounds of three findings make twelve in total but only three distinct pairs of code and
    // page.
    for (int k = 0; k < 4; ++k) {
        findings.push_back({1, "m", Kind::HiddenContentSemanticText});
        findings.push_back({std::nullopt, "m", Kind::HiddenContentSemanticText});
        findings.push_back({1, "m", Kind::SemanticTextUnremovable});
    }
    ASSERT_FALSE(route_engine_warnings(checks, findings));
    const Check& semantic = by_id(checks, "kivora.check.semantic-content").check;
    // One of the two kinds is routed to unsafe, as the route test above lists, and that outweighs
    // both the earlier review_required and the other kind.
    EXPECT_EQ(semantic.status, CheckStatus::unsafe);
    EXPECT_EQ(semantic.detail,
              "earlier; 12 engine finding(s) from the redaction run that the output alone cannot "
              "prove (codes in evidence)");
    // The twelve findings leave three items, one per pair, while the sentence above still says 12.
    EXPECT_EQ(semantic.evidence.size(), 3u);
    EXPECT_EQ(semantic.evidence.back(), evidence_item("engine_semantic_text_unremovable", 1));

    // A review_required check rises to technical_fail; an unsafe one stays unsafe but gains the sentence.
    auto more = fifteen();
    by_id(more, "kivora.check.thumbnails").check.status = CheckStatus::review_required;
    by_id(more, "kivora.check.active-content").check.status = CheckStatus::unsafe;
    const std::vector<EngineFinding> two = {{std::nullopt, "m", Kind::HiddenContentThumbnails},
                                            {std::nullopt, "m", Kind::HiddenContentDocumentActions}};
    ASSERT_FALSE(route_engine_warnings(more, two));
    EXPECT_EQ(by_id(more, "kivora.check.thumbnails").check.status, CheckStatus::technical_fail);
    EXPECT_EQ(by_id(more, "kivora.check.active-content").check.status, CheckStatus::unsafe);
    EXPECT_TRUE(by_id(more, "kivora.check.active-content").check.detail.has_value());
    // No finding was routed to this check, so it must equal a freshly built one. Position 2 is its
    // place in the registry.
    EXPECT_EQ(by_id(more, "kivora.check.metadata").check, fifteen()[2].check);
}

TEST(EngineRouting, AFindingIsNeverDroppedSilently) {
    auto checks = fifteen();
    // A check marked as not applicable cannot take a finding. The function reports the
    // contradiction, naming the finding and the check, so the caller can refuse the report.
    by_id(checks, "kivora.check.removed-byte-survivor").check.status = CheckStatus::not_applicable;
    const std::vector<EngineFinding> f = {{2, "m", Kind::FormXObjectNotRemoved}};
    EXPECT_EQ(
        route_engine_warnings(checks, f),
        "engine finding engine_form_xobject_not_removed routes to kivora.check.removed-byte-survivor, which "
        "the report says is not applicable");
    auto missing = fifteen();
    missing.erase(missing.begin() + 4); // embedded-files
    const std::vector<EngineFinding> g = {{std::nullopt, "m", Kind::EmbeddedFilesUninspectable}};
    EXPECT_EQ(
        route_engine_warnings(missing, g),
        "engine finding engine_embedded_files_uninspectable routes to kivora.check.embedded-files, which is "
        "not in the report");
    auto untouched = fifteen();
    // Without findings there is neither an error nor a change: no status, sentence or item is
    // touched.
    EXPECT_FALSE(route_engine_warnings(untouched, {}));
    EXPECT_EQ(untouched, fifteen());
}

// Fills the given statuses in from the first row on and leaves the remaining rows at
// not_applicable. A short list therefore describes the first few checks only, and values beyond
// the last row are ignored.
std::vector<Check> statuses(std::vector<CheckStatus> list) {
    auto built = fifteen(CheckStatus::not_applicable);
    std::vector<Check> out;
    for (std::size_t k = 0; k < built.size(); ++k) {
        if (k < list.size()) built[k].check.status = list[k];
        out.push_back(built[k].check);
    }
    return out;
}

TEST(OverallStatus, FoldsTheFifteenStatuses) {
    using S = CheckStatus;
    using O = OverallStatus;
    std::vector<CheckStatus> ack_advisory(15, S::pass);
    // Position 12 is the row that accepts operator decisions. An acknowledgement there, with all
    // else passing, gives the overall pass with decisions.
    ack_advisory[12] = S::acknowledged;
    std::vector<CheckStatus> ack_with_review = ack_advisory;
    ack_with_review[3] = S::review_required;
    std::vector<CheckStatus> ack_mandatory(15, S::pass);
    // Position 2 accepts no decisions. An acknowledged status there does not count as settled, and
    // the overall result asks for review.
    ack_mandatory[2] = S::acknowledged;
    // An empty list means that all checks are not applicable, which folds to a pass. The pairs
    // with swapped order show that the gravest status wins wherever it stands, and one open review
    // outweighs an acknowledgement.
    const std::vector<std::pair<std::vector<CheckStatus>, OverallStatus>> cases = {
        {{}, O::pass},
        {{S::unsafe, S::technical_fail}, O::unsafe},
        {{S::technical_fail, S::unsafe}, O::unsafe},
        {{S::technical_fail, S::review_required}, O::technical_fail},
        {{S::review_required, S::technical_fail}, O::technical_fail},
        {ack_advisory, O::pass_with_operator_decisions},
        {ack_with_review, O::review_required},
        {ack_mandatory, O::review_required},
    };
    for (const auto& [list, expected] : cases)
        EXPECT_EQ(derive_overall_status(statuses(list)), expected);
}

// Puts the detection profile check into review with one evidence item per given page. A page may
// be missing or repeated, and another code can be passed to create evidence that an operator may
// not accept.
std::vector<BuiltCheck> needing_review(std::vector<std::optional<std::uint64_t>> pages,
                                       std::string code = "detector_residual_identifier") {
    auto checks = fifteen();
    Check& c = by_id(checks, "kivora.check.detection-profile").check;
    c.status = CheckStatus::review_required;
    for (const auto& page : pages)
        c.evidence.push_back(evidence_item(code, page));
    return checks;
}

// A request that is valid for the checks made by needing_review({1}). The refusal cases below
// start from it and change one thing at a time, so the message can be traced to that change.
OperatorDecisionRequest decision(std::vector<AcceptedFinding> evidence = {
                                     {"detector_residual_identifier", 1}}) {
    return {"kivora.check.detection-profile",
            "2026-01-02T03:04:05Z",
            "CLIENT_OK",
            std::move(evidence),
            std::nullopt,
            DecisionChannel::human_desktop};
}

TEST(OperatorDecisions, RefusalsInOrder) {
    const auto channel = DecisionChannel::human_desktop;
    // The checks are taken by value, because applying a decision changes them. Each call thus
    // starts from an untouched copy of the base list. The result is the error text, or the word
    // accepted.
    const auto refused = [&](std::vector<BuiltCheck> checks, std::vector<OperatorDecisionRequest> requests,
                             bool presented = false) {
        auto got = apply_operator_decisions(checks, requests, presented, channel);
        return got ? std::string("accepted") : got.error();
    };
    const auto base = needing_review({1});
    EXPECT_EQ(refused(base, {decision()}, true), "a presented report records no operator decisions");
    // Only the presence of a decision is refused in a presented report. An empty list goes
    // through.
    EXPECT_EQ(refused(base, {}, true), "accepted");
    EXPECT_EQ(refused(base, {decision(), decision()}),
              "two operator decisions for kivora.check.detection-profile");
    auto metadata = decision();
    metadata.check_id = "kivora.check.metadata";
    EXPECT_EQ(refused(base, {metadata}), "kivora.check.metadata cannot be overridden by an operator");
    auto none = decision();
    // The actor none is refused by a message of its own, not by the comparison with the report's
    // channel that the next case meets.
    none.actor = DecisionChannel::none;
    EXPECT_EQ(refused(base, {none}), "operator decision actor none may not record an operator decision");
    auto cli = decision();
    cli.actor = DecisionChannel::cli;
    EXPECT_EQ(refused(base, {cli}),
              "operator decision actor cli is not the report's decision channel human-desktop");
    auto long_time = decision();
    long_time.decided_at = "2026-01-02T03:04:05.123456789+00:00" + std::string(30, '0');
    // The timestamp part has 35 characters and the added zeros make it 65. The refusal uses the
    // same message as a wrongly formed time, such as the lower-case z below.
    ASSERT_EQ(long_time.decided_at.size(), 65u);
    EXPECT_EQ(refused(base, {long_time}), "operator decision decided_at is not canonical RFC 3339");
    auto lower_z = decision();
    lower_z.decided_at = "2026-01-02T03:04:05z";
    EXPECT_EQ(refused(base, {lower_z}), "operator decision decided_at is not canonical RFC 3339");
    auto offset = decision();
    offset.decided_at = "2026-01-02T03:04:05+01:00";
    // A numeric offset is accepted, so the time does not have to be given in UTC.
    EXPECT_EQ(refused(base, {offset}), "accepted");
    // A reason must not be empty, and 257 characters are too many. Both ends give the same
    // message.
    for (std::size_t size : {0u, 257u}) {
        auto reason = decision();
        reason.reason_code = std::string(size, 'r');
        EXPECT_EQ(refused(base, {reason}), "operator decision reason or note is empty or too long");
    }
    auto note = decision();
    // One character above the limit is refused, while the 16'384 tried next are accepted.
    note.note = std::string(16'385, 'n');
    EXPECT_EQ(refused(base, {note}), "operator decision reason or note is empty or too long");
    note.note = std::string(16'384, 'n');
    EXPECT_EQ(refused(base, {note}), "accepted");
    // Unlike the reason, a note may be empty, although the refusal message covers both fields.
    note.note = "";
    EXPECT_EQ(refused(base, {note}), "accepted");
    EXPECT_EQ(
        refused(fifteen(), {decision()}),
        "kivora.check.detection-profile is not a check that needs review, so there is nothing to override");
    // The evidence here reports incomplete coverage. A person cannot accept what was not looked
    // at, so the decision is refused even though the check itself is in review.
    EXPECT_EQ(
        refused(needing_review({1}, "detector_scan_incomplete"), {decision()}),
        "kivora.check.detection-profile lists evidence that is not an acknowledgeable finding (incomplete "
        "coverage or truncated evidence cannot be overridden)");
    // The request names the same two findings in reverse order and is refused, so the accepted
    // list has to match the evidence in order as well as in content.
    EXPECT_EQ(refused(needing_review({1, 2}),
                      {decision({{"detector_residual_identifier", 2}, {"detector_residual_identifier", 1}})}),
              "the findings the operator accepted are not the findings kivora.check.detection-profile lists");
    // A finding without a page is not the same as one on page 1, so accepting the latter does not
    // cover the former.
    EXPECT_EQ(refused(needing_review({std::nullopt}), {decision()}),
              "the findings the operator accepted are not the findings kivora.check.detection-profile lists");
    auto without = base;
    without.erase(without.begin() + 12);
    EXPECT_EQ(refused(without, {decision()}), "no check kivora.check.detection-profile to override");
}

TEST(OperatorDecisions, AnAcceptedDecisionAcknowledgesAndIsRecorded) {
    // Two identical findings on page 1 have to be accepted twice. A request naming the finding
    // once would not match the evidence list.
    auto checks = needing_review({1, 1});
    auto request = decision({{"detector_residual_identifier", 1}, {"detector_residual_identifier", 1}});
    request.note = "checked with the client";
    // The call does two things: it returns the records and changes the checks in place, so the
    // list passed in must be the one that goes into the report.
    auto records =
        apply_operator_decisions(checks, std::vector{request}, false, DecisionChannel::human_desktop);
    ASSERT_TRUE(records) << records.error();
    ASSERT_EQ(records->size(), 1u);
    const OperatorDecision& r = records->front();
    EXPECT_EQ(r.check_id, "kivora.check.detection-profile");
    EXPECT_EQ(r.check_version, 1u);
    EXPECT_EQ(r.actor, DecisionChannel::human_desktop);
    // The record keeps the status from before the decision, while the check itself now says
    // acknowledged. Without it the report would no longer show what was overridden.
    EXPECT_EQ(r.overridden_status, CheckStatus::review_required);
    EXPECT_EQ(r.evidence_count, 2u);
    EXPECT_EQ(r.note, "checked with the client");
    EXPECT_EQ(by_id(checks, "kivora.check.detection-profile").check.status, CheckStatus::acknowledged);
    // The overall status is derived from the plain checks, so they are taken out of their
    // wrappers, after the decision has been applied.
    std::vector<Check> plain;
    for (const auto& b : checks)
        plain.push_back(b.check);
    EXPECT_EQ(derive_overall_status(plain), OverallStatus::pass_with_operator_decisions);
}

TEST(ReportSummary, WarningsSignatureAndLayer) {
    // Two findings share a kind but differ in page and message. The summary drops both details, so
    // one code remains for them, and the codes are sorted instead of following the input.
    const std::vector<EngineFinding> findings = {{1, "a", Kind::PageTreeUnreadable},
                                                 {std::nullopt, "b", Kind::ContentUnparseable},
                                                 {2, "c", Kind::PageTreeUnreadable}};
    EXPECT_EQ(engine_warning_codes(findings),
              (std::vector<std::string>{"engine_content_unparseable", "engine_page_tree_unreadable"}));
    EXPECT_TRUE(engine_warning_codes({}).empty());
    const Signature one_time = build_report_signature({"PK", "FP", false, true});
    EXPECT_EQ(one_time.algorithm, "ed25519");
    EXPECT_EQ(one_time.covers, "whole delivered file");
    EXPECT_EQ(one_time.key_scope, KeyScope::one_time);
    // With the two flags the other way round, the algorithm name changes and the key scope is left
    // empty. Code reading a signature must therefore allow for a missing scope.
    const Signature sealed = build_report_signature({"PK", "FP", true, false});
    EXPECT_EQ(sealed.algorithm, "kivora-seal-v2");
    EXPECT_FALSE(sealed.key_scope);

    redaction_core::inspect::DeclaredOcrLayer layer;
    layer.asserted = {"tesseract", "5.3", "eng", 60, 2.0, std::string(64, 'c'), {}};
    layer.pages.push_back({0, true, 12, std::string(64, 'd'), std::nullopt, std::nullopt});
    // The last value is a reason number. It is written as a word in the report, here 3 as timeout.
    layer.pages.push_back({1, false, std::nullopt, std::nullopt, std::nullopt, 3});
    auto written = take_declared_ocr_layer(layer);
    // The conversion returns either the written layer or an error text, so success is asserted
    // before the pages are read.
    ASSERT_TRUE(written);
    EXPECT_EQ(written->pages[1].reason, "timeout");
    EXPECT_EQ(written->asserted.min_confidence, 60u);
    const redaction_core::engine::OcrLayerRecord record = redaction_core::inspect::layer_record(layer);
    EXPECT_EQ(record.engine, "tesseract");
    EXPECT_EQ(record.candidate_sha256, std::string(64, 'c'));
    // The record takes the declared pages over unchanged, including the one that is marked false
    // and has a reason number only.
    EXPECT_EQ(record.declared, layer.pages);
    layer.pages[1].reason = 9;
    // An unknown reason number stops the conversion instead of being written as some default word.
    // The page in the message is the stored number, without the shift by one used in the
    // assessor's sentences.
    EXPECT_EQ(take_declared_ocr_layer(layer).error(),
              "serialise declared_ocr_layer: page 1 has unknown reason code 9");
}

} // namespace

} // namespace audit_v2_battery_tables_test
