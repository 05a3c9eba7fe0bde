// Encodings and the hash layer: libgcrypt's incremental squeeze against OpenSSL's one-shot SHAKE, bit
// packing round trips, the strict hint decoder and the secret-key range check.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include <openssl/evp.h>

#include "mldsa_b/encoding.hpp"
#include "mldsa_b/field.hpp"
#include "mldsa_b/xof.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace encoding_test {

using namespace kivora_seal::mldsa_b::detail;

namespace {

std::vector<std::uint8_t> openssl_shake(const EVP_MD* md, const std::vector<std::uint8_t>& input,
                                        std::size_t len) {
    std::vector<std::uint8_t> out(len);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EXPECT_EQ(EVP_DigestInit_ex(ctx, md, nullptr), 1);
    EXPECT_EQ(EVP_DigestUpdate(ctx, input.data(), input.size()), 1);
    EXPECT_EQ(EVP_DigestFinalXOF(ctx, out.data(), out.size()), 1);
    EVP_MD_CTX_free(ctx);
    return out;
}

} // namespace

TEST(MlDsaBEncoding, IncrementalSqueezeContinuesTheStream) {
    std::vector<std::uint8_t> input(200);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<std::uint8_t>(i * 7);
    struct Case {
        Xof::Kind kind;
        const EVP_MD* md;
    };
    for (const Case c :
         {Case{Xof::Kind::shake128, EVP_shake128()}, Case{Xof::Kind::shake256, EVP_shake256()}}) {
        const auto expected = openssl_shake(c.md, input, 1000);
        Xof xof(c.kind);
        xof.absorb(std::span(input).first(50));
        xof.absorb(std::span(input).subspan(50));
        std::vector<std::uint8_t> got(1000);
        // Uneven pieces that cross rate boundaries.
        std::size_t pos = 0;
        for (std::size_t piece : {1, 2, 3, 165, 168, 136, 200, 325}) {
            xof.squeeze(std::span(got).subspan(pos, piece));
            pos += piece;
        }
        ASSERT_EQ(pos, got.size());
        EXPECT_TRUE(xof.ok());
        EXPECT_EQ(got, expected);
        // reset() starts a fresh message on the same handle.
        xof.reset();
        xof.absorb(input);
        std::vector<std::uint8_t> again(1000);
        xof.squeeze(again);
        EXPECT_EQ(again, expected);
    }
}

TEST(MlDsaBEncoding, BitPackingRoundTripsAtEveryWidth) {
    std::mt19937_64 rng(4);
    for (unsigned bits : {3u, 4u, 10u, 13u, 20u}) {
        Poly p;
        for (auto& x : p.c)
            x = static_cast<std::uint32_t>(rng() & ((1u << bits) - 1));
        p.c[0] = (1u << bits) - 1;
        std::vector<std::uint8_t> bytes(32 * bits);
        pack_bits(p, bits, bytes);
        Poly back;
        unpack_bits(bytes, bits, back);
        EXPECT_EQ(back.c, p.c) << bits;
    }
    // Least significant bit first: the values 1, 2 in 4 bits give the byte 0x21.
    Poly small;
    small.c[0] = 1;
    small.c[1] = 2;
    std::vector<std::uint8_t> bytes(128);
    pack_bits(small, 4, bytes);
    EXPECT_EQ(bytes[0], 0x21);
    // Centred packing stores upper - coefficient.
    Poly z;
    z.c[0] = from_signed(-(static_cast<std::int32_t>(kGamma1) - 1));
    z.c[1] = kGamma1;
    z.c[2] = 0;
    std::vector<std::uint8_t> zb(kZPolyBytes);
    pack_centred(z, 20, kGamma1, zb);
    Poly z_back;
    unpack_centred(zb, 20, kGamma1, z_back);
    EXPECT_EQ(z_back.c, z.c);
}

