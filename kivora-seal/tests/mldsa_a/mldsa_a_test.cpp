// Public interface of implementation A: round trips with contexts, hedged signing, refusal of every
// wrong length, of a too-long context and of single-bit changes, and garbage input handled calmly.

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "kivora_seal/mldsa_a.hpp"

namespace kivora_seal::mldsa_a::mldsa_a_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the characters without the terminating zero, so text("ctx") is three bytes and not four.
Bytes text(const char* s) {
    return Bytes(s, s + std::char_traits<char>::length(s));
}

// One key pair serves the whole suite: it is generated once before the first test, and the tests
// only read it. A test that needs a damaged key copies it first, since a change to the shared
// vectors would carry over into later tests.
class MlDsaAKeys : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::array<std::uint8_t, kSeedBytes> seed{};
        for (std::size_t i = 0; i < seed.size(); ++i) {
            seed[i] = static_cast<std::uint8_t>(0xC0 + i);
        }
        // The vectors must have their full size before the fixed-extent spans below are built over
        // them, because such a span requires a range of exactly that length.
        pk_.assign(kPublicKeyBytes, 0);
        sk_.assign(kSecretKeyBytes, 0);
        keygen(seed, std::span<std::uint8_t, kPublicKeyBytes>(pk_),
               std::span<std::uint8_t, kSecretKeyBytes>(sk_));
    }

    // Signs with the shared key, with every byte of rnd set to rnd_byte; the default 0 gives
    // deterministic signing. EXPECT_TRUE is used because the fatal ASSERT macros cannot appear in
    // a function that returns a value, so after a failure the buffer is still returned.
    static Bytes sign_or_fail(const Bytes& msg, const Bytes& ctx, std::uint8_t rnd_byte = 0) {
        std::array<std::uint8_t, kRndBytes> rnd{};
        rnd.fill(rnd_byte);
        Bytes sig(kSignatureBytes);
        EXPECT_TRUE(sign(sk_, msg, ctx, rnd, std::span<std::uint8_t, kSignatureBytes>(sig)));
        return sig;
    }

    static inline Bytes pk_;
    static inline Bytes sk_;
};

TEST_F(MlDsaAKeys, KeygenIsDeterministic) {
    // This seed must follow the same formula as SetUpTestSuite, or the comparison with the shared
    // keys fails.
    std::array<std::uint8_t, kSeedBytes> seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) {
        seed[i] = static_cast<std::uint8_t>(0xC0 + i);
    }
    Bytes pk(kPublicKeyBytes);
    Bytes sk(kSecretKeyBytes);
    keygen(seed, std::span<std::uint8_t, kPublicKeyBytes>(pk), std::span<std::uint8_t, kSecretKeyBytes>(sk));
    EXPECT_EQ(pk, pk_);
    EXPECT_EQ(sk, sk_);
    // A single flipped bit, 0xDF to 0xDE, must already give another public key.
    seed[31] ^= 1;
    keygen(seed, std::span<std::uint8_t, kPublicKeyBytes>(pk), std::span<std::uint8_t, kSecretKeyBytes>(sk));
    EXPECT_NE(pk, pk_);
}

TEST_F(MlDsaAKeys, SignaturesVerifyOnlyUnderTheirContext) {
    const Bytes msg = text("seal core bytes");
    const Bytes ctx = text("KIVORA-SEAL-v2");
    const Bytes long_ctx(kMaxContextBytes, 0x5A);
    const Bytes sig = sign_or_fail(msg, ctx);
    EXPECT_TRUE(verify(pk_, msg, ctx, sig));
    EXPECT_FALSE(verify(pk_, msg, text("KIVORA-SEAL-v1"), sig));
    EXPECT_FALSE(verify(pk_, msg, {}, sig));

    const Bytes sig_long = sign_or_fail(msg, long_ctx);
    EXPECT_TRUE(verify(pk_, msg, long_ctx, sig_long));
    const Bytes sig_empty = sign_or_fail({}, {});
    EXPECT_TRUE(verify(pk_, {}, {}, sig_empty));
    // Bytes{0} is a message of one zero byte, which must not be confused with the empty message.
    EXPECT_FALSE(verify(pk_, Bytes{0}, {}, sig_empty));
}

TEST_F(MlDsaAKeys, DeterministicAndHedgedSigning) {
    const Bytes msg = text("message");
    EXPECT_EQ(sign_or_fail(msg, {}, 0), sign_or_fail(msg, {}, 0));
    const Bytes a = sign_or_fail(msg, {}, 1);
    const Bytes b = sign_or_fail(msg, {}, 2);
    EXPECT_NE(a, b);
    EXPECT_TRUE(verify(pk_, msg, {}, a));
    EXPECT_TRUE(verify(pk_, msg, {}, b));
}

