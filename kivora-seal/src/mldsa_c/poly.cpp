#include "mldsa_c/poly.hpp"

#include <array>

namespace kivora_seal::mldsa_c::detail {
namespace {

constexpr std::int64_t kZeta = 1753;          // a primitive 512-th root of unity mod q
constexpr std::int64_t kInverse256 = 8347681; // 256^-1 mod q

constexpr unsigned bit_reverse8(unsigned v) {
    unsigned r = 0;
    for (int i = 0; i < 8; ++i) {
        r = (r << 1) | ((v >> i) & 1u);
    }
    return r;
}

constexpr std::int64_t power_mod(std::int64_t base, unsigned exponent) {
    std::int64_t result = 1;
    base %= kQ;
    while (exponent != 0) {
        if (exponent & 1u) {
            result = result * base % kQ;
        }
        base = base * base % kQ;
        exponent >>= 1;
    }
    return result;
}

// twiddle[k] = zeta^brv8(k), centred.
constexpr std::array<std::int32_t, kN> make_twiddles() {
    std::array<std::int32_t, kN> t{};
    for (unsigned k = 0; k < static_cast<unsigned>(kN); ++k) {
        t[k] = centre(power_mod(kZeta, bit_reverse8(k)));
    }
    return t;
}

constexpr auto kTwiddles = make_twiddles();

} // namespace

void ntt(Poly& a) noexcept {
    // Layers of Cooley-Tukey butterflies, block half-width from 128 down to 1; twiddles are consumed in
    // bit-reversed order, one per block.
    unsigned twiddle_index = 1;
    for (int half = kN / 2; half >= 1; half /= 2) {
        for (int block = 0; block < kN; block += 2 * half) {
            const std::int64_t w = kTwiddles[twiddle_index++];
            for (int j = block; j < block + half; ++j) {
                const std::int64_t t = centre(w * a[j + half]);
                const std::int64_t u = a[j];
                a[j + half] = centre(u - t);
                a[j] = centre(u + t);
            }
        }
    }
}

void inverse_ntt(Poly& a) noexcept {
    // Gentleman-Sande butterflies undoing the layers above in reverse order, then the 1/256 scaling.
    unsigned twiddle_index = kN;
    for (int half = 1; half < kN; half *= 2) {
        for (int block = 0; block < kN; block += 2 * half) {
            const std::int64_t w = -static_cast<std::int64_t>(kTwiddles[--twiddle_index]);
            for (int j = block; j < block + half; ++j) {
                const std::int64_t u = a[j];
                const std::int64_t v = a[j + half];
                a[j] = centre(u + v);
                a[j + half] = centre(w * (u - v));
            }
        }
    }
    for (auto& c : a) {
        c = centre(kInverse256 * c);
    }
}

void poly_add(Poly& out, const Poly& a, const Poly& b) noexcept {
    for (int i = 0; i < kN; ++i) {
        out[i] = centre(std::int64_t{a[i]} + b[i]);
    }
}

void poly_sub(Poly& out, const Poly& a, const Poly& b) noexcept {
    for (int i = 0; i < kN; ++i) {
        out[i] = centre(std::int64_t{a[i]} - b[i]);
    }
}

void poly_pointwise(Poly& out, const Poly& a, const Poly& b) noexcept {
    for (int i = 0; i < kN; ++i) {
        out[i] = centre(std::int64_t{a[i]} * b[i]);
    }
}

void matrix_times_vector(VecK& out, const Matrix& m, const VecL& v) noexcept {
    for (int i = 0; i < kK; ++i) {
        for (int c = 0; c < kN; ++c) {
            // Seven products of centred values stay far below 2^63.
            std::int64_t sum = 0;
            for (int j = 0; j < kL; ++j) {
                sum += std::int64_t{m[i][j][c]} * v[j][c];
            }
            out[i][c] = centre(sum);
        }
    }
}

std::int32_t poly_inf_norm(const Poly& a) noexcept {
    std::int32_t m = 0;
    for (const auto c : a) {
        const std::int32_t sign = c >> 31;
        const std::int32_t magnitude = (c ^ sign) - sign;
        m = magnitude > m ? magnitude : m;
    }
    return m;
}

} // namespace kivora_seal::mldsa_c::detail
