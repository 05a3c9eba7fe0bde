// Validation of version 2 reports built by the report builder over PDFs made here: sound reports pass,
// and each broken rule is refused with its own sentence.
#include "../../kivora-audit/tests/audit_v2_checks_test_support.hpp"
#include "carried_fixture.hpp"
#include "kivora_audit/audit_v2/applicability_surfaces.hpp"
#include "kivora_audit/audit_v2/build_result.hpp"
#include "kivora_audit/audit_v2/write.hpp"
#include "kivora_seal/seal_v2/keys.hpp"
#include "kivora_verify/audit_v2/validate.hpp"
#include "kivora_verify/carried/audit_trust.hpp"
#include "testing/pdf_builder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace audit_v2_validate_test {

namespace {

namespace a2 = kivora_seal::audit_v2;
namespace sr = kivora_seal::session_record;
using namespace carried_fixture;
using a2::ReportMode;
using kivora_verify::validate_audit_v2;

// A one-page document whose catalog holds an interactive form with one text field.
Bytes form_pdf() {
    // Object 5 is the form field and its page widget in one, so it is listed both in the catalog's
    // /Fields and in the page's /Annots. The catalog entry makes the form-values check applicable
    // with acroform_present, where plain_pdf() gives no_form_surface.
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] >> >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3,
                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Annots [5 0 R] >>");
    b.add_stream(4, "<< >>", "q Q");
    b.add_object(5,
                 "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (x) /Rect [10 10 90 30] /P 3 0 R >>");
    b.end_xref_table("<< /Root 1 0 R >>");
    return Bytes(b.bytes().begin(), b.bytes().end());
}

// A release report with `regions` regions over `delivered`, recording keys().
a2::AuditV2 built(const Bytes& delivered, std::size_t regions = 0) {
    // The same region count goes into the request and into the inspection below, so the entries,
    // region_count and check results agree before a test changes one of them.
    auto q = checks_test::request(ReportMode::release, regions);
    q.provenance.build_sha = "unknown";
    // The fingerprints come from the same keys() that validate() uses for the seal summary. With
    // any other pair the report would be refused on trust, before the rule under test could show.
    q.signature = {kivora_seal::seal_v2::seal_key_fingerprint_hex(keys()),
                   kivora_seal::seal_v2::format_seal_key_fingerprint(keys()), true, false};
    // Applicability is inspected on the delivered bytes themselves. The validator recomputes it
    // from the file it is given, so a report built here validates only over a file with the same
    // surfaces.
    auto report = a2::build_audit_v2_result(checks_test::clean_inspection(regions), delivered, q,
                                            a2::inspect_applicability_surfaces);
    // A helper that returns a value cannot use ASSERT macros. The exception ends the test as a
    // failure and carries the builder's own message.
    if (!report) throw std::runtime_error(report.error());
    return std::move(*report);
}

std::string text_of(const a2::AuditV2& r) {
    // Changes made to the struct reach the validator only as written text, so each test also goes
    // through writing and parsing.
    return a2::write_audit_document(r.serialize());
}

std::expected<kivora_verify::ValidatedAuditV2, std::string>
validate(const std::string& report, const Bytes& delivered, ReportMode mode = ReportMode::release) {
    // The seal summary here is the matching, valid one. Tests about trust call validate_audit_v2
    // directly with their own summary.
    return validate_audit_v2(report, summary_for(keys()), delivered, mode);
}

std::string refusal(const a2::AuditV2& r, const Bytes& delivered, ReportMode mode = ReportMode::release) {
    // Success is turned into the word "validated", so one string comparison covers sound and
    // refused reports, and a mismatch prints the actual refusal.
    auto v = validate(text_of(r), delivered, mode);
    return v ? std::string("validated") : v.error();
}

a2::Check& check(a2::AuditV2& r, std::string_view id) {
    // The result refers into the report's own vector, so writing through it changes the report. It
    // must not be kept across a push, pop or erase on that vector.
    for (auto& c : r.release_check.checks)
        if (c.id == id) return c;
    throw std::runtime_error("no check");
}

