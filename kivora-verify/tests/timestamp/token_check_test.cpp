/*
 * Runs check_timestamp_token against tokens made at test time and compares its separate verdicts
 * (imprint, self-consistency, chain) and its warnings with expected ones. Tokens, digest and root
 * certificates come from the folder that tsa_tokens builds on first use, so a test that reads them
 * first asserts that the folder exists. Most checks pass the test root through TokenCheckOptions;
 * those that leave it out fall back on the compiled roots. The last two tests need no fixtures:
 * one reads the compiled root bundle, the other the time conversion.
 */
#include "kivora_verify/timestamp/token_check.hpp"

#include "tsa_tokens.hpp"

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace token_check_test {

using namespace kivora_verify::timestamp;
using tsa_tokens::file;
using tsa_tokens::text;

namespace {

bool starts_with_any(const std::vector<std::string>& warnings, std::string_view prefix) {
    for (const std::string& w : warnings)
        if (w.starts_with(prefix)) return true;
    return false;
}

TokenCheckOptions with_roots(std::string_view pem) {
    TokenCheckOptions options;
    options.roots_pem = pem;
    return options;
}

// Used only in failure messages; an empty list gives an empty string, and each entry is followed
// by the separator, the last one included.
std::string warnings_of(const TokenCheck& c) {
    std::string all;
    for (const std::string& w : c.warnings)
        all += w + " | ";
    return all;
}

// folder() keeps its first result, so a failed build stays an empty string for the whole program.
// Without the assertion, file() would try to open "/good.der" and return no bytes instead of
// reporting an error, and later checks would fail for a misleading reason.
TEST(TsaToken, FixturesWereMade) {
    ASSERT_FALSE(tsa_tokens::folder().empty()) << "make_tsa_tokens.sh failed";
}

TEST(TsaToken, ChecksTokensOfTheTestAuthority) {
    ASSERT_FALSE(tsa_tokens::folder().empty());
    const std::string root = text("root.pem");
    const std::vector<std::uint8_t> digest = file("digest.bin");
    struct Case {
        const char* token;
        bool imprint;
        bool self_consistent;
        bool chain;
        std::vector<std::string> warnings; // exact, or a prefix ending in ": "
    } cases[] = {
        {"good.der", true, true, true, {}},
        {"sha384.der", false, true, true, {"token's message imprint is not SHA-256"}},
        {"noncritical.der", true, true, true, {}},
        {"noeku.der", true, true, false, {"TSA certificate lacks the id-kp-timeStamping extended key usage"}},
        {"twosigners.der", true, false, true, {"token carries 2 signers (RFC 3161 requires exactly 1)"}},
        {"nocerts.der", true, false, false, {"token's signing certificate is not embedded in the token"}},
        {"badca.der",
         true,
         true,
         false,
         {"TSA certificate does not chain to a pinned root: an intermediate certificate's keyUsage extension "
          "does "
          "not include keyCertSign"}},
    };
    for (const Case& c : cases) {
        TokenCheck check = check_timestamp_token(file(c.token), digest, with_roots(root));
        // Built after the check because it quotes the warnings; it names the token in any failure
        // reported below it in this round.
        SCOPED_TRACE(std::string(c.token) + ": " + warnings_of(check));
        // The verdicts are independent: sha384.der fails only the imprint, twosigners.der only
        // self-consistency and noeku.der only the chain, while nocerts.der loses both of the
        // latter.
        EXPECT_EQ(check.message_imprint_matches, c.imprint);
        EXPECT_EQ(check.token_self_consistent, c.self_consistent);
        EXPECT_EQ(check.chain_validated_to_pinned_root, c.chain);
        EXPECT_EQ(check.warnings, c.warnings);
        EXPECT_EQ(check.policy_oid, "1.3.6.1.4.1.99999.1");
        // Must stop the test here, since the next line dereferences the optional.
        ASSERT_TRUE(check.tst_gen_time.has_value());
        EXPECT_TRUE(check.tst_gen_time->ends_with("Z"));
    }
}

TEST(TsaToken, TheCompiledRootsAloneDoNotTrustTheTestAuthority) {
    ASSERT_FALSE(tsa_tokens::folder().empty());
    TokenCheck check = check_timestamp_token(file("good.der"), file("digest.bin"));
    EXPECT_TRUE(check.message_imprint_matches);
    EXPECT_TRUE(check.token_self_consistent);
    EXPECT_FALSE(check.chain_validated_to_pinned_root);
    ASSERT_EQ(check.warnings.size(), 1u) << warnings_of(check);
    EXPECT_TRUE(check.warnings[0].starts_with("TSA certificate does not chain to a pinned root: "))
        << check.warnings[0];
}

TEST(TsaToken, ACertificateExpiredSinceStillChainsAtGenTime) {
    ASSERT_FALSE(tsa_tokens::folder().empty());
    // The test authority's certificate is valid for one day; a year later it has expired.
    const std::string root = text("root.pem");
    TokenCheckOptions options = with_roots(root);
    // Adds 31,622,400 seconds, which still fits an int. Only the clock moves, not the token's own
    // time, so the chain must still hold and the expiry appear as a warning.
    options.now = std::time(nullptr) + 366 * 86400;
    TokenCheck later = check_timestamp_token(file("good.der"), file("digest.bin"), options);
    EXPECT_TRUE(later.chain_validated_to_pinned_root);
    EXPECT_EQ(later.warnings,
              std::vector<std::string>{"TSA certificate has expired since this token was issued"});
}

TEST(TsaToken, ADifferentDigestOrAlteredTokenIsNotAccepted) {
    ASSERT_FALSE(tsa_tokens::folder().empty());
    const std::string root = text("root.pem");
    std::vector<std::uint8_t> digest = file("digest.bin");
    std::vector<std::uint8_t> other = digest;
    // Flipping one bit keeps the length, so only a comparison of the contents can reject this
    // digest.
    other[0] ^= 1;
    EXPECT_FALSE(check_timestamp_token(file("good.der"), other, with_roots(root)).message_imprint_matches);
    std::vector<std::uint8_t> longer = digest;
    // The true digest is still a prefix here, so a comparison that ignored the length would
    // wrongly match.
    longer.push_back(0);
    EXPECT_FALSE(check_timestamp_token(file("good.der"), longer, with_roots(root)).message_imprint_matches);
    // The signature is the token's last field before the end of the signer: change its last byte.
    std::vector<std::uint8_t> token = file("good.der");
    std::vector<std::uint8_t> forged = token;
    // The length stays the same, so the encoding around the signature is undisturbed.
    forged.back() ^= 0x01;
    TokenCheck altered = check_timestamp_token(forged, digest, with_roots(root));
    EXPECT_FALSE(altered.token_self_consistent) << warnings_of(altered);

    // Parsing fails before roots matter, so exactly one warning is expected and none about the
    // chain.
    TokenCheck garbage = check_timestamp_token(std::vector<std::uint8_t>{0x30, 0x03, 0x02, 0x01}, digest);
    ASSERT_EQ(garbage.warnings.size(), 1u);
    EXPECT_TRUE(garbage.warnings[0].starts_with("token does not parse as CMS SignedData: "))
        << garbage.warnings[0];
    EXPECT_FALSE(garbage.tst_gen_time.has_value());
    // Text holding no certificate leaves no roots at all; the compiled ones do not step in for it.
    TokenCheck no_roots = check_timestamp_token(token, digest, with_roots("not a certificate"));
    EXPECT_EQ(no_roots.warnings, std::vector<std::string>{"no pinned TSA roots available in this build"});
    // The temporary PEM text lives until the end of the full expression, so it outlasts the check
    // that uses it.
    EXPECT_TRUE(starts_with_any(check_timestamp_token(token, digest, with_roots(text("ca.pem"))).warnings,
                                "TSA certificate does not chain to a pinned root: "));
}

TEST(TsaToken, TheCompiledBundleHoldsExactlyTheTwoNamedRoots) {
    const std::string_view pem = pinned_tsa_roots_pem();
    // Changing the bundle means updating this size along with the names below.
    EXPECT_EQ(pem.size(), 3338u);
    // The BIO reads the bundle in place without copying; the explicit length means no terminating
    // zero is needed.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    std::vector<std::string> names;
    // Reading returns null at the end and also at a malformed block, so a damaged bundle shows up
    // as missing names in the final comparison.
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        char line[256];
        X509_NAME_oneline(X509_get_subject_name(cert), line, sizeof line);
        names.emplace_back(line);
        // Compares issuer with subject but does not verify the signature. A non-fatal expectation
        // lets the loop go on to free the certificate.
        EXPECT_EQ(X509_check_issued(cert, cert), X509_V_OK);
        X509_free(cert);
    }
    BIO_free(bio);
    EXPECT_EQ(names, (std::vector<std::string>{
                         "/C=US/O=DigiCert Inc/OU=www.digicert.com/CN=DigiCert Trusted Root G4",
                         "/C=US/O=DigiCert Inc/OU=www.digicert.com/CN=DigiCert Assured ID Root CA"}));
}

// Trailing zeros are dropped, then the fraction is padded to 3, 6 or 9 digits: .1234 becomes
// .123400, .0 disappears, and a tenth digit is cut off, not rounded.
TEST(TsaToken, GenTimeKeepsTheFewestWholeFractionDigits) {
    const std::pair<const char*, const char*> cases[] = {
        {"20260102030405Z", "2026-01-02T03:04:05Z"},
        {"20260102030405.0Z", "2026-01-02T03:04:05Z"},
        {"20260102030405.5Z", "2026-01-02T03:04:05.500Z"},
        {"20260102030405.123Z", "2026-01-02T03:04:05.123Z"},
        {"20260102030405.1234Z", "2026-01-02T03:04:05.123400Z"},
        {"20260102030405.000001Z", "2026-01-02T03:04:05.000001Z"},
        {"20260102030405.0000001Z", "2026-01-02T03:04:05.000000100Z"},
        {"20260102030405.1234567891Z", "2026-01-02T03:04:05.123456789Z"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(rfc3339_from_generalized_time(in), out) << in;
    // In order: no closing Z, one digit short, a point without digits, and a letter within the
    // seconds.
    for (const char* bad : {"20260102030405", "2026010203040Z", "20260102030405.Z", "2026010203040xZ"})
        EXPECT_FALSE(rfc3339_from_generalized_time(bad).has_value()) << bad;
}

} // namespace

} // namespace token_check_test
