// The verification record of a carried report and the seal verdict lines.

#include "carried_fixture.hpp"
#include "kivora_audit/audit_v2/write.hpp"
#include "kivora_seal/attachments.hpp"
#include "kivora_seal/seal_v2/format.hpp"
#include "kivora_verify/carried/audit_trust.hpp"
#include "kivora_verify/carried/delivery_summary.hpp"
#include "kivora_verify/seal_verify.hpp"
#include "saprel/digest.hpp"

#include <gtest/gtest.h>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace carried_delivery_summary_test {

namespace {

using namespace kivora_verify;
using namespace carried_fixture;
namespace sv2 = kivora_seal::seal_v2;
using kivora_seal::report_view::CheckState;

std::string with_schema(std::string_view text) {
    // The text goes between the quotes unescaped, so it must contain no quote or backslash, or the
    // result is no longer the intended JSON.
    return "{\"schema\":\"" + std::string(text) + "\"}";
}

TEST(DeliverySummary, V1ReportUnderFailingSealWithSource) {
    const std::string report = v1_report_json("pk-hex", "2.5.0", {"own warning"});
    const std::string source = "source bytes";
    // The report records the same key as the seal, so the false validity flag is the only cause of
    // what follows. Supplying a source also shows that its comparison is withheld under a failing
    // seal.
    auto v =
        summarise_sealed_delivery(report, plain_pdf(), as_span(source), SealSummary{"pk-hex", "fp", false});
    ASSERT_TRUE(v.has_value()) << v.error();
    EXPECT_EQ(v->warnings,
              (std::vector<std::string>{std::string(kWarnSealInvalid), std::string(kWarnSourceSuppressed)}));
    // Under a failing seal the report's own warnings are kept apart in report_warnings, so they
    // are not mixed with the verifier's lines. Under a valid seal they join `warnings`.
    EXPECT_EQ(v->report_warnings, std::vector<std::string>{"own warning"});
    // No value means that no comparison is stated, which differs from false, a stated mismatch.
    EXPECT_FALSE(v->input_matches_source.has_value());
    // A joined condition passes only if all four flags are false: a failing seal leaves none of
    // the report's favourable claims standing.
    EXPECT_FALSE(v->seal_valid || v->all_passed || v->metadata_scrubbed || v->legacy_unbound_verdict);
    EXPECT_FALSE(v->decision_channel.has_value());
    EXPECT_EQ(v->reliance_not_safe, std::string(kRelianceCaveat));
    // Pinning the length makes an accidental edit of the caveat fail here, since the other tests
    // compare against the constant itself and would follow the change.
    EXPECT_EQ(kRelianceCaveat.size(), 165u);
    // The report was found and its schema is known even though the seal fails. Its region count
    // and reason summary are still filled in, but not its verdict.
    EXPECT_TRUE(v->found_report && v->schema_supported);
    EXPECT_EQ(v->seal_fingerprint, "fp");
    EXPECT_EQ(v->region_count, 2u);
    EXPECT_EQ(v->summary_by_reason.at("name"), 2u);
}

TEST(DeliverySummary, V1ReportUnderValidSeal) {
    const std::string source = "source bytes";
    struct Case {
        const char* version;
        bool legacy;
    };
    // The three versions mark the boundary: 2.3.1 counts as legacy, the prerelease 2.3.2-beta.2
    // already does not, and an empty version is treated like an old one.
    for (const Case c : {Case{"2.3.1", true}, Case{"2.3.2-beta.2", false}, Case{"", true}}) {
        const std::string report = v1_report_json("pk-hex", c.version, {"own warning"});
        auto v = summarise_sealed_delivery(report, plain_pdf(), as_span(source),
                                           SealSummary{"pk-hex", "fp", true});
        ASSERT_TRUE(v.has_value()) << v.error();
        EXPECT_TRUE(v->seal_valid) << c.version;
        EXPECT_EQ(v->legacy_unbound_verdict, c.legacy) << c.version;
        std::vector<std::string> expected;
        // The order matters because whole vectors are compared: the verifier's legacy line comes
        // before the report's own warnings.
        if (c.legacy) expected.emplace_back(kWarnLegacyBuild);
        expected.emplace_back("own warning");
        EXPECT_EQ(v->warnings, expected) << c.version;
        EXPECT_TRUE(v->report_warnings.empty());
        EXPECT_TRUE(v->all_passed);
        EXPECT_EQ(v->decision_channel, "human_desktop");
        // Under a valid seal the source is really compared, so the answer is a definite false and
        // not an empty value.
        EXPECT_EQ(v->input_matches_source, false) << "the recorded digest is of other bytes";
        EXPECT_EQ(v->reliance_not_safe.has_value(), c.legacy) << c.version;
    }
    // A recorded key other than the seal's is the failing case.
    auto other = summarise_sealed_delivery(v1_report_json("other", "2.5.0"), plain_pdf(), std::nullopt,
                                           SealSummary{"pk-hex", "fp", true});
    EXPECT_FALSE(other->seal_valid);
    // The summary's flag is true here, yet the outcome and the warning are the same as for a
    // broken seal, so a caller sees one failure for both causes.
    EXPECT_EQ(other->warnings, std::vector<std::string>{std::string(kWarnSealInvalid)});
}

TEST(DeliverySummary, OtherSchemasAndIntakeFailures) {
    // An unknown schema is a result with a warning, not an error. The caller gets a record with
    // the caveat and no user verdict at all.
    auto v =
        summarise_sealed_delivery(with_schema("kivora.audit/v9"), plain_pdf(), std::nullopt, std::nullopt);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->warnings,
              std::vector<std::string>{"unsupported audit report schema kivora.audit/v9; no report "
                                       "claims were trusted"});
    EXPECT_FALSE(v->audit_v2_recognized || v->schema_supported);
    EXPECT_EQ(v->reliance_not_safe, std::string(kRelianceCaveat));
    EXPECT_FALSE(v->user_verdict.has_value());

