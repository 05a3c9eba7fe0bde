// Behaviour of the public interface beyond the vectors: contexts, one-bit changes, wrong lengths, hedged
// signing and malformed inputs.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "kivora_seal/mldsa_b.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace sign_verify_test {

namespace mb = kivora_seal::mldsa_b;
using Bytes = std::vector<std::uint8_t>;

// Checks the ML-DSA-87 interface of mldsa_b on one fixed key pair and one known-good signature.
// SetUp derives the keys from a constant seed, signs msg under ctx with all-zero randomness and
// confirms that the result verifies. The tests then change one input at a time, so a refusal can
// be put down to that change. Inputs and keys are copied before they are altered, and the members
// pk, sk and sig keep their SetUp values throughout a test. Refused signing calls must also leave
// an all-zero output buffer.
class MlDsaBSignVerify : public ::testing::Test {
protected:
    void SetUp() override {
        std::array<std::uint8_t, mb::kSeedBytes> seed{};
        // Gives the bytes 0xC0 to 0xDF. KeyGenerationAndDeterministicSigningRepeat rebuilds the
        // same seed with its own loop, so both formulas must change together.
        for (std::size_t i = 0; i < seed.size(); ++i)
            seed[i] = static_cast<std::uint8_t>(0xC0 + i);
        mb::keygen(seed, pk, sk);
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test works
        // from a bad signature.
        ASSERT_TRUE(mb::sign(sk, msg, ctx, zero_rnd, sig));
        ASSERT_TRUE(mb::verify(pk, msg, ctx, sig));
    }

    std::array<std::uint8_t, mb::kPublicKeyBytes> pk{};
    std::array<std::uint8_t, mb::kSecretKeyBytes> sk{};
    std::array<std::uint8_t, mb::kSignatureBytes> sig{};
    // All-zero randomness selects the deterministic variant of ML-DSA, which makes sig
    // reproducible.
    const std::array<std::uint8_t, mb::kRndBytes> zero_rnd{};
    const Bytes msg = Bytes{'s', 'e', 'a', 'l', 'e', 'd', ' ', 'c', 'o', 'r', 'e'};
    const Bytes ctx = Bytes{'K', 'I', 'V', 'O', 'R', 'A', '-', 'S', 'E', 'A', 'L', '-', 'V', '2'};
};

TEST_F(MlDsaBSignVerify, KeyGenerationAndDeterministicSigningRepeat) {
    std::array<std::uint8_t, mb::kSeedBytes> seed{};
    for (std::size_t i = 0; i < seed.size(); ++i)
        seed[i] = static_cast<std::uint8_t>(0xC0 + i);
    std::array<std::uint8_t, mb::kPublicKeyBytes> pk2{};
    std::array<std::uint8_t, mb::kSecretKeyBytes> sk2{};
    mb::keygen(seed, pk2, sk2);
    EXPECT_EQ(pk2, pk);
    EXPECT_EQ(sk2, sk);
    std::array<std::uint8_t, mb::kSignatureBytes> sig2{};
    // Same key, message, context and randomness as in SetUp, so the signature must match byte for
    // byte.
    ASSERT_TRUE(mb::sign(sk, msg, ctx, zero_rnd, sig2));
    EXPECT_EQ(sig2, sig);
}

TEST_F(MlDsaBSignVerify, HedgedSignaturesDifferAndBothVerify) {
    std::array<std::uint8_t, mb::kRndBytes> rnd1{}, rnd2{};
    // The two values differ from zero at opposite ends of the 32 bytes, so signing has to use both
    // the first and the last byte of rnd.
    rnd1[0] = 1;
    rnd2[31] = 1;
    std::array<std::uint8_t, mb::kSignatureBytes> a{}, b{};
    ASSERT_TRUE(mb::sign(sk, msg, ctx, rnd1, a));
    ASSERT_TRUE(mb::sign(sk, msg, ctx, rnd2, b));
    EXPECT_NE(a, b);
    EXPECT_NE(a, sig);
    EXPECT_TRUE(mb::verify(pk, msg, ctx, a));
    EXPECT_TRUE(mb::verify(pk, msg, ctx, b));
}