TEST_F(MlDsaAKeys, OneBitChangesAreRefused) {
    const Bytes msg = text("the redacted file digest");
    const Bytes ctx = text("ctx");
    const Bytes sig = sign_or_fail(msg, ctx);
    // Fatal on purpose: if the untouched signature did not verify, all the refusals below would
    // pass without proving anything.
    ASSERT_TRUE(verify(pk_, msg, ctx, sig));

    // Bits count from the lowest bit of byte 0. Bit 100 is in byte 12 with mask 0x10, and the last
    // entry is the top bit of the final byte: 24 bytes give bit 191, byte 23, mask 0x80.
    for (const std::size_t bit : {std::size_t{0}, std::size_t{7}, std::size_t{100}, 8 * msg.size() - 1}) {
        Bytes m = msg;
        m[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        EXPECT_FALSE(verify(pk_, m, ctx, sig)) << "message bit " << bit;
    }
    Bytes c = ctx;
    c[0] ^= 1;
    EXPECT_FALSE(verify(pk_, msg, c, sig)) << "context bit";
    // c~, the first and last z coefficient, and the hint section.
    for (const std::size_t byte :
         std::array<std::size_t, 6>{0, 63, 64, 64 + 7 * 640 - 1, kSignatureBytes - 9, kSignatureBytes - 1}) {
        // z is seven polynomials of 640 bytes after the 64-byte c~, so its last byte is 64 + 4480
        // - 1 = 4543. The signature ends in eight hint limits, which makes kSignatureBytes - 9 the
        // last index slot and kSignatureBytes - 1 the last limit.
        for (const unsigned bit : {0u, 5u}) {
            Bytes s = sig;
            s[byte] ^= static_cast<std::uint8_t>(1u << bit);
            EXPECT_FALSE(verify(pk_, msg, ctx, s)) << "signature byte " << byte << " bit " << bit;
        }
    }
    // Bytes 0 to 31 hold the matrix seed and t1 starts at 32, so both parts and their borders are
    // hit.
    for (const std::size_t byte : std::array<std::size_t, 5>{0, 31, 32, 1000, kPublicKeyBytes - 1}) {
        Bytes p = pk_;
        p[byte] ^= 0x10;
        EXPECT_FALSE(verify(p, msg, ctx, sig)) << "public key byte " << byte;
    }
}

TEST_F(MlDsaAKeys, WrongLengthsAndLongContextsAreRefused) {
    const Bytes msg = text("m");
    const Bytes sig = sign_or_fail(msg, {});
    const Bytes ctx256(256, 1);

    Bytes short_pk(pk_.begin(), pk_.end() - 1);
    // The long forms keep the genuine bytes as a prefix, so a verifier that ignored the extra byte
    // would accept them.
    Bytes long_pk = pk_;
    long_pk.push_back(0);
    Bytes short_sig(sig.begin(), sig.end() - 1);
    Bytes long_sig = sig;
    long_sig.push_back(0);
    EXPECT_FALSE(verify(short_pk, msg, {}, sig));
    EXPECT_FALSE(verify(long_pk, msg, {}, sig));
    EXPECT_FALSE(verify(pk_, msg, {}, short_sig));
    EXPECT_FALSE(verify(pk_, msg, {}, long_sig));
    EXPECT_FALSE(verify(pk_, msg, ctx256, sig));
    EXPECT_FALSE(verify({}, {}, {}, {}));

    const std::array<std::uint8_t, kMuBytes> mu{};
    EXPECT_FALSE(verify_mu(pk_, std::span<const std::uint8_t>(mu).first(63), sig));
    EXPECT_FALSE(verify_mu(short_pk, mu, sig));

    std::array<std::uint8_t, kRndBytes> rnd{};
    std::array<std::uint8_t, kSignatureBytes> out{};
    const std::array<std::uint8_t, kSignatureBytes> zero{};
    // The non-zero fill shows that a refused call really clears the output. It is renewed before
    // each call because the previous one leaves zeros behind.
    out.fill(0x77);
    EXPECT_FALSE(sign(sk_, msg, ctx256, rnd, out));
    EXPECT_EQ(out, zero);
    for (const std::size_t len : {std::size_t{0}, kSecretKeyBytes - 1, kSecretKeyBytes + 1}) {
        // std::min keeps the copy inside sk_, and resize then sets the exact length: the longest
        // case is the whole key plus one zero byte.
        Bytes sk(sk_.begin(), sk_.begin() + static_cast<std::ptrdiff_t>(std::min(len, sk_.size())));
        sk.resize(len, 0);
        out.fill(0x77);
        EXPECT_FALSE(sign(sk, msg, {}, rnd, out)) << len;
        EXPECT_EQ(out, zero);
        out.fill(0x77);
        EXPECT_FALSE(sign_mu(sk, mu, rnd, out)) << len;
        EXPECT_EQ(out, zero);
    }
}

TEST_F(MlDsaAKeys, RandomSignaturesAreRefusedWithoutFault) {
    std::mt19937 rng(5);
    // The distribution works on int because the standard does not allow 8-bit types there; the
    // cast below loses nothing in 0 to 255.
    std::uniform_int_distribution<int> byte(0, 255);
    const Bytes msg = text("m");
    for (int round = 0; round < 20; ++round) {
        Bytes sig(kSignatureBytes);
        for (auto& b : sig) {
            b = static_cast<std::uint8_t>(byte(rng));
        }
        // Even rounds clear the last 83 bytes, 75 index slots plus eight limits; odd rounds leave
        // random bytes there for the hint decoder.
        if (round % 2 == 0) {
            // A well-formed, empty hint section so the checks past decoding run too.
            std::fill(sig.end() - 83, sig.end(), std::uint8_t{0});
        }
        EXPECT_FALSE(verify(pk_, msg, {}, sig));
    }
}

} // namespace
} // namespace kivora_seal::mldsa_a::mldsa_a_test
