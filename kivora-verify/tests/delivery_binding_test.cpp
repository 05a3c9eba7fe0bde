// The read-back checks of a sealed delivery and the re-validation of a built report.

#include "carried_fixture.hpp"
#include "kivora_audit/audit_v2/write.hpp"
#include "kivora_seal/attachments.hpp"
#include "kivora_seal/seal_v2/keys.hpp"
#include "kivora_seal/seal_v2/pdf_sealer.hpp"
#include "kivora_seal/seal_v2/tail.hpp"
#include "kivora_verify/delivery/binding.hpp"
#include "kivora_verify/seal_verify.hpp"
#include "saprel/digest.hpp"
#include "testing/bytes.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace delivery_binding_test {

namespace {

using kivora_testing::bytes_of;

using namespace kivora_verify;
using namespace carried_fixture;
namespace a2 = kivora_seal::audit_v2;
namespace sv2 = kivora_seal::seal_v2;
using Kind = WrittenOutputError::Kind;

// Expects both halves: the file sealed under this key and carrying exactly these report bytes.
// Leaving the fingerprint empty describes an unsealed delivery instead, as several cases below do.
DeliveryExpectation expect_key_and(const std::string& report, const sv2::SealKeys& k = keys()) {
    return {sv2::seal_key_fingerprint_hex(k), bytes_of(report)};
}

// A report with a session record that agrees with it. The inspected digest, the signature
// algorithm and the two finalisation results are copied from the report itself, so whatever
// overall status is asked for, the record and the report tell the same story.
std::string session_report(const sv2::SealKeys& recorded,
                           a2::OverallStatus overall = a2::OverallStatus::pass) {
    auto report = v2_report(recorded, overall);
    namespace sr = kivora_seal::session_record;
    const std::string at = "2026-01-02T03:04:05Z";
    sr::SessionRecord session;
    // Five operations in working order: redact, verify, inspect, build, seal. Each fills only the
    // fields that belong to its kind, and the seal entry carries an algorithm but no time. The
    // test of a complete delivery counts these five.
    session.operations = {{sr::OperationKind::redact, at, 0, 0, std::nullopt, std::nullopt, std::nullopt},
                          {sr::OperationKind::verify_regions, at, std::nullopt, std::nullopt,
                           a2::VerificationResult::pass, std::nullopt, std::nullopt},
                          {sr::OperationKind::inspect, at, std::nullopt, std::nullopt, std::nullopt,
                           report.document.inspected_content_sha256, std::nullopt},
                          {sr::OperationKind::build_report, at, std::nullopt, std::nullopt, std::nullopt,
                           std::nullopt, std::nullopt},
                          {sr::OperationKind::seal, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                           std::nullopt, report.signature.algorithm}};
    for (const auto& c : report.release_check.checks) {
        // The finalisation repeats the status of two release checks. Taking it from the checks by
        // their id, and not writing it by hand, keeps the two places equal.
        if (c.id == "kivora.check.region-emptiness") session.finalisation.region_emptiness = c.status;
        if (c.id == "kivora.check.removed-byte-survivor")
            session.finalisation.removed_byte_survivor = c.status;
    }
    report.session = session;
    return a2::write_audit_document(report.serialize());
}

Bytes with_report_attached(const std::string& report) {
    // Embeds the report under the standard attachment name but adds no seal, which gives the
    // deliveries that are expected to be unsealed.
    auto attached = kivora_seal::attach_file_to_pdf(plain_pdf(), kivora_seal::kAuditAttachmentName,
                                                    kivora_seal::kAuditAttachmentMime, "", as_span(report));
    // Throws because the gtest ASSERT macros cannot be used in a function that returns a value.
    if (!attached) throw std::runtime_error("attach");
    return attached->bytes;
}

// The refusal kind (and text) of a read-back check of `file` written as itself.
std::optional<WrittenOutputError> refusal(const Bytes& file, const DeliveryExpectation& expected) {
    // The file is passed both as the bytes read back and as the bytes written. The comparison of
    // the two therefore always agrees, and a refusal must come from a later check.
    auto result = bind_delivery_report(file, file, expected);
    if (result) return std::nullopt;
    return result.error();
}

TEST(DeliveryBinding, StandardDeliveryBinds) {
    const Bytes& delivery = standard_delivery();
    auto record = bind_delivery_report(delivery, delivery, expect_key_and(standard_report()));
    ASSERT_TRUE(record.has_value()) << record.error().text();
    // The digest is that of the whole file as delivered, seal included, and not of the report or
    // of the PDF before sealing.
    EXPECT_EQ(record->sha256, saprel::sha256_hex(saprel::ByteView(delivery.data(), delivery.size())));
    EXPECT_TRUE(record->key_expected && record->report_expected);
    ASSERT_TRUE(record->report.has_value());
    EXPECT_EQ(record->report->overall, a2::OverallStatus::pass);
    EXPECT_FALSE(record->report->is_unsafe || record->report->needs_review);
}

TEST(DeliveryBinding, OneChangedByteFailsBeforeAnySealWork) {
    const Bytes& delivery = standard_delivery();
    // The replacement has the same length, so the two files can only be told apart by their
    // content.
    const Bytes changed = replace_once(delivery, "Quarterly", "Quarterlx");
    // The counter is read before and after the call. An equal count proves that the byte
    // comparison refused the file before any signature work was started.
    const auto checks_before = kivora_verify::detail::signature_checks_started();
    auto result = bind_delivery_report(changed, delivery, expect_key_and(standard_report()));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, Kind::ReadBackDiffers);
    EXPECT_EQ(result.error().text(), "the file read back from disk differs from the file written");
    EXPECT_EQ(kivora_verify::detail::signature_checks_started(), checks_before);
    // A file cut short by one byte is refused as well. The expectation is empty here, so the
    // comparison takes place even when neither key nor report is expected.
    EXPECT_EQ(bind_delivery_report(Bytes(delivery.begin(), delivery.end() - 1), delivery, {}).error().kind,
              Kind::ReadBackDiffers);
}

