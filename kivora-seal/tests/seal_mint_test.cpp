/*
 * Exercises the minting of a seal into space reserved in a document: finding the placeholder,
 * writing the envelope into it, refusing bad requests and judging the finished seal by verifying
 * it. The mint tests build a small document, record its bytes, call mint_seal_v2 and check both
 * the error and that a refusal left the buffer unchanged. Some also compare
 * detail::signing_started before and after, to show that the refusal came before signing.
 * Self-verification is driven by lambdas that return chosen outcomes, so its error texts are
 * tested without a real seal. The tests share one read-only key set.
 */
#include "kivora_seal/seal_v2/mint.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace seal_mint_test {

namespace {

using namespace kivora_seal::seal_v2;
using Bytes = std::vector<std::uint8_t>;
using Kind = MintError::Kind;

// The keys are derived on the first call and kept for the rest of the run, so the returned
// reference stays valid and later tests skip key generation.
const SealKeys& test_keys() {
    static const SealKeys keys = [] {
        std::array<std::uint8_t, kSealSeedSize> seed{};
        seed.fill(0x5A);
        return std::move(*derive_seal_v2_keys(seed));
    }();
    return keys;
}

Bytes text_bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

TEST(MintError, DebugForm) {
    // With empty detail text the kind stands alone, without parentheses.
    EXPECT_EQ(mint_error_debug({Kind::EnvelopeTooLarge, {}}), "EnvelopeTooLarge");
    EXPECT_EQ(mint_error_debug({Kind::Report, "an empty JSON sidecar"}), "Report(\"an empty JSON sidecar\")");
    EXPECT_EQ(mint_error_debug({Kind::SelfVerify, "a \"b\" c\\d\n\x01"}),
              "SelfVerify(\"a \\\"b\\\" c\\\\d\\n\\u{1}\")");
    EXPECT_EQ(mint_error_name(Kind::PadesVerify), "PadesVerify");
    EXPECT_EQ(mint_error_name(Kind::CrossVerify), "CrossVerify");
}

TEST(SealPlaceholder, LayoutAndSearch) {
    const auto placeholder = make_seal_placeholder();
    ASSERT_EQ(placeholder.size(), 16384u);
    // The explicit length of 8 keeps the zero byte that ends the marker; building the string from
    // the literal alone would stop before it.
    EXPECT_EQ(std::string(placeholder.begin(), placeholder.begin() + 8), std::string("KVSEAL2\0", 8));
    EXPECT_TRUE(
        std::all_of(placeholder.begin() + 8, placeholder.end(), [](std::uint8_t b) { return b == 0; }));

    Bytes once = text_bytes("%PDF-1.7\n");
    const std::uint64_t at = once.size();
    once.insert(once.end(), placeholder.begin(), placeholder.end());
    once.push_back('\n');
    Bytes twice = once;
    twice.insert(twice.end(), placeholder.begin(), placeholder.end());
    struct Case {
        const char* name;
        Bytes bytes;
        std::uint64_t offset;
        std::optional<std::string> failure;
    };
    // The search must find exactly one placeholder, and at the offset the caller claims. The
    // header is 9 bytes, so at is 9 and "elsewhere" claims 10. "twice" fails although its offset
    // correctly names the first copy. "absent" is longer than a placeholder but all zeros, so the
    // marker is what has to match.
    const Case cases[] = {
        {"short file", text_bytes("KVSEAL2"), 0, "the placeholder was not found by search"},
        {"absent", Bytes(20000, 0), 0, "the placeholder was not found by search"},
        {"twice", twice, at, "the placeholder occurs more than once"},
        {"elsewhere", once, at + 1, "the serialiser's offset and the placeholder search disagree"},
        {"found", once, at, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto found = find_seal_placeholder(c.bytes, c.offset);
        if (c.failure) {
            ASSERT_FALSE(found) << c.name;
            EXPECT_EQ(found.error(), (MintError{Kind::Offset, *c.failure})) << c.name;
        } else {
            EXPECT_TRUE(found) << c.name;
        }
    }
}

TEST(SealMint, EnvelopeSizeLimitLeavesThePlaceholderIntact) {
    Bytes buffer = make_seal_placeholder();
    // The largest envelope that fits: 16,384 bytes less the 8-byte marker and a 4-byte length. The
    // length is big-endian, and 16,372 is 0x3FF4, hence 3F and F4 at indexes 10 and 11. The
    // envelope then fills the region to its last byte.
    const Bytes fits(16372, 0xEE);
    ASSERT_TRUE(detail::write_envelope(buffer, 0, fits));
    EXPECT_EQ(buffer[8], 0x00);
    EXPECT_EQ(buffer[10], 0x3F);
    EXPECT_EQ(buffer[11], 0xF4);
    EXPECT_EQ(buffer.back(), 0xEE);

    Bytes untouched = make_seal_placeholder();
    // One byte over the limit. The size has to be checked before the length or any envelope byte
    // is written, or the comparison with a fresh placeholder would fail.
    const auto too_large = detail::write_envelope(untouched, 0, Bytes(16373, 0xEE));
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error().kind, Kind::EnvelopeTooLarge);
    EXPECT_EQ(untouched, make_seal_placeholder());
}

// A document of text, placeholder and tail, as a PDF seal is laid out.
struct Doc {
    Bytes bytes;
    // Index of the first placeholder byte, which is 21 for the text used in pdf_doc.
    std::uint64_t region_offset;
    // Counts the bytes up to and including the %%EOF line; the tail appended afterwards lies
    // outside it.
    std::uint64_t sealed_len;
};
Doc pdf_doc() {
    Doc doc{text_bytes("%PDF-1.7\nbody\nstream\n"), 0, 0};
    doc.region_offset = doc.bytes.size();
    const auto placeholder = make_seal_placeholder();
    doc.bytes.insert(doc.bytes.end(), placeholder.begin(), placeholder.end());
    const auto rest = text_bytes("\nendstream\n%%EOF\n");
    doc.bytes.insert(doc.bytes.end(), rest.begin(), rest.end());
    // Must be taken before the tail is appended. Here it is 21 + 16,384 + 17 = 16,422.
    doc.sealed_len = doc.bytes.size();
    const auto tail = format_seal_v2_tail(doc.region_offset, kWrittenRegionLength);
    doc.bytes.insert(doc.bytes.end(), tail.begin(), tail.end());
    return doc;
}

TEST(SealMint, ExcludedRangeMustEndWithinTheSealedBytes) {
    auto doc = pdf_doc();
    // The fields are positional: buffer, sealed length, region offset, excluded range, report,
    // keys, JSON flag and subject. This range ends exactly at sealed_len, the last position
    // allowed.
    const MintRequest at_end{
        doc.bytes,   doc.sealed_len, doc.region_offset,       ByteRange{doc.sealed_len - 4, 4}, std::nullopt,
        test_keys(), false,          SealSubject::CheckReport};
    EXPECT_TRUE(mint_seal_v2(at_end));

    auto other = pdf_doc();
    const auto before = other.bytes;
    // Starting one byte later with the same length, the range ends at sealed_len + 1. That byte
    // exists in the buffer, as part of the tail, so the limit tested is the sealed length and not
    // the buffer size.
    const MintRequest beyond{other.bytes,
                             other.sealed_len,
                             other.region_offset,
                             ByteRange{other.sealed_len - 3, 4},
                             std::nullopt,
                             test_keys(),
                             false,
                             SealSubject::CheckReport};
    const auto refused = mint_seal_v2(beyond);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (MintError{Kind::Offset, "the signature hole is outside the sealed bytes"}));
    EXPECT_EQ(other.bytes, before);

