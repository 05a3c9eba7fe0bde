/*
 * Checks how a timestamp token becomes an anchor record and how such a record is judged against
 * the bytes of a PDF. stub_record makes a good record from the test authority's token; the tests
 * copy it or an unanchored one, spoil a field, turn it into JSON with text_of and hand that to
 * verify_anchor. Flags and warnings of the answer are then compared one by one. The tokens come
 * from the tsa_tokens folder, so each test first asserts that its path is not empty.
 */
#include "kivora_verify/timestamp/anchor_verification.hpp"

#include "base/base64.hpp"
#include "base/hex.hpp"
#include "base/json_writer.hpp"
#include "base/sha2.hpp"

#include "tsa_tokens.hpp"

#include <gtest/gtest.h>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace anchor_verification_test {

using namespace kivora_verify::timestamp;
using kivora_seal::anchor::AnchorRecord;
using kivora_seal::anchor::StepPosition;
using tsa_tokens::file;
using tsa_tokens::text;

namespace {

const std::string digest_warning = "the anchor's digest does not match the presented PDF \u2014 this sidecar "
                                   "anchors a different (or altered) file";
// The warnings are compared as whole strings, so a change of wording in the verifier has to be
// made here too.
const std::string empty_path_warning = "anchored_root does not equal leaf_digest despite an empty proof path";

// Puts the given PEM roots in the options and leaves the rest at its defaults. Calls without these
// options use the compiled roots, to which the test authority does not chain.
TokenCheckOptions test_roots(const std::string& pem) {
    TokenCheckOptions options;
    options.roots_pem = pem;
    return options;
}

// The record of the test authority's token over payload.bin, as a delivery writes it.
AnchorRecord stub_record(const std::string& roots) {
    // digest.bin holds the raw hash of payload.bin; the record wants it as lowercase hex.
    const std::string leaf = kivora_base::hex_lower(file("digest.bin"));
    return anchor_record_from_token(leaf, "http://127.0.0.1:9/", "2026-01-02T03:04:05Z", file("good.der"),
                                    test_roots(roots));
}

// The optional is dereferenced directly, so the record must be one that serialises. That includes
// records spoiled on purpose, whose bad values have to reach verify_anchor.
std::string text_of(const AnchorRecord& record) {
    return *record.serialize();
}

TEST(TimestampAnchor, ATokenOverTheLeafAnchorsItAndAWrongOneIsKeptUnanchored) {
    ASSERT_FALSE(tsa_tokens::folder().empty());
    const std::string roots = text("root.pem");
    AnchorRecord record = stub_record(roots);
    EXPECT_TRUE(record.anchored);
    EXPECT_FALSE(record.error.has_value());
    EXPECT_EQ(record.token_der_base64, kivora_base::base64_encode(file("good.der")));
    ASSERT_TRUE(record.verified_at_generation.has_value());
    EXPECT_TRUE(record.verified_at_generation->chain_validated_to_pinned_root);
    EXPECT_EQ(record.tsa.policy_oid, "1.3.6.1.4.1.99999.1");

    // Against the compiled roots the test authority still anchors, with the chain warning kept inside.
    AnchorRecord unpinned =
        anchor_record_from_token(record.leaf_digest, "https://tsa/", "unknown", file("good.der"));
    EXPECT_TRUE(unpinned.anchored);
    EXPECT_FALSE(unpinned.verified_at_generation->chain_validated_to_pinned_root);
    // Only the start of the warning is compared; what follows the colon is left open.
    ASSERT_EQ(unpinned.verified_at_generation->warnings.size(), 1u);
    EXPECT_TRUE(unpinned.verified_at_generation->warnings[0].starts_with(
        "TSA certificate does not chain to a pinned root: "));

    // An uppercase leaf is recorded as given.
    std::string upper = record.leaf_digest;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    AnchorRecord shouting = anchor_record_from_token(upper, "https://tsa/", "unknown", file("good.der"));
    EXPECT_TRUE(shouting.anchored);
    EXPECT_EQ(shouting.leaf_digest, upper);
    EXPECT_EQ(shouting.anchored_root, upper);

    std::string other = record.leaf_digest;
    // Swaps the first digit for a different one, "0" for "1" and anything else for "0". The leaf
    // stays 64 hex digits, so it passes the format check and fails on the token's imprint instead.
    other[0] = other[0] == '0' ? '1' : '0';
    AnchorRecord mismatch = anchor_record_from_token(other, "https://tsa/", "unknown", file("good.der"));
    EXPECT_FALSE(mismatch.anchored);
    // A token that does not fit is kept in the record with the result of its check, next to the
    // error.
    EXPECT_TRUE(mismatch.token_der_base64.has_value());
    EXPECT_FALSE(mismatch.verified_at_generation->message_imprint_matches);
    EXPECT_EQ(mismatch.error, "TSA token failed local verification");

    // An odd number of digits, letters that are not hex and an empty string. All are refused on
    // their form, so unlike the mismatch above no token is stored.
    for (const char* bad : {"abc", "zz", ""}) {
        AnchorRecord refused = anchor_record_from_token(bad, "https://tsa/", "unknown", file("good.der"));
        EXPECT_FALSE(refused.anchored);
        EXPECT_FALSE(refused.token_der_base64.has_value());
        EXPECT_EQ(refused.error, "internal: leaf digest is not a 32-byte hex SHA-256");
    }
}

TEST(TimestampAnchor, VerifiesAnAnchorAgainstThePresentedBytes) {
    ASSERT_FALSE(tsa_tokens::folder().empty());
    const std::string roots = text("root.pem");
    const std::vector<std::uint8_t> pdf = file("payload.bin");
    std::vector<std::uint8_t> altered = pdf;
    // One flipped bit in the fourth byte changes the whole SHA-256. The record itself stays
    // intact, so just the digest flag and the final verdict are expected to turn false.
    altered[3] ^= 0x20;
    AnchorRecord good = stub_record(roots);

    // A record without a token, whose root equals its leaf. It is the base for the path cases
    // below, where the token flags stay false and the path result can be seen alone.
    AnchorRecord unanchored = kivora_seal::anchor::build_unanchored_record(
        good.leaf_digest, "https://tsa/", "unknown", "TSA request timed out");
    AnchorRecord claims = unanchored;
    claims.anchored = true;
    // Only the leaf is put in capitals, the root stays lowercase. The hex still stands for the
    // same bytes and the path is expected to hold, while the digest and the root are both reported
    // as not equal.
    AnchorRecord upper_leaf = unanchored;
    for (char& c : upper_leaf.leaf_digest)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // One step: the root is SHA-256(sibling || leaf) for a sibling on the left.
    const std::vector<std::uint8_t> sibling(32, 0xab);
    std::vector<std::uint8_t> joined = sibling;
    const std::vector<std::uint8_t> leaf = file("digest.bin");
    // The order decides the hash: the left sibling's 32 bytes come first, then the 32 bytes of the
    // leaf.
    joined.insert(joined.end(), leaf.begin(), leaf.end());
    AnchorRecord left = unanchored;
    left.merkle_path = {{kivora_base::hex_lower(sibling), StepPosition::left}};
    left.anchored_root = kivora_base::hex_lower(kivora_base::sha256(joined));
    // Same sibling and same root, but the step now says right. That makes the input leaf ||
    // sibling, whose hash is not the recorded root, so the path must fail.
    AnchorRecord right = left;
    right.merkle_path[0].position = StepPosition::right;
    AnchorRecord bad_sibling = left;
    bad_sibling.merkle_path[0].sibling = "xyz";
    AnchorRecord bad_base64 = good;
    // Three characters without padding; base64 text comes in groups of four, hence the complaint
    // about its length.
    bad_base64.token_der_base64 = "AAE";
    AnchorRecord bad_root = good;
    // Fails twice: the text differs from the leaf although the path is empty, and it cannot be
    // decoded as hex.
    bad_root.anchored_root = "not hex";
    const std::string not_anchored = "not anchored: the sidecar records that no timestamp was obtained";

    // The "no tsa" case renames a key inside finished JSON, because a record always writes that
    // field. The search text "tsa" with its quotes is 5 characters long and so is its replacement.
    struct Case {
        const char* name;
        std::string json;
        std::vector<std::uint8_t> pdf;
        // The flags stand in the order of the checks in the loop below. chain can be true only
        // where a token was checked, and valid needs the digest as well as the token to fit.
        bool parsed, digest, path, self, imprint, chain, valid;
        std::vector<std::string> warnings; // a text ending in "*" is a prefix
    } cases[] = {
        {"stub anchor", text_of(good), pdf, true, true, true, true, true, true, true, {}},
        {"one byte changed",
         text_of(good),
         altered,
         true,
         false,
         true,
         true,
         true,
         true,
         false,
         {digest_warning}},
        {"unanchored",
         text_of(unanchored),
         pdf,
         true,
         true,
         true,
         false,
         false,
         false,
         false,
         {not_anchored}},
        {"claims anchored",
         text_of(claims),
         pdf,
         true,
         true,
         true,
         false,
         false,
         false,
         false,
         {"sidecar claims anchored but carries no token"}},
        {"uppercase leaf",
         text_of(upper_leaf),
         pdf,
         true,
         false,
         true,
         false,
         false,
         false,
         false,
         {digest_warning, empty_path_warning, not_anchored}},
        {"left step", text_of(left), pdf, true, true, true, false, false, false, false, {not_anchored}},
        {"swapped step", text_of(right), pdf, true, true, false, false, false, false, false, {not_anchored}},
        {"bad sibling",
         text_of(bad_sibling),
         pdf,
         true,
         true,
         false,
         false,
         false,
         false,
         false,
         {"anchor's merkle path is malformed", not_anchored}},
        {"bad base64",
         text_of(bad_base64),
         pdf,
         true,
         true,
         true,
         false,
         false,
         false,
         false,
         {"anchor token is not valid base64: Invalid input length."}},
        {"bad root",
         text_of(bad_root),
         pdf,
         true,
         true,
         false,
         false,
         false,
         false,
         false,
         {empty_path_warning, "anchored_root is not valid hex"}},
        {"incomplete",
         R"({"schema":"x\"y"})",
         pdf,
         false,
         false,
         false,
         false,
         false,
         false,
         false,
         {"anchor sidecar does not parse: missing field `requested_at`*"}},
        {"no tsa",
         text_of(unanchored).replace(text_of(unanchored).find("\"tsa\""), 5, "\"tsx\""),
         pdf,
         false,
         false,
         false,
         false,
         false,
         false,
         false,
         {"anchor sidecar does not parse: missing field `tsa`*"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnchorVerification v = verify_anchor(c.pdf, c.json, test_roots(roots));
        EXPECT_EQ(v.sidecar_parsed, c.parsed);
        EXPECT_EQ(v.digest_matches_pdf, c.digest);
        EXPECT_EQ(v.merkle_path_valid, c.path);
        EXPECT_EQ(v.token_self_consistent, c.self);
        EXPECT_EQ(v.message_imprint_matches_root, c.imprint);
        EXPECT_EQ(v.chain_validated_to_pinned_root, c.chain);
        EXPECT_EQ(v.anchor_valid, c.valid);
        // Asserted rather than expected because the loop below indexes v.warnings by the expected
        // count. On failure the whole answer is printed as JSON.
        ASSERT_EQ(v.warnings.size(), c.warnings.size()) << kivora_base::write_json_compact(v.to_json());
        for (std::size_t i = 0; i < c.warnings.size(); ++i) {
            // The star is cut off before comparing, so the parser may add details after the named
            // field.
            if (c.warnings[i].ends_with("*"))
                EXPECT_TRUE(v.warnings[i].starts_with(c.warnings[i].substr(0, c.warnings[i].size() - 1)))
                    << v.warnings[i];
            else
                EXPECT_EQ(v.warnings[i], c.warnings[i]);
        }
        // The token's time is reported exactly when the token is consistent in itself; a missing
        // or unreadable token leaves it empty.
        EXPECT_EQ(v.tst_gen_time.has_value(), c.self);
    }
}

TEST(TimestampAnchor, AnotherSchemaIsNamedInQuotesAndTheAnswerKeepsItsOrder) {
    ASSERT_FALSE(tsa_tokens::folder().empty());
    AnchorRecord record = stub_record(text("root.pem"));
    // The quotes inside the name show whether the warning escapes them.
    record.schema = "kivora.anchor/\"v2\"";
    AnchorVerification v = verify_anchor(file("payload.bin"), text_of(record));
    EXPECT_FALSE(v.sidecar_parsed);
    // The record does say it is anchored, but nothing from a sidecar with an unknown schema is
    // passed on, not even that claim.
    EXPECT_FALSE(v.claims_anchored);
    EXPECT_EQ(
        v.warnings,
        std::vector<std::string>{
            R"(unsupported anchor schema "kivora.anchor/\"v2\"" (this build understands "kivora.anchor/v1"))"});
    // Comparing the whole text fixes the order of the keys, and that unset values are written as
    // null instead of being left out.
    EXPECT_EQ(
        kivora_base::write_json_compact(v.to_json()),
        R"({"sidecar_parsed":false,"claims_anchored":false,"digest_matches_pdf":false,"merkle_path_valid":false,)"
        R"("token_self_consistent":false,"message_imprint_matches_root":false,)"
        R"("chain_validated_to_pinned_root":false,"anchor_valid":false,"tst_gen_time":null,"tsa_url":null,)"
        R"("policy_oid":null,"warnings":[)" +
            kivora_base::json_quote(v.warnings[0]) + "]}");

    // With the compiled roots only, the stub's anchor is still valid; the chain flag stays out of the
    // verdict.
    AnchorVerification unpinned = verify_anchor(file("payload.bin"), text_of(stub_record(text("root.pem"))));
    EXPECT_TRUE(unpinned.anchor_valid);
    EXPECT_FALSE(unpinned.chain_validated_to_pinned_root);
    // The address is the one stub_record put in the record, so the answer repeats what the sidecar
    // says about the authority.
    EXPECT_EQ(unpinned.tsa_url, "http://127.0.0.1:9/");
    EXPECT_EQ(unpinned.policy_oid, "1.3.6.1.4.1.99999.1");
}

} // namespace

} // namespace anchor_verification_test