TEST(DeliveryBinding, RefusalsWithTheirKinds) {
    const std::string& report = standard_report();
    const Bytes& delivery = standard_delivery();
    const auto tail = sv2::parse_seal_v2_tail(delivery);
    ASSERT_TRUE(tail.has_value());
    // Cuts the file at the seal marker and so removes the tail and nothing else. The result is
    // refused as SealInvalid and not as SealMissing, unlike the plain PDF that never had a seal.
    const Bytes without_tail(delivery.begin(),
                             delivery.begin() + static_cast<std::ptrdiff_t>(tail->marker_offset));
    // Records the other keys. Sealed with those keys it is consistent in itself and fails only on
    // the expected key; sealed with keys() it passes the key test and fails on the key it records.
    const std::string other_report = v2_report_json(other_keys());
    // Sealed and expected correctly in its row, so what is refused there is the recorded status
    // alone: a check that could not be completed never counts as a verified delivery.
    const std::string failed_report = v2_report_json(keys(), a2::OverallStatus::technical_fail);
    const std::string v1_report = v1_report_json("pk", "2.5.0");

    struct Case {
        const char* name;
        Bytes file;
        DeliveryExpectation expected;
        Kind kind;
        std::string text;
    };
    // The same difference gives another kind depending on the seal. With a seal, a different
    // expected report shows up as SealInvalid, because the seal is checked over the report bytes.
    // Without one, the embedded bytes are compared directly and give ReportChanged. The row whose
    // report was not expected has a matching key, so only the surplus report is refused.
    const std::vector<Case> cases = {
        {"no seal", plain_pdf(), expect_key_and(report), Kind::SealMissing,
         "the tamper-evidence seal is missing from the written file"},
        {"tail removed", without_tail, expect_key_and(report), Kind::SealInvalid,
         "the tamper-evidence seal on the written file does not verify over the whole file"},
        {"other keys", sealed_delivery(other_report, other_keys()), expect_key_and(other_report),
         Kind::OtherKey, "the written file is sealed under a different key than the one used to seal it"},
        {"another report expected", delivery, expect_key_and(other_report), Kind::SealInvalid,
         "the tamper-evidence seal on the written file does not verify over the whole file"},
        {"report not expected",
         delivery,
         {sv2::seal_key_fingerprint_hex(keys()), std::nullopt},
         Kind::ReportInvalid,
         "the audit report in the written file does not verify: the seal binds an audit report this delivery "
         "was not expected to carry"},
        {"unsealed v2 report",
         with_report_attached(report),
         {std::nullopt, bytes_of(report)},
         Kind::ReportInvalid,
         "the audit report in the written file does not verify: an kivora.audit/v2 report must be sealed"},
        {"unsealed, report missing",
         plain_pdf(),
         {std::nullopt, bytes_of(report)},
         Kind::ReportMissing,
         "the audit report is missing from the written file"},
        {"unsealed, report changed",
         with_report_attached(other_report),
         {std::nullopt, bytes_of(report)},
         Kind::ReportChanged,
         "the audit report in the written file differs from the one that was embedded"},
        {"technical fail", sealed_delivery(failed_report, keys()), expect_key_and(failed_report),
         Kind::CannotVerify,
         "the audit report in the written file records that Kivora could not complete every check (Cannot "
         "Verify)"},
        {"recorded key is another", sealed_delivery(other_report, keys()), expect_key_and(other_report),
         Kind::ReportInvalid,
         "the audit report in the written file does not verify: audit v2 untrusted: the report's recorded "
         "key does "
         "not match the seal"},
        {"sealed v1 report with a foreign key", sealed_delivery(v1_report, keys()), expect_key_and(v1_report),
         Kind::ReportInvalid,
         "the audit report in the written file does not verify: the report's recorded key does not match the "
         "seal"},
    };
    for (const auto& c : cases) {
        const auto error = refusal(c.file, c.expected);
        ASSERT_TRUE(error.has_value()) << c.name;
        EXPECT_EQ(error->kind, c.kind) << c.name;
        EXPECT_EQ(error->text(), c.text) << c.name;
    }
    // An unsealed delivery with a version 1 report passes: the bytes are the ones embedded.
    const auto v1 = bind_delivery_report(with_report_attached(v1_report), with_report_attached(v1_report),
                                         {std::nullopt, bytes_of(v1_report)});
    ASSERT_TRUE(v1.has_value()) << v1.error().text();
    // A version 1 report is accepted but leaves no validated view in the record, so a caller has
    // to test this member before reading it.
    EXPECT_FALSE(v1->report.has_value());
}

