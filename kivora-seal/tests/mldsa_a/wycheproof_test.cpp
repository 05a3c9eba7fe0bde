// ML-DSA-87 implementation A against the Wycheproof vectors: key generation from seeds,
// deterministic and hedged signing (with the expanded key and from a seed, through the message and
// through mu), and verification of valid and malformed signatures.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/hex.hpp"
#include "kivora_seal/mldsa_a.hpp"
#include "testing/wycheproof.hpp"

namespace kivora_seal::mldsa_a::wycheproof_test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using nlohmann::json;

// A hex field as bytes; missing or null fields are empty.
Bytes field(const json& obj, const char* name) {
    // The presence check must come first: operator[] on a const json object has undefined
    // behaviour for a missing key.
    if (!obj.contains(name) || obj[name].is_null()) {
        return {};
    }
    auto bytes = kivora_base::hex_decode(obj[name].get<std::string>());
    // Bad hex marks the test as failed but does not stop it; the caller goes on with an empty
    // value.
    EXPECT_TRUE(bytes.has_value()) << name;
    return bytes.value_or(Bytes{});
}

// A case without a "flags" array counts as having no flags.
bool has_flag(const json& test, const std::string& flag) {
    for (const auto& f : test.value("flags", json::array())) {
        if (f.get<std::string>() == flag) {
            return true;
        }
    }
    return false;
}

// Without an "rnd" field the result stays all zero, which selects deterministic signing; a given
// value selects the hedged form. A value of the wrong size fails the test, and the copy is still
// bounded by the shorter of the two lengths.
std::array<std::uint8_t, kRndBytes> rnd_of(const json& test) {
    std::array<std::uint8_t, kRndBytes> rnd{};
    const Bytes given = field(test, "rnd");
    if (!given.empty()) {
        EXPECT_EQ(given.size(), kRndBytes);
        std::copy_n(given.begin(), std::min(given.size(), rnd.size()), rnd.begin());
    }
    return rnd;
}