    // A hole that overlaps the region could never verify: refused the same way, before signing.
    auto overlapping = pdf_doc();
    // A mint earlier in the run may already have changed this value, so the test compares two
    // readings instead of expecting a fixed number.
    const auto signing = detail::signing_started();
    // The range starts 2 bytes before the region and is 4 long, so its last 2 bytes fall on the
    // placeholder.
    const MintRequest into_region{overlapping.bytes,
                                  overlapping.sealed_len,
                                  overlapping.region_offset,
                                  ByteRange{overlapping.region_offset - 2, 4},
                                  std::nullopt,
                                  test_keys(),
                                  false,
                                  SealSubject::CheckReport};
    const auto overlap = mint_seal_v2(into_region);
    ASSERT_FALSE(overlap);
    EXPECT_EQ(overlap.error().kind, Kind::Offset);
    EXPECT_EQ(detail::signing_started(), signing);
}

// A region outside the buffer (or the sealed bytes) is refused before anything is read or written.
TEST(SealMint, RegionOutsideTheDocumentIsRefused) {
    struct Case {
        std::uint64_t sealed_len_delta;
        std::uint64_t region_offset_delta;
        bool json;
    };
    // The cases are a sealed length 1,000 too long, a region ending one byte past the sealed
    // bytes, a JSON region far outside the buffer, and an offset near the top of the 64-bit range.
    // In the last, the offset is 38 + 2^64 - 101 = 2^64 - 63. Adding the 16,384-byte region wraps
    // to 16,321, which is below the sealed length of 16,422, so a plain check of offset plus
    // length would accept it.
    const Case cases[] = {
        {1000, 0, false}, {0, 1, false}, {0, 1000000, true}, {0, ~std::uint64_t{0} - 100, false}};
    for (const auto& c : cases) {
        auto doc = pdf_doc();
        const auto before = doc.bytes;
        const std::uint64_t region_offset =
            c.json ? doc.bytes.size() - kWrittenRegionLength + c.region_offset_delta
                   : doc.sealed_len - kWrittenRegionLength + c.region_offset_delta;
        const MintRequest request{doc.bytes,     doc.sealed_len + c.sealed_len_delta,
                                  region_offset, std::nullopt,
                                  std::nullopt,  test_keys(),
                                  c.json,        SealSubject::CheckReport};
        const auto refused = mint_seal_v2(request);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(),
                  (MintError{Kind::Offset, "the seal region does not lie within the document"}));
        EXPECT_EQ(doc.bytes, before);
    }
}