TEST(DeliveryBinding, TwoReportsAreAmbiguous) {
    const std::string& report = standard_report();
    // Carries the report once under its proper name. The writer is then given a name that differs
    // in its last letter.
    Bytes twice = with_report_attached(report);
    // A second tree entry of the same name, added by hand through the attachment writer under another name
    // and then renamed in place (same length).
    auto second =
        kivora_seal::attach_file_to_pdf(twice, "kivora-audit.jsoX", "application/json", "", as_span(report));
    ASSERT_TRUE(second.has_value());
    std::string text(second->bytes.begin(), second->bytes.end());
    // Index 16 is the last character, the X. A renamed entry no longer matches the search, so the
    // loop ends when none is left. The length stays the same, which keeps the PDF's byte offsets
    // right.
    for (std::size_t at; (at = text.find("kivora-audit.jsoX")) != std::string::npos;)
        text[at + 16] = 'n';
    const auto error = refusal(Bytes(text.begin(), text.end()), {std::nullopt, bytes_of(report)});
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, Kind::ReportAmbiguous);
    EXPECT_TRUE(error->text().starts_with("the audit report in the written file is ambiguous: "))
        << error->text();
}

using DeliveryBindingFiles = ToolFolderTest;

// qpdf writes the document anew, so it may look the same on the page but has other bytes. Against
// the original it fails the byte comparison; taken as its own original it gets past that and fails
// on the seal.
TEST_F(DeliveryBindingFiles, QpdfResavedCopyIsRefused) {
    const Bytes& delivery = standard_delivery();
    const std::string in = put_bytes("in.pdf", delivery), out = at("out.pdf");
    const auto run = run_tool({"qpdf", in, out});
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string text = read_text(out);
    const Bytes resaved(text.begin(), text.end());
    // An empty file would be refused too, but for the wrong reason, so the copy is first shown to
    // have content.
    ASSERT_FALSE(resaved.empty());
    EXPECT_EQ(bind_delivery_report(resaved, delivery, expect_key_and(standard_report())).error().kind,
              Kind::ReadBackDiffers);
    EXPECT_EQ(refusal(resaved, expect_key_and(standard_report()))->kind, Kind::SealInvalid);
}