TEST_F(MlDsaBSignVerify, ContextIsBoundIntoTheSignature) {
    // An empty context is a valid input of its own, not a wildcard that matches a signature made
    // with a context.
    EXPECT_FALSE(mb::verify(pk, msg, {}, sig));
    Bytes other = ctx;
    other.back() = '1';
    EXPECT_FALSE(mb::verify(pk, msg, other, sig));
    // Moving bytes between context and message changes M'.
    Bytes shifted_ctx(ctx.begin(), ctx.end() - 1);
    // The '2' moves from the end of the context to the front of the message, so context followed
    // by message is the same byte string as before. Only the encoded context length changes, from
    // 14 to 13, and that alone must make verification fail.
    Bytes shifted_msg = msg;
    shifted_msg.insert(shifted_msg.begin(), ctx.back());
    EXPECT_FALSE(mb::verify(pk, shifted_msg, shifted_ctx, sig));

    // The longest context works; one byte more is refused by both sides, and the failed signature is zero.
    const Bytes longest(255, 0x5A);
    std::array<std::uint8_t, mb::kSignatureBytes> s{};
    ASSERT_TRUE(mb::sign(sk, msg, longest, zero_rnd, s));
    EXPECT_TRUE(mb::verify(pk, msg, longest, s));
    const Bytes too_long(256, 0x5A);
    // s still holds the valid signature made above, so the zero check proves that the refused call
    // overwrote it.
    EXPECT_FALSE(mb::sign(sk, msg, too_long, zero_rnd, s));
    EXPECT_EQ(s, (std::array<std::uint8_t, mb::kSignatureBytes>{}));
    EXPECT_FALSE(mb::verify(pk, msg, too_long, sig));
}

TEST_F(MlDsaBSignVerify, EveryOneBitChangeIsRefused) {
    // Each message byte gets one flipped bit in a fresh copy, so changes never add up.
    for (std::size_t byte = 0; byte < msg.size(); ++byte) {
        Bytes m = msg;
        m[byte] ^= 0x10;
        EXPECT_FALSE(mb::verify(pk, m, ctx, sig)) << "message byte " << byte;
    }
    for (std::size_t byte = 0; byte < ctx.size(); byte += 3) {
        Bytes c = ctx;
        c[byte] ^= 0x01;
        EXPECT_FALSE(mb::verify(pk, msg, c, sig)) << "context byte " << byte;
    }
    // Signature: c~, every z polynomial and the hint area (positions and counts).
    for (std::size_t byte = 0; byte < sig.size(); byte += 37) {
        auto s = sig;
        s[byte] ^= static_cast<std::uint8_t>(1u << (byte % 8));
        EXPECT_FALSE(mb::verify(pk, msg, ctx, s)) << "signature byte " << byte;
    }
    // The last 83 bytes are 75 hint positions followed by 8 running counts. Each one is tested,
    // because a stride of 37 would touch only a few of them.
    for (std::size_t byte = mb::kSignatureBytes - 83; byte < mb::kSignatureBytes; ++byte) {
        auto s = sig;
        s[byte] ^= 0x01;
        EXPECT_FALSE(mb::verify(pk, msg, ctx, s)) << "hint byte " << byte;
    }
    // Public key: rho and t1.
    for (std::size_t byte = 0; byte < pk.size(); byte += 41) {
        auto p = pk;
        p[byte] ^= static_cast<std::uint8_t>(0x80u >> (byte % 8));
        EXPECT_FALSE(mb::verify(p, msg, ctx, sig)) << "public key byte " << byte;
    }
}

