/*
 * Runs HMAC-SHA-256 and HKDF-SHA-512 against the Wycheproof vectors, which include cases that must
 * fail as well as cases that must match. Each test loads a JSON file, walks its groups, and
 * compares its own count with the total the file declares, so a skipped group can't pass
 * unnoticed.
 */
#include "kivora_seal/hkdf.hpp"
#include "kivora_seal/hmac.hpp"

#include "base/hex.hpp"
#include "testing/bytes.hpp"
#include "testing/wycheproof.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace hmac_hkdf_test {

namespace {

using Bytes = std::vector<std::uint8_t>;

// A hex field of a vector as bytes.
Bytes hex(const nlohmann::json& text) {
    return kivora_testing::hex(text.get<std::string>());
}

TEST(Hmac, WycheproofSha256) {
    const auto doc = kivora_testing::load_wycheproof("hmac_sha256_test.json");
    int checked = 0;
    for (const auto& group : doc["testGroups"]) {
        // The file gives tag sizes in bits: 128 means the first 16 bytes of the 32-byte result are
        // compared.
        const std::size_t tag_bytes = group["tagSize"].get<std::size_t>() / 8;
        for (const auto& test : group["tests"]) {
            const auto tag =
                kivora_seal::hmac_sha2(kivora_base::Sha2::Sha256, hex(test["key"]), hex(test["msg"]));
            const Bytes expected = hex(test["tag"]);
            const Bytes computed(tag.begin(), tag.begin() + std::min(tag_bytes, tag.size()));
            // Works in both directions: a vector not marked valid must differ from the computed
            // tag, so an accidental match fails too.
            EXPECT_EQ(computed == expected, test["result"] == "valid") << "tcId " << test["tcId"];
            ++checked;
        }
    }
    EXPECT_EQ(checked, doc["numberOfTests"].get<int>());
}

TEST(Hkdf, WycheproofSha512) {
    const auto doc = kivora_testing::load_wycheproof("hkdf_sha512_test.json");
    int checked = 0;
    for (const auto& group : doc["testGroups"]) {
        for (const auto& test : group["tests"]) {
            const auto okm = kivora_seal::hkdf_sha512(hex(test["ikm"]), hex(test["salt"]), hex(test["info"]),
                                                      test["size"].get<std::size_t>());
            if (test["result"] == "valid") {
                // ASSERT stops here on an error, since the next line reads the value.
                ASSERT_TRUE(okm.has_value()) << "tcId " << test["tcId"] << ": " << okm.error();
                EXPECT_EQ(Bytes(okm->begin(), okm->end()), hex(test["okm"])) << "tcId " << test["tcId"];
            } else {
                EXPECT_FALSE(okm.has_value()) << "tcId " << test["tcId"];
            }
            ++checked;
        }
    }
    EXPECT_EQ(checked, doc["numberOfTests"].get<int>());
}

} // namespace

} // namespace hmac_hkdf_test