bool all_zero(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Signs one case with the expanded key sk and checks it against the expected outcome.
void check_sign_case(const Bytes& sk, const Bytes& pk, const json& test) {
    const std::string id = "tcId " + std::to_string(test["tcId"].get<int>());
    // Any result other than "valid" is treated as an expected refusal.
    const bool valid = test["result"] == "valid";
    const Bytes msg = field(test, "msg");
    const Bytes ctx = field(test, "ctx");
    const Bytes mu = field(test, "mu");
    const Bytes expected = field(test, "sig");
    const auto rnd = rnd_of(test);
    // The 0xAA fill makes the all-zero check after a refusal meaningful. The span below views this
    // same storage, so what sign writes shows up in sig, and the vector must not be resized while
    // the span is in use.
    std::vector<std::uint8_t> sig(kSignatureBytes, 0xAA);
    const std::span<std::uint8_t, kSignatureBytes> sig_span(sig.data(), kSignatureBytes);

    // Cases flagged "Internal" skip the message interface and are exercised only through mu.
    if (!has_flag(test, "Internal")) {
        const bool ok = sign(sk, msg, ctx, rnd, sig_span);
        // A fatal failure returns from this helper only; the calling loop still counts the case
        // and moves on to the next.
        ASSERT_EQ(ok, valid) << id;
        if (!valid) {
            EXPECT_TRUE(all_zero(sig)) << id;
            // With a key of the wrong length verify would refuse on that ground alone, so the zero
            // signature is tried only under a full-size key.
            if (pk.size() == kPublicKeyBytes) {
                EXPECT_FALSE(verify(pk, msg, ctx, std::vector<std::uint8_t>(kSignatureBytes))) << id;
            }
        } else {
            EXPECT_EQ(sig, expected) << id;
            // Groups without a public key give an empty pk; the comparison with the expected bytes
            // is then the only check.
            if (!pk.empty()) {
                EXPECT_TRUE(verify(pk, msg, ctx, sig)) << id;
            }
        }
    }
    if (mu.size() == kMuBytes) {
        // The fill is renewed because the message path may already have left a signature or zeros
        // in sig.
        std::fill(sig.begin(), sig.end(), std::uint8_t{0xAA});
        const bool ok =
            sign_mu(sk, std::span<const std::uint8_t, kMuBytes>(mu.data(), kMuBytes), rnd, sig_span);
        // A context that is too long is a property of the message interface only.
        const bool expect_ok = valid || has_flag(test, "InvalidContext");
        // For example, an invalid case flagged "InvalidContext" has valid false but expect_ok
        // true: signing through mu must succeed, and the signature is not compared, as the branch
        // below requires valid.
        ASSERT_EQ(ok, expect_ok) << id << " (mu)";
        if (!expect_ok) {
            EXPECT_TRUE(all_zero(sig)) << id;
        } else if (valid) {
            EXPECT_EQ(sig, expected) << id << " (mu)";
            if (!pk.empty()) {
                EXPECT_TRUE(verify_mu(pk, mu, sig)) << id;
            }
        }
    }
}

TEST(MlDsaAWycheproof, SignFromSeed) {
    const json doc = kivora_testing::load_wycheproof("mldsa_87_sign_seed_test.json");
    int cases = 0;
    for (const auto& group : doc["testGroups"]) {
        const Bytes seed = field(group, "privateSeed");
        const Bytes expected_pk = field(group, "publicKey");
        if (seed.size() != kSeedBytes) {
            // The seed has a fixed size in this interface, so a wrong one cannot reach key generation.
            for (const auto& test : group["tests"]) {
                EXPECT_EQ(test["result"], "invalid");
                EXPECT_TRUE(has_flag(test, "IncorrectPrivateKeyLength"));
                // These cases count as run too, otherwise the total at the end would not match
                // numberOfTests.
                ++cases;
            }
            continue;
        }
        Bytes pk(kPublicKeyBytes);
        Bytes sk(kSecretKeyBytes);
        // The fixed-extent span over seed relies on the length check above, which has already sent
        // other sizes to the next group.
        keygen(std::span<const std::uint8_t, kSeedBytes>(seed.data(), kSeedBytes),
               std::span<std::uint8_t, kPublicKeyBytes>(pk.data(), kPublicKeyBytes),
               std::span<std::uint8_t, kSecretKeyBytes>(sk.data(), kSecretKeyBytes));
        // Fatal for the whole test, as signatures made with a wrong key could not match the
        // vectors anyway.
        ASSERT_EQ(pk, expected_pk) << "keygen for group with tcId " << group["tests"][0]["tcId"];
        for (const auto& test : group["tests"]) {
            check_sign_case(sk, pk, test);
            ++cases;
        }
    }
    std::cout << "sign-from-seed cases run: " << cases << "\n";
    // Equality with numberOfTests alone would also hold for a file that declares zero tests and
    // contains none.
    EXPECT_GT(cases, 0);
    EXPECT_EQ(cases, doc["numberOfTests"].get<int>());
}

TEST(MlDsaAWycheproof, SignWithExpandedKey) {
    const json doc = kivora_testing::load_wycheproof("mldsa_87_sign_noseed_test.json");
    int cases = 0;
    for (const auto& group : doc["testGroups"]) {
        // The key goes on with whatever length the file gives. sign and sign_mu accept any length
        // at run time, so a malformed key reaches their own checks and must be refused there.
        const Bytes sk = field(group, "privateKey");
        const Bytes pk = field(group, "publicKey");
        for (const auto& test : group["tests"]) {
            check_sign_case(sk, pk, test);
            ++cases;
        }
    }
    std::cout << "sign-with-expanded-key cases run: " << cases << "\n";
    EXPECT_GT(cases, 0);
    EXPECT_EQ(cases, doc["numberOfTests"].get<int>());
}

TEST(MlDsaAWycheproof, Verify) {
    const json doc = kivora_testing::load_wycheproof("mldsa_87_verify_test.json");
    int cases = 0;
    for (const auto& group : doc["testGroups"]) {
        const Bytes pk = field(group, "publicKey");
        for (const auto& test : group["tests"]) {
            const bool valid = test["result"] == "valid";
            // Keys and signatures are passed without a size check, so malformed lengths must come
            // back as false. A missing "ctx" becomes the empty context.
            EXPECT_EQ(verify(pk, field(test, "msg"), field(test, "ctx"), field(test, "sig")), valid)
                << "tcId " << test["tcId"] << ": " << test["comment"];
            ++cases;
        }
    }
    std::cout << "verify cases run: " << cases << "\n";
    EXPECT_GT(cases, 0);
    EXPECT_EQ(cases, doc["numberOfTests"].get<int>());
}

} // namespace
} // namespace kivora_seal::mldsa_a::wycheproof_test
