#include "mldsa_a/sampling.hpp"

#include <array>

#include <openssl/crypto.h>

#include "mldsa_a/keccak.hpp"
#include "mldsa_a/packing.hpp"

namespace kivora_seal::mldsa_a::detail {
namespace {

// RejNTTPoly: three bytes at a time, the top bit of the third dropped, values >= q rejected. A
// SHAKE-128 block (168 bytes) holds exactly 56 such triples, so squeezing block by block reads the
// same stream.
void rej_ntt_poly(Poly& a, std::span<const std::uint8_t> seed) noexcept {
    Shake128 g;
    g.absorb(seed);
    std::array<std::uint8_t, Shake::kRate128> block{};
    std::size_t j = 0;
    while (j < kN) {
        g.squeeze(block);
        for (std::size_t i = 0; i + 3 <= block.size() && j < kN; i += 3) {
            const std::int32_t z = static_cast<std::int32_t>(block[i]) |
                                   (static_cast<std::int32_t>(block[i + 1]) << 8) |
                                   (static_cast<std::int32_t>(block[i + 2] & 0x7F) << 16);
            if (z < kQ) {
                a[j++] = z;
            }
        }
    }
}

constexpr std::int32_t kRejected = -100;

// CoeffFromHalfByte for eta = 2: b < 15 gives 2 - (b mod 5); 15 is rejected.
constexpr std::int32_t coeff_from_half_byte(unsigned b) noexcept {
    return b < 15 ? kEta - static_cast<std::int32_t>(b % 5) : kRejected;
}

// RejBoundedPoly over SHAKE-256, one byte giving up to two coefficients.
void rej_bounded_poly(Poly& a, std::span<const std::uint8_t> seed) noexcept {
    Shake256 h;
    h.absorb(seed);
    std::array<std::uint8_t, Shake::kRate256> block{};
    std::size_t j = 0;
    while (j < kN) {
        h.squeeze(block);
        for (std::size_t i = 0; i < block.size() && j < kN; ++i) {
            const std::int32_t z0 = coeff_from_half_byte(block[i] & 0x0Fu);
            const std::int32_t z1 = coeff_from_half_byte(block[i] >> 4);
            if (z0 != kRejected) {
                a[j++] = z0;
            }
            if (z1 != kRejected && j < kN) {
                a[j++] = z1;
            }
        }
    }
    OPENSSL_cleanse(block.data(), block.size());
}

} // namespace

void expand_a(Matrix& a_hat, std::span<const std::uint8_t, kSeedBytes> rho) noexcept {
    std::array<std::uint8_t, kSeedBytes + 2> seed{};
    std::copy(rho.begin(), rho.end(), seed.begin());
    for (std::size_t r = 0; r < kK; ++r) {
        for (std::size_t s = 0; s < kL; ++s) {
            seed[kSeedBytes] = static_cast<std::uint8_t>(s);
            seed[kSeedBytes + 1] = static_cast<std::uint8_t>(r);
            rej_ntt_poly(a_hat[r][s], seed);
        }
    }
}

void expand_s(PolyVecL& s1, PolyVecK& s2, std::span<const std::uint8_t, kRhoPrimeBytes> rho_prime) noexcept {
    std::array<std::uint8_t, kRhoPrimeBytes + 2> seed{};
    std::copy(rho_prime.begin(), rho_prime.end(), seed.begin());
    for (std::size_t r = 0; r < kL + kK; ++r) {
        seed[kRhoPrimeBytes] = static_cast<std::uint8_t>(r & 0xFFu);
        seed[kRhoPrimeBytes + 1] = static_cast<std::uint8_t>(r >> 8);
        rej_bounded_poly(r < kL ? s1[r] : s2[r - kL], seed);
    }
    OPENSSL_cleanse(seed.data(), seed.size());
}

void expand_mask(PolyVecL& y, std::span<const std::uint8_t, kRhoPrimeBytes> rho_pp,
                 std::uint32_t kappa) noexcept {
    std::array<std::uint8_t, kRhoPrimeBytes + 2> seed{};
    std::copy(rho_pp.begin(), rho_pp.end(), seed.begin());
    std::array<std::uint8_t, kZPolyBytes> buf{};
    for (std::size_t r = 0; r < kL; ++r) {
        const std::uint32_t counter = kappa + static_cast<std::uint32_t>(r);
        seed[kRhoPrimeBytes] = static_cast<std::uint8_t>(counter & 0xFFu);
        seed[kRhoPrimeBytes + 1] = static_cast<std::uint8_t>((counter >> 8) & 0xFFu);
        shake256(buf, {seed});
        unpack_z(y[r], buf);
    }
    OPENSSL_cleanse(seed.data(), seed.size());
    OPENSSL_cleanse(buf.data(), buf.size());
}

void sample_in_ball(Poly& c, std::span<const std::uint8_t, kLambdaBytes> c_tilde) noexcept {
    c.fill(0);
    Shake256 h;
    h.absorb(c_tilde);
    std::array<std::uint8_t, 8> sign_bytes{};
    h.squeeze(sign_bytes);
    std::uint64_t signs = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        signs |= std::uint64_t{sign_bytes[i]} << (8 * i);
    }
    for (std::size_t i = kN - kTau; i < kN; ++i) {
        std::uint8_t j = 0;
        do {
            h.squeeze(std::span<std::uint8_t>(&j, 1));
        } while (j > i);
        c[i] = c[j];
        c[j] = 1 - 2 * static_cast<std::int32_t>(signs & 1u);
        signs >>= 1;
    }
}

} // namespace kivora_seal::mldsa_a::detail