    // An empty identifier, by contrast, is refused on intake: the call returns an error and there
    // is no record to read.
    auto failed = summarise_sealed_delivery("{\"schema\":\"\"}", plain_pdf(), std::nullopt, std::nullopt);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "audit report schema identifier has invalid length");
}

TEST(DeliverySummary, V2ReportVerdictFollowsTheValidatedStatus) {
    using kivora_seal::audit_v2::OverallStatus;
    // `blocking` separates statuses that share a verdict: review_required and unsafe both give
    // needs_review, but only unsafe blocks. technical_fail gives cannot_verify without blocking.
    struct Case {
        OverallStatus overall;
        CheckState verdict;
        bool blocking;
    };
    const Case cases[] = {{OverallStatus::pass, CheckState::safe_to_send, false},
                          {OverallStatus::pass_with_operator_decisions, CheckState::needs_review, false},
                          {OverallStatus::review_required, CheckState::needs_review, false},
                          {OverallStatus::unsafe, CheckState::needs_review, true},
                          {OverallStatus::technical_fail, CheckState::cannot_verify, false}};
    // The delivered bytes stay the same for all five rounds. Only the report text handed in
    // alongside them changes its overall status.
    const Bytes& delivery = standard_delivery();
    for (const auto& c : cases) {
        const std::string report = v2_report_json(keys(), c.overall);
        const std::string source = "x";
        auto v = summarise_sealed_delivery(report, delivery, as_span(source), summary_for(keys()));
        ASSERT_TRUE(v.has_value()) << v.error();
        // The streamed message is evaluated only when the expectation fails, which means the
        // vector is not empty, so front() has an element to return.
        EXPECT_TRUE(v->warnings.empty()) << v->warnings.front();
        // A version 2 report is marked by audit_v2_recognized; schema_supported stays false for
        // it. Code that tests only the latter would take a sound version 2 report for an unknown
        // one.
        EXPECT_FALSE(v->schema_supported);
        EXPECT_TRUE(v->audit_v2_recognized);
        EXPECT_EQ(v->audit_v2_seal_valid, true);
        EXPECT_FALSE(v->audit_v2_validation_error.has_value()) << v->audit_v2_validation_error.value_or("");
        EXPECT_EQ(v->audit_v2_overall, c.overall);
        EXPECT_EQ(v->user_verdict, c.verdict);
        EXPECT_EQ(v->blocking, c.blocking);
        EXPECT_EQ(v->input_matches_source, false);
        // The caveat disappears for safe_to_send alone. A valid seal over a report with any other
        // verdict still carries it.
        EXPECT_EQ(v->reliance_not_safe.has_value(), c.verdict != CheckState::safe_to_send);
        ASSERT_TRUE(v->audit_v2_view.has_value());
        EXPECT_EQ(v->audit_v2_view->state, c.verdict);
        EXPECT_TRUE(v->audit_v2_release_check.has_value());
        EXPECT_EQ(v->seal_fingerprint, summary_for(keys()).key_fingerprint);
    }
}

