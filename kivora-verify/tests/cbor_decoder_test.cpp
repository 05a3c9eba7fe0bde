/*
 * Pins the strict CBOR decoder to the one form the encoder writes. Fixed inputs show which bytes
 * are refused and with what exact text, and which are accepted as views into the caller's buffer.
 * Random values then go through encode_cbor, decode_cbor and encode_cbor again, so that both sides
 * must agree on values and on bytes. The last test covers counts far larger than the input, which
 * must be refused from the header alone.
 */
#include "kivora_seal/cbor_encoder.hpp"
#include "kivora_verify/v2/cbor.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace cbor_decoder_test {

namespace {

using kivora_seal::CborValue;
using kivora_verify::v2::decode_cbor;
using Bytes = std::vector<std::uint8_t>;

// The expected text also labels the row when an assertion fails, so no separate name is kept.
struct RefusalCase {
    Bytes input;
    std::string text;
};

TEST(CborDecoder, RefusesEverythingOutsideTheCanonicalSubset) {
    // Head byte 0x5B announces a byte string with an eight-byte length, here 2^64 - 1. Adding that
    // to the current position would wrap around, so it needs its own refusal and not a plain
    // end-of-input comparison.
    Bytes overflow{0x5B};
    overflow.insert(overflow.end(), 8, 0xFF);
    // The integer rows use the largest value of the next narrower form: 23 fits the head byte, 255
    // one byte, 65535 two, 4294967295 four. The argument is judged before the major type, so F9 00
    // 01 fails as a long form of 1 while F9 3C 00 gets as far as the float refusal. 84 00 fails on
    // its count, four items in one byte, but 82 41 00 passes that test with two items in two bytes
    // and runs dry when the first item takes both.
    const RefusalCase cases[] = {
        {{}, "truncated CBOR"},
        {{0x18}, "truncated CBOR argument"},
        {{0x19, 0x01}, "truncated CBOR argument"},
        {{0x18, 0x17}, "non-shortest integer encoding of 23"},
        {{0x19, 0x00, 0xFF}, "non-shortest integer encoding of 255"},
        {{0x1A, 0x00, 0x00, 0xFF, 0xFF}, "non-shortest integer encoding of 65535"},
        {{0x1B, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF},
         "non-shortest integer encoding of 4294967295"},
        {{0x20}, "negative integers are not allowed"},
        {{0x60}, "text strings are not allowed"},
        {{0xC0}, "tags are not allowed"},
        {{0xF4}, "floats and simple values are not allowed"},
        {{0xF9, 0x3C, 0x00}, "floats and simple values are not allowed"},
        {{0xF9, 0x00, 0x01}, "non-shortest integer encoding of 1"},
        {{0xD8, 0x01}, "non-shortest integer encoding of 1"},
        {{0x1C}, "reserved CBOR additional information"},
        {{0x5E}, "reserved CBOR additional information"},
        {{0x9F}, "indefinite lengths are not allowed"},
        {{0xFF}, "indefinite lengths are not allowed"},
        {{0x5F}, "indefinite lengths are not allowed"},
        {{0x42, 0x01}, "truncated byte string"},
        {overflow, "byte string length overflow"},
        {{0x84, 0x00}, "array longer than the remaining input"},
        {{0x82, 0x41, 0x00}, "truncated CBOR"},
        {{0xA1, 0x01}, "map longer than the remaining input"},
        {{0xA2, 0x01, 0x00, 0x01, 0x00}, "duplicate map key 1"},
        {{0xA2, 0x02, 0x00, 0x01, 0x00}, "map keys not ascending (2 then 1)"},
        {{0xA1, 0x41, 0x00, 0x00}, "map key is not an unsigned integer"},
        {{0xA1, 0x80, 0x00}, "map key is not an unsigned integer"},
        {{0x00, 0x00}, "1 trailing byte(s) after the CBOR item"},
        {{0x41, 0x00, 0x01, 0x02, 0x03}, "3 trailing byte(s) after the CBOR item"},
        {{0x81, 0x81, 0x81, 0x81, 0x00}, "CBOR nesting deeper than 4"},
        // A map value and a map key at the fifth level are refused alike.
        {{0x81, 0x81, 0x81, 0xA1, 0x00, 0x00}, "CBOR nesting deeper than 4"},
    };
    for (const auto& c : cases) {
        auto result = decode_cbor(c.input);
        ASSERT_FALSE(result.has_value()) << c.text;
        EXPECT_EQ(result.error(), c.text);
    }
}

TEST(CborDecoder, DecodesCanonicalItemsAsViewsIntoTheInput) {
    // A map of two entries: key 1 holds the three bytes 0A 0B 0C, and key 24, which needs the
    // two-byte form 18 18, holds an array of 24 and an empty array.
    const Bytes input{0xA2, 0x01, 0x43, 0x0A, 0x0B, 0x0C, 0x18, 0x18, 0x82, 0x18, 0x18, 0x80};
    auto value = decode_cbor(input);
    ASSERT_TRUE(value.has_value()) << value.error();
    const auto* bytes = value->find(1)->if_bytes();
    ASSERT_NE(bytes, nullptr);
    // The content starts at offset 3, after the map head, the key and the string head. Equal
    // pointers prove that nothing was copied, so the input buffer must outlive the decoded value.
    EXPECT_EQ(bytes->data(), input.data() + 3);
    EXPECT_EQ(bytes->size(), 3u);
    const auto* items = value->find(24)->if_array();
    ASSERT_NE(items, nullptr);
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ(*(*items)[0].if_unsigned(), 24u);
    EXPECT_EQ((*items)[1].kind(), CborValue::Kind::Array);

    // Three arrays around an integer make four levels, the deepest that is accepted. The input is
    // a temporary that is gone after this statement, which works because only an integer is read
    // from the result and no byte view.
    auto nested = decode_cbor(Bytes{0x81, 0x81, 0x81, 0x00});
    ASSERT_TRUE(nested.has_value());
    EXPECT_EQ(*(*(*(*nested->if_array())[0].if_array())[0].if_array())[0].if_unsigned(), 0u);
    auto max = decode_cbor(Bytes{0x1B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    ASSERT_TRUE(max.has_value());
    EXPECT_EQ(*max->if_unsigned(), UINT64_MAX);
}

// Builds a random value within the nesting limit (the top item is at depth 1).
CborValue random_value(std::mt19937_64& rng, const Bytes& pool, int depth) {
    // At depth 4 only integers and byte strings are drawn, since a child of an array or map there
    // would sit at the refused fifth level.
    const int kind = static_cast<int>(rng() % (depth >= 4 ? 2 : 4));
    // Masks that make every argument width turn up. An unmasked 64-bit number would nearly always
    // need eight bytes, while masking with 0x17 gives at most 23, which fits the head byte.
    const std::uint64_t widths[] = {0x17, 0xFF, 0xFFFF, 0xFFFFFFFFull, UINT64_MAX};
    switch (kind) {
    case 0:
        return CborValue::unsigned_int(rng() & widths[rng() % 5]);
    case 1: {
        const std::size_t start = rng() % pool.size();
        // The + 1 lets a slice reach the end of the pool and keeps the divisor above zero. Length
        // 0 is possible too, so empty strings are covered. The pool itself must not be empty.
        const std::size_t len = rng() % (pool.size() - start + 1);
        return CborValue::bytes(std::span(pool).subspan(start, len));
    }
    case 2: {
        CborValue::Array items;
        for (std::size_t n = rng() % 5; n > 0; --n)
            items.push_back(random_value(rng, pool, depth + 1));
        return CborValue::array(std::move(items));
    }
    default: {
        CborValue::Map entries;
        std::uint64_t key = rng() % 3;
        for (std::size_t n = rng() % 5; n > 0; --n) {
            entries.push_back({key, random_value(rng, pool, depth + 1)});
            // Growing by at least 1 keeps the keys strictly ascending, as the decoder demands.
            // Four entries can reach key 2 + 3 * 300 = 902, so keys of one, two and three encoded
            // bytes occur.
            key += 1 + rng() % 300;
        }
        return CborValue::map(std::move(entries));
    }
    }
}

TEST(CborDecoder, EncodingRoundTripsAndIsCanonical) {
    Bytes pool(400);
    // The cast wraps at 256. As 7 is odd, the first 256 entries take every byte value once.
    for (std::size_t i = 0; i < pool.size(); ++i)
        pool[i] = static_cast<std::uint8_t>(i * 7);
    // The seed is fixed so that a failing value comes up again on the next run.
    std::mt19937_64 rng(20261214);
    for (int i = 0; i < 500; ++i) {
        const CborValue value = random_value(rng, pool, 1);
        const Bytes encoded = kivora_seal::encode_cbor(value);
        auto decoded = decode_cbor(encoded);
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        EXPECT_TRUE(*decoded == value);
        // Equal values alone would not show a difference in form, so the bytes are compared as
        // well.
        EXPECT_EQ(kivora_seal::encode_cbor(*decoded), encoded);
    }
}

TEST(CborDecoder, LongDeclaredLengthsAreRefusedBeforeAllocating) {
    // A map announcing four billion entries in nine bytes.
    const Bytes huge_map{0xBA, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(decode_cbor(huge_map).error(), "map longer than the remaining input");
    // The count is 2^64 - 1 with one byte left.
    const Bytes huge_array{0x9B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    EXPECT_EQ(decode_cbor(huge_array).error(), "array longer than the remaining input");
}

} // namespace

} // namespace cbor_decoder_test