// The session record the pipeline writes for a report without a detection profile.
sr::SessionRecord session_for(a2::AuditV2& r, std::string at = "2026-01-02T03:04:05Z") {
    sr::SessionRecord s;
    // Only the first two steps take `at`; inspect and build_report have fixed times, 03:04:06Z and
    // 03:04:06.5Z. A sound `at` is therefore no later than 03:04:06Z, and 03:04:07Z makes the
    // times run backwards. The seal step has no time and carries the signature algorithm instead.
    s.operations = {
        {sr::OperationKind::redact, at, r.entries.size(), 0, std::nullopt, std::nullopt, std::nullopt},
        {sr::OperationKind::verify_regions, at, std::nullopt, std::nullopt, a2::VerificationResult::pass,
         std::nullopt, std::nullopt},
        {sr::OperationKind::inspect, "2026-01-02T03:04:06Z", std::nullopt, std::nullopt, std::nullopt,
         r.document.inspected_content_sha256, std::nullopt},
        {sr::OperationKind::build_report, "2026-01-02T03:04:06.5Z", std::nullopt, std::nullopt, std::nullopt,
         std::nullopt, std::nullopt},
        {sr::OperationKind::seal, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         r.signature.algorithm}};
    // These outcomes are copied from the checks as they stand now, so a later change to either
    // check leaves the session disagreeing with the report. Call this after such changes.
    // removed_content keeps its default.
    s.finalisation.region_emptiness = check(r, "kivora.check.region-emptiness").status;
    s.finalisation.removed_byte_survivor = check(r, "kivora.check.removed-byte-survivor").status;
    return s;
}

TEST(ValidateAuditV2, BuiltReportsValidate) {
    const Bytes plain = plain_pdf(), form = form_pdf();
    // One report for each overall status shows that an unfavourable result is still a valid
    // report: validation judges consistency, and the status is handed back unchanged.
    for (auto overall :
         {a2::OverallStatus::pass, a2::OverallStatus::pass_with_operator_decisions,
          a2::OverallStatus::review_required, a2::OverallStatus::unsafe, a2::OverallStatus::technical_fail}) {
        auto v = validate(v2_report_json(keys(), overall), plain);
        ASSERT_TRUE(v) << v.error();
        EXPECT_EQ(v->overall, overall);
    }
    // Zero and two regions cover a report with an empty entry list and one whose entries, counts
    // and reason summary must all agree.
    for (std::size_t regions : {0, 2}) {
        a2::AuditV2 r = built(form, regions);
        EXPECT_EQ(check(r, "kivora.check.form-values").applicability.evidence_code, "acroform_present");
        auto v = validate(text_of(r), form);
        EXPECT_TRUE(v) << v.error();
        // The report has already validated without a session, so adding one now shows that the
        // record is optional but accepted when it matches.
        r.session = session_for(r);
        v = validate(text_of(r), form);
        EXPECT_TRUE(v) << v.error();
    }
}

TEST(ValidateAuditV2, TrustComesFirst) {
    const std::string report = v2_report_json(keys());
    const Bytes plain = plain_pdf();
    // The report text is the same sound one in all three calls and only the seal summary changes:
    // none, another key pair, then the right keys with a failed seal. Each has its own sentence,
    // so a caller can tell them apart.
    EXPECT_EQ(validate_audit_v2(report, std::nullopt, plain, ReportMode::release).error(),
              kivora_verify::kTrustNoSeal);
    EXPECT_EQ(validate_audit_v2(report, summary_for(other_keys()), plain, ReportMode::release).error(),
              kivora_verify::kTrustKeyMismatch);
    EXPECT_EQ(validate_audit_v2(report, summary_for(keys(), false), plain, ReportMode::release).error(),
              kivora_verify::kTrustSealInvalid);
}

TEST(ValidateAuditV2, SizeLimit) {
    const Bytes plain = plain_pdf();
    std::string report = v2_report_json(keys());
    // Trailing spaces are legal JSON whitespace, so padding changes the size and nothing else.
    // 16777216 bytes (2^24) is still accepted, and one more byte is refused.
    report.resize(16777216, ' ');
    EXPECT_TRUE(validate(report, plain));
    report.push_back(' ');
    EXPECT_EQ(validate(report, plain).error(), "audit report exceeds 16777216-byte limit");
}

