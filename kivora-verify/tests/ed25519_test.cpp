#include "kivora_verify/ed25519.hpp"

#include "base/hex.hpp"
#include "testing/bytes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace ed25519_test {

namespace {

using kivora_verify::ed25519_public_key_decodes;
using kivora_verify::ed25519_verify;

using kivora_testing::hex;

TEST(Ed25519, WycheproofVerificationVectors) {
    std::ifstream in(std::string(KIVORA_TESTVECTORS_DIR) + "/wycheproof/ed25519_test.json");
    ASSERT_TRUE(in) << "missing test vectors";
    const auto doc = nlohmann::json::parse(in);
    int checked = 0;
    for (const auto& group : doc["testGroups"]) {
        const auto key = hex(group["publicKey"]["pk"].get<std::string>());
        EXPECT_TRUE(ed25519_public_key_decodes(key));
        for (const auto& test : group["tests"]) {
            const auto msg = hex(test["msg"].get<std::string>());
            const auto sig_text = test["sig"].get<std::string>();
            // Some invalid cases carry signatures of odd length, which are not even hexadecimal.
            const auto sig = kivora_base::hex_decode(sig_text).value_or(std::vector<std::uint8_t>{});
            const bool expected = test["result"] == "valid";
            EXPECT_EQ(ed25519_verify(key, msg, sig), expected) << "tcId " << test["tcId"];
            ++checked;
        }
    }
    EXPECT_EQ(checked, doc["numberOfTests"].get<int>());
}

TEST(Ed25519, PointDecodingRefusesWhatIsNotACurvePoint) {
    struct Case {
        const char* key;
        bool decodes;
    };
    const Case cases[] = {
        // RFC 8032 test 1 public key.
        {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", true},
        // y = 1 (the neutral element, x = 0) and y = 0 (x^2 = -1, x = sqrt(-1)).
        {"0100000000000000000000000000000000000000000000000000000000000000", true},
        {"0000000000000000000000000000000000000000000000000000000000000000", true},
        // y = 2: (y^2 - 1) / (d y^2 + 1) has no square root.
        {"0200000000000000000000000000000000000000000000000000000000000000", false},
        {"0b00000000000000000000000000000000000000000000000000000000000000", false},
        // x = 0 with the sign bit set.
        {"0100000000000000000000000000000000000000000000000000000000000080", false},
        // y = p and y = p + 1 are not below p.
        {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
        {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ed25519_public_key_decodes(hex(c.key)), c.decodes) << c.key;
    EXPECT_FALSE(ed25519_public_key_decodes(std::vector<std::uint8_t>(31)));
}

} // namespace

} // namespace ed25519_test
