// The arithmetic under implementation A: the Montgomery-form NTT against schoolbook multiplication
// in Z_q[X]/(X^256 + 1), the rounding functions against their plain definitions, and the hint rule.

#include <cstdint>
#include <random>

#include <gtest/gtest.h>

#include "mldsa_a/ntt.hpp"
#include "mldsa_a/poly_ops.hpp"
#include "mldsa_a/reduce.hpp"
#include "mldsa_a/rounding.hpp"

namespace kivora_seal::mldsa_a::detail::arithmetic_test {
namespace {

// Reference product, slow but simple. A term past the top wraps with its sign flipped: X^255 times
// X lands on index 0 as -1, which the last loop turns into q - 1. Each product is reduced first,
// so 256 of them stay far inside 64 bits.
Poly schoolbook(const Poly& a, const Poly& b) {
    std::array<std::int64_t, kN> acc{};
    for (std::size_t i = 0; i < kN; ++i) {
        for (std::size_t j = 0; j < kN; ++j) {
            const std::int64_t prod = static_cast<std::int64_t>(a[i]) * b[j] % kQ;
            if (i + j < kN) {
                acc[i + j] += prod;
            } else {
                acc[i + j - kN] -= prod; // X^256 = -1
            }
        }
    }
    Poly out{};
    for (std::size_t i = 0; i < kN; ++i) {
        out[i] = static_cast<std::int32_t>(((acc[i] % kQ) + kQ) % kQ);
    }
    return out;
}

// Takes copies because the transforms work in place. The Montgomery factor left by the pointwise
// step has to be cancelled by the inverse transform, as the result is compared with a plain
// product.
Poly ntt_product(Poly a, Poly b) {
    ntt(a);
    ntt(b);
    Poly c{};
    pointwise_montgomery(c, a, b);
    inverse_ntt_montgomery(c);
    freeze_all(c);
    return c;
}

Poly random_poly(std::mt19937& rng, std::int32_t bound) {
    std::uniform_int_distribution<std::int32_t> dist(-bound, bound);
    Poly p{};
    for (auto& c : p) {
        c = dist(rng);
    }
    return p;
}

TEST(MlDsaAArithmetic, MontgomeryReductionIsExactAndInRange) {
    std::mt19937_64 rng(7);
    // The largest magnitude tested is 2^31 * q - 1. The first two rounds use it with each sign,
    // because random draws would hardly ever hit the ends.
    const std::int64_t limit = (std::int64_t{1} << 31) * kQ - 1;
    std::uniform_int_distribution<std::int64_t> dist(-limit, limit);
    for (int i = 0; i < 100000; ++i) {
        const std::int64_t a = i < 2 ? (i == 0 ? limit : -limit) : dist(rng);
        const std::int32_t r = montgomery_reduce(a);
        ASSERT_GT(r, -kQ);
        ASSERT_LT(r, kQ);
        // r * 2^32 == a (mod q)
        const std::int64_t lhs = (static_cast<std::int64_t>(r) % kQ + kQ) % kQ * kMont % kQ;
        // The remainder operator keeps the sign of its left side, so both sides add q and reduce
        // again before they're compared.
        ASSERT_EQ(lhs, (a % kQ + kQ) % kQ);
    }
}

TEST(MlDsaAArithmetic, NttProductEqualsSchoolbook) {
    std::mt19937 rng(42);
    Poly one{};
    one[0] = 1;
    Poly full_negative{};
    full_negative.fill(-(kQ - 1));
    Poly full_positive{};
    full_positive.fill(kQ - 1);
    const std::pair<Poly, Poly> cases[] = {
        {random_poly(rng, kQ - 1), random_poly(rng, kQ - 1)},
        {random_poly(rng, 1 << 19), random_poly(rng, 2)},
        {random_poly(rng, kQ - 1), one},
        {full_positive, full_negative}, // the largest magnitudes the transforms accept from decoding
        {full_positive, full_positive},
    };
    for (const auto& [a, b] : cases) {
        Poly a_mod = a;
        Poly b_mod = b;
        // Only the reference gets reduced operands; the transforms receive the raw signed ones, so
        // their handling of negative input is tested too.
        freeze_all(a_mod);
        freeze_all(b_mod);
        EXPECT_EQ(ntt_product(a, b), schoolbook(a_mod, b_mod));
    }
}

TEST(MlDsaAArithmetic, SumOfProductsAtMaximumMagnitudeDoesNotOverflow) {
    // The verification shape: sum_j A[j] o z[j] - c o t1, with every input at its extreme.
    // row holds A in the coefficient domain here; it is transformed below.
    PolyVecL row{};
    PolyVecL v{};
    for (auto& p : row) {
        p.fill(kQ - 1);
    }
    for (auto& p : v) {
        p.fill(-(kQ - 1));
    }
    Poly c{};
    c.fill(kQ - 1);
    Poly t{};
    // The largest ten-bit t1 value, scaled: with d = 13, 1023 * 8192 = 8380416, which is q - 1.
    t.fill(1023 << kD);

    // The expected result has to be computed before the transforms below overwrite the inputs.
    Poly expected{};
    for (std::size_t j = 0; j < kL; ++j) {
        Poly vj = v[j];
        freeze_all(vj);
        const Poly prod = schoolbook(row[j], vj);
        for (std::size_t i = 0; i < kN; ++i) {
            expected[i] = (expected[i] + prod[i]) % kQ;
        }
    }
    const Poly ct = schoolbook(c, t);
    for (std::size_t i = 0; i < kN; ++i) {
        expected[i] = (expected[i] - ct[i] + kQ) % kQ;
    }

    // A arrives from sampling already in the NTT domain, in [0, q).
    for (auto& p : row) {
        ntt(p);
        freeze_all(p);
    }
    for (auto& p : v) {
        // Unlike the row, these outputs are not frozen, so the sum is tested with the full growth
        // of the forward transform.
        ntt(p);
    }
    ntt(c);
    ntt(t);
    Poly out{};
    row_times_vector(out, row, v);
    Poly prod{};
    pointwise_montgomery(prod, c, t);
    for (std::size_t i = 0; i < kN; ++i) {
        // Subtracted without reduction, so the inverse transform has to accept the wider range.
        out[i] -= prod[i];
    }
    inverse_ntt_montgomery(out);
    freeze_all(out);
    EXPECT_EQ(out, expected);
}

TEST(MlDsaAArithmetic, RoundingMatchesDefinitionsOverAllOfZq) {
    constexpr std::int32_t alpha = 2 * kGamma2;
    for (std::int32_t r = 0; r < kQ; ++r) {
        const Split p = power2round(r);
        ASSERT_EQ(p.high * (1 << kD) + p.low, r);
        // The low part is centred with its upper end included: for d = 13 it runs from -4095 to
        // 4096.
        ASSERT_TRUE(p.low > -(1 << (kD - 1)) && p.low <= (1 << (kD - 1))) << r;

        // Decompose as written in the standard, with plain branches.
        std::int32_t r0 = r % alpha;
        if (r0 > alpha / 2) {
            r0 -= alpha;
        }
        std::int32_t r1 = 0;
        // The top band wraps to zero. For r = q - 1 the remainder is 0 and plain division would
        // give 16, so the result becomes high 0 and low -1.
        if (r - r0 == kQ - 1) {
            r0 -= 1;
        } else {
            r1 = (r - r0) / alpha;
        }
        const Split d = decompose(r);
        ASSERT_EQ(d.high, r1) << r;
        ASSERT_EQ(d.low, r0) << r;
        ASSERT_TRUE(d.high >= 0 && d.high <= 15) << r;
    }
}

TEST(MlDsaAArithmetic, UseHintRecoversHighBitsOfTheSum) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<std::int32_t> any(0, kQ - 1);
    // A step of at most gamma2 moves the sum by no more than one band, which is as much as a
    // one-bit hint can express.
    std::uniform_int_distribution<std::int32_t> small(-kGamma2, kGamma2);
    for (int i = 0; i < 200000; ++i) {
        // Edge values of r around the band limits and the top band, then random ones.
        const std::int32_t r =
            i < 64 ? (i < 32 ? kQ - 1 - i * 7919 : (i - 32) * kGamma2 + (i % 3) - 1 + kGamma2) : any(rng);
        const std::int32_t rr = freeze(r);
        const std::int32_t z = small(rng);
        const std::int32_t z_mod = freeze(z);
        const std::int32_t h = make_hint(z_mod, rr);
        // Take r = gamma2 and z = 1: r has high part 0, the sum has 1. The hint is therefore set,
        // and since r's low part is positive, use_hint steps up to 1.
        EXPECT_EQ(use_hint(h, rr), high_bits(freeze(rr + z))) << rr << " " << z;
    }
}

TEST(MlDsaAArithmetic, NormCheckUsesMagnitude) {
    Poly p{};
    EXPECT_FALSE(norm_reaches(p, 1));
    p[17] = -5;
    // The bound is inclusive and ignores sign, so -5 reaches 5 but not 6.
    EXPECT_TRUE(norm_reaches(p, 5));
    EXPECT_FALSE(norm_reaches(p, 6));
    p[200] = 5;
    EXPECT_TRUE(norm_reaches(p, 5));
    EXPECT_EQ(centre(kQ - 1), -1);
    // The halfway point: (q - 1) / 2 stays positive, and the next value up becomes its negative.
    EXPECT_EQ(centre((kQ - 1) / 2), (kQ - 1) / 2);
    EXPECT_EQ(centre((kQ + 1) / 2), -(kQ - 1) / 2);
}

} // namespace
} // namespace kivora_seal::mldsa_a::detail::arithmetic_test