TEST(DeliveryBinding, CompleteDeliveryNeedsBothExpectationsAndASession) {
    // Has the session record that standard_report() lacks. That record is what separates a
    // delivery that merely binds from one that counts as finished.
    const std::string report = session_report(keys());
    const Bytes delivery = sealed_delivery(report, keys());
    auto complete = check_delivery_binding(delivery, delivery, expect_key_and(report));
    ASSERT_TRUE(complete.has_value()) << complete.error().text();
    ASSERT_TRUE(complete->report && complete->report->session);
    EXPECT_EQ(complete->report->session->operations.size(), 5u);

    const DeliveryExpectation key_only{sv2::seal_key_fingerprint_hex(keys()), std::nullopt};
    const DeliveryExpectation report_only{std::nullopt, bytes_of(report)};
    // Each expectation on its own gives NotFinished, though the delivery is complete and correct:
    // a caller that does not state both the key and the report cannot get the finished answer.
    EXPECT_EQ(check_delivery_binding(delivery, delivery, key_only).error().kind, Kind::NotFinished);
    EXPECT_EQ(check_delivery_binding(delivery, delivery, report_only).error().kind, Kind::NotFinished);
    // Without a session the delivery binds but is not finished.
    EXPECT_EQ(
        check_delivery_binding(standard_delivery(), standard_delivery(), expect_key_and(standard_report()))
            .error()
            .text(),
        "the written file does not carry a sealed audit report with its session record that verifies, so it "
        "is not a finished output");
    // A refusal of the read-back check comes back unchanged.
    EXPECT_EQ(check_delivery_binding(plain_pdf(), plain_pdf(), expect_key_and(report)).error().kind,
              Kind::SealMissing);
}

TEST(RevalidateBuiltReport, StatusMustMatchAndComplete) {
    // The report says ReviewRequired and its seal is good. The first call claims Pass for it, so
    // only the disagreement between the verified status and the built one is left to refuse.
    const std::string review = v2_report_json(keys(), a2::OverallStatus::review_required);
    const Bytes sealed = sealed_delivery(review, keys());
    auto mismatch = revalidate_built_report(as_span(review), sealed, a2::OverallStatus::pass);
    ASSERT_FALSE(mismatch.has_value());
    EXPECT_EQ(mismatch.error().text,
              "the verified overall (ReviewRequired) differs from the built one (Pass)");

    auto matching = revalidate_built_report(as_span(review), sealed, a2::OverallStatus::review_required);
    ASSERT_TRUE(matching.has_value()) << *matching.error().text;
    // ReviewRequired sets needs_review and leaves is_unsafe clear; the two flags are separate
    // answers.
    EXPECT_EQ(matching->overall, a2::OverallStatus::review_required);
    EXPECT_TRUE(matching->needs_review);
    EXPECT_FALSE(matching->is_unsafe);

    const std::string failed = v2_report_json(keys(), a2::OverallStatus::technical_fail);
    // Here both sides agree on technical_fail, and the report is still refused. Agreement is
    // needed but does not suffice, and cannot_verify() lets the caller tell this refusal from a
    // mismatch.
    auto cannot = revalidate_built_report(as_span(failed), sealed_delivery(failed, keys()),
                                          a2::OverallStatus::technical_fail);
    ASSERT_FALSE(cannot.has_value());
    EXPECT_TRUE(cannot.error().cannot_verify());

    // The validator's refusal comes back as its text: a report the seal does not bind.
    auto unbound = revalidate_built_report(as_span(standard_report()), sealed, a2::OverallStatus::pass);
    ASSERT_FALSE(unbound.has_value());
    EXPECT_EQ(unbound.error().text, "audit v2 untrusted: the whole-file seal does not verify");
}

// A seal outcome already reached stands for the file's only when it was reached on bytes of the same
// digest: an outcome of other bytes is not used, and the file's own seal is verified.
TEST(RevalidateBuiltReport, AKnownSealOutcomeIsTakenOnlyForBytesOfItsDigest) {
    const std::string review = v2_report_json(keys(), a2::OverallStatus::review_required);
    const Bytes sealed = sealed_delivery(review, keys());
    Bytes changed = sealed;
    // Flips one bit a third of the way into the file. The length stays the same, but the digest
    // and the seal check no longer match.
    changed[changed.size() / 3] ^= 0x01;
    const SealOutcomeOfBytes of_sealed{saprel::sha256_hex(sealed), verify_sealed_file(sealed)};
    const SealOutcomeOfBytes of_changed{saprel::sha256_hex(changed), verify_sealed_file(changed)};
    // Says the opposite of what the file holds, under the file's own digest. If the seal were
    // verified again the case would pass, so its failure proves that a known outcome is really
    // used.
    const SealOutcomeOfBytes no_seal{saprel::sha256_hex(sealed), sv2::NoSeal{}};
    // The file is a reference and the outcome a pointer, so the objects above must outlive the
    // table.
    struct Case {
        const char* name;
        const Bytes& file;
        const SealOutcomeOfBytes* known;
        bool verifies;
    };
    const Case cases[] = {
        {"the outcome of these bytes", sealed, &of_sealed, true},
        {"the outcome of the changed bytes, given the sealed ones", sealed, &of_changed, true},
        {"the outcome of the sealed bytes, given the changed ones", changed, &of_sealed, false},
        // Taken as it stands for these bytes: an outcome that says they carry no seal.
        {"no seal, said of these bytes", sealed, &no_seal, false},
    };
    for (const Case& c : cases) {
        // The built status is right in each row, so the result depends on the seal alone. In the
        // second row the digests differ and the file's own good seal decides; in the third they
        // differ too, and the good outcome of other bytes must not cover the changed file.
        auto result = revalidate_built_report(as_span(review), c.file, a2::OverallStatus::review_required,
                                              default_audit_v2_validator(), c.known);
        EXPECT_EQ(result.has_value(), c.verifies) << c.name;
    }
}