using DeliveryRecordFiles = ToolFolderTest;

// A sealed version 2 delivery made here over content whose digest sha256sum computes: the record reads
// that digest and the rest of the report's document and provenance, and warns of nothing.
TEST_F(DeliveryRecordFiles, V2DeliveryRecordsTheDigestOfTheInspectedContent) {
    const Bytes content = plain_pdf();
    // sha256sum gives a digest independent of the program's own hashing. Its output starts with 64
    // hex digits, followed by the file name, so the first 64 characters are the digest.
    const auto hashed = run_tool({"sha256sum", put_bytes("content.pdf", content)});
    ASSERT_EQ(hashed.status, 0) << hashed.out;
    const std::string digest = hashed.out.substr(0, 64);
    auto report = v2_report(keys());
    // The digest must be set before the report is written and sealed: the seal covers the embedded
    // report, and a later change would break it.
    report.document.inspected_content_sha256 = digest;
    const Bytes delivered =
        sealed_delivery(kivora_seal::audit_v2::write_audit_document(report.serialize()), keys());
    const auto delivered_hash = run_tool({"sha256sum", put_bytes("delivered.pdf", delivered)});
    // Sealing adds the report and the seal to the content, so the two digests differ. Without this
    // check, a record holding the digest of the delivered file could pass unnoticed.
    ASSERT_NE(delivered_hash.out.substr(0, 64), digest) << "the sealed file is not the inspected content";

    // Only the file is passed in, so this path has to find the embedded report and check the seal
    // itself, unlike summarise_sealed_delivery, which is handed both.
    auto v = verify_audit_file(delivered, std::nullopt);
    ASSERT_TRUE(v.has_value()) << v.error();
    EXPECT_EQ(v->user_verdict, CheckState::safe_to_send) << v->audit_v2_validation_error.value_or("");
    EXPECT_TRUE(v->warnings.empty()) << v->warnings.front();
    EXPECT_EQ(v->output_sha256, digest);
    EXPECT_EQ(v->input_sha256, std::string(64, 'a'));
    EXPECT_EQ(v->source_filename, "brief.pdf");
    EXPECT_EQ(v->output_filename, "brief-redacted.pdf");
    EXPECT_EQ(v->created_at, report.created_at);
    EXPECT_EQ(v->kivora_version, report.provenance.kivora_version);
    EXPECT_EQ(v->engine_version, report.provenance.engine_version);
    EXPECT_EQ(v->signature_public_key, report.signature.public_key);
    EXPECT_EQ(v->region_count, report.region_count);
    EXPECT_EQ(v->summary_by_reason, report.summary_by_reason);

    // A report that does not validate (here: a seal of other keys) claims nothing of the file.
    const Bytes foreign =
        sealed_delivery(kivora_seal::audit_v2::write_audit_document(report.serialize()), other_keys());
    // The report declares keys() but the seal was made with other_keys(). The call still returns a
    // record, now with cannot_verify and empty digests, so callers must read the verdict and not
    // just test for success.
    auto untrusted = verify_audit_file(foreign, std::nullopt);
    ASSERT_TRUE(untrusted.has_value()) << untrusted.error();
    EXPECT_EQ(untrusted->user_verdict, CheckState::cannot_verify);
    EXPECT_EQ(untrusted->output_sha256, "");
    EXPECT_EQ(untrusted->input_sha256, "");
}

