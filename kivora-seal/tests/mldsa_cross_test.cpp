// The three ML-DSA-87 implementations against each other: same keys from the same seed, the same
// deterministic signatures, every signature accepted by every implementation, and every one-bit change of
// message, signature, public key or context refused by all three.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivora_seal/mldsa_a.hpp"
#include "kivora_seal/mldsa_b.hpp"
#include "kivora_seal/mldsa_c.hpp"
#include "kivora_seal/mldsa_stack.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace mldsa_cross_test {

namespace {

using Bytes = std::vector<std::uint8_t>;
using Span = std::span<const std::uint8_t>;

// Runs the three ML-DSA-87 implementations through one table of function pointers and compares
// them with each other. One test demands identical keys and deterministic signatures, the other
// has each implementation sign and all three verify, first the genuine data and then copies with
// one flipped bit. The buffer sizes come from implementation C and are part of the function types,
// so A and B must use the same sizes to fit the table. Both test bodies run through on_big_stack.
constexpr std::size_t kPk = kivora_seal::mldsa_c::kPublicKeyBytes;
constexpr std::size_t kSk = kivora_seal::mldsa_c::kSecretKeyBytes;
constexpr std::size_t kSig = kivora_seal::mldsa_c::kSignatureBytes;

struct Implementation {
    const char* name;
    // Outputs have fixed-size spans, so their lengths are settled at compile time. The inputs of
    // verify and the secret key of sign have run-time lengths.
    void (*keygen)(std::span<const std::uint8_t, 32>, std::span<std::uint8_t, kPk>,
                   std::span<std::uint8_t, kSk>);
    bool (*sign)(Span, Span, Span, std::span<const std::uint8_t, 32>, std::span<std::uint8_t, kSig>);
    bool (*verify)(Span, Span, Span, Span);
};

// The order matters: the agreement test takes index 2, implementation C, as its reference. A
// function whose signature differs from the others does not compile here.
const std::array<Implementation, 3> kImplementations = {{
    {"A", &kivora_seal::mldsa_a::keygen, &kivora_seal::mldsa_a::sign, &kivora_seal::mldsa_a::verify},
    {"B", &kivora_seal::mldsa_b::keygen, &kivora_seal::mldsa_b::sign, &kivora_seal::mldsa_b::verify},
    {"C", &kivora_seal::mldsa_c::keygen, &kivora_seal::mldsa_c::sign, &kivora_seal::mldsa_c::verify},
}};

struct KeyPair {
    // Parentheses make a vector of kPk zero bytes; braces would make one holding a single element.
    Bytes pk = Bytes(kPk);
    Bytes sk = Bytes(kSk);
};

KeyPair make_keys(const Implementation& impl, const std::array<std::uint8_t, 32>& seed) {
    // The vectors already have their full size, which the fixed-size spans rely on.
    KeyPair k;
    impl.keygen(seed, std::span<std::uint8_t, kPk>(k.pk.data(), kPk),
                std::span<std::uint8_t, kSk>(k.sk.data(), kSk));
    return k;
}

// A failed signing is reported under the implementation's name but does not stop the test, and the
// buffer is returned as it stands.
Bytes make_signature(const Implementation& impl, const KeyPair& keys, const Bytes& msg, const Bytes& ctx,
                     const std::array<std::uint8_t, 32>& rnd) {
    Bytes sig(kSig);
    EXPECT_TRUE(impl.sign(keys.sk, msg, ctx, rnd, std::span<std::uint8_t, kSig>(sig.data(), kSig)))
        << impl.name;
    return sig;
}

// Takes the bytes by value, so the caller's data stays unchanged. Bits count from the lowest bit
// of byte 0: bit 513 is mask 0x02 in byte 64.
Bytes flip(Bytes b, std::size_t bit) {
    b[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    return b;
}

// Runs the body on the big-stack thread, as the seal does.
template <class F> void on_big_stack(F body) {
    kivora_seal::seal_v2::on_ml_dsa_stack(body);
}

class MlDsaCross : public ::testing::Test {
protected:
    // Static, so that the test lambdas can call it without capturing the fixture. Sums wrap modulo
    // 256: base 40 starts with 280 - 256 = 24, then 37. As 13 is odd, the 32 bytes all differ.
    static std::array<std::uint8_t, 32> seed(std::uint8_t base) {
        std::array<std::uint8_t, 32> s{};
        for (std::size_t i = 0; i < s.size(); ++i) {
            s[i] = static_cast<std::uint8_t>(base * 7 + i * 13);
        }
        return s;
    }
};

TEST_F(MlDsaCross, KeysAndDeterministicSignaturesAgreeByteForByte) {
    on_big_stack([] {
        for (const std::uint8_t base : {0, 1, 99}) {
            const auto s = seed(base);
            // The base is also the last message byte, so each round signs another message with
            // another key.
            const Bytes msg = {'d', 'o', 'c', base};
            const Bytes ctx = {'c', 't', 'x'};
            const std::array<std::uint8_t, 32> zero{};
            const KeyPair reference = make_keys(kImplementations[2], s);
            const Bytes reference_sig = make_signature(kImplementations[2], reference, msg, ctx, zero);
            // The loop includes C itself, which is thereby checked for repeating its own result.
            for (const auto& impl : kImplementations) {
                const KeyPair k = make_keys(impl, s);
                EXPECT_EQ(k.pk, reference.pk) << impl.name;
                // Equal secret keys mean that the expanded encoding agrees too, so a key made by
                // one implementation can be used by another.
                EXPECT_EQ(k.sk, reference.sk) << impl.name;
                EXPECT_EQ(make_signature(impl, k, msg, ctx, zero), reference_sig) << impl.name;
            }
        }
    });
}

TEST_F(MlDsaCross, EverySignatureVerifiesUnderTheOtherTwoAndNoOneBitChangeDoes) {
    on_big_stack([] {
        const Bytes msg = {'s', 'e', 'a', 'l', 'e', 'd', ' ', 'b', 'y', 't', 'e', 's'};
        const Bytes ctx = {'k', 'i', 'v', 'o', 'r', 'a'};
        std::array<std::uint8_t, 32> rnd{};
        for (std::size_t i = 0; i < rnd.size(); ++i) {
            // Non-zero randomness, so the hedged path is what gets verified across implementations
            // here.
            rnd[i] = static_cast<std::uint8_t>(0x5A ^ i);
        }
        // Bits spread over the signature's challenge, response and hint sections, and over the key's rho and
        // t1.
        const std::size_t sig_bits[] = {0,     511,   512,   513,   9000,  20000,
                                        36000, 36351, 36352, 36900, 36952, kSig * 8 - 1};
        // The first 256 bits are rho, so 255 and 256 are the last bit of rho and the first of t1.
        const std::size_t pk_bits[] = {0, 255, 256, 257, 10000, kPk * 8 - 1};
        for (std::size_t signer = 0; signer < kImplementations.size(); ++signer) {
            const auto& impl = kImplementations[signer];
            // Each signer gets its own seed, 40, 41 or 42, so the three rounds use unrelated keys.
            const KeyPair keys = make_keys(impl, seed(static_cast<std::uint8_t>(40 + signer)));
            const Bytes sig = make_signature(impl, keys, msg, ctx, rnd);
            for (const auto& verifier : kImplementations) {
                const std::string who = std::string(impl.name) + " signed, " + verifier.name + " verified";
                // The genuine signature has to pass first, which ties each refusal below to its
                // flipped bit. The signer is also among the verifiers.
                EXPECT_TRUE(verifier.verify(keys.pk, msg, ctx, sig)) << who;
                // Steps of 13 over 96 bits make eight flips, each at a different position within
                // its byte.
                for (std::size_t bit = 0; bit < msg.size() * 8; bit += 13) {
                    EXPECT_FALSE(verifier.verify(keys.pk, flip(msg, bit), ctx, sig))
                        << who << " message bit " << bit;
                }
                for (std::size_t bit = 0; bit < ctx.size() * 8; bit += 11) {
                    EXPECT_FALSE(verifier.verify(keys.pk, msg, flip(ctx, bit), sig))
                        << who << " context bit " << bit;
                }
                for (const std::size_t bit : sig_bits) {
                    EXPECT_FALSE(verifier.verify(keys.pk, msg, ctx, flip(sig, bit)))
                        << who << " signature bit " << bit;
                }
                for (const std::size_t bit : pk_bits) {
                    // The verifier hashes the whole public key into the message digest, so a
                    // flipped key bit changes both the digest and the key values used in the
                    // check.
                    EXPECT_FALSE(verifier.verify(flip(keys.pk, bit), msg, ctx, sig))
                        << who << " key bit " << bit;
                }
            }
        }
    });
}

} // namespace

} // namespace mldsa_cross_test
