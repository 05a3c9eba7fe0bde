// Our SHAKE-128/256 against OpenSSL's (one-shot, fixed output length) as the oracle, with input
// absorbed and output squeezed in uneven pieces across block boundaries.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "mldsa_a/keccak.hpp"

namespace kivora_seal::mldsa_a::detail::keccak_test {
namespace {

// The oracle. The size of the buffer sets how much output is requested, and the checks are EXPECT
// because the function returns a value.
std::vector<std::uint8_t> openssl_shake(const EVP_MD* md, const std::vector<std::uint8_t>& in,
                                        std::size_t out_len) {
    std::vector<std::uint8_t> out(out_len);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EXPECT_NE(ctx, nullptr);
    EXPECT_EQ(EVP_DigestInit_ex(ctx, md, nullptr), 1);
    EXPECT_EQ(EVP_DigestUpdate(ctx, in.data(), in.size()), 1);
    EXPECT_EQ(EVP_DigestFinalXOF(ctx, out.data(), out.size()), 1);
    EVP_MD_CTX_free(ctx);
    return out;
}

std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        // 151 is odd, so the bytes run through all 256 values before repeating: 7, 158, 53 and so
        // on. A lost or swapped byte therefore changes the input.
        v[i] = static_cast<std::uint8_t>(i * 151 + 7);
    }
    return v;
}

// Absorbs in pieces of `piece` bytes and squeezes in pieces of `out_piece` bytes.
std::vector<std::uint8_t> ours(std::size_t rate, const std::vector<std::uint8_t>& in, std::size_t piece,
                               std::size_t out_len, std::size_t out_piece) {
    Shake sponge(rate);
    // Empty input never enters this loop, so squeezing must also work on a sponge that has
    // absorbed nothing.
    for (std::size_t i = 0; i < in.size(); i += piece) {
        sponge.absorb(std::span<const std::uint8_t>(in).subspan(i, std::min(piece, in.size() - i)));
    }
    std::vector<std::uint8_t> out(out_len);
    for (std::size_t i = 0; i < out_len; i += out_piece) {
        sponge.squeeze(std::span<std::uint8_t>(out).subspan(i, std::min(out_piece, out_len - i)));
    }
    return out;
}

TEST(MlDsaAShake, MatchesOpenSslAcrossBlockBoundaries) {
    struct Variant {
        const EVP_MD* md;
        std::size_t rate;
    };
    const Variant variants[] = {{EVP_shake128(), Shake::kRate128}, {EVP_shake256(), Shake::kRate256}};
    // The rates are 168 and 136 bytes. Lengths one below, at and one above each rate catch padding
    // errors at a full block, and 272 is exactly two blocks of 136.
    const std::size_t input_lengths[] = {0, 1, 33, 135, 136, 137, 167, 168, 169, 272, 1000};
    // 4096 exceeds the longest input, so it absorbs everything in one call, while 7 leaves a short
    // last piece (1000 = 142 * 7 + 6).
    const std::size_t pieces[] = {1, 7, 136, 4096};
    for (const auto& v : variants) {
        for (const std::size_t len : input_lengths) {
            const auto in = pattern(len);
            // 700 bytes need more than four blocks at either rate, so the output crosses several
            // permutations.
            const auto expected = openssl_shake(v.md, in, 700);
            for (const std::size_t piece : pieces) {
                EXPECT_EQ(ours(v.rate, in, piece, 700, 700), expected) << "rate " << v.rate << " len " << len;
                // 136 is not a multiple of 3, so at that rate a piece straddles the end of a
                // block; 168 is, so there the pieces end exactly on it.
                EXPECT_EQ(ours(v.rate, in, piece, 700, 3), expected) << "rate " << v.rate << " len " << len;
            }
        }
    }
}

TEST(MlDsaAShake, EmptyInputKnownAnswer) {
    // SHAKE-128("") and SHAKE-256("") first 16 bytes (FIPS 202 example values).
    const std::vector<std::uint8_t> shake128_empty = {0x7f, 0x9c, 0x2b, 0xa4, 0xe8, 0x8f, 0x82, 0x7d,
                                                      0x61, 0x60, 0x45, 0x50, 0x76, 0x05, 0x85, 0x3e};
    const std::vector<std::uint8_t> shake256_empty = {0x46, 0xb9, 0xdd, 0x2b, 0x0b, 0xa8, 0x8d, 0x13,
                                                      0x23, 0x3b, 0x3f, 0xeb, 0x74, 0x3e, 0xeb, 0x24};
    EXPECT_EQ(ours(Shake::kRate128, {}, 1, 16, 16), shake128_empty);
    EXPECT_EQ(ours(Shake::kRate256, {}, 1, 16, 16), shake256_empty);
}

TEST(MlDsaAShake, AbsorbAfterSqueezeIsIgnoredAndResetStartsOver) {
    const auto in = pattern(50);
    Shake256 sponge;
    sponge.absorb(in);
    std::vector<std::uint8_t> first(40);
    sponge.squeeze(first);
    // Must have no effect: the 40 bytes before it and the 60 after it have to join into one
    // unbroken 100-byte output.
    sponge.absorb(in);
    std::vector<std::uint8_t> rest(60);
    sponge.squeeze(rest);
    first.insert(first.end(), rest.begin(), rest.end());
    EXPECT_EQ(first, openssl_shake(EVP_shake256(), in, 100));

    // Needed before the sponge is used again, because without it the next absorb would be ignored
    // and squeezing would carry on from byte 100.
    sponge.reset();
    sponge.absorb(in);
    std::vector<std::uint8_t> again(100);
    sponge.squeeze(again);
    EXPECT_EQ(again, openssl_shake(EVP_shake256(), in, 100));
}

} // namespace
} // namespace kivora_seal::mldsa_a::detail::keccak_test