// The release-check lines and the detail lines built on them come from what validation kept, never from
// the report's raw JSON: a validator whose JSON tree holds more than its view (a repeated member read
// first, an evidence code outside the vocabulary, checks whose members it lacks) gives the lines of the
// honest validation.
TEST(RevalidateBuiltReport, ReleaseCheckLinesFollowTheValidatedView) {
    namespace kb = kivora_base;
    const std::string review = v2_report_json(keys(), a2::OverallStatus::review_required);
    const Bytes sealed = sealed_delivery(review, keys());
    // The reference result, made with the default validator and an unchanged tree. Every case
    // below has to reproduce it.
    const auto honest = revalidate_built_report(as_span(review), sealed, a2::OverallStatus::review_required);
    ASSERT_TRUE(honest.has_value()) << *honest.error().text;
    // Without at least one check the comparisons below would match empty lists and prove nothing.
    ASSERT_GT(honest->release_check.checks_total, 0U);

    // Walks from release_check to checks and applies the change to each check in place. It does
    // not stop at the first member of a name, so repeated members would be changed as well.
    const auto each_check = [](kb::JsonValue& json, const std::function<void(kb::JsonObject&)>& change) {
        for (auto& member : json.as_object())
            if (member.key == "release_check")
                for (auto& inner : member.value.as_object())
                    if (inner.key == "checks")
                        for (auto& check : inner.value.as_array())
                            change(check.as_object());
    };
    struct Case {
        const char* name;
        // Edits the JSON tree of a validation that has already succeeded.
        std::function<void(kb::JsonValue&)> tamper;
    };
    // Each case would show up in a different way if the lines were read from the tree: as a false
    // unsafe status, as an unknown evidence code, or as checks without any content.
    const Case cases[] = {
        {"a repeated status read first",
         [&](kb::JsonValue& json) {
             each_check(json, [](kb::JsonObject& check) {
                 // Placed at the front, so a reader that takes the first member named status would
                 // see this value and not the real one.
                 check.insert(check.begin(), kb::JsonMember{"status", kb::JsonValue("unsafe"), {}, {}});
             });
         }},
        {"an evidence code outside the vocabulary",
         [&](kb::JsonValue& json) {
             each_check(json, [](kb::JsonObject& check) {
                 for (auto& member : check) {
                     if (member.key != "evidence") continue;
                     auto item = kb::JsonValue::object();
                     item.add_member("code", "removed_text_found_nowhere");
                     item.add_member("page", 0);
                     // Added to the evidence the check already has, so the genuine items stay in
                     // the tree beside it.
                     member.value.push_back(std::move(item));
                 }
             });
         }},
        {"checks whose members the tree lacks",
         [&](kb::JsonValue& json) { each_check(json, [](kb::JsonObject& check) { check.clear(); }); }},
    };
    for (const Case& c : cases) {
        // Runs the default validator first and changes only the JSON of a success, so seal and
        // report are judged as usual and the validated view stays as it was. The case is captured
        // by reference, which holds because the validator is used within the same turn of the
        // loop.
        const AuditV2Validator tampering =
            [&c](std::string_view report, const std::optional<SealSummary>& summary,
                 std::span<const std::uint8_t> delivered, const saprel::PdfDocument* loaded) {
                auto validated = default_audit_v2_validator()(report, summary, delivered, loaded);
                if (validated) c.tamper(validated->json);
                return validated;
            };
        const auto result =
            revalidate_built_report(as_span(review), sealed, a2::OverallStatus::review_required, tampering);
        ASSERT_TRUE(result.has_value()) << c.name;
        // Both levels are compared, the release-check lines and the detail lines built on them, so
        // a change that slips into either one is noticed.
        EXPECT_EQ(result->release_check, honest->release_check) << c.name;
        EXPECT_EQ(result->details, honest->details) << c.name;
    }
}

} // namespace

} // namespace delivery_binding_test