namespace {

using HintBytes = std::array<std::uint8_t, kOmega + kK>;

// Hints from (row, position) pairs through the encoder.
HintBytes encode_hints(std::initializer_list<std::pair<std::size_t, std::size_t>> ones) {
    Hints h{};
    for (auto [row, pos] : ones)
        h[row][pos] = 1;
    HintBytes out{};
    hint_pack(h, out);
    return out;
}

} // namespace

TEST(MlDsaBEncoding, HintDecoderAcceptsOnlyTheCanonicalForm) {
    const HintBytes good = encode_hints({{0, 3}, {0, 200}, {2, 0}, {7, 255}});
    Hints h{};
    ASSERT_TRUE(hint_unpack(good, h));
    EXPECT_EQ(h[0][3] + h[0][200] + h[2][0] + h[7][255], 4);
    EXPECT_EQ(good[kOmega + 0], 2);
    EXPECT_EQ(good[kOmega + 1], 2);
    EXPECT_EQ(good[kOmega + 7], 4);

    struct Broken {
        const char* what;
        void (*damage)(HintBytes&);
    };
    const Broken cases[] = {
        {"positions out of order", [](HintBytes& b) { std::swap(b[0], b[1]); }},
        {"repeated position", [](HintBytes& b) { b[1] = b[0]; }},
        {"count decreases", [](HintBytes& b) { b[kOmega + 3] = 1; }},
        {"count above omega", [](HintBytes& b) { b[kOmega + 7] = kOmega + 1; }},
        {"non-zero padding", [](HintBytes& b) { b[kOmega - 1] = 9; }},
        {"padding right after the last hint", [](HintBytes& b) { b[4] = 1; }},
    };
    for (const auto& c : cases) {
        HintBytes bytes = good;
        c.damage(bytes);
        EXPECT_FALSE(hint_unpack(bytes, h)) << c.what;
    }

    // Exactly omega hints, all in the last row, is the fullest valid form.
    HintBytes full{};
    for (std::size_t i = 0; i < kOmega; ++i)
        full[i] = static_cast<std::uint8_t>(i);
    for (std::size_t r = 0; r < kK - 1; ++r)
        full[kOmega + r] = 0;
    full[kOmega + kK - 1] = kOmega;
    EXPECT_TRUE(hint_unpack(full, h));
    // Order is checked within a row only: a new row may start below the last position of the previous one.
    const HintBytes across = encode_hints({{0, 200}, {1, 5}});
    EXPECT_TRUE(hint_unpack(across, h));
}

TEST(MlDsaBEncoding, SecretKeyDecoderRefusesOutOfRangeSecrets) {
    SecretKeyParts parts{};
    for (auto& p : parts.s1)
        p.c.fill(kQ - 2); // -2 everywhere
    for (auto& p : parts.s2)
        p.c.fill(2);
    for (auto& p : parts.t0)
        p.c.fill(from_signed(-4095));
    std::array<std::uint8_t, kSkBytes> sk{};
    sk_encode(parts, sk);
    SecretKeyParts back{};
    ASSERT_TRUE(sk_decode(sk, back));
    EXPECT_EQ(back.s1[6].c, parts.s1[6].c);
    EXPECT_EQ(back.s2[0].c, parts.s2[0].c);
    EXPECT_EQ(back.t0[7].c, parts.t0[7].c);

    // A 3-bit field of 5, 6 or 7 would mean a coefficient below -2, in s1 (first) or s2 (last).
    for (std::size_t offset : {std::size_t{128}, std::size_t{128 + 15 * 96 - 1}}) {
        for (std::uint8_t field : {5, 6, 7}) {
            auto broken = sk;
            const std::size_t bit = offset == 128 ? 0 : 5; // the last byte's top 3 bits hold its last field
            broken[offset] = static_cast<std::uint8_t>((broken[offset] & ~(7u << bit)) | (field << bit));
            EXPECT_FALSE(sk_decode(broken, back)) << offset << " " << int(field);
        }
    }
}

} // namespace encoding_test