TEST(SealMint, JsonSealRefusesPdfOnlyFieldsBeforeSigning) {
    const Bytes report = text_bytes("{}");
    // Each pass sets just one of the two PDF-only fields, the excluded range first and then the
    // report, so each must be refused by itself. Both give the same error.
    for (const bool with_report : {false, true}) {
        Bytes buffer = text_bytes("{\"a\":1}");
        const auto placeholder = make_seal_placeholder();
        buffer.insert(buffer.end(), placeholder.begin(), placeholder.end());
        const auto before = buffer;
        const auto signing = detail::signing_started();
        // The JSON text is 7 bytes long, so the region starts at 7 and the sealed bytes end with
        // it. The layout is in range, which leaves the extra field as the reason for refusal.
        const MintRequest request{buffer,
                                  7 + kWrittenRegionLength,
                                  7,
                                  with_report ? std::nullopt : std::optional<ByteRange>(ByteRange{1, 2}),
                                  with_report ? std::optional<std::span<const std::uint8_t>>(report)
                                              : std::nullopt,
                                  test_keys(),
                                  true,
                                  SealSubject::CheckReport};
        const auto refused = mint_seal_v2(request);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), (MintError{Kind::Report, "a JSON seal carries a PDF-only field"}));
        EXPECT_EQ(detail::signing_started(), signing);
        EXPECT_EQ(buffer, before);
    }
}

TEST(SealMint, JsonSubjectRefusals) {
    const JsonSealVerifier never = [](std::span<const std::uint8_t>,
                                      SealSubject) -> std::optional<SealV2Report> {
        // ADD_FAILURE records the failure and carries on, which suits a lambda that must return a
        // value; FAIL() would need a void return type.
        ADD_FAILURE() << "no verification expected";
        return std::nullopt;
    };
    // The sidecar is empty here too, so this also fixes the order: the subject number is checked
    // before the content.
    EXPECT_EQ(seal_json_subject(test_keys(), {}, 3, never).error(),
              "Report(\"an undefined JSON seal subject\")");
    EXPECT_EQ(seal_json_subject(test_keys(), {}, 1, never).error(), "Report(\"an empty JSON sidecar\")");

    const JsonSealVerifier missing = [](std::span<const std::uint8_t>,
                                        SealSubject) -> std::optional<SealV2Report> { return std::nullopt; };
    EXPECT_EQ(seal_json_subject(test_keys(), text_bytes("{}"), 1, missing).error(),
              "SelfVerify(\"no v2 tail on the sidecar\")");
    // A Valid state is not enough, since a report with a note is still refused. The error text
    // gives the state and an empty reason but leaves the note out, unlike the self-verification
    // messages in the next test.
    const JsonSealVerifier noted = [](std::span<const std::uint8_t>,
                                      SealSubject) -> std::optional<SealV2Report> {
        SealV2Report report;
        report.state = SealV2State::Valid;
        report.notes = {"a note"};
        return report;
    };
    EXPECT_EQ(seal_json_subject(test_keys(), text_bytes("{}"), 2, noted).error(), "SelfVerify(\"Valid: \")");
}

TEST(SealMint, SelfVerificationMapsEveryOutcome) {
    SealV2Report noted;
    noted.state = SealV2State::Valid;
    noted.notes = {"first \"one\"", "second"};
    SealV2Report clean;
    clean.state = SealV2State::Valid;
    struct Case {
        SealOutcome outcome;
        std::optional<std::string> failure;
    };
    // Only a v2 seal that is Valid and has no notes passes. Other v2 reports are rendered as
    // state, reason and a bracketed list of quoted notes. With an empty reason, two spaces remain
    // between the colon and the bracket.
    const Case cases[] = {
        {NoSeal{}, "no seal found"},
        {V1Seal{}, "the shipping dispatch took the v1 path"},
        {UnknownVersion{"v3"}, "unsupported seal version v3"},
        {V2Seal{new_seal_issue(SealV2State::Invalid, "region overflow")}, "Invalid: region overflow []"},
        {V2Seal{noted}, "Valid:  [\"first \\\"one\\\"\", \"second\"]"},
        {V2Seal{clean}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The lambda ignores its input and returns the prepared outcome, so the empty byte span
        // has no effect on the result.
        const auto result =
            self_verify_minted_seal({}, [&](std::span<const std::uint8_t>) { return c.outcome; });
        if (c.failure) {
            ASSERT_FALSE(result) << *c.failure;
            EXPECT_EQ(result.error(), (MintError{Kind::SelfVerify, *c.failure}));
        } else {
            EXPECT_TRUE(result);
        }
    }
}

} // namespace

} // namespace seal_mint_test
