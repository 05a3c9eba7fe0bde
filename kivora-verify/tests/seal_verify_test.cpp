/*
 * Runs whole files through the verifier and checks the outcome, from finding the seal line to the
 * result of each signature. verify_sealed_file returns one of several outcomes: no seal, an
 * unknown version, a v1 seal or a V2 seal with a report. verify_json_seal returns an optional V2
 * report for JSON input. Most tests start from a freshly minted seal, change one thing and compare
 * the state, message and legs, a leg being the result for one signature of the suite. Several also
 * read a counter of started signature checks, to show that structural errors are refused before
 * that work begins.
 */
#include "kivora_verify/seal_verify.hpp"

#include "base/hex.hpp"
#include "kivora_seal/seal_v1.hpp"
#include "kivora_seal/seal_v2/keys.hpp"
#include "kivora_seal/seal_v2/mint.hpp"
#include "seal_fixture.hpp"

#include <gtest/gtest.h>

#include <string>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace seal_verify_test {

namespace {

using namespace kivora_verify;
namespace sv2 = kivora_seal::seal_v2;
using seal_fixture::Bytes;
using seal_fixture::CborValue;
using seal_fixture::to_bytes;

// Minted on first use and then shared by the tests. A test that damages the file has to work on a
// copy, which "auto file = sealed()" makes because auto drops the reference.
const Bytes& sealed() {
    static const Bytes bytes = seal_fixture::sealed_pdf();
    return bytes;
}

// The result refers into the outcome passed in, so that outcome must live as long as the
// reference; with a temporary, read or copy the report within the same statement. Outcomes that
// are not V2 give a fixed Invalid report with no legs, so a check for "not Valid" also holds when
// no seal is found.
const SealV2Report& v2_report(const SealOutcome& outcome) {
    static const SealV2Report none = sv2::new_seal_issue(SealV2State::Invalid, "not a V2 outcome");
    const auto* v2 = std::get_if<sv2::V2Seal>(&outcome);
    return v2 ? v2->report : none;
}

Bytes concat(std::span<const std::uint8_t> a, std::string_view b) {
    Bytes out(a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

TEST(SealVerify, MintedPdfIsValidWithEmptyNotesAndNamesItsKeys) {
    const auto outcome = verify_sealed_file(sealed());
    const auto& report = v2_report(outcome);
    EXPECT_EQ(report.state, SealV2State::Valid) << report.message.value_or("");
    EXPECT_FALSE(report.message);
    EXPECT_TRUE(report.notes.empty());
    // One entry for each suite number, in suite order.
    EXPECT_EQ(report.legs, (std::vector<LegResult>{{1, LegStatus::Verified}, {2, LegStatus::Verified}}));
    EXPECT_EQ(report.fingerprint, sv2::format_seal_key_fingerprint(seal_fixture::keys()));
    EXPECT_EQ(report.fingerprint_hex, sv2::seal_key_fingerprint_hex(seal_fixture::keys()));
    EXPECT_FALSE(report.has_excluded_range);
    EXPECT_FALSE(report.report_binding_hex);
    // The same bytes give the same report.
    EXPECT_EQ(verify_sealed_file(sealed()), outcome);
}

// Damaged tails and marker lines of other versions, each with its outcome.
TEST(SealVerify, DispatchTable) {
    const auto& s = sealed();
    // The last marker is the tail. The match includes the newline before it, so cutting there
    // removes the whole seal line and leaves the envelope in place.
    const auto tail_at =
        std::string_view(reinterpret_cast<const char*>(s.data()), s.size()).rfind("\n%%KIVORA");
    const Bytes without_tail(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(tail_at));
    const std::string plain = "%PDF-1.7\nplain content\n%%EOF\n";
    // These have the lengths of a v1 key and signature in hex, 64 and 128 digits, so the v1.0.0
    // row has the full layout of a v1 line and differs in its version word.
    const std::string v1_key(64, 'a');
    const std::string v1_sig(128, 'b');
    struct Case {
        const char* name;
        Bytes file;
        SealOutcome expected;
    };
    auto v2_issue = [](const char* text) {
        return SealOutcome{sv2::V2Seal{sv2::new_seal_issue(SealV2State::Invalid, text)}};
    };
    // The rows with a version word show how it is sorted. "V2" is taken as v2 despite the capital,
    // then refused because its numbers are missing. "v3", "v1.2" and a bare "v" come back as
    // unknown versions under their own text, while "v1-beta" and a 17-character word are reported
    // as "unrecognised". "V01", "vv1", "1" and "v1.0.0" count as no seal, and so does a v3 line
    // with text after it.
    const Case cases[] = {
        {"appended byte", concat(s, "x"),
         v2_issue("content follows the seal tail \u2014 the seal does not end the file")},
        {"tail removed", without_tail,
         v2_issue("seal envelope present but the seal tail is missing \u2014 the file was altered or "
                  "re-saved after sealing")},
        {"damaged tail", concat(without_tail, "\n%%KIVORA-SEAL v2 012 16384\n"),
         v2_issue("the seal tail is malformed")},
        {"v3 word", to_bytes(plain + "\n%%KIVORA-SEAL v3 abc\n"), sv2::UnknownVersion{"v3"}},
        {"17-character word", to_bytes(plain + "\n%%KIVORA-SEAL abcdefghijklmnopq\n"),
         sv2::UnknownVersion{"unrecognised"}},
        {"V2 word", to_bytes(plain + "\n%%KIVORA-SEAL V2\n"), v2_issue("the seal tail is malformed")},
        {"v1.0.0 word", to_bytes(plain + "\n%%KIVORA-SEAL v1.0.0 " + v1_key + " " + v1_sig + "\n"),
         sv2::NoSeal{}},
        {"plain file", to_bytes(plain), sv2::NoSeal{}},
        {"V01 word", to_bytes(plain + "\n%%KIVORA-SEAL V01\n"), sv2::NoSeal{}},
        {"vv1 word", to_bytes(plain + "\n%%KIVORA-SEAL vv1\n"), sv2::NoSeal{}},
        {"1 word", to_bytes(plain + "\n%%KIVORA-SEAL 1\r\n"), sv2::NoSeal{}},
        {"v1.2 word", to_bytes(plain + "\n%%KIVORA-SEAL v1.2\n"), sv2::UnknownVersion{"v1.2"}},
        {"v word", to_bytes(plain + "\n%%KIVORA-SEAL v"), sv2::UnknownVersion{"v"}},
        {"v1-beta word", to_bytes(plain + "\n%%KIVORA-SEAL v1-beta\n"), sv2::UnknownVersion{"unrecognised"}},
        {"v3 line not ending the file", to_bytes(plain + "\n%%KIVORA-SEAL v3\nmore\n"), sv2::NoSeal{}},
    };
    for (const auto& c : cases) {
        // Compares the whole outcome, so the kind, the state and the exact message all have to
        // match.
        EXPECT_EQ(verify_sealed_file(c.file), c.expected) << c.name;
    }
}

TEST(SealVerify, V1LineTakesTheV1Path) {
    std::array<std::uint8_t, 32> secret{};
    secret[0] = 7;
    // The public key is derived from the secret because append_seal_v1 refuses a pair that does
    // not belong together.
    const auto pub = *kivora_seal::ed25519_public_key(secret);
    const auto file = *kivora_seal::append_seal_v1(to_bytes("%PDF-1.7\nbody\n"), secret, pub);
    const auto outcome = verify_sealed_file(file);
    const auto* v1 = std::get_if<sv2::V1Seal>(&outcome);
    ASSERT_NE(v1, nullptr);
    ASSERT_TRUE(v1->report);
    EXPECT_TRUE(v1->report->valid);
}

// Returns a copy, because the outcome holding the report is a temporary that is gone once this
// function returns.
SealV2Report custom_report(const std::vector<std::uint64_t>& suite,
                           const std::function<void(CborValue::Map&)>& edit = {}) {
    return v2_report(verify_sealed_file(seal_fixture::custom_seal(suite, edit)));
}

TEST(SealVerify, SuiteAndDigestTable) {
    const Bytes short_digest(48, 0x11);
    const Bytes any_digest(64, 0x11);
    struct Case {
        const char* name;
        std::vector<std::uint64_t> suite;
        std::function<void(CborValue::Map&)> edit;
        SealV2State state;
        std::optional<std::string> message;
        std::vector<LegResult> legs;
    };
    // A verified signature is not enough by itself: suite {2} verifies but is PolicyInsufficient.
    // An unknown extra leg does no harm beside verified legs 1 and 2, and is listed as NotChecked.
    // Unknown digests and witnesses are Unsupported, while contradictions inside the seal are
    // Invalid.
    const Case cases[] = {
        {"ML-DSA only",
         {2},
         {},
         SealV2State::PolicyInsufficient,
         "signatures check out, but this seal does not meet the current requirement",
         {{2, LegStatus::Verified}}},
        {"unknown third leg",
         {1, 2, 3},
         {},
         SealV2State::Valid,
         std::nullopt,
         {{1, LegStatus::Verified}, {2, LegStatus::Verified}, {3, LegStatus::NotChecked}}},
        {"descending suite", {2, 1}, {}, SealV2State::Invalid, "suite, keys and legs do not match", {}},
        {"digest id 3",
         {1, 2},
         [&](CborValue::Map& m) {
             // The digest keeps the 64-byte length that algorithm 2 uses, and only the algorithm
             // number is unknown.
             seal_fixture::set_entry(
                 m, 5, CborValue::array({CborValue::unsigned_int(3), CborValue::bytes(any_digest)}));
         },
         SealV2State::Unsupported,
         "the seal uses a digest this verifier does not know",
         {}},
        {"short SHA-512 digest",
         {1, 2},
         [&](CborValue::Map& m) {
             // Algorithm 2 is known and needs 64 bytes, so 48 bytes make the seal Invalid and not
             // Unsupported.
             seal_fixture::set_entry(
                 m, 5, CborValue::array({CborValue::unsigned_int(2), CborValue::bytes(short_digest)}));
         },
         SealV2State::Invalid,
         "digest has the wrong length",
         {}},
        {"prior-seal witness",
         {1, 2},
         [](CborValue::Map& m) { seal_fixture::set_entry(m, 7, CborValue::unsigned_int(0)); },
         SealV2State::Unsupported,
         "the seal carries a prior-seal witness, which this verifier does not support",
         {}},
        {"region disagrees",
         {1, 2},
         [](CborValue::Map& m) {
             // The region is well formed, so the core parses; the error comes from comparing it
             // with the region that the tail names.
             seal_fixture::set_entry(
                 m, 4, CborValue::array({CborValue::unsigned_int(1), CborValue::unsigned_int(16384)}));
         },
         SealV2State::Invalid,
         "tail and core disagree on the region",
         {}},
    };
    for (const auto& c : cases) {
        // Taken just before verification, since the counter also includes checks started by
        // earlier rows and tests.
        const auto before = detail::signature_checks_started();
        const auto report = custom_report(c.suite, c.edit);
        EXPECT_EQ(report.state, c.state) << c.name;
        EXPECT_EQ(report.message, c.message) << c.name;
        EXPECT_EQ(report.legs, c.legs) << c.name;
        EXPECT_TRUE(report.fingerprint_hex) << c.name; // read after the core
        // An empty leg list means that the verifier stopped before the signatures, so the counter
        // must not have moved.
        if (c.legs.empty()) {
            EXPECT_EQ(detail::signature_checks_started(), before) << c.name;
        }
    }
}

TEST(SealVerify, FlippedP384BitFailsThatLegOnly) {
    auto file = sealed();
    const auto sig = seal_fixture::leg_signature_of(file, 1);
    const auto env = seal_fixture::envelope_of(file);
    // Gives the offset of the signature within the envelope. The envelope is a view into the file,
    // so adding its start and 40 gives the position in the file of a byte inside the signature.
    const auto at = std::search(env.begin(), env.end(), sig.begin(), sig.end()) - env.begin();
    file[static_cast<std::size_t>(env.data() - file.data() + at + 40)] ^= 0x01;
    const auto report = v2_report(verify_sealed_file(file));
    EXPECT_EQ(report.state, SealV2State::Invalid);
    EXPECT_EQ(report.message, "a signature does not verify \u2014 the seal was altered");
    // Leg 2 still verifies, so the second signature does not cover the first, and one failed leg
    // does not stop the other from being checked.
    EXPECT_EQ(report.legs, (std::vector<LegResult>{{1, LegStatus::Failed}, {2, LegStatus::Verified}}));
}

TEST(SealVerify, EnvelopeEndingEarlyNamesTheTrailingBytes) {
    auto file = sealed();
    const auto env = seal_fixture::envelope_of(file);
    // The byte just before the envelope is the lowest byte of its stored length.
    const auto length_at = static_cast<std::size_t>(env.data() - file.data()) - 1;
    // The CBOR item still ends where it did, but the declared length now takes in three padding
    // bytes, which the decoder reports as trailing.
    file[length_at] = static_cast<std::uint8_t>(file[length_at] + 3); // the padding after it is zero
    // Catches a wrap past 255: a low byte of 254 would become 1, and the length would shrink
    // instead of growing by 3.
    ASSERT_GE(file[length_at], 3);
    const auto report = v2_report(verify_sealed_file(file));
    EXPECT_EQ(report.message, "envelope: 3 trailing byte(s) after the CBOR item");
}

TEST(SealVerify, JsonSeals) {
    const auto json = to_bytes(R"({"kind":"check"})");
    // JSON without a seal line gives an empty result, not an Invalid report.
    EXPECT_FALSE(verify_json_seal(json, SealSubject::CheckReport));
    EXPECT_EQ(verify_json_seal(concat(json, "\n%%KIVORA-SEAL v2 0 16384\n"), SealSubject::CheckReport),
              sv2::new_seal_issue(SealV2State::Invalid, "malformed v2 seal tail"));

    // Minting takes the verifier as a callback, here verify_json_seal in a lambda. Subject number
    // 1 is a Check report, as the message below confirms.
    const auto sealed_json = sv2::seal_json_subject(
        seal_fixture::keys(), json, 1,
        [](std::span<const std::uint8_t> b, SealSubject s) { return verify_json_seal(b, s); });
    ASSERT_TRUE(sealed_json) << sealed_json.error();
    const auto as_manifest = verify_json_seal(*sealed_json, SealSubject::ProductionManifest);
    ASSERT_TRUE(as_manifest);
    // The seal itself is sound but names another kind of document, so the state is Unsupported and
    // not Invalid.
    EXPECT_EQ(as_manifest->state, SealV2State::Unsupported);
    EXPECT_EQ(as_manifest->message, "this seal is on a Check report, not a batch production manifest");
    // A JSON seal is not a PDF seal: its domain prefix and context differ.
    EXPECT_NE(v2_report(verify_sealed_file(*sealed_json)).state, SealV2State::Valid);
}

// Every single-byte change, truncation and appended byte makes the seal fail; the structural steps
// refuse without starting a signature check.
TEST(SealVerify, TamperedSealedFileNeverVerifies) {
    // A long body keeps the share of positions that reach the signature checks small.
    const auto original = seal_fixture::sealed_pdf(96 * 1024);
    // Without this check, a fixture that never verified would let all the "not Valid" checks below
    // pass and prove nothing.
    ASSERT_EQ(v2_report(verify_sealed_file(original)).state, SealV2State::Valid);
    const std::size_t size = original.size();
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer makes each verification much slower, so fewer positions are sampled.
    const std::size_t positions = 120;
#else
    const std::size_t positions = 1000;
#endif
    std::vector<std::size_t> spots;
    // The header, the region's first bytes, the envelope's end and the tail are always among them.
    const auto env = seal_fixture::envelope_of(original);
    const auto env_at = static_cast<std::size_t>(env.data() - original.data());
    for (std::size_t p : {std::size_t{0}, std::size_t{5}, env_at - 12, env_at - 5, env_at,
                          env_at + env.size() - 1, env_at + env.size(), size - 30, size - 2, size - 1})
        spots.push_back(p);
    // The ten fixed spots count towards the total, and the rest are spread evenly from the start.
    // In a file of 120000 bytes, 1000 positions would lie 120 bytes apart.
    for (std::size_t i = 0; spots.size() < positions; ++i)
        spots.push_back(i * size / positions);
    std::size_t structural = 0;
    for (const std::size_t p : spots) {
        auto changed = original;
        // Flips exactly one bit, chosen by the position, so the byte is sure to change: position 5
        // flips 0x20.
        changed[p] ^= static_cast<std::uint8_t>(1u << (p % 8));
        const auto before = detail::signature_checks_started();
        // Kept in a variable because the report below is a reference into it.
        const auto outcome = verify_sealed_file(changed);
        const auto& report = v2_report(outcome);
        EXPECT_NE(report.state, SealV2State::Valid) << "position " << p;
        if (report.legs.empty()) {
            ++structural;
            EXPECT_EQ(detail::signature_checks_started(), before) << "position " << p;
        }
        // Keeps the bytes before p, so p = 0 tests an empty file and p = size - 1 drops only the
        // last byte.
        const auto cut = verify_sealed_file(std::span(original).first(p));
        EXPECT_NE(v2_report(cut).state, SealV2State::Valid) << "truncated at " << p;
    }
    // More than half of the changes must be refused without legs, so that the counter check above
    // is not passed by hardly ever running.
    EXPECT_GT(structural, spots.size() / 2);
    EXPECT_NE(v2_report(verify_sealed_file(concat(original, "\n"))).state, SealV2State::Valid);
}

TEST(SealVerify, AmbiguousAttachmentAddsANote) {
    // The optional second argument looks up the seal's attachment entry. This one always fails,
    // which must add a note quoting its text but leave the state Valid, since the seal is found
    // from its declared position.
    const auto outcome = verify_sealed_file(sealed(), [](std::span<const std::uint8_t>) {
        return SealAttachmentLookup{SealAttachmentLookup::Kind::Failed,
                                    "2 entries claim the name kivora-seal.env"};
    });
    const auto& report = v2_report(outcome);
    EXPECT_EQ(report.state, SealV2State::Valid);
    EXPECT_EQ(report.notes,
              (std::vector<std::string>{
                  "Seal (v2): the seal's own attachment entry is ambiguous (2 entries claim the name "
                  "kivora-seal.env); the seal was checked from its declared position"}));
}

} // namespace

} // namespace seal_verify_test