TEST(DeliverySummary, V2ReportThatIsNotTrustedCannotBeVerified) {
    // Report and delivery are the matching standard pair; only the seal summary names other keys.
    auto v = summarise_sealed_delivery(standard_report(), standard_delivery(), std::nullopt,
                                       summary_for(other_keys()));
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->audit_v2_seal_valid, false);
    EXPECT_EQ(v->audit_v2_validation_error, std::string(kTrustKeyMismatch));
    EXPECT_EQ(v->user_verdict, CheckState::cannot_verify);
    // blocking is false although nothing could be verified, and the overall status is empty. False
    // here is no approval; user_verdict carries the answer.
    EXPECT_EQ(v->blocking, false);
    EXPECT_FALSE(v->audit_v2_overall.has_value());
    EXPECT_EQ(v->audit_v2_view->state, CheckState::cannot_verify);
    EXPECT_EQ(v->reliance_not_safe, std::string(kRelianceCaveat));
}

sv2::SealV2Report valid_report(std::optional<std::string> binding) {
    // The binding is the hex SHA-384 of the report the seal was made over, and nullopt is a seal
    // that names no report. The callers change state, legs or notes on the returned copy.
    sv2::SealV2Report r;
    r.state = sv2::SealV2State::Valid;
    r.legs = {{1, sv2::LegStatus::Verified}, {2, sv2::LegStatus::Verified}};
    r.fingerprint = "aa:bb";
    r.report_binding_hex = std::move(binding);
    // This number comes back as policy_epoch in the described result, where the tests expect 3;
    // seal_version is the separate text "v2".
    r.version = 3;
    return r;
}

TEST(SealVerdictLines, NotCheckedLegsAndExcludedRange) {
    const std::string report = "{}";
    // The binding is computed over the same bytes the lookup returns, so no line about the report
    // appears and the warnings concern the seal alone.
    auto r = valid_report(sha384_hex(as_span(report)));
    // Two legs that were not checked are reported as one line with their count, not as a line
    // each.
    r.legs.push_back({7, sv2::LegStatus::NotChecked});
    r.legs.push_back({8, sv2::LegStatus::NotChecked});
    r.has_excluded_range = true;
    AuditVerification base;
    base.warnings = {"existing"};
    // The lookup is an optional inside an expected: bytes when one report was found, an empty
    // optional when there is none, and an error when the answer is ambiguous.
    const AuditAttachmentLookup found =
        std::optional<std::vector<std::uint8_t>>(Bytes(report.begin(), report.end()));
    const auto v = describe_seal_v2_result(base, sv2::V2Seal{r}, found);
    // The seal's lines come first and the warnings already in the base record follow, so
    // "existing" is last.
    EXPECT_EQ(
        v.warnings,
        (std::vector<std::string>{
            "Seal (v2): 2 signature(s) use an algorithm this version of Kivora cannot check; they were not "
            "verified",
            "Seal (v2): the seal covers this document except its digital-signature value \u2014 check the "
            "digital signature separately",
            "existing"}));
    // The state is still Valid, but this seal with unchecked legs and an excluded range does not
    // count as verifying. Callers must use this function and not the state alone.
    EXPECT_FALSE(seal_outcome_verifies(sv2::V2Seal{r}));
    EXPECT_EQ(v.seal_version, "v2");
    EXPECT_EQ(v.seal_verdict, sv2::SealV2State::Valid);
    EXPECT_EQ(v.policy_epoch, 3u);
    EXPECT_EQ(v.seal_fingerprint, "aa:bb");
    ASSERT_TRUE(v.seal_legs.has_value());
    // The two legs of valid_report() plus the two added here make four, in their original order,
    // so index 2 is the first unchecked one.
    EXPECT_EQ(v.seal_legs->size(), 4u);
    EXPECT_EQ((*v.seal_legs)[2], (SealLegLine{7, SealLegResult::not_checked}));
    EXPECT_FALSE(v.seal_era_label.has_value());
}

