// Encodings of implementation A: the strict hint decoder on hand-made hint sections, round trips of
// the polynomial packings, and refusal of secret keys with out-of-range s1/s2 coefficients.

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "kivora_seal/mldsa_a.hpp"
#include "mldsa_a/packing.hpp"

namespace kivora_seal::mldsa_a::detail::packing_test {
namespace {

using HintBytes = std::array<std::uint8_t, kOmega + kK>;

// A hint section from per-polynomial index lists, laid out as HintBitPack writes it.
HintBytes hint_section(const std::vector<std::vector<std::uint8_t>>& per_poly) {
    HintBytes out{};
    std::size_t index = 0;
    for (std::size_t i = 0; i < kK; ++i) {
        if (i < per_poly.size()) {
            for (const std::uint8_t j : per_poly[i]) {
                out[index++] = j;
            }
        }
        out[kOmega + i] = static_cast<std::uint8_t>(index);
    }
    return out;
}

TEST(MlDsaAHints, PackUnpackRoundTrip) {
    PolyVecK h{};
    h[0][3] = 1;
    h[0][255] = 1;
    h[4][0] = 1;
    h[7][128] = 1;
    HintBytes bytes{};
    pack_hints(bytes, h);
    EXPECT_EQ(bytes, hint_section({{3, 255}, {}, {}, {}, {0}, {}, {}, {128}}));
    PolyVecK back{};
    ASSERT_TRUE(unpack_hints(back, bytes));
    EXPECT_EQ(back, h);

    // omega hints in total are still accepted.
    std::vector<std::vector<std::uint8_t>> full(kK);
    for (std::size_t n = 0; n < kOmega; ++n) {
        full[n % kK].push_back(static_cast<std::uint8_t>(n));
    }
    EXPECT_TRUE(unpack_hints(back, hint_section(full)));
}

TEST(MlDsaAHints, MalformedSectionsAreRefused) {
    struct Case {
        const char* what;
        HintBytes bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"indices decreasing", hint_section({{9, 4}})});
    cases.push_back({"index repeated", hint_section({{4, 4}})});
    {
        HintBytes b = hint_section({{1, 2}, {3}});
        b[kOmega + 1] = 1; // limit of the second polynomial below the first
        cases.push_back({"limit goes backwards", b});
    }
    {
        HintBytes b = hint_section({});
        b[kOmega + kK - 1] = static_cast<std::uint8_t>(kOmega + 1);
        cases.push_back({"limit above omega", b});
    }
    {
        HintBytes b = hint_section({});
        b[kOmega + kK - 1] = 255;
        cases.push_back({"limit 255", b});
    }
    {
        HintBytes b = hint_section({{5}});
        b[kOmega - 1] = 1;
        cases.push_back({"non-zero padding", b});
    }
    {
        HintBytes b = hint_section({{5}});
        b[1] = 7; // just past the used part
        cases.push_back({"non-zero byte right after the last hint", b});
    }
    for (const auto& c : cases) {
        PolyVecK h{};
        EXPECT_FALSE(unpack_hints(h, c.bytes)) << c.what;
    }
    // Order is only required within one polynomial: a new polynomial may start lower.
    PolyVecK h{};
    EXPECT_TRUE(unpack_hints(h, hint_section({{200}, {10}})));
}

TEST(MlDsaAPacking, PolynomialEncodingsRoundTripAtTheirLimits) {
    std::mt19937 rng(11);
    auto fill = [&rng](Poly& p, std::int32_t lo, std::int32_t hi) {
        std::uniform_int_distribution<std::int32_t> dist(lo, hi);
        for (auto& c : p) {
            c = dist(rng);
        }
        p[0] = lo;
        p[255] = hi;
    };
    Poly p{};
    Poly back{};

    fill(p, 0, 1023);
    std::array<std::uint8_t, kT1PolyBytes> t1{};
    pack_t1(t1, p);
    unpack_t1(back, t1);
    EXPECT_EQ(back, p);

    fill(p, -kEta, kEta);
    std::array<std::uint8_t, kEtaPolyBytes> eta{};
    pack_eta(eta, p);
    ASSERT_TRUE(unpack_eta(back, eta));
    EXPECT_EQ(back, p);

    fill(p, -(1 << (kD - 1)) + 1, 1 << (kD - 1));
    std::array<std::uint8_t, kT0PolyBytes> t0{};
    pack_t0(t0, p);
    unpack_t0(back, t0);
    EXPECT_EQ(back, p);

    fill(p, -kGamma1 + 1, kGamma1);
    std::array<std::uint8_t, kZPolyBytes> z{};
    pack_z(z, p);
    unpack_z(back, z);
    EXPECT_EQ(back, p);
}

TEST(MlDsaAPacking, EtaFieldsAboveTwiceEtaAreRefused) {
    // Each 3-bit field v encodes eta - v; v = 5, 6, 7 would give -3, -4, -5.
    for (const std::uint8_t v : {5, 6, 7}) {
        std::array<std::uint8_t, kEtaPolyBytes> bytes{};
        bytes[12] = static_cast<std::uint8_t>(v << 3); // bits 99..101: the field of coefficient 33
        Poly s{};
        EXPECT_FALSE(unpack_eta(s, bytes)) << int{v};
    }

    std::vector<std::uint8_t> pk(kPublicKeyBytes);
    std::vector<std::uint8_t> sk(kSecretKeyBytes);
    const std::array<std::uint8_t, kSeedBytes> seed{1, 2, 3};
    keygen(seed, std::span<std::uint8_t, kPublicKeyBytes>(pk), std::span<std::uint8_t, kSecretKeyBytes>(sk));
    SecretKeyParts parts{};
    ASSERT_TRUE(sk_decode(parts, std::span<const std::uint8_t, kSecretKeyBytes>(sk)));
    const std::size_t s1_start = kSeedBytes + kKeyBytes + kTrBytes;
    const std::size_t s2_start = s1_start + kL * kEtaPolyBytes;
    for (const std::size_t at : {s1_start, s2_start + 5 * kEtaPolyBytes + 95}) {
        auto bad = sk;
        bad[at] |= 0x07; // first field of that byte becomes 7
        EXPECT_FALSE(sk_decode(parts, std::span<const std::uint8_t, kSecretKeyBytes>(bad))) << at;
        std::array<std::uint8_t, kSignatureBytes> sig{};
        sig.fill(0x55);
        EXPECT_FALSE(sign(bad, {}, {}, std::array<std::uint8_t, kRndBytes>{}, sig));
        EXPECT_EQ(sig, (std::array<std::uint8_t, kSignatureBytes>{}));
    }
}

} // namespace
} // namespace kivora_seal::mldsa_a::detail::packing_test