TEST(ValidateAuditV2, BrokenRulesAreRefusedWithTheirSentence) {
    const Bytes plain = plain_pdf();
    // `change` breaks one rule in a freshly built report, and `text` is what refusal() must
    // return. The rows expecting "validated" are controls that show where a rule stops, such as
    // page_count 100000 passing and 100001 failing.
    struct Case {
        const char* name;
        std::size_t regions;
        // The generic lambdas in the table convert to this one signature, which lets them share an
        // array.
        std::function<void(a2::AuditV2&)> change;
        std::string text;
    };
    const std::string detection = "kivora.check.detection-profile";
    const Case cases[] = {
        {"schema", 0, [](auto& r) { r.schema = "kivora.audit/v1"; }, "not an audit v2 report"},
        {"page count bound", 0, [](auto& r) { r.page_count = 100001; }, "audit v2 numeric bound exceeded"},
        {"page count at bound", 0, [](auto& r) { r.page_count = 100000; }, "validated"},
        {"profile version", 0, [](auto& r) { r.release_check.profile_version = 0; },
         "audit v2 numeric bound exceeded"},
        {"long check id", 0, [](auto& r) { r.release_check.checks[3].id = std::string(257, 'c'); },
         "check id exceeds 256-byte limit"},
        {"unknown check", 0, [](auto& r) { r.release_check.checks[3].id = std::string(256, 'c'); },
         "unknown check " + std::string(256, 'c') + " v1"},
        {"entry page", 2,
         [](auto& r) {
             // Entry pages count from zero: with three pages the valid numbers are 0 to 2, so 3 is
             // the first one out of range. Setting page_count here fixes that bound whatever the
             // fixture used.
             r.page_count = 3;
             r.entries[1].page = 3;
         },
         "entry 1 page is out of range"},
        {"entry width", 2, [](auto& r) { r.entries[0].bbox.width = 0; }, "entry 0 has invalid bbox"},
        {"entry x", 2, [](auto& r) { r.entries[0].bbox.x = -5; }, "validated"},
        {"region count", 2, [](auto& r) { r.region_count = 1; }, "region_count does not match entries"},
        {"extra summary", 0, [](auto& r) { r.summary_by_reason["MANUAL"] = 1; },
         "summary_by_reason does not match entries"},
        {"build sha", 0, [](auto& r) { r.provenance.build_sha = "abc"; }, "invalid provenance.build_sha"},
        {"channel none in release", 0,
         [](auto& r) { r.provenance.decision_channel = a2::DecisionChannel::none; },
         "provenance.decision_channel none does not fit a Release report"},
        {"matter profile scheme", 0,
         [](auto& r) {
             // Both fingerprints are equal and the edited flag is false, so they agree with each
             // other and only the scheme name can be refused.
             r.matter_profile =
                 a2::MatterProfileV2{"other", std::string(64, 'a'), std::string(64, 'a'), false, 0};
         },
         "matter_profile.scheme is not a known scheme"},
        {"matter profile edited", 0,
         [](auto& r) {
             // The fingerprints differ while the flag still says unedited. The scheme is the known
             // one, so the refusal must come from the contradiction.
             r.matter_profile = a2::MatterProfileV2{"kivora.matter-profile/v1", std::string(64, 'a'),
                                                    std::string(64, 'b'), false, 0};
         },
         "matter_profile.edited contradicts its fingerprints"},
        {"labels out of order", 2,
         [](auto& r) {
             // Both indices exist in a report with two entries, so the only fault is that 1 comes
             // before 0.
             r.declared_labels = std::vector<a2::DeclaredLabelV2>{{1, "A", 10.0}, {0, "B", 10.0}};
         },
         "declared labels are repeated or out of entry order"},
        {"label font size", 2,
         [](auto& r) {
             // A size of 3.5 is refused while 10.0 passes in the "labels sound" row, with the same
             // entry and text.
             r.declared_labels = std::vector<a2::DeclaredLabelV2>{{0, "A", 3.5}};
         },
         "a declared label's font_size is out of range"},
        {"label text", 2,
         [](auto& r) {
             r.declared_labels = std::vector<a2::DeclaredLabelV2>{{0, "", 10.0}};
         },
         "a declared label's text is empty, too long or not encodable"},
        {"labels sound", 2,
         [](auto& r) {
             // The control for the three label rows above: the same shape with an acceptable
             // index, text and size.
             r.declared_labels = std::vector<a2::DeclaredLabelV2>{{0, "A", 10.0}};
         },
         "validated"},
        {"no removed text without regions", 0, [](auto& r) { r.release_check.no_removed_text = true; },
         "release_check.no_removed_text on a report without regions"},
        {"changed check status", 0,
         [](auto& r) { check(r, "kivora.check.annotations").status = a2::CheckStatus::review_required; },
         "release_check.overall disagrees with recomputation"},
        {"not applicable on an always check", 0,
         [](auto& r) { check(r, "kivora.check.annotations").status = a2::CheckStatus::not_applicable; },
         "invalid not_applicable for kivora.check.annotations"},
        {"tampered overall", 0, [](auto& r) { r.release_check.overall = a2::OverallStatus::unsafe; },
         "release_check.overall disagrees with recomputation"},
        {"all passed", 0, [](auto& r) { r.all_passed = false; }, "all_passed disagrees with recomputation"},
        {"missing check", 0, [](auto& r) { r.release_check.checks.pop_back(); },
         "missing required registry check"},
        {"duplicate check", 0, [](auto& r) { r.release_check.checks[1] = r.release_check.checks[0]; },
         "duplicate check kivora.check.region-emptiness v1"},
        {"metadata not scrubbed", 0, [](auto& r) { r.metadata_scrubbed = false; },
         "metadata_scrubbed=false contradicts metadata check"},
        {"bad digest", 0, [](auto& r) { r.document.input_sha256[0] = 'A'; }, "invalid document digest"},
        {"finding on a passing check", 0,
         [](auto& r) {
             // The annotations check passes in the built report, so a finding attached to it
             // contradicts its status. The status is left alone, which keeps the overall result
             // correct and isolates this rule.
             check(r, "kivora.check.annotations").evidence.push_back({"comments_present", 0, {}});
         },
         "finding evidence on a passing or not-applicable check kivora.check.annotations"},
        {"session sequence", 0,
         [](auto& r) {
             r.session = session_for(r);
             // Index 3 is build_report, after redact, verify_regions and inspect. Without it the
             // seal step follows inspect directly; the remaining times still ascend, so only the
             // sequence is wrong.
             r.session->operations.erase(r.session->operations.begin() + 3);
         },
         "session.operations is not the recorded sequence for this report"},
        {"session offset time", 0, [](auto& r) { r.session = session_for(r, "2026-01-02T04:04:05+01:00"); },
         "a session operation time is not canonical RFC 3339 UTC"},
        {"session backwards", 0, [](auto& r) { r.session = session_for(r, "2026-01-02T03:04:07Z"); },
         "session operation times go backwards"},
        {"session finalisation", 0,
         [](auto& r) {
             // The session starts out sound, then one outcome is turned to found, which no check
             // in this report supports.
             r.session = session_for(r);
             r.session->finalisation.removed_content = a2::FinalisationOutcome::found;
         },
         "session finalisation removed_content does not follow from the checks"},
    };
    for (const auto& c : cases) {
        // Every row gets its own report, so one row's change cannot leak into the next. The row
        // name is printed on failure because several rows share a sentence.
        a2::AuditV2 r = built(plain, c.regions);
        c.change(r);
        EXPECT_EQ(refusal(r, plain), c.text) << c.name;
    }
}

