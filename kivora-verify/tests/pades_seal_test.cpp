// Signed copies read back by the signature inspection (every key kind, sealed or not), and the sealed
// signed copy: its seal and its signature each verify over the same final file, the byte range ends at the
// tail line, and qpdf and pdfsig accept it.

#include "carried_fixture.hpp"
#include "kivora_seal/seal_v2/pades_seal.hpp"
#include "kivora_verify/seal_verify.hpp"
#include "kivora_verify/signature/inspection.hpp"
#include "testing/signing_fixture.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace pades_seal_test {

namespace {

using namespace carried_fixture;
namespace sv2 = kivora_seal::seal_v2;
namespace signing = redaction_core::signing;
using std::chrono::system_clock;

// A PEM that does not load is recorded as a failure with its reason, and the caller gets an empty
// identity instead of an exception. The value is moved out only on the branch where the expected
// holds one.
signing::SigningIdentity identity_of(const kivora_testing::TestIdentity& made) {
    auto identity = signing::signing_identity_from_pem(made.cert_pem, as_span(made.key_pem));
    EXPECT_TRUE(identity) << (identity ? "" : identity.error());
    return identity ? std::move(*identity) : signing::SigningIdentity{};
}

// Sealing takes its verifier as a callable and does not name the kivora_verify reader itself. This
// adapter hands it the same verify_sealed_file that the tests use to read results back.
const sv2::SealFileVerifier verify_seal = [](std::span<const std::uint8_t> f) {
    return kivora_verify::verify_sealed_file(f);
};

// Narrows the full inspection to the four flags sealing asks for. They are filled by position
// (found, signature, digest, content), so a change of order in PadesVerdict would swap them
// silently. An inspection that fails outright passes its text on as the error.
std::expected<sv2::PadesVerdict, std::string> inspect(std::span<const std::uint8_t> pdf) {
    auto seen = kivora_verify::signature::inspect_pades_signature(pdf);
    if (!seen) return std::unexpected(seen.error());
    return sv2::PadesVerdict{seen->found_signature, seen->signature_valid, seen->message_digest_valid,
                             seen->content_verified};
}

using PadesSeal = ToolFolderTest;

// Each key kind takes two roads from the same plain PDF and identity: signed alone, then signed
// and sealed in one step. Both results go through the same inspection, so a kind that breaks on
// one road shows which.
TEST_F(PadesSeal, EveryKeyKindInspectsVerifiedSealedOrNot) {
    const Bytes plain = plain_pdf();
    for (const char* kind : {"RSA-2048", "P-256", "P-384", "ED25519"}) {
        SCOPED_TRACE(kind);
        const auto identity = identity_of(kivora_testing::make_test_identity(kind));
        auto bare = signing::sign_pades(plain, identity, system_clock::now(), std::nullopt, nullptr);
        ASSERT_TRUE(bare) << bare.error();
        auto seen = kivora_verify::signature::inspect_pades_signature(bare->bytes);
        ASSERT_TRUE(seen) << seen.error();
        EXPECT_TRUE(seen->content_verified);
        EXPECT_EQ(seen->signer_common_name, "Kivora Test Signer");

        // The request is filled by position: input PDF, report to bind, seal keys, signing
        // identity, signing time and a last optional left out here. The report is nullopt because
        // the plain PDF carries none, and a report given without an embedded one is refused.
        auto sealed = sv2::sign_pades_and_seal(
            {plain, std::nullopt, keys(), identity, system_clock::now(), std::nullopt}, verify_seal, inspect);
        ASSERT_TRUE(sealed) << sealed.error();
        auto seen_sealed = kivora_verify::signature::inspect_pades_signature(sealed->bytes);
        ASSERT_TRUE(seen_sealed) << seen_sealed.error();
        EXPECT_TRUE(seen_sealed->content_verified);
    }
}

// The input is a finished delivery that already carries a report, so the report handed over has to
// be the embedded one. The seal, the attachment, the byte range and two outside tools are then
// checked on one and the same output.
TEST_F(PadesSeal, ASealedDeliveryKeepsItsReportAndBothProtectionsVerify) {
    const auto identity = identity_of(kivora_testing::make_test_identity("RSA-2048"));
    const Bytes& delivery = standard_delivery();
    auto signed_pdf = sv2::sign_pades_and_seal(
        {delivery, as_span(standard_report()), keys(), identity, system_clock::now(), std::nullopt},
        verify_seal, inspect);
    ASSERT_TRUE(signed_pdf) << signed_pdf.error();
    const Bytes& pdf = signed_pdf->bytes;

    // The seal: version 2, valid, of the same keys, still binding the same report.
    const auto outcome = kivora_verify::verify_sealed_file(pdf);
    // The outcome is a variant, and get_if gives null for every alternative but a version 2 seal.
    // The assertion after it has to stop the test before the report is read through the pointer.
    const auto* v2 = std::get_if<sv2::V2Seal>(&outcome);
    ASSERT_NE(v2, nullptr);
    EXPECT_EQ(v2->report.state, sv2::SealV2State::Valid);
    EXPECT_EQ(v2->report.fingerprint_hex, sv2::seal_key_fingerprint_hex(keys()));
    auto report = kivora_seal::find_audit_attachment(pdf);
    ASSERT_TRUE(report);
    EXPECT_EQ(std::string(report->begin(), report->end()), standard_report());

    // The file ends with the tail line, and the byte range runs to its last byte.
    const std::string text(pdf.begin(), pdf.end());
    // The match results hold iterators into text, so that string has to stay alive and unchanged
    // while the captures are read below.
    std::smatch tail;
    ASSERT_TRUE(std::regex_search(text, tail, std::regex("\n%%KIVORA-SEAL v2 \\d+ 16384\n$")));
    std::smatch range;
    // Every number fills ten characters, digits first and blanks after: the leading 0 is followed
    // by nine blanks. The captures include that padding, which std::stoull ignores because it
    // stops at the first character that is not a digit.
    ASSERT_TRUE(std::regex_search(
        text, range,
        std::regex("/ByteRange ?\\[(0 {9}) ([1-9][0-9 ]{9}) ([1-9][0-9 ]{9}) ([1-9][0-9 ]{9})\\]")));
    // Start plus length of the second part equals the file size, so the signature also covers the
    // tail line.
    EXPECT_EQ(std::stoull(range[3]) + std::stoull(range[4]), pdf.size());
    // The first part starts at 0, so its length is also where it ends. The 32768 bytes left out
    // are the gap a PDF signature needs for its own value: a first part of 5000 bytes puts the
    // second at 37768.
    EXPECT_EQ(std::stoull(range[2]) + 32768, std::stoull(range[3]));

    const std::string path = put_bytes("signed.pdf", pdf);
    const auto check = run_tool({"qpdf", "--check", path});
    // Only exit status 0 will do here. The check of the sealed delivery in the PdfSealerFiles test
    // also takes 3, which qpdf uses for warnings without errors.
    EXPECT_EQ(check.status, 0) << check.out;
    const auto sig = run_tool({"pdfsig", path});
    EXPECT_NE(sig.out.find("Signature is Valid."), std::string::npos) << sig.out;
}

// Every refusal is compared as a whole string, so the wording, the prefix naming the step and the
// quoting of the detail are all fixed by these expectations.
TEST_F(PadesSeal, RefusalsAndTheSelfInspection) {
    const auto identity = identity_of(kivora_testing::make_test_identity("P-256"));
    const Bytes plain = plain_pdf();
    const auto now = system_clock::now();

    // A signed input is refused before anything else.
    auto first = signing::sign_pades(plain, identity, now, std::nullopt, nullptr);
    ASSERT_TRUE(first);
    auto again = sv2::sign_pades_and_seal({first->bytes, std::nullopt, keys(), identity, now, std::nullopt},
                                          verify_seal, inspect);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), signing::kAlreadySigned);

    // A report given that the input does not carry.
    auto unbound = sv2::sign_pades_and_seal(
        {plain, as_span(standard_report()), keys(), identity, now, std::nullopt}, verify_seal, inspect);
    ASSERT_FALSE(unbound);
    // The detail is the text check_report_binding_input gives for the same mismatch, here wrapped
    // in its error kind and the name of the step.
    EXPECT_EQ(unbound.error(),
              "seal the signed document: Report(\"report_json given but no report is embedded\")");

    // An inspection that does not accept the result, or cannot judge it.
    const sv2::PadesInspector doubting = [](std::span<const std::uint8_t>) {
        return std::expected<sv2::PadesVerdict, std::string>(sv2::PadesVerdict{true, true, false, false});
    };
    auto doubted = sv2::sign_pades_and_seal({plain, std::nullopt, keys(), identity, now, std::nullopt},
                                            verify_seal, doubting);
    ASSERT_FALSE(doubted);
    EXPECT_EQ(doubted.error(),
              "seal the signed document: PadesVerify(\"the PAdES signature did not verify (found "
              "true, signature true, digest false, content false)\")");
    // Returns an error instead of a verdict. The quotation marks in it show that the detail is
    // escaped when it is printed between quotes.
    const sv2::PadesInspector failing = [](std::span<const std::uint8_t>) {
        return std::expected<sv2::PadesVerdict, std::string>(
            std::unexpected(std::string("a \"quoted\" reason")));
    };
    auto failed = sv2::sign_pades_and_seal({plain, std::nullopt, keys(), identity, now, std::nullopt},
                                           verify_seal, failing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "seal the signed document: PadesVerify(\"a \\\"quoted\\\" reason\")");
}

} // namespace
} // namespace pades_seal_test
