// The arithmetic layer against independent references: Barrett reduction against %, the NTT product
// against schoolbook multiplication in Z_q[X]/(X^256 + 1), and the rounding functions against their
// defining equations.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "mldsa_b/field.hpp"
#include "mldsa_b/ntt.hpp"
#include "mldsa_b/rounding.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace arithmetic_test {

using namespace kivora_seal::mldsa_b::detail;

namespace {

Poly random_poly(std::mt19937_64& rng) {
    Poly p;
    for (auto& x : p.c)
        x = static_cast<std::uint32_t>(rng() % kQ);
    return p;
}

// Negacyclic schoolbook product with 64-bit % as the reduction.
Poly schoolbook(const Poly& a, const Poly& b) {
    std::array<std::uint64_t, kN> acc{};
    for (std::size_t i = 0; i < kN; ++i) {
        for (std::size_t j = 0; j < kN; ++j) {
            const std::uint64_t prod = std::uint64_t{a.c[i]} * b.c[j] % kQ;
            const std::size_t k = i + j;
            if (k < kN)
                acc[k] = (acc[k] + prod) % kQ;
            else
                acc[k - kN] = (acc[k - kN] + kQ - prod) % kQ;
        }
    }
    Poly out;
    for (std::size_t i = 0; i < kN; ++i)
        out.c[i] = static_cast<std::uint32_t>(acc[i]);
    return out;
}

} // namespace

TEST(MlDsaBArithmetic, BarrettMatchesModuloOverTheWholeInputRange) {
    std::mt19937_64 rng(1);
    const std::uint64_t top = (std::uint64_t{1} << 46) - 1;
    const std::uint64_t edges[] = {0,      1,         kQ - 1,          kQ,
                                   kQ + 1, 2ull * kQ, 3ull * kQ - 1,   std::uint64_t{kQ - 1} * (kQ - 1),
                                   top,    top - 1,   (top / kQ) * kQ, (top / kQ) * kQ - 1};
    for (const std::uint64_t x : edges)
        EXPECT_EQ(reduce(x), x % kQ) << x;
    for (int i = 0; i < 200000; ++i) {
        const std::uint64_t x = rng() & top;
        ASSERT_EQ(reduce(x), x % kQ) << x;
    }
    for (std::uint32_t a : {0u, 1u, kQ - 1, kQ / 2, kQ / 2 + 1}) {
        for (std::uint32_t b : {0u, 1u, kQ - 1, kQ / 2}) {
            EXPECT_EQ(add_q(a, b), (std::uint64_t{a} + b) % kQ);
            EXPECT_EQ(sub_q(a, b), (std::uint64_t{a} + kQ - b) % kQ);
        }
    }
    EXPECT_EQ(centred(kQ - 1), -1);
    EXPECT_EQ(centred((kQ - 1) / 2), static_cast<std::int32_t>((kQ - 1) / 2));
    EXPECT_EQ(centred((kQ + 1) / 2), -static_cast<std::int32_t>((kQ - 1) / 2));
    EXPECT_EQ(from_signed(-5), kQ - 5);
}

TEST(MlDsaBArithmetic, NttProductEqualsSchoolbookAndInverseRestores) {
    std::mt19937_64 rng(2);
    for (int round = 0; round < 4; ++round) {
        Poly a = random_poly(rng), b = random_poly(rng);
        if (round == 0) a.c.fill(kQ - 1); // largest coefficients everywhere
        const Poly expected = schoolbook(a, b);
        Poly a_hat = a, b_hat = b, product;
        ntt(a_hat);
        ntt(b_hat);
        pointwise_mul(product, a_hat, b_hat);
        inverse_ntt(product);
        EXPECT_EQ(product.c, expected.c) << "round " << round;
        inverse_ntt(a_hat);
        EXPECT_EQ(a_hat.c, a.c) << "round " << round;
    }
    // X * X^255 = X^256 = -1.
    Poly x, x255;
    x.c[1] = 1;
    x255.c[255] = 1;
    ntt(x);
    ntt(x255);
    Poly product;
    pointwise_mul(product, x, x255);
    inverse_ntt(product);
    Poly minus_one;
    minus_one.c[0] = kQ - 1;
    EXPECT_EQ(product.c, minus_one.c);
}

TEST(MlDsaBArithmetic, RoundingFunctionsMeetTheirDefinitions) {
    const std::uint32_t alpha = 2 * kGamma2;
    auto check = [&](std::uint32_t r) {
        const Split p = power2round(r);
        ASSERT_EQ((std::int64_t{p.high} << kD) + p.low, r) << r;
        ASSERT_TRUE(p.low > -(1 << 12) && p.low <= (1 << 12)) << r;
        ASSERT_LT(p.high, 1024u) << r;

        const Split d = decompose(r);
        ASSERT_LE(d.high, 15u) << r;
        ASSERT_EQ(((std::int64_t{d.high} * alpha + d.low) % kQ + kQ) % kQ, r) << r;
        if (r >= kQ - kGamma2) { // the class of q - 1, folded back to 0 with low one less
            ASSERT_EQ(d.high, 0u) << r;
            ASSERT_TRUE(d.low >= -static_cast<std::int32_t>(kGamma2) && d.low <= -1) << r;
        } else {
            ASSERT_TRUE(d.low > -static_cast<std::int32_t>(kGamma2) &&
                        d.low <= static_cast<std::int32_t>(kGamma2))
                << r;
        }
    };
    for (std::uint32_t r = 0; r < kQ; r += 97)
        check(r);
    for (std::uint32_t r :
         {0u, 1u, kGamma2 - 1, kGamma2, kGamma2 + 1, alpha - 1, alpha, kQ - kGamma2 - 2, kQ - kGamma2 - 1,
          kQ - kGamma2, kQ - 2, kQ - 1, 4095u, 4096u, 4097u, 8191u, 8192u})
        check(r);
}

TEST(MlDsaBArithmetic, UseHintRecoversTheHighBitsOfTheSum) {
    // For |z| <= gamma2, UseHint(MakeHint(z, r), r) = HighBits(r + z): the property signatures rely on.
    std::mt19937_64 rng(3);
    for (int i = 0; i < 300000; ++i) {
        const auto r = static_cast<std::uint32_t>(rng() % kQ);
        const auto offset =
            static_cast<std::int32_t>(rng() % (2 * kGamma2 + 1)) - static_cast<std::int32_t>(kGamma2);
        const std::uint32_t z = from_signed(offset);
        const std::uint8_t h = make_hint(z, r);
        ASSERT_EQ(use_hint(h, r), high_bits(add_q(r, z))) << r << " " << offset;
    }
    // Hint set on the wrapping class: r = q - 1 has high 0 and low -1, so the hint steps down to 15.
    EXPECT_EQ(use_hint(1, kQ - 1), 15u);
    EXPECT_EQ(use_hint(1, 0), 15u); // low 0 counts as not positive
    EXPECT_EQ(use_hint(1, 1), 1u);
}

} // namespace arithmetic_test
