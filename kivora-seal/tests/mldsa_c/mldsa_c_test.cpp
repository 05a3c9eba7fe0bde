// Implementation C against independent oracles: OpenSSL's SHAKE for the Keccak code, schoolbook
// negacyclic multiplication for the NTT, and the Wycheproof ML-DSA-87 vectors for the whole scheme.

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "kivora_seal/mldsa_c.hpp"
#include "mldsa_c/keccak.hpp"
#include "mldsa_c/poly.hpp"
#include "mldsa_c/rounding.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace mldsa_c_test {

namespace mc = kivora_seal::mldsa_c;
namespace md = kivora_seal::mldsa_c::detail;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Tests implementation C from its building blocks up to the whole scheme. SHAKE output is compared
// with OpenSSL, the NTT product with a direct double loop, and the rounding helpers with the
// equations that define them. The Wycheproof tests then sign and verify complete cases, reading
// hex fields through from_hex and field, and the last test damages one good signature in several
// ways. The internal functions come from the detail namespace, so these tests depend on their
// signatures as well as on the public interface.
Bytes from_hex(const std::string& hex) {
    Bytes out;
    // Testing i + 1 < size reads whole pairs only and avoids subtracting from a size of zero;
    // "abc" gives the single byte 0xAB.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Absent, null and empty fields all come back as an empty vector. Callers therefore test the size,
// for example mu.size() == 64, to learn whether a value was given.
Bytes field(const nlohmann::json& j, const char* name) {
    if (!j.contains(name) || j[name].is_null()) {
        return {};
    }
    return from_hex(j[name].get<std::string>());
}

bool has_flag(const nlohmann::json& t, const std::string& flag) {
    const auto& flags = t["flags"];
    return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

nlohmann::json load_vectors(const std::string& name) {
    std::ifstream in(std::string(KIVORA_TESTVECTORS_DIR) + "/wycheproof/" + name);
    // This failure is not fatal, but it prints the file name before json::parse throws on the
    // unreadable stream.
    EXPECT_TRUE(in.good()) << name;
    return nlohmann::json::parse(in);
}

// SHAKE has no fixed digest size, so EVP_DigestFinalXOF is used to ask for out_len bytes in one
// go. The checks are non-fatal, so a failed step still reaches the call that frees the context.
Bytes openssl_shake(const EVP_MD* md, const Bytes& input, std::size_t out_len) {
    Bytes out(out_len);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EXPECT_EQ(EVP_DigestInit_ex(ctx, md, nullptr), 1);
    EXPECT_EQ(EVP_DigestUpdate(ctx, input.data(), input.size()), 1);
    EXPECT_EQ(EVP_DigestFinalXOF(ctx, out.data(), out.size()), 1);
    EVP_MD_CTX_free(ctx);
    return out;
}

// ---------------------------------------------------------------- Keccak / SHAKE

TEST(MldsaCShake, MatchesOpenSslAcrossBlockBoundariesAndChunkings) {
    // The lengths sit around the block sizes: 136 bytes for SHAKE256, 168 for SHAKE128 and 336 for
    // two blocks of the latter. 7 and 8 straddle one 64-bit Keccak lane.
    const std::size_t input_lengths[] = {0, 1, 7, 8, 135, 136, 137, 167, 168, 169, 336, 1000};
    // 1, 3 and 13 put the chunk ends off the 8-byte lanes, and 200 is larger than either block, so
    // a single absorb must cross a block boundary.
    const std::size_t chunkings[] = {1, 3, 8, 13, 200};
    for (const bool wide : {false, true}) {
        const EVP_MD* md = wide ? EVP_shake256() : EVP_shake128();
        for (const std::size_t len : input_lengths) {
            Bytes input(len);
            for (std::size_t i = 0; i < len; ++i) {
                // Adding len gives each length different content, not just a longer prefix of the
                // same bytes.
                input[i] = static_cast<std::uint8_t>(i * 31 + len);
            }
            // 700 bytes need more than four SHAKE128 blocks (672) and more than five SHAKE256
            // blocks (680), so squeezing has to permute the state several times.
            const Bytes expected = openssl_shake(md, input, 700);
            for (const std::size_t chunk : chunkings) {
                md::Shake xof(wide ? md::Shake::Strength::k256 : md::Shake::Strength::k128);
                // For length 0 the loop does not run, so squeezing a fresh object must give the
                // output for empty input.
                for (std::size_t at = 0; at < len; at += chunk) {
                    xof.absorb(std::span<const std::uint8_t>(input).subspan(at, std::min(chunk, len - at)));
                }
                // Squeeze in uneven pieces so that reads straddle the rate boundary.
                Bytes got(expected.size());
                std::size_t at = 0;
                // The pieces are 1, 4, 13, 40, 121 and 364 bytes, 543 in total; the next would be
                // 1093 and is cut to the remaining 157.
                for (std::size_t piece = 1; at < got.size(); piece = piece * 3 + 1) {
                    const std::size_t n = std::min(piece, got.size() - at);
                    xof.squeeze(std::span<std::uint8_t>(got).subspan(at, n));
                    at += n;
                }
                EXPECT_EQ(got, expected)
                    << (wide ? "SHAKE256" : "SHAKE128") << " len " << len << " chunk " << chunk;
            }
        }
    }
}

// ---------------------------------------------------------------- arithmetic

TEST(MldsaCArithmetic, NttProductEqualsSchoolbookNegacyclicProduct) {
    md::Poly a{}, b{};
    std::uint64_t s = 0x9E3779B97F4A7C15ull;
    auto next = [&] {
        // A xorshift generator with a fixed start value, so the polynomials are the same on every
        // run. The state must not start at zero, because it would then stay zero.
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return md::centre(static_cast<std::int64_t>(s % md::kQ));
    };
    for (int i = 0; i < md::kN; ++i) {
        a[i] = next();
        b[i] = next();
    }
    // Extreme coefficients too.
    a[0] = static_cast<std::int32_t>(md::kHalfQ);
    b[255] = static_cast<std::int32_t>(-md::kHalfQ);

    md::Poly expected{};
    for (int i = 0; i < md::kN; ++i) {
        for (int j = 0; j < md::kN; ++j) {
            // Two centred coefficients can multiply to about 1.76e13, far beyond 32 bits, hence
            // the widening before the product.
            const std::int64_t p = std::int64_t{a[i]} * b[j] % md::kQ;
            const int k = (i + j) % md::kN;
            // In this ring X^256 equals -1, so a term that runs past the top comes back negated: i
            // = 200 and j = 100 land on k = 44 with a minus sign.
            const std::int64_t signed_p = i + j >= md::kN ? -p : p;
            // Reducing after every addition keeps the running sum within 32 bits and leaves it in
            // the centred form that the final comparison needs.
            expected[k] = md::centre(expected[k] + signed_p);
        }
    }
    // Works on copies, because ntt transforms in place and a is needed again below. Only the final
    // product is compared, so the order and scaling of values inside the transform are free as
    // long as they cancel out.
    md::Poly fa = a, fb = b, product{};
    md::ntt(fa);
    md::ntt(fb);
    md::poly_pointwise(product, fa, fb);
    md::inverse_ntt(product);
    EXPECT_EQ(product, expected);

    md::Poly round_trip = a;
    md::ntt(round_trip);
    md::inverse_ntt(round_trip);
    // Coefficients are compared as integers, not modulo q, so inverse_ntt has to return centred
    // values.
    EXPECT_EQ(round_trip, a);
}

TEST(MldsaCArithmetic, DecomposeAndHintsAgreeWithTheirDefinitions) {
    const std::int32_t two_gamma2 = 2 * md::kGamma2;
    // The step of 997 samples about 8400 residues. The fixed values beside r are the edges: q - 1
    // and q - 2 at the top of the range, where the high part wraps to 0, and the boundaries at
    // gamma2 and 2 gamma2.
    for (std::int64_t r = 0; r < md::kQ; r += 997) {
        for (const std::int64_t v :
             {r, md::kQ - 1, md::kQ - 2, std::int64_t{two_gamma2}, std::int64_t{md::kGamma2}}) {
            const auto s = md::decompose(md::centre(v));
            // r = r1 * 2 gamma2 + r0 (mod q), r1 in [0, 15], r0 in [-gamma2, gamma2].
            EXPECT_EQ(md::to_unsigned(std::int64_t{s.high} * two_gamma2 + s.low), v);
            EXPECT_GE(s.high, 0);
            EXPECT_LE(s.high, 15);
            EXPECT_LE(std::abs(s.low), md::kGamma2);
            const auto p = md::power2round(md::centre(v));
            // Here the equation is exact, without reduction, although the input was centred:
            // power2round has to work on the representative in [0, q). For v = 2 gamma2 = 523776
            // the parts are 64 and -512, since 64 * 8192 - 512 = 523776.
            EXPECT_EQ((std::int64_t{p.high} << md::kD) + p.low, v);
            // The lower bound is strict and the upper one is not, so a remainder of exactly 4096
            // stays positive and each value has one decomposition.
            EXPECT_GT(p.low, -(1 << (md::kD - 1)));
            EXPECT_LE(p.low, 1 << (md::kD - 1));
        }
    }
    // UseHint(MakeHint(z, r), r + z) = HighBits(r) for small z.
    for (std::int64_t r = 0; r < md::kQ; r += 4099) {
        // With z smaller than gamma2 in size, the high part moves by at most one step, which is
        // all that a one-bit hint can repair.
        for (const std::int32_t z : {-md::kGamma2 + 1, -5000, -1, 0, 1, 77777, md::kGamma2 - 1}) {
            const std::int32_t rc = md::centre(r);
            const std::int32_t rz = md::centre(r + z);
            // The hint is made from the shifted value and -z, which leads back to r. For r =
            // 262336 and z = -5000, r has high part 1 but r + z = 257336 has 0, so the hint is 1.
            // As the low part is positive, use_hint steps up from 0 to 1.
            const std::int32_t h = md::make_hint(-z, rz);
            EXPECT_EQ(md::use_hint(h, rz), md::high_bits(rc)) << r << " " << z;
        }
    }
}

// ---------------------------------------------------------------- Wycheproof

TEST(MldsaCWycheproof, SignWithSeed) {
    const auto doc = load_vectors("mldsa_87_sign_seed_test.json");
    int ran = 0;
    for (const auto& group : doc["testGroups"]) {
        const Bytes seed = field(group, "privateSeed");
        const Bytes expected_pk = field(group, "publicKey");
        for (const auto& t : group["tests"]) {
            const int id = t["tcId"].get<int>();
            const bool valid = t["result"] == "valid";
            // Counted before the seed length check, so the total includes cases whose seed is
            // refused.
            ++ran;
            if (seed.size() != mc::kSeedBytes) {
                // Keygen only accepts exactly 32 bytes: such a seed cannot be used at all.
                EXPECT_FALSE(valid) << id;
                continue;
            }
            std::array<std::uint8_t, mc::kPublicKeyBytes> pk{};
            std::array<std::uint8_t, mc::kSecretKeyBytes> sk{};
            // Keys are derived anew for each case, although the seed belongs to the group.
            mc::keygen(std::span<const std::uint8_t, 32>(seed.data(), 32), pk, sk);
            ASSERT_EQ(Bytes(pk.begin(), pk.end()), expected_pk) << id;

            const Bytes msg = field(t, "msg"), ctx = field(t, "ctx"), mu = field(t, "mu");
            const Bytes expected_sig = field(t, "sig");
            Bytes rnd = field(t, "rnd");
            // A case without rnd is deterministic, which means 32 zero bytes. This must happen
            // before rnd_span is made: the span needs 32 bytes to exist, and assign may move the
            // storage.
            if (rnd.empty()) {
                rnd.assign(32, 0);
            }
            std::span<const std::uint8_t, 32> rnd_span(rnd.data(), 32);
            std::array<std::uint8_t, mc::kSignatureBytes> sig{};
            if (has_flag(t, "Internal")) {
                // Fatal, because the next statement views mu as exactly 64 bytes.
                ASSERT_EQ(mu.size(), 64u) << id;
                const bool ok =
                    mc::sign_mu(sk, std::span<const std::uint8_t, 64>(mu.data(), 64), rnd_span, sig);
                EXPECT_EQ(ok, valid) << id;
                if (valid) {
                    EXPECT_EQ(Bytes(sig.begin(), sig.end()), expected_sig) << id;
                    EXPECT_TRUE(mc::verify_mu(pk, mu, sig)) << id;
                }
                continue;
            }
            const bool ok = mc::sign(sk, msg, ctx, rnd_span, sig);
            EXPECT_EQ(ok, valid) << id;
            if (!valid) {
                EXPECT_TRUE(std::all_of(sig.begin(), sig.end(), [](auto b) { return b == 0; })) << id;
                continue;
            }
            EXPECT_EQ(Bytes(sig.begin(), sig.end()), expected_sig) << id;
            EXPECT_TRUE(mc::verify(pk, msg, ctx, sig)) << id;
            // When the case also states mu, signing it directly with the same key and randomness
            // must give the same bytes. This checks how sign derives mu from the key, context and
            // message.
            if (mu.size() == 64) {
                std::array<std::uint8_t, mc::kSignatureBytes> sig_mu{};
                EXPECT_TRUE(
                    mc::sign_mu(sk, std::span<const std::uint8_t, 64>(mu.data(), 64), rnd_span, sig_mu));
                EXPECT_EQ(sig_mu, sig) << id;
            }
        }
    }
    std::printf("ML-DSA-87 sign (seed) cases run: %d\n", ran);
    EXPECT_GT(ran, 0);
}

TEST(MldsaCWycheproof, SignWithExpandedKey) {
    const auto doc = load_vectors("mldsa_87_sign_noseed_test.json");
    int ran = 0;
    for (const auto& group : doc["testGroups"]) {
        // The key is passed on as stored, whatever its length, so sign itself has to refuse
        // malformed keys.
        const Bytes sk = field(group, "privateKey");
        const Bytes pk = field(group, "publicKey");
        for (const auto& t : group["tests"]) {
            const int id = t["tcId"].get<int>();
            const bool valid = t["result"] == "valid";
            ++ran;
            const Bytes msg = field(t, "msg"), ctx = field(t, "ctx"), mu = field(t, "mu");
            Bytes rnd = field(t, "rnd");
            if (rnd.empty()) {
                rnd.assign(32, 0);
            }
            std::span<const std::uint8_t, 32> rnd_span(rnd.data(), 32);
            std::array<std::uint8_t, mc::kSignatureBytes> sig{};
            if (has_flag(t, "Internal")) {
                const bool ok =
                    mc::sign_mu(sk, std::span<const std::uint8_t, 64>(mu.data(), 64), rnd_span, sig);
                EXPECT_EQ(ok, valid) << id;
                if (valid) {
                    EXPECT_EQ(Bytes(sig.begin(), sig.end()), field(t, "sig")) << id;
                }
                continue;
            }
            const bool ok = mc::sign(sk, msg, ctx, rnd_span, sig);
            EXPECT_EQ(ok, valid) << id;
            if (valid) {
                EXPECT_EQ(Bytes(sig.begin(), sig.end()), field(t, "sig")) << id;
                EXPECT_TRUE(mc::verify(pk, msg, ctx, sig)) << id;
            } else {
                // A refusal must leave no partial signature behind.
                EXPECT_TRUE(std::all_of(sig.begin(), sig.end(), [](auto b) { return b == 0; })) << id;
                // sign_mu takes no context, so a refusal here has to come from the key.
                if (mu.size() == 64) {
                    EXPECT_FALSE(
                        mc::sign_mu(sk, std::span<const std::uint8_t, 64>(mu.data(), 64), rnd_span, sig))
                        << id;
                }
            }
        }
    }
    std::printf("ML-DSA-87 sign (expanded key) cases run: %d\n", ran);
    EXPECT_GT(ran, 0);
}

TEST(MldsaCWycheproof, Verify) {
    const auto doc = load_vectors("mldsa_87_verify_test.json");
    int ran = 0;
    for (const auto& group : doc["testGroups"]) {
        const Bytes pk = field(group, "publicKey");
        for (const auto& t : group["tests"]) {
            ++ran;
            const bool expected = t["result"] == "valid";
            // An absent ctx is read as the empty context, which is also what verify expects when
            // none was used.
            EXPECT_EQ(mc::verify(pk, field(t, "msg"), field(t, "ctx"), field(t, "sig")), expected)
                << t["tcId"].get<int>() << " " << t["comment"].get<std::string>();
        }
    }
    std::printf("ML-DSA-87 verify cases run: %d\n", ran);
    EXPECT_GT(ran, 0);
}

// ---------------------------------------------------------------- malformed input

TEST(MldsaCMalformed, HintSectionRulesAndLengthsAreEnforced) {
    std::array<std::uint8_t, 32> seed{};
    seed[0] = 7;
    std::array<std::uint8_t, mc::kPublicKeyBytes> pk{};
    std::array<std::uint8_t, mc::kSecretKeyBytes> sk{};
    mc::keygen(seed, pk, sk);
    const Bytes msg = {'m', 's', 'g'};
    const std::array<std::uint8_t, 32> rnd{};
    std::array<std::uint8_t, mc::kSignatureBytes> sig{};
    // The unchanged signature must verify first; otherwise the refusals below would prove nothing
    // about the changes.
    ASSERT_TRUE(mc::sign(sk, msg, {}, rnd, sig));
    ASSERT_TRUE(mc::verify(pk, msg, {}, sig));

    // The hint section fills the last 83 of 4627 bytes, from offset 4544: 75 position slots, then
    // from 4619 one count for each of 8 polynomials. The counts are cumulative, so each marks
    // where its polynomial's positions end.
    const std::size_t hints_at = mc::kSignatureBytes - 83;
    const std::size_t counts_at = hints_at + 75;
    // Every mutation below breaks one rule of the hint encoding; none may be accepted.
    std::vector<std::pair<const char*, Bytes>> cases;
    // Every change starts from a fresh copy of sig, so the cases do not influence each other.
    auto mutate = [&](const char* name, auto change) {
        Bytes s(sig.begin(), sig.end());
        change(s);
        cases.emplace_back(name, std::move(s));
    };
    // The last count is the total number of hints, which may not exceed the 75 slots.
    mutate("count above omega", [&](Bytes& s) { s[counts_at + 7] = 76; });
    mutate("counts decrease", [&](Bytes& s) {
        // The first count always ends up one above the second: a first count of 9 becomes 1
        // followed by 0, and a first count of 0 becomes 2 followed by 1.
        s[counts_at + 1] = static_cast<std::uint8_t>(s[counts_at] == 0 ? 1 : 0);
        s[counts_at] = static_cast<std::uint8_t>(s[counts_at + 1] + 1);
    });
    // When fewer than 75 hints are set, the last slot is unused and must be zero, so that one set
    // of hints has one encoding.
    mutate("non-zero padding", [&](Bytes& s) { s[counts_at - 1] = 1; });
    mutate("repeated position", [&](Bytes& s) {
        // Force the first polynomial to hold two hints at the same position.
        s[hints_at] = 5;
        s[hints_at + 1] = 5;
        // Both slots belong to the first polynomial only if its count is at least 2. Positions
        // within a polynomial must strictly increase, so 5 followed by 5 is refused.
        if (s[counts_at] < 2) {
            s[counts_at] = 2;
        }
    });
    for (const auto& [name, s] : cases) {
        EXPECT_FALSE(mc::verify(pk, msg, {}, s)) << name;
    }
    // Wrong lengths and an over-long context.
    EXPECT_FALSE(mc::verify(std::span<const std::uint8_t>(pk).first(mc::kPublicKeyBytes - 1), msg, {}, sig));
    EXPECT_FALSE(mc::verify(pk, msg, {}, std::span<const std::uint8_t>(sig).first(mc::kSignatureBytes - 1)));
    // One byte more than the longest context allowed, which is 255.
    const Bytes long_ctx(256, 1);
    EXPECT_FALSE(mc::verify(pk, msg, long_ctx, sig));
    EXPECT_FALSE(mc::sign(sk, msg, long_ctx, rnd, sig));
    EXPECT_FALSE(
        mc::sign(std::span<const std::uint8_t>(sk).first(mc::kSecretKeyBytes - 1), msg, {}, rnd, sig));
    EXPECT_FALSE(mc::verify_mu(pk, Bytes(63, 0), sig));
}

} // namespace

} // namespace mldsa_c_test
