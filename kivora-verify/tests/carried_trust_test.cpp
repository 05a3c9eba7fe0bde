// The trust decision for a version 2 report, the seal summary and the verifying-outcome test.

#include "carried_fixture.hpp"
#include "kivora_seal/seal_v2/keys.hpp"
#include "kivora_verify/carried/audit_trust.hpp"
#include "kivora_verify/carried/seal_summary.hpp"
#include "kivora_verify/seal_verify.hpp"

#include <gtest/gtest.h>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace carried_trust_test {

namespace {

using namespace kivora_verify;
using namespace carried_fixture;
namespace sv2 = kivora_seal::seal_v2;
using Kind = ReportTrustError::Kind;

// The rows pin which refusal wins when more than one could apply: the seal comes first, then the
// size limit, then the signature read from the report and its match with the sealing key. Each row
// differs from the matching one at the bottom, which alone is trusted.
TEST(AuditV2Trust, RefusalsInTheirOrder) {
    const std::string report = v2_report_json(keys());
    // One byte over the limit, 16777216 + 1. The text is all spaces and no JSON at all, so getting
    // the size message rather than a parse message shows that the length is looked at before the
    // content.
    const std::string oversized(16777217, ' ');
    struct Case {
        const char* name;
        std::string report;
        std::optional<SealSummary> summary;
        std::optional<Kind> kind;
        std::string text;
    };
    // The row without a signature is 28 characters long, so the reader reports the missing field
    // at column 28, the closing brace.
    const std::vector<Case> cases = {
        {"no seal", report, std::nullopt, Kind::NoSeal, std::string(kTrustNoSeal)},
        {"invalid seal before size", oversized, summary_for(keys(), false), Kind::SealInvalid,
         std::string(kTrustSealInvalid)},
        {"too large", oversized, summary_for(keys()), Kind::Unreadable,
         "audit report exceeds 16777216-byte limit"},
        {"other keys", report, summary_for(other_keys()), Kind::KeyMismatch, std::string(kTrustKeyMismatch)},
        {"no signature", "{\"schema\":\"kivora.audit/v2\"}", summary_for(keys()), Kind::Unreadable,
         "parse v2 audit report signature: missing field `signature` at line 1 column 28"},
        {"matching", report, summary_for(keys()), std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto result = check_audit_v2_trust(c.report, c.summary);
        // A row without a kind is the trusted one. It has no error to read, so the loop moves on
        // before error() is touched.
        if (!c.kind) {
            EXPECT_TRUE(result.has_value()) << c.name;
            continue;
        }
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().kind, *c.kind) << c.name;
        EXPECT_EQ(result.error().text, c.text) << c.name;
    }
}

TEST(AuditV2Trust, BrokenJsonIsUnreadableWithTheReadersText) {
    // The public key is a number where text belongs. Only the prefix is compared below, because
    // what follows it is the JSON reader's own wording.
    const auto result = check_audit_v2_trust("{\"signature\": {\"public_key\": 7}}", summary_for(keys()));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, Kind::Unreadable);
    EXPECT_TRUE(result.error().text.starts_with("parse v2 audit report signature: ")) << result.error().text;
}

TEST(SealSummary, FromEachOutcome) {
    EXPECT_FALSE(summarize_seal_outcome(sv2::NoSeal{}).has_value());
    EXPECT_FALSE(summarize_seal_outcome(sv2::UnknownVersion{"v3"}).has_value());
    // A version 1 outcome can come without a report. It then has no key to summarise and counts
    // like no seal.
    EXPECT_FALSE(summarize_seal_outcome(sv2::V1Seal{}).has_value());
    const auto v1 = summarize_seal_outcome(sv2::V1Seal{kivora_seal::SealV1Report{"ab", "fp", true}});
    EXPECT_EQ(v1, (SealSummary{"ab", "fp", true}));

    // The standard delivery: valid, bound to its report only.
    const auto outcome = verify_sealed_file(standard_delivery());
    const auto bound = summarize_seal_outcome(outcome, as_span(standard_report()));
    ASSERT_TRUE(bound.has_value());
    EXPECT_EQ(*bound, summary_for(keys()));
    EXPECT_TRUE(summarize_seal_outcome(outcome)->whole_file_valid);
    // One added space leaves the JSON meaning as it was but changes the bytes. The binding is to
    // the exact report text, so the summary must turn invalid though the seal itself still
    // verifies.
    const std::string other = standard_report() + " ";
    EXPECT_FALSE(summarize_seal_outcome(outcome, as_span(other))->whole_file_valid);
}

// Each variant starts from the same valid report and changes one thing, so a failing line points
// at one condition. A Valid state is not enough: a note, or a leg 9 that was not checked, also
// stops the outcome from verifying.
TEST(SealSummary, VerifyingOutcomes) {
    sv2::SealV2Report valid;
    valid.state = sv2::SealV2State::Valid;
    valid.legs = {{1, sv2::LegStatus::Verified}, {2, sv2::LegStatus::Verified}};
    auto with_note = valid;
    with_note.notes = {"a note"};
    auto unchecked = valid;
    unchecked.legs.push_back({9, sv2::LegStatus::NotChecked});
    auto policy = valid;
    policy.state = sv2::SealV2State::PolicyInsufficient;
    EXPECT_TRUE(seal_outcome_verifies(sv2::V2Seal{valid}));
    EXPECT_FALSE(seal_outcome_verifies(sv2::V2Seal{with_note}));
    EXPECT_FALSE(seal_outcome_verifies(sv2::V2Seal{unchecked}));
    EXPECT_FALSE(seal_outcome_verifies(sv2::V2Seal{policy}));
    EXPECT_TRUE(seal_outcome_verifies(sv2::V1Seal{kivora_seal::SealV1Report{"k", "f", true}}));
    EXPECT_FALSE(seal_outcome_verifies(sv2::V1Seal{kivora_seal::SealV1Report{"k", "f", false}}));
    EXPECT_FALSE(seal_outcome_verifies(sv2::V1Seal{}));
    EXPECT_FALSE(seal_outcome_verifies(sv2::NoSeal{}));
    EXPECT_FALSE(seal_outcome_verifies(sv2::UnknownVersion{"v3"}));
}

} // namespace

} // namespace carried_trust_test
