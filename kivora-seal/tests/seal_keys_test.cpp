/*
 * Checks how one seed becomes an ML-DSA key and a P-384 key, how the pair is fingerprinted, and
 * how its secrets are erased. Tests with a fixed seed compare the derived keys with stored hex, a
 * hand-built encoding or a second derivation. The last test passes small stub functions to
 * detail::derive_seal_v2_keys_with in place of the independent checks, so that each failure can be
 * produced at will. The tests share no mutable state here, so they can run in any order.
 */
#include "kivora_seal/seal_v2/keys.hpp"

#include "base/hex.hpp"
#include "base/sha2.hpp"
#include "kivora_seal/p384_openssl.hpp"

#include <gtest/gtest.h>

#include <algorithm>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace seal_keys_test {

namespace {

using namespace kivora_seal::seal_v2;
using Bytes = std::vector<std::uint8_t>;

using Seed = std::array<std::uint8_t, kSealSeedSize>;

// Neighbouring bytes differ, so reading the seed in the wrong order or from a shifted position
// would change the keys. A seed of one repeated byte could not show that.
Seed counting_seed() {
    Seed seed{};
    for (std::size_t i = 0; i < seed.size(); ++i)
        seed[i] = static_cast<std::uint8_t>(i);
    return seed;
}

// Frozen derivations (HKDF-SHA-512 with the two labels, the scalar reduction and d.G computed
// independently with Python's hmac module and integer arithmetic). A change to either label or to the
// derivation breaks every stored seed, and this test.
struct Frozen {
    Seed seed;
    const char* mldsa_seed;
    const char* p384_secret;
    // The hex must be lower case, because it is compared as text with hex_lower output. This one
    // is a compressed point: a 02 or 03 prefix for the parity of Y, then the 48-byte X, 98 digits
    // in all.
    const char* p384_public_key;
};

const Frozen kFrozen[] = {
    {Seed{}, "77b35344bc1750f93f429878ef08f7ec1e81d8fe0799f4f8d881792f9d2ba45b",
     "6ee78c9e09ad4e827d02271254940788306809e1a99350f277febf890265cb904908ad5c729140bf85cb17395c92733c",
     "02943b0be8b1be7cbc681318bbca64bbd3449d390fa6a060c7a25f232df46b7a123819cc0203f39790b4adf5dc27d0ce37"},
    {counting_seed(), "220371d690850f6a804117d53930927f42566885e66155309bbcd37fc816a46b",
     "3734ad67cdd3067182363c8c934f02862d908859aa9899c8d025aa296c8b179849b3c8e44ba65333f1bafda6f293bade",
     "0298745f2c5cbe3afdd553787ea6db895f00d4f5ff2ef92e66b2626faebee4c72e764b216e38a7873c26a33b762e25599c"},
};

TEST(SealKeys, DerivationIsFrozenAndDeterministic) {
    for (const auto& f : kFrozen) {
        auto keys = derive_seal_v2_keys(f.seed);
        ASSERT_TRUE(keys.has_value()) << keygen_error_text(keys.error());
        EXPECT_EQ(kivora_base::hex_lower(keys->mldsa_seed), f.mldsa_seed);
        EXPECT_EQ(kivora_base::hex_lower(keys->p384_secret), f.p384_secret);
        EXPECT_EQ(kivora_base::hex_lower(keys->p384_public_key), f.p384_public_key);
        // The ML-DSA public key is not frozen by value, only by its length, which is that of
        // ML-DSA-87.
        EXPECT_EQ(keys->mldsa_public_key.size(), 2592u);

        // A second run from the same seed would expose randomness entering either key generation.
        auto again = derive_seal_v2_keys(f.seed);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->mldsa_public_key, keys->mldsa_public_key);
        EXPECT_EQ(again->p384_secret, keys->p384_secret);
        EXPECT_EQ(seal_key_fingerprint_hex(*again), seal_key_fingerprint_hex(*keys));
    }
}

