// Reading the signing identity's PEM text: which blocks count, which keys are accepted, and the key and
// certificate match; and the time form that the validity sentences use.
#include "redaction_core/signing/signing_identity.hpp"

#include "testing/signing_fixture.hpp"
#include "testing/tool_run.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace signing_identity_test {
namespace {

using namespace redaction_core::signing;

// The span only points into text and copies nothing, so the string must outlive each use of it.
// The callers below pass strings held in local tables or identities, which stay alive during the
// call.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The PEM that `openssl <args>` writes for the key in key_pem (read from standard input).
std::string openssl_pem(const std::string& key_pem, std::vector<std::string> args) {
    auto run = kivora_testing::run_tool_with("openssl", std::move(args), key_pem);
    // EXPECT is used because gtest's ASSERT macros cannot leave a function that returns a value.
    // After a failed run the caller still gets whatever openssl wrote, and stderr shows up in the
    // failure message.
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out;
}

TEST(SigningIdentity, AcceptedAndRefusedPrivateKeys) {
    const auto rsa = kivora_testing::make_test_identity("RSA-2048");
    struct Case {
        std::string name;
        std::string pem;
        std::optional<std::string_view> algorithm; // none: refused
    };
    // The "two keys" case repeats one valid key, so its refusal comes from the number of key
    // blocks and not from a bad or differing key.
    const Case cases[] = {
        {"rsa", rsa.key_pem, "Rsa"},
        {"p-256", kivora_testing::make_test_identity("P-256").key_pem, "Ecdsa(Secp256r1)"},
        {"p-384", kivora_testing::make_test_identity("P-384").key_pem, "Ecdsa(Secp384r1)"},
        {"ed25519", kivora_testing::make_test_identity("ED25519").key_pem, "Ed25519"},
        {"p-521", kivora_testing::make_test_identity("P-521").key_pem, std::nullopt},
        // Never a password prompt: an encrypted key is simply unreadable.
        {"encrypted pkcs8",
         openssl_pem(rsa.key_pem, {"pkcs8", "-topk8", "-v2", "aes-256-cbc", "-passout", "pass:secret"}),
         std::nullopt},
        {"traditional rsa", openssl_pem(rsa.key_pem, {"rsa", "-traditional"}), std::nullopt},
        {"two keys", rsa.key_pem + rsa.key_pem, std::nullopt},
        {"certificate only", rsa.cert_pem, std::nullopt},
        {"not pem", "hello", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto key = read_private_key(bytes_of(c.pem));
        if (!c.algorithm) {
            EXPECT_FALSE(key);
            continue;
        }
        // Stops the test before key->algorithm is read from a result that holds an error.
        ASSERT_TRUE(key) << key.error();
        EXPECT_EQ(key_algorithm_text(key->algorithm), *c.algorithm);
    }
}

TEST(SigningIdentity, ChainBlocksAndKeyMatch) {
    const auto one = kivora_testing::make_test_identity("P-256");
    const auto two = kivora_testing::make_test_identity("P-256");
    // The key block and the loose text must be passed over and the order of the certificates kept:
    // the checks below rely on index 0 being one and index 1 being two.
    auto chain = read_certificate_chain(one.key_pem + one.cert_pem + "junk between blocks\n" + two.cert_pem);
    ASSERT_TRUE(chain) << chain.error();
    ASSERT_EQ(chain->size(), 2u);
    auto only_key = read_certificate_chain(one.key_pem);
    // PEM text without a certificate is a success with an empty chain, whereas text with no PEM
    // block at all is an error.
    ASSERT_TRUE(only_key);
    EXPECT_TRUE(only_key->empty());
    EXPECT_FALSE(read_certificate_chain("not PEM at all"));
    std::string damaged = one.cert_pem;
    // The first newline ends the BEGIN line, so +5 is the fifth character of the first base64
    // line. '*' is outside the base64 alphabet, which makes the block undecodable while its BEGIN
    // and END lines stay intact.
    damaged[damaged.find('\n') + 5] = '*';
    EXPECT_FALSE(read_certificate_chain(damaged));

    auto key = read_private_key(bytes_of(one.key_pem));
    ASSERT_TRUE(key);
    EXPECT_TRUE(key_matches_certificate(*key, (*chain)[0]));
    // Both identities use P-256, so comparing the algorithm alone would wrongly match here; the
    // keys themselves have to differ.
    EXPECT_FALSE(key_matches_certificate(*key, (*chain)[1]));
    EXPECT_EQ(certificate_common_name((*chain)[0]), "Kivora Test Signer");
    kivora_testing::TestIdentityOptions nameless;
    nameless.common_name = std::nullopt;
    auto no_cn = read_certificate_chain(kivora_testing::make_test_identity("P-256", nameless).cert_pem);
    ASSERT_TRUE(no_cn);
    // A subject without a common name gives no value, which is distinct from an empty name.
    EXPECT_EQ(certificate_common_name(no_cn->at(0)), std::nullopt);
}

TEST(SigningIdentity, UtcTimeTextUsesTheShortestExactFraction) {
    using namespace std::chrono;
    // The last second of a month shows up rounding: 999,999,999 ns rounded up would print
    // 2025-02-01. Fractions come in groups of three digits, so 500 ms reads .500 and not .5, and a
    // whole second has no fraction.
    const auto second = system_clock::from_time_t(1738367999); // 2025-01-31 23:59:59
    EXPECT_EQ(utc_time_text(second), "2025-01-31 23:59:59 UTC");
    EXPECT_EQ(utc_time_text(second + milliseconds(500)), "2025-01-31 23:59:59.500 UTC");
    EXPECT_EQ(utc_time_text(second + microseconds(1)), "2025-01-31 23:59:59.000001 UTC");
    EXPECT_EQ(utc_time_text(second + nanoseconds(999'999'999)), "2025-01-31 23:59:59.999999999 UTC");
}

} // namespace
} // namespace signing_identity_test
