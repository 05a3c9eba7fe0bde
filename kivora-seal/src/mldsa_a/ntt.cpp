#include "mldsa_a/ntt.hpp"

#include <array>

#include "mldsa_a/reduce.hpp"

namespace kivora_seal::mldsa_a::detail {
namespace {

constexpr std::int64_t kZeta = 1753; // a primitive 512th root of unity mod q

constexpr unsigned bit_reverse8(unsigned m) {
    unsigned r = 0;
    for (int i = 0; i < 8; ++i) {
        r = (r << 1) | ((m >> i) & 1u);
    }
    return r;
}

// zetas[m] = zeta^BitRev8(m) mod q, stored as zeta^BitRev8(m) * 2^32 mod q, centred.
constexpr std::array<std::int32_t, 256> make_zetas() {
    std::array<std::int32_t, 256> out{};
    for (unsigned m = 0; m < 256; ++m) {
        std::int64_t v = pow_mod_q(kZeta, bit_reverse8(m)) * kMont % kQ;
        if (v > (kQ - 1) / 2) {
            v -= kQ;
        }
        out[m] = static_cast<std::int32_t>(v);
    }
    return out;
}

constexpr auto kZetas = make_zetas();

// 256^-1 * 2^64 mod q: one Montgomery multiplication by it applies 256^-1 and restores the 2^32
// factor lost in the pointwise product.
constexpr std::int32_t make_inverse_scale() {
    const std::int64_t inv256 = pow_mod_q(256, static_cast<std::uint64_t>(kQ) - 2);
    std::int64_t v = inv256 * kMont % kQ * kMont % kQ;
    if (v > (kQ - 1) / 2) {
        v -= kQ;
    }
    return static_cast<std::int32_t>(v);
}
constexpr std::int32_t kInverseScale = make_inverse_scale();

static_assert(pow_mod_q(kZeta, 256) == kQ - 1, "zeta must have order 512");
static_assert(pow_mod_q(256, static_cast<std::uint64_t>(kQ) - 2) == 8347681);

} // namespace

void ntt(Poly& a) noexcept {
    for (auto& coeff : a) {
        coeff = reduce32(coeff);
    }
    std::size_t m = 0;
    for (std::size_t len = 128; len >= 1; len /= 2) {
        for (std::size_t start = 0; start < kN; start += 2 * len) {
            const std::int32_t z = kZetas[++m];
            for (std::size_t j = start; j < start + len; ++j) {
                const std::int32_t t = montgomery_mul(z, a[j + len]);
                a[j + len] = a[j] - t;
                a[j] = a[j] + t;
            }
        }
    }
}

void pointwise_montgomery(Poly& c, const Poly& a, const Poly& b) noexcept {
    for (std::size_t i = 0; i < kN; ++i) {
        c[i] = montgomery_mul(a[i], b[i]);
    }
}

void inverse_ntt_montgomery(Poly& a) noexcept {
    for (auto& coeff : a) {
        coeff = reduce32(coeff);
    }
    std::size_t m = 256;
    for (std::size_t len = 1; len < kN; len *= 2) {
        for (std::size_t start = 0; start < kN; start += 2 * len) {
            const std::int32_t z = -kZetas[--m];
            for (std::size_t j = start; j < start + len; ++j) {
                const std::int32_t t = a[j];
                // Sums are reduced at every level, so no level can overflow 32 bits.
                a[j] = reduce32(t + a[j + len]);
                a[j + len] = montgomery_mul(z, t - a[j + len]);
            }
        }
    }
    for (auto& coeff : a) {
        coeff = montgomery_mul(kInverseScale, coeff);
    }
}

} // namespace kivora_seal::mldsa_a::detail