TEST(SealKeys, TheKeysSignAndVerify) {
    auto keys = derive_seal_v2_keys(counting_seed());
    ASSERT_TRUE(keys.has_value());
    const Bytes message{'m'};
    // A signature from the derived secret that verifies under the derived public key shows that
    // the two halves belong together. Both verifiers get the same signature, so they must also
    // agree with each other.
    const auto sig = kivora_seal::p384_sign(keys->p384_secret, message);
    ASSERT_TRUE(sig.has_value());
    EXPECT_TRUE(kivora_seal::openssl_p384_verify(keys->p384_public_key, message, *sig));
    EXPECT_TRUE(kivora_seal::p384_verify(keys->p384_public_key, message, *sig));
}

TEST(SealKeys, FingerprintIsSha384OfTheCanonicalKeyList) {
    auto keys = derive_seal_v2_keys(Seed{});
    ASSERT_TRUE(keys.has_value());
    // 0x82, [1, 2], 0x82, 49-byte string, 2,592-byte string: 2,651 bytes, built by hand.
    Bytes input{0x82, 0x82, 0x01, 0x02, 0x82, 0x58, 0x31};
    input.insert(input.end(), keys->p384_public_key.begin(), keys->p384_public_key.end());
    // 0x59 announces a CBOR byte string with a two-byte big-endian length, here 0x0A20 = 2,592.
    // The total is 7 + 49 + 3 + 2,592 = 2,651.
    input.insert(input.end(), {0x59, 0x0A, 0x20});
    input.insert(input.end(), keys->mldsa_public_key.begin(), keys->mldsa_public_key.end());
    ASSERT_EQ(input.size(), 2651u);
    const std::string expected = kivora_base::hex_lower(kivora_base::sha384(input));

    const std::string hex = seal_key_fingerprint_hex(*keys);
    EXPECT_EQ(hex, expected);
    EXPECT_EQ(hex.size(), 96u);
    const std::string colon = format_seal_key_fingerprint(*keys);
    // The display form covers 16 of the 48 hash bytes: 32 hex digits plus 15 separators make 47
    // characters.
    ASSERT_EQ(colon.size(), 47u);
    EXPECT_EQ(std::count(colon.begin(), colon.end(), ':'), 15);
    std::string without_colons = colon;
    std::erase(without_colons, ':');
    EXPECT_EQ(without_colons, hex.substr(0, 32));
    EXPECT_TRUE(std::none_of(colon.begin(), colon.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));

    // Either key changed, or the keys listed the other way round, changes the fingerprint.
    const std::uint64_t suites[] = {1, 2};
    Bytes p384(keys->p384_public_key.begin(), keys->p384_public_key.end());
    Bytes mldsa = keys->mldsa_public_key;
    // These spans view the two vectors without copying, so the bit flips below are seen through
    // in_order. The vectors must not be resized while the spans are in use.
    const std::span<const std::uint8_t> in_order[] = {p384, mldsa};
    const std::span<const std::uint8_t> swapped[] = {mldsa, p384};
    EXPECT_EQ(kivora_base::hex_lower(suite_key_fingerprint(suites, in_order)), hex);
    EXPECT_NE(kivora_base::hex_lower(suite_key_fingerprint(suites, swapped)), hex);
    mldsa[1000] ^= 1;
    EXPECT_NE(kivora_base::hex_lower(suite_key_fingerprint(suites, in_order)), hex);
    // Restores the ML-DSA key, so that the next check differs in the P-384 key alone.
    mldsa[1000] ^= 1;
    p384[10] ^= 1;
    EXPECT_NE(kivora_base::hex_lower(suite_key_fingerprint(suites, in_order)), hex);
}

TEST(SealKeys, FingerprintGroupsUseTheFirstSixteenBytes) {
    // The values run 0x00, 0x11 and so on to 0xFF at index 15, then wrap: index 16 gives 272,
    // stored as 0x10. A formatter that read past the sixteenth byte would add visible groups.
    Bytes digest(48);
    for (std::size_t i = 0; i < digest.size(); ++i)
        digest[i] = static_cast<std::uint8_t>(i * 17);
    EXPECT_EQ(format_fingerprint_groups(digest), "00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff");
}