TEST(SealVerdictLines, StateAndBindingLines) {
    const std::string report = "{}";
    const std::string binding = sha384_hex(as_span(report));
    const AuditAttachmentLookup one =
        std::optional<std::vector<std::uint8_t>>(Bytes(report.begin(), report.end()));
    // An error and an empty lookup are different values, but for a seal that names a report they
    // lead to the same sentence: it cannot be read.
    const AuditAttachmentLookup two = std::unexpected(std::string("2 entries claim the name"));
    const AuditAttachmentLookup none = std::optional<std::vector<std::uint8_t>>();
    // The binding matches the report here, so the invalid row yields only the broken-seal line,
    // ending in the message, and the note after it.
    auto invalid = valid_report(binding);
    invalid.state = sv2::SealV2State::Invalid;
    invalid.message = "digest mismatch";
    invalid.notes = {"a note"};
    auto unsupported = valid_report(std::nullopt);
    unsupported.state = sv2::SealV2State::Unsupported;
    auto policy = valid_report(std::nullopt);
    policy.state = sv2::SealV2State::PolicyInsufficient;
    // 96 digits is the right length for SHA-384, so this binding is well formed and fails only
    // because it is not the digest of "{}".
    auto other_binding = valid_report(std::string(96, '0'));
    const std::string missing = "Seal (v2): this seal names an audit report that cannot be read (missing or "
                                "ambiguous) \u2014 no report claim is trusted";
    struct Case {
        const char* name;
        sv2::SealV2Report report;
        AuditAttachmentLookup lookup;
        std::vector<std::string> lines;
    };
    // Two rows expect no line: a report that matches its binding, and a seal that names no report
    // over a file that has none. An embedded report without a binding does get a line, because
    // nothing ties it to the seal.
    const std::vector<Case> cases = {
        {"two reports", valid_report(binding), two, {missing}},
        {"no report", valid_report(binding), none, {missing}},
        {"unbound",
         valid_report(std::nullopt),
         one,
         {"Seal (v2): the embedded audit report is not bound to this seal \u2014 no report claim is "
          "trusted"}},
        {"other report",
         other_binding,
         one,
         {"Seal (v2): the embedded audit report is not the one this seal was made over \u2014 no report "
          "claim is "
          "trusted"}},
        {"bound", valid_report(binding), one, {}},
        {"nothing bound, nothing embedded", valid_report(std::nullopt), none, {}},
        {"invalid",
         invalid,
         one,
         {"Seal (v2) broken \u2014 this file was changed after sealing: digest mismatch", "a note"}},
        {"unsupported",
         unsupported,
         none,
         {"Seal (v2) uses features this version of Kivora cannot check: unsupported"}},
        {"policy",
         policy,
         none,
         {"Seal (v2): the signatures check out, but this seal does not meet the current requirement"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe_seal_v2_result({}, sv2::V2Seal{c.report}, c.lookup).warnings, c.lines) << c.name;

    auto invalid_without_message = valid_report(std::nullopt);
    invalid_without_message.state = sv2::SealV2State::Invalid;
    // With no message to quote, the line ends in "verification failed" and not in a bare colon.
    EXPECT_EQ(describe_seal_v2_result({}, sv2::V2Seal{invalid_without_message}, none).warnings.front(),
              "Seal (v2) broken \u2014 this file was changed after sealing: verification failed");
}

TEST(SealVerdictLines, OtherVersionsAndLabels) {
    const AuditAttachmentLookup none = std::optional<std::vector<std::uint8_t>>();
    // A version 1 seal gets only the era label: no seal_version, which belongs to version 2
    // results, and no warning.
    const auto v1 = describe_seal_v2_result({}, sv2::V1Seal{}, none);
    EXPECT_EQ(v1.seal_era_label, "classical-era seal (v1)");
    EXPECT_FALSE(v1.seal_version.has_value());
    EXPECT_TRUE(v1.warnings.empty());
    EXPECT_FALSE(describe_seal_v2_result({}, sv2::NoSeal{}, none).seal_era_label.has_value());

    auto unsupported = valid_report(std::nullopt);
    unsupported.state = sv2::SealV2State::Unsupported;
    // "v2+" stands for a seal whose features are not supported, while an unknown version is shown
    // by its own text. A readable version 2 seal and a file without a seal have no label.
    EXPECT_EQ(seal_outcome_label(sv2::V2Seal{unsupported}), "v2+");
    EXPECT_EQ(seal_outcome_label(sv2::UnknownVersion{"v3"}), "v3");
    EXPECT_FALSE(seal_outcome_label(sv2::V2Seal{valid_report(std::nullopt)}).has_value());
    EXPECT_FALSE(seal_outcome_label(sv2::NoSeal{}).has_value());
}

TEST(DeliverySummary, RealDeliveryEndToEnd) {
    const Bytes& delivery = standard_delivery();
    // The steps are joined by hand in their required order: check the seal, fetch the report,
    // reduce the outcome to a summary for that report, summarise the delivery, then add the seal's
    // lines to the result.
    const auto outcome = verify_sealed_file(delivery);
    const auto report = kivora_seal::find_attachment(delivery, kivora_seal::kAuditAttachmentName);
    // Both layers are tested, the lookup and then the optional inside it, because the lines below
    // dereference both.
    ASSERT_TRUE(report.has_value() && report->has_value());
    const std::string text((*report)->begin(), (*report)->end());
    auto v =
        summarise_sealed_delivery(text, delivery, std::nullopt, summarize_seal_outcome(outcome, **report));
    ASSERT_TRUE(v.has_value());
    const auto described = describe_seal_v2_result(*v, outcome, report);
    EXPECT_EQ(described.user_verdict, CheckState::safe_to_send);
    EXPECT_FALSE(described.reliance_not_safe.has_value());
    EXPECT_EQ(described.seal_verdict, sv2::SealV2State::Valid);
    EXPECT_TRUE(described.warnings.empty()) << "an intact seal over a report it binds adds no line";
}

// A byte changed inside the embedded report breaks the seal that covers it: the answer is that seal
// failure, not a reading error, whether the report still parses or not. With the seal's tail line gone as
// well the seal reads as removed.
TEST(DeliverySummary, ADamagedReportIsASealFailure) {
    const Bytes& delivery = standard_delivery();
    // The view shares the delivery's bytes, so positions found in it are also valid indices into
    // the copies made below.
    const std::string_view file(reinterpret_cast<const char*>(delivery.data()), delivery.size());
    const std::size_t schema = file.find("\"kivora.audit/v2\"");
    ASSERT_NE(schema, std::string_view::npos) << "the report is stored as text";
    const std::size_t tail = file.rfind(kivora_seal::seal_v2::kTailMarker);
    ASSERT_NE(tail, std::string_view::npos);
    // `warning` is left empty where no particular line is required. `found_report` follows from
    // whether the changed text still parses as JSON.
    const struct {
        const char* what;
        char byte;
        bool cut_tail;
        bool found_report, removed;
        std::optional<sv2::SealV2State> verdict;
        std::string_view warning;
    } cases[] = {
        {"a control character: the report no longer parses", '\x01', false, false, false,
         sv2::SealV2State::Invalid, kWarnSealInvalid},
        {"a letter: the report still parses", 'x', false, true, false, sv2::SealV2State::Invalid, {}},
        {"an unparsable report and the seal's tail line cut off", '\x01', true, true, true,
         sv2::SealV2State::Invalid, kWarnSealRemoved},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Keeping tail + 1 bytes leaves just the first byte of the tail marker, so it can no
        // longer be recognised. The other rows copy the whole delivery.
        Bytes damaged(delivery.begin(), delivery.begin() + static_cast<std::ptrdiff_t>(
                                                               c.cut_tail ? tail + 1 : delivery.size()));
        // The match starts at the opening quote, so offset 3 is the "v" of kivora. An x there
        // gives the readable but different name "kixora.audit/v2", while a raw control character
        // is not allowed inside a JSON string.
        damaged[schema + 3] = static_cast<std::uint8_t>(c.byte);
        const auto v = verify_audit_file(damaged, std::nullopt);
        ASSERT_TRUE(v.has_value()) << v.error();
        EXPECT_EQ(v->found_report, c.found_report);
        EXPECT_FALSE(v->seal_valid);
        EXPECT_EQ(v->seal_removed, c.removed);
        // The verdict is Invalid in all three rows, with or without the tail line. The missing
        // tail shows only in seal_removed and in the warning.
        EXPECT_EQ(v->seal_verdict, c.verdict);
        EXPECT_NE(v->user_verdict, CheckState::safe_to_send);
        if (!c.warning.empty()) {
            EXPECT_NE(std::find(v->warnings.begin(), v->warnings.end(), c.warning), v->warnings.end());
        }
        if (!c.found_report) {
            // A report that cannot be parsed must leave its fields empty, so no half-read value
            // reaches the record.
            EXPECT_EQ(v->created_at, "");
        }
    }
}

// A copy cut short cannot be read whole: it reads as damaged (cannot verify, do not rely on it), never as a
// file that simply carries no report. The whole file and a copy cut only inside the seal's tail line, which
// still reads whole, are not damaged.
TEST(DeliverySummary, ACutCopyReadsAsDamaged) {
    const Bytes& delivery = standard_delivery();
    const std::string_view file(reinterpret_cast<const char*>(delivery.data()), delivery.size());
    const std::size_t tail = file.rfind(kivora_seal::seal_v2::kTailMarker);
    // The search runs backwards from the tail marker and so finds the last startxref before it,
    // the one a reader needs to locate the cross-reference data.
    const std::size_t eof = file.rfind("startxref", tail);
    ASSERT_NE(tail, std::string_view::npos);
    ASSERT_NE(eof, std::string_view::npos);
    // `keep` is the number of leading bytes retained. Multiplying before dividing keeps the
    // integer percentages from becoming zero, and eof + 4 leaves only "star" of the keyword.
    const struct {
        const char* what;
        std::size_t keep;
        bool damaged;
    } cases[] = {
        {"cut to 60 %", delivery.size() * 6 / 10, true},
        {"cut to 30 %", delivery.size() * 3 / 10, true},
        {"cut to 95 %", delivery.size() * 95 / 100, true},
        {"cut inside the last startxref line", eof + 4, true},
        {"the seal's tail line cut off", tail + 1, false},
        {"whole", delivery.size(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes cut(delivery.begin(), delivery.begin() + static_cast<std::ptrdiff_t>(c.keep));
        const auto v = verify_audit_file(cut, std::nullopt);
        ASSERT_TRUE(v.has_value()) << v.error();
        const bool warned =
            std::find(v->warnings.begin(), v->warnings.end(), kWarnDamagedFile) != v->warnings.end();
        EXPECT_EQ(warned, c.damaged);
        // The damage sentence takes the place of the general caveat exactly when the file is
        // damaged. The other rows may have a caveat or none, but not this one.
        EXPECT_EQ(v->reliance_not_safe == std::optional<std::string>(kWarnDamagedFile), c.damaged);
        // The two undamaged rows differ from each other in their seal, so the checks below apply
        // only to the damaged copies.
        if (!c.damaged) continue;
        EXPECT_FALSE(v->found_report);
        EXPECT_FALSE(v->seal_valid);
        EXPECT_EQ(v->user_verdict, CheckState::cannot_verify);
    }
}

} // namespace

} // namespace carried_delivery_summary_test
