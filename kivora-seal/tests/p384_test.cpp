/*
 * Checks P-384 scalar reduction, point encoding, signing and verification against RFC 6979, the
 * Wycheproof vectors and OpenSSL. Hex helpers turn text into fixed-size big-endian arrays; a
 * scalar then gives a public point, the point is compressed, and the compressed key goes to both
 * verifiers. Where two implementations exist, the same input is given to both, so an error in one
 * shows as a difference. The remaining tests feed in scalars and points that must be refused.
 */
#include "kivora_seal/p384.hpp"
#include "kivora_seal/p384_openssl.hpp"

#include "base/hex.hpp"
#include "testing/bytes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace p384_test {

namespace {

using kivora_testing::bytes_of;
using kivora_testing::hex;

using namespace kivora_seal;
using Bytes = std::vector<std::uint8_t>;

// The order n of the P-384 group, as 96 hex digits. Its last digit is 3, so the tests can form n -
// 1 and n - 2 by replacing that digit, without a borrow.
const char* kOrder =
    "ffffffffffffffffffffffffffffffffffffffffffffffffc7634d81f4372ddf581a0db248b0a77aecec196accc52973";

// Right-aligns the number, so shorter input gets leading zero bytes. It does not reduce, which
// lets tests build scalars outside the valid range. The input must not exceed 48 bytes, or the
// copy would start before the array.
P384Scalar scalar(std::string_view hex48) {
    P384Scalar d{};
    const Bytes b = hex(hex48);
    std::copy(b.begin(), b.end(), d.end() - b.size());
    return d;
}

// x as 56 bytes from a hex number of at most 112 digits.
std::array<std::uint8_t, kP384ScalarSourceSize> source(std::string_view hex_number) {
    std::string padded(112 - hex_number.size(), '0');
    padded += hex_number;
    std::array<std::uint8_t, kP384ScalarSourceSize> x{};
    const Bytes b = hex(padded);
    std::copy(b.begin(), b.end(), x.begin());
    return x;
}

// Reduction computes x mod (n - 1) and adds one, so results lie in 1 to n - 1 and zero cannot
// occur. Around the edge, n - 2 gives n - 1, n - 1 wraps to 1, and n gives 2.
TEST(P384Scalar, ReductionMapsTheEdgesOfTheRange) {
    const std::string n = kOrder;
    const std::string n_minus_1 = n.substr(0, 95) + "2";
    const std::string n_minus_2 = n.substr(0, 95) + "1";
    struct Case {
        std::string x;
        std::string d;
    };
    const Case cases[] = {
        {"0", std::string(95, '0') + "1"},
        {n_minus_2, n_minus_1},
        {n_minus_1, std::string(95, '0') + "1"},
        {n, std::string(95, '0') + "2"},
        // 2^448 - 1 mod (n - 1), plus one (computed independently with Python integers).
        {std::string(112, 'f'),
         "00000000000000000000000000000000389cb27e0bc8d220a7e5f24db74f58851313e695333ad68e0000000000000000"},
    };
    for (const auto& c : cases) {
        P384Scalar d{};
        reduce_to_p384_scalar(source(c.x), d);
        EXPECT_EQ(kivora_base::hex_lower(d), c.d) << c.x;
    }
}

// RFC 6979 appendix A.2.6: P-384 with SHA-384.
const char* kRfcKey =
    "6b9d3dad2e1b8c1c05b19875b6659f4de23c3b667bf297ba9aa47740787137d896d5724e4c70a825f872c9ea60d2edf5";
const char* kRfcUx =
    "ec3a4e415b4e19a4568618029f427fa5da9a8bc4ae92e02e06aae5286b300c64def8f0ea9055866064a254515480bc13";
const char* kRfcUy =
    "8015d9b72d7d57244ea8ef9ac0c621896708a59367f9dfb9f54ca84b3f1c9db1288b231c3ae0d4fe7344fd2533264720";

TEST(P384Sign, MatchesRfc6979AndBothVerifiersAccept) {
    const P384Scalar d = scalar(kRfcKey);
    const auto point = p384_public_point(d);
    ASSERT_TRUE(point.has_value()) << point.error();
    EXPECT_EQ(kivora_base::hex_lower(*point), std::string("04") + kRfcUx + kRfcUy);
    const auto compressed = compress_p384_point(*point);
    EXPECT_EQ(compressed[0], 0x02); // Uy is even
    EXPECT_EQ(decompress_p384_point(compressed), point);

    struct Case {
        const char* message;
        const char* r;
        const char* s;
    };
    const Case cases[] = {
        {"sample",
         "94edbb92a5ecb8aad4736e56c691916b3f88140666ce9fa73d64c4ea95ad133c81a648152e44acf96e36dd1e80fabe46",
         "99ef4aeb15f178cea1fe40db2603138f130e740a19624526203b6351d0a3a94fa329c145786e679e7b82c71a38628ac8"},
        {"test",
         "8203b63d3c853e8d77227fb377bcf7b7b772e97892a80f36ab775d509d7a5feb0542a7f0812998da8f1dd3ca3cf023db",
         "ddd0760448d42d8a43af45af836fce4de8be06b485e9b61b827c2f13173923e06a739f040649a667bf3b828246baa5a5"},
    };
    for (const auto& c : cases) {
        const auto sig = p384_sign(d, bytes_of(c.message));
        ASSERT_TRUE(sig.has_value()) << sig.error();
        // RFC 6979 derives the nonce from key and message, so the signature can be compared byte
        // for byte, as r followed by s.
        EXPECT_EQ(kivora_base::hex_lower(*sig), std::string(c.r) + c.s) << c.message;
        EXPECT_TRUE(p384_verify(compressed, bytes_of(c.message), *sig));
        EXPECT_TRUE(openssl_p384_verify(compressed, bytes_of(c.message), *sig));
        EXPECT_TRUE(openssl_p384_verify(*point, bytes_of(c.message), *sig));
        P384Signature flipped = *sig;
        // Byte 95 is the last of s, so this changes s by one and leaves r and the length alone.
        flipped[95] ^= 1;
        EXPECT_FALSE(p384_verify(compressed, bytes_of(c.message), flipped));
        EXPECT_FALSE(openssl_p384_verify(compressed, bytes_of(c.message), flipped));
    }
}

TEST(P384Verify, WycheproofP1363VectorsOnBothVerifiers) {
    std::ifstream in(std::string(KIVORA_TESTVECTORS_DIR) + "/wycheproof/ecdsa_secp384r1_sha384_p1363_test.json");
    // Checked before parsing, so a missing vector file fails with a clear message instead of a
    // JSON error.
    ASSERT_TRUE(in);
    const auto doc = nlohmann::json::parse(in);
    int checked = 0;
    for (const auto& group : doc["testGroups"]) {
        const Bytes uncompressed = hex(group["publicKey"]["uncompressed"].get<std::string>());
        // The fixed-size span built next requires exactly this length; a mismatch there would be
        // undefined behavior.
        ASSERT_EQ(uncompressed.size(), kP384UncompressedSize);
        const auto compressed =
            compress_p384_point(std::span<const std::uint8_t, kP384UncompressedSize>(uncompressed));
        P384Uncompressed expected_point{};
        std::copy(uncompressed.begin(), uncompressed.end(), expected_point.begin());
        ASSERT_EQ(decompress_p384_point(compressed), expected_point);
        for (const auto& test : group["tests"]) {
            const Bytes msg = hex(test["msg"].get<std::string>());
            // A signature whose hex does not decode becomes empty and still goes to both
            // verifiers, which must give the listed result.
            const Bytes sig = kivora_base::hex_decode(test["sig"].get<std::string>()).value_or(Bytes{});
            const bool valid = test["result"] == "valid";
            EXPECT_EQ(p384_verify(compressed, msg, sig), valid) << "own, tcId " << test["tcId"];
            EXPECT_EQ(openssl_p384_verify(compressed, msg, sig), valid) << "OpenSSL, tcId " << test["tcId"];
            ++checked;
        }
    }
    // Compares with the count stated in the file, so groups or tests that were skipped cannot go
    // unnoticed.
    EXPECT_EQ(checked, doc["numberOfTests"].get<int>());
}

TEST(P384Point, OwnArithmeticAgreesWithOpenSsl) {
    std::array<std::uint8_t, kP384ScalarSourceSize> x{};
    for (int round = 0; round < 8; ++round) {
        // A fixed pattern instead of random bytes, so failures repeat: round 0 begins 13, 50, 87
        // and round 1 begins 114. Reduction then turns the 56 bytes into a valid scalar.
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = static_cast<std::uint8_t>(i * 37 + round * 101 + 13);
        P384Scalar d{};
        reduce_to_p384_scalar(x, d);
        const auto own = p384_public_point(d);
        const auto other = openssl_p384_public_point(d);
        ASSERT_TRUE(own.has_value());
        ASSERT_TRUE(other.has_value()) << other.error();
        EXPECT_EQ(*own, *other);
    }
}

TEST(P384Point, ScalarsOutsideTheRangeAreRefusedByBoth) {
    const std::string n = kOrder;
    // Zero and n are the values just outside the valid range on either side; the third is the
    // largest 48-byte number.
    for (const std::string& bad : {std::string(96, '0'), n, std::string(96, 'f')}) {
        const P384Scalar d = scalar(bad);
        EXPECT_FALSE(p384_public_point(d).has_value()) << bad;
        EXPECT_FALSE(openssl_p384_public_point(d).has_value()) << bad;
        EXPECT_FALSE(p384_sign(d, bytes_of("m")).has_value()) << bad;
    }
}

TEST(P384Point, DecompressionRefusesWhatIsNotOnTheCurve) {
    Bytes key(49, 0);
    key[0] = 0x02;
    // An x equal to the field prime is never a coordinate.
    Bytes p_as_x = hex(
        "02fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffff0000000000000000ffffffff");
    EXPECT_FALSE(decompress_p384_point(p_as_x).has_value());
    Bytes wrong_prefix = p_as_x;
    wrong_prefix[0] = 0x04;
    EXPECT_FALSE(decompress_p384_point(wrong_prefix).has_value());
    // The prefix byte is a valid 0x02, but at 48 bytes the key is one byte short.
    EXPECT_FALSE(decompress_p384_point(Bytes(48, 2)).has_value());
    // Some x has no point: find one among small values and check that verification refuses it too.
    int refused = 0;
    for (std::uint8_t v = 1; v < 20; ++v) {
        key[48] = v;
        if (!decompress_p384_point(key)) {
            ++refused;
            // The signature has the right length, and its r and s are within range, so it is not
            // malformed in itself.
            EXPECT_FALSE(p384_verify(key, bytes_of("m"), Bytes(96, 1)));
        }
    }
    // Without this the loop could pass without having tested a single refusal.
    EXPECT_GT(refused, 0);
}

} // namespace

} // namespace p384_test