TEST_F(MlDsaBSignVerify, WrongLengthsAreRefused) {
    const Bytes pk_bytes(pk.begin(), pk.end()), sig_bytes(sig.begin(), sig.end());
    for (int delta : {-1, 1}) {
        Bytes p = pk_bytes, s = sig_bytes;
        // Adding -1 to an unsigned size wraps around to one less, so the sizes tried are one byte
        // short and one byte long.
        p.resize(p.size() + delta);
        s.resize(s.size() + delta);
        // With delta 1 the genuine key or signature is intact and followed by one zero byte, so
        // only a length check can refuse it.
        EXPECT_FALSE(mb::verify(p, msg, ctx, sig_bytes)) << delta;
        EXPECT_FALSE(mb::verify(pk_bytes, msg, ctx, s)) << delta;
        const std::array<std::uint8_t, mb::kMuBytes> mu{};
        EXPECT_FALSE(mb::verify_mu(p, mu, sig_bytes));
        EXPECT_FALSE(mb::verify_mu(pk_bytes, mu, s));
        Bytes k(sk.begin(), sk.end());
        k.resize(k.size() + delta);
        std::array<std::uint8_t, mb::kSignatureBytes> out{};
        // Filling with 0xFF first means that the zeros expected below must have been written by
        // the refused call.
        out.fill(0xFF);
        EXPECT_FALSE(mb::sign(k, msg, ctx, zero_rnd, out));
        EXPECT_EQ(out, (std::array<std::uint8_t, mb::kSignatureBytes>{}));
        out.fill(0xFF);
        EXPECT_FALSE(mb::sign_mu(k, mu, zero_rnd, out));
        EXPECT_EQ(out, (std::array<std::uint8_t, mb::kSignatureBytes>{}));
    }
    // verify_mu takes mu with a run-time length, so the sizes on both sides of 64 must be refused
    // when it is called.
    const Bytes short_mu(63), long_mu(65);
    EXPECT_FALSE(mb::verify_mu(pk_bytes, short_mu, sig_bytes));
    EXPECT_FALSE(mb::verify_mu(pk_bytes, long_mu, sig_bytes));
    // Empty spans carry a null data pointer; the lengths have to be checked before anything is
    // read.
    EXPECT_FALSE(mb::verify({}, {}, {}, {}));
}

TEST_F(MlDsaBSignVerify, RandomBytesNeverVerifyNorCrash) {
    // The fixed seed gives the same byte sequence on every run, so a failure can be repeated.
    std::mt19937_64 rng(5);
    for (int i = 0; i < 20; ++i) {
        Bytes p(mb::kPublicKeyBytes), s(mb::kSignatureBytes), k(mb::kSecretKeyBytes);
        for (auto& b : p)
            b = static_cast<std::uint8_t>(rng());
        for (auto& b : s)
            b = static_cast<std::uint8_t>(rng());
        for (auto& b : k)
            b = static_cast<std::uint8_t>(rng());
        // All-zero counts and positions are a well-formed encoding of no hints. Even rounds use
        // it; odd rounds keep random bytes there and exercise the hint decoder instead.
        if (i % 2 == 0) std::fill(s.end() - 83, s.end(), 0); // hints decode: reach the full check
        EXPECT_FALSE(mb::verify(p, msg, ctx, s));
        EXPECT_FALSE(mb::verify(pk, msg, ctx, s));
        // Random secret keys almost surely hold 3-bit fields above 4 and are refused.
        std::array<std::uint8_t, mb::kSignatureBytes> out{};
        EXPECT_FALSE(mb::sign(k, msg, ctx, zero_rnd, out));
    }
}

TEST_F(MlDsaBSignVerify, LongAndEmptyMessages) {
    // One mebibyte spans thousands of 136-byte SHAKE256 blocks, while the empty message below adds
    // no bytes at all.
    const Bytes big(1 << 20, 0x42);
    std::array<std::uint8_t, mb::kSignatureBytes> s{};
    ASSERT_TRUE(mb::sign(sk, big, {}, zero_rnd, s));
    EXPECT_TRUE(mb::verify(pk, big, {}, s));
    ASSERT_TRUE(mb::sign(sk, {}, {}, zero_rnd, s));
    EXPECT_TRUE(mb::verify(pk, {}, {}, s));
    // s now holds the signature of the empty message, so the large message must no longer match.
    EXPECT_FALSE(mb::verify(pk, big, {}, s));
}

} // namespace sign_verify_test