TEST(ValidateAuditV2, SignatureDeclaration) {
    const Bytes plain = plain_pdf();
    a2::AuditV2 r = built(plain);
    r.signature.algorithm = "ed25519";
    r.signature.fingerprint = "fp";
    // The key goes into both the report and the seal summary, so the two agree and trust passes.
    // What remains under test is the shape of the declared key.
    const auto run = [&](const std::string& key) {
        r.signature.public_key = key;
        auto v = validate_audit_v2(text_of(r), kivora_verify::SealSummary{key, "", true}, plain,
                                   ReportMode::release);
        return v ? std::string("validated") : v.error();
    };
    // For ed25519 the accepted form is 64 lower-case hex digits, that is 32 bytes. One upper-case
    // digit at the end or a length of 96 is refused.
    EXPECT_EQ(run(std::string(64, 'a')), "validated");
    EXPECT_EQ(run(std::string(63, 'a') + "A"), "invalid v2 report signature declaration");
    EXPECT_EQ(run(std::string(96, 'a')), "invalid v2 report signature declaration");
}

TEST(ValidateAuditV2, DecisionTimesAndSessionsWithADetectionProfile) {
    const Bytes plain = plain_pdf();
    a2::AuditV2 r = v2_report(keys(), a2::OverallStatus::pass_with_operator_decisions);
    // The unchanged report must validate first; otherwise the refusals below could come from
    // something other than the edits.
    ASSERT_EQ(refusal(r, plain), "validated");
    // A decision time may carry an offset such as +01:00, unlike a session time, which must end in
    // Z. The lower-case z that follows is refused even here.
    r.release_check.operator_decisions[0].decided_at = "2026-01-02T03:04:05+01:00";
    EXPECT_EQ(refusal(r, plain), "validated");
    r.release_check.operator_decisions[0].decided_at = "2026-01-02T03:04:05z";
    EXPECT_EQ(refusal(r, plain),
              "operator decision decided_at is not canonical RFC 3339 for kivora.check.detection-profile");
    r.release_check.operator_decisions[0].decided_at = "2026-01-02T03:04:05Z";
    // session_for() writes no detector_rescan step. This report has a detection profile, so the
    // sequence that suits the other reports is refused here.
    r.session = session_for(r);
    EXPECT_EQ(refusal(r, plain), "session.operations is not the recorded sequence for this report");
    // Position 3 puts the rescan between inspect and build_report. Its time equals that of
    // inspect, 03:04:06Z, which is allowed because times may repeat but not go back.
    r.session->operations.insert(r.session->operations.begin() + 3,
                                 {sr::OperationKind::detector_rescan, "2026-01-02T03:04:06Z", std::nullopt,
                                  std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    // With a rescan recorded, the finalisation must also state what it found. not_found agrees
    // with the checks of this report.
    r.session->finalisation.removed_content = a2::FinalisationOutcome::not_found;
    EXPECT_EQ(refusal(r, plain), "validated");
    // Everything else has just validated, so the changed actor alone causes the refusal.
    r.release_check.operator_decisions[0].actor = a2::DecisionChannel::mcp_agent;
    EXPECT_EQ(refusal(r, plain), "operator decision actor mcp-agent may not record an operator decision");
}

TEST(ValidateAuditV2, ModeAndApplicabilityAgainstTheDeliveredFile) {
    const Bytes plain = plain_pdf(), form = form_pdf();
    const std::string over_plain = text_of(built(plain));
    const std::string over_form = text_of(built(form));
    // The report is a release report over the right file; only the mode the caller expects
    // differs.
    EXPECT_EQ(validate(over_plain, plain, ReportMode::presented).error(),
              "audit v2 mode Release does not match the mode this verifier expects (Presented)");
    // The two mismatches run in opposite directions: a report that omits a form the file has, and
    // one that claims a form the file lacks. Both are refused, and the sentence gives the claim
    // and the recomputed answer.
    EXPECT_EQ(
        validate(over_plain, form).error(),
        "applicability disagrees for kivora.check.form-values: the report claims Absent/no_form_surface, "
        "recomputation from the delivered PDF gives Applicable/acroform_present");
    EXPECT_EQ(
        validate(over_form, plain).error(),
        "applicability disagrees for kivora.check.form-values: the report claims "
        "Applicable/acroform_present, recomputation from the delivered PDF gives Absent/no_form_surface");
    // Bytes that cannot be read as a PDF allow no recomputation. The report is then refused as
    // unverified instead of its own claim being accepted.
    const std::string junk = "not a pdf";
    EXPECT_EQ(validate(over_plain, Bytes(junk.begin(), junk.end())).error(),
              "applicability of kivora.check.form-values could not be established from the delivered PDF "
              "(pdf_unreadable); the report is unverified");
}

// What the views read of a validated report: evidence codes read back against the vocabulary, the
// session's steps with their times only, the decisions and the entries.
TEST(ValidateAuditV2, TheValidatedViewReadsCodesBackAndKeepsSessionAndEntries) {
    const Bytes form = form_pdf();
    a2::AuditV2 r = built(form, 2);
    r.session = session_for(r);
    // `c` refers into r, so the pushes below are part of the text that is validated, and
    // c.evidence can later be compared with the view.
    a2::Check& c = r.release_check.checks.front();
    // Codes outside the vocabulary do not make the report invalid. The view replaces them with
    // unrecognized_evidence_code and keeps their numbers, so report text cannot appear as a known
    // code.
    c.evidence.push_back({"Labels_present", 0, std::nullopt});
    c.evidence.push_back({"made_up_code", std::nullopt, 1});
    c.evidence.push_back({"evidence_truncated", std::nullopt, std::nullopt});
    auto v = validate(text_of(r), form);
    ASSERT_TRUE(v) << v.error();
    const kivora_verify::ValidatedReportV2& view = v->view;
    EXPECT_EQ(view.overall, v->overall);
    ASSERT_EQ(view.checks.size(), r.release_check.checks.size());
    const auto& evidence = view.checks.front().evidence;
    ASSERT_EQ(evidence.size(), c.evidence.size());
    // The builder may already have put evidence on this check. The three added items are the last
    // three, so counting back from the end finds them either way.
    const std::size_t added = c.evidence.size() - 3;
    EXPECT_EQ(evidence[added],
              (kivora_verify::ValidatedEvidence{"unrecognized_evidence_code", 0, std::nullopt}));
    EXPECT_EQ(evidence[added + 1],
              (kivora_verify::ValidatedEvidence{"unrecognized_evidence_code", std::nullopt, 1}));
    EXPECT_EQ(evidence[added + 2].code, "evidence_truncated");
    // Checks are compared by index, which also requires the view to keep the report's order.
    for (std::size_t k = 0; k < view.checks.size(); ++k) {
        EXPECT_EQ(view.checks[k].id, r.release_check.checks[k].id);
        EXPECT_EQ(view.checks[k].applicability_evidence_code,
                  r.release_check.checks[k].applicability.evidence_code);
    }
    ASSERT_TRUE(view.session.has_value());
    // Only the operation and its time are collected, since these are what the view keeps of a
    // step. The comparison below also shows that 06.5Z stays as written and that the seal step has
    // no time.
    std::vector<std::pair<sr::OperationKind, std::optional<std::string>>> steps;
    for (const auto& step : view.session->operations)
        steps.emplace_back(step.op, step.at);
    EXPECT_EQ(steps, (std::vector<std::pair<sr::OperationKind, std::optional<std::string>>>{
                         {sr::OperationKind::redact, "2026-01-02T03:04:05Z"},
                         {sr::OperationKind::verify_regions, "2026-01-02T03:04:05Z"},
                         {sr::OperationKind::inspect, "2026-01-02T03:04:06Z"},
                         {sr::OperationKind::build_report, "2026-01-02T03:04:06.5Z"},
                         {sr::OperationKind::seal, std::nullopt}}));
    EXPECT_EQ(view.session->region_emptiness, r.session->finalisation.region_emptiness);
    EXPECT_EQ(view.session->removed_content, a2::FinalisationOutcome::not_found);
    ASSERT_EQ(view.entries.size(), r.entries.size());
    // The view narrows the page to 32 bits, hence the cast on the expected side; the reason code
    // is carried over as it is.
    for (std::size_t k = 0; k < view.entries.size(); ++k)
        EXPECT_EQ(view.entries[k],
                  (kivora_verify::ValidatedEntry{r.entries[k].reason_code,
                                                 static_cast<std::uint32_t>(r.entries[k].page)}));
    EXPECT_EQ(view.mode, ReportMode::release);
}

TEST(ValidateAuditV2, CanonicalUtcTimes) {
    using kivora_verify::is_canonical_rfc3339_utc;
    // The accepted edge cases are nine fraction digits, 29 February in a leap year, and second 60,
    // which RFC 3339 allows for leap seconds.
    for (const char* ok : {"2026-01-02T03:04:05Z", "2026-01-02T03:04:05.123456789Z", "2024-02-29T23:59:60Z"})
        EXPECT_TRUE(is_canonical_rfc3339_utc(ok)) << ok;
    // The refused forms include +00:00, although it names the same instant as Z, 29 February 2025,
    // which is no leap year, and a decimal point with no digits after it.
    for (const char* bad : {"2026-01-02T03:04:05z", "2026-01-02t03:04:05Z", "2026-01-02T03:04:05+00:00",
                            "2025-02-29T00:00:00Z", "2026-01-02T03:04:05.Z", "2026-01-02 03:04:05Z", ""})
        EXPECT_FALSE(is_canonical_rfc3339_utc(bad)) << bad;
    // Results must compare as instants, not as text: "5Z" sorts after "50001Z" character by
    // character, although .5 is less than .50001.
    EXPECT_LT(*is_canonical_rfc3339_utc("2026-01-02T03:04:05.5Z"),
              *is_canonical_rfc3339_utc("2026-01-02T03:04:05.50001Z"));
    // Trailing zeros in the fraction add nothing, so .5 and .500 must compare equal and not count
    // as a step forwards or backwards.
    EXPECT_EQ(*is_canonical_rfc3339_utc("2026-01-02T03:04:05.5Z"),
              *is_canonical_rfc3339_utc("2026-01-02T03:04:05.500Z"));
    EXPECT_LT(*is_canonical_rfc3339_utc("2026-01-02T03:04:05.9Z"),
              *is_canonical_rfc3339_utc("2026-01-02T03:04:06Z"));
}

} // namespace

} // namespace audit_v2_validate_test