TEST(SealKeys, ReleasingWipesTheSecrets) {
    auto keys = derive_seal_v2_keys(counting_seed());
    ASSERT_TRUE(keys.has_value());
    // Moving out of the contained object does not disengage keys, so the moved-from secrets can
    // still be read through it below.
    SealKeys moved = std::move(*keys);
    // A move leaves nothing secret behind in the source.
    EXPECT_TRUE(std::all_of(keys->mldsa_seed.begin(), keys->mldsa_seed.end(), [](auto b) { return b == 0; }));
    EXPECT_TRUE(
        std::all_of(keys->p384_secret.begin(), keys->p384_secret.end(), [](auto b) { return b == 0; }));
    // Without this check, a move that zeroed both sides would pass.
    EXPECT_FALSE(
        std::all_of(moved.p384_secret.begin(), moved.p384_secret.end(), [](auto b) { return b == 0; }));

    wipe_seal_key(moved);
    EXPECT_TRUE(std::all_of(moved.mldsa_seed.begin(), moved.mldsa_seed.end(), [](auto b) { return b == 0; }));
    EXPECT_TRUE(
        std::all_of(moved.p384_secret.begin(), moved.p384_secret.end(), [](auto b) { return b == 0; }));
    EXPECT_TRUE(moved.mldsa_public_key.empty());
    // Zero capacity shows that the buffer was given up; clear() alone would empty the vector but
    // keep its storage.
    EXPECT_EQ(moved.mldsa_public_key.capacity(), 0u);
}

TEST(SealKeys, OneTimeKeysDifferOnEveryCall) {
    auto first = one_time_seal_keys();
    auto second = one_time_seal_keys();
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_NE(first->p384_public_key, second->p384_public_key);
    EXPECT_NE(first->mldsa_public_key, second->mldsa_public_key);
    EXPECT_NE(seal_key_fingerprint_hex(*first), seal_key_fingerprint_hex(*second));
    // A compressed point starts with 02 or 03. OR with 1 turns both into 03, so either parity is
    // accepted.
    EXPECT_EQ(first->p384_public_key[0] | 1, 0x03);
}

// Stand-ins for the independent checks, to make each one misbehave.
std::expected<std::vector<std::uint8_t>, KeygenError> mldsa_disagrees(std::span<const std::uint8_t, 32>) {
    return std::unexpected(KeygenError::MlDsaKeygenDisagrees);
}
// The result has the right length but ignores the seed. The "ok" case below expects it to be
// accepted, which lets the P-384 outcomes be tested without real ML-DSA key generation.
std::expected<std::vector<std::uint8_t>, KeygenError> mldsa_fixed(std::span<const std::uint8_t, 32>) {
    return std::vector<std::uint8_t>(2592, 0x5A);
}
std::expected<kivora_seal::P384Uncompressed, std::string> p384_refuses(std::span<const std::uint8_t, 48>) {
    return std::unexpected("refused");
}
std::expected<kivora_seal::P384Uncompressed, std::string>
p384_other_point(std::span<const std::uint8_t, 48> d) {
    auto point = kivora_seal::openssl_p384_public_point(d);
    // Index 96 is the last byte of Y in the uncompressed form 04, X, Y. Flipping its low bit keeps
    // X but reverses the parity of Y, so the compressed forms differ too. A failed result holds no
    // point to edit and is passed on unchanged.
    if (point) (*point)[96] ^= 1;
    return point;
}

TEST(SealKeys, EachIndependentCheckDecidesItsError) {
    const Seed seed = counting_seed();
    auto run = [&](detail::MlDsaKeygenTwiceFn mldsa, detail::P384CheckFn p384) {
        auto keys = detail::derive_seal_v2_keys_with(seed, mldsa, p384);
        return keys ? std::string("ok") : std::string(keygen_error_text(keys.error()));
    };
    EXPECT_EQ(run(mldsa_fixed, kivora_seal::openssl_p384_public_point), "ok");
    // The ML-DSA disagreement is reported even when the P-384 check would fail too.
    EXPECT_EQ(run(mldsa_disagrees, p384_refuses), "MlDsaKeygenDisagrees");
    // With the ML-DSA stub succeeding, the two P-384 failures stay distinct: a check that returns
    // an error gives P384Scalar, while one that returns a different point gives
    // P384KeygenDisagrees.
    EXPECT_EQ(run(mldsa_fixed, p384_refuses), "P384Scalar");
    EXPECT_EQ(run(mldsa_fixed, p384_other_point), "P384KeygenDisagrees");
}

} // namespace

} // namespace seal_keys_test
