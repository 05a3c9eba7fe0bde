/*
 * Checks the encoder's exact output bytes, from single heads through nested arrays and maps, and
 * then lookup by map key. Values are built with the CborValue factories and compared with
 * hand-written bytes, so a longer but still decodable encoding fails too. Key order is checked at
 * encoding time: a map with misordered keys can be built, and encoding it ends the process.
 */
#include "kivora_seal/cbor_encoder.hpp"

#include <gtest/gtest.h>

#include <array>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace cbor_encoder_test {

namespace {

using kivora_seal::CborValue;
using kivora_seal::encode_cbor;
using Bytes = std::vector<std::uint8_t>;

TEST(CborEncoder, HeadsTakeTheShortestForm) {
    struct Case {
        std::uint64_t argument;
        Bytes head;
    };
    // Values sit on both sides of each width change: 23 still fits in the first byte, while 24
    // needs a byte of its own, giving 0x18 0x18.
    const Case cases[] = {
        {0, {0x00}},
        {23, {0x17}},
        {24, {0x18, 0x18}},
        {255, {0x18, 0xFF}},
        {256, {0x19, 0x01, 0x00}},
        {65535, {0x19, 0xFF, 0xFF}},
        {65536, {0x1A, 0x00, 0x01, 0x00, 0x00}},
        {4294967295ull, {0x1A, 0xFF, 0xFF, 0xFF, 0xFF}},
        {4294967296ull, {0x1B, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}},
        {UINT64_MAX, {0x1B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        Bytes out;
        kivora_seal::write_cbor_head(0, c.argument, out);
        EXPECT_EQ(out, c.head) << c.argument;
        EXPECT_EQ(encode_cbor(CborValue::unsigned_int(c.argument)), c.head) << c.argument;
    }
    // The major type fills the top three bits: 5 << 5 is 0xA0, plus 25 for a two-byte argument
    // gives 0xB9, and 300 is 0x012C.
    Bytes out;
    kivora_seal::write_cbor_head(5, 300, out);
    EXPECT_EQ(out, (Bytes{0xB9, 0x01, 0x2C}));
}

TEST(CborEncoder, EncodesNestedValuesInOrder) {
    const std::array<std::uint8_t, 3> key{0xAA, 0xBB, 0xCC};
    CborValue::Map entries;
    entries.push_back({1, CborValue::unsigned_int(2)});
    entries.push_back({2, CborValue::array({CborValue::unsigned_int(1), CborValue::bytes(key)})});
    entries.push_back({30, CborValue::map({})});
    // A3 opens three pairs. Key 2 holds 82 (two items): 01, then 43 with its three bytes. Key 30
    // exceeds 23, so it takes 18 1E, and A0 is the empty map.
    const Bytes expected{0xA3, 0x01, 0x02, 0x02, 0x82, 0x01, 0x43, 0xAA, 0xBB, 0xCC, 0x18, 0x1E, 0xA0};
    EXPECT_EQ(encode_cbor(CborValue::map(std::move(entries))), expected);
    EXPECT_EQ(encode_cbor(CborValue::bytes({})), Bytes{0x40});
    EXPECT_EQ(encode_cbor(CborValue::array({})), Bytes{0x80});
}

TEST(CborEncoder, AppendsToTheBuffer) {
    Bytes out{0x99};
    encode_cbor(CborValue::unsigned_int(1), out);
    EXPECT_EQ(out, (Bytes{0x99, 0x01}));
}

TEST(CborEncoder, LookupFindsMapKeysOnly) {
    CborValue::Map entries;
    entries.push_back({1, CborValue::unsigned_int(10)});
    entries.push_back({5, CborValue::unsigned_int(50)});
    const auto map = CborValue::map(std::move(entries));
    ASSERT_NE(map.find(5), nullptr);
    EXPECT_EQ(*map.find(5)->if_unsigned(), 50u);
    EXPECT_EQ(map.find(2), nullptr);
    // A value that isn't a map answers null, even when its own number equals the key.
    EXPECT_EQ(CborValue::unsigned_int(5).find(5), nullptr);
}

TEST(CborEncoderDeathTest, UnorderedMapKeysStopTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A second key of 1 is a duplicate and 0 is a descent; strict ordering must reject both.
    for (std::uint64_t second : {1u, 0u}) {
        CborValue::Map entries;
        entries.push_back({1, CborValue::unsigned_int(0)});
        entries.push_back({second, CborValue::unsigned_int(0)});
        const auto map = CborValue::map(std::move(entries));
        EXPECT_DEATH(encode_cbor(map), "deterministic CBOR map keys must be strictly ascending");
    }
}

} // namespace

} // namespace cbor_encoder_test
