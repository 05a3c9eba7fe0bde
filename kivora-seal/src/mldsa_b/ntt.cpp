#include "mldsa_b/ntt.hpp"

#include <array>

#include "mldsa_b/field.hpp"

namespace kivora_seal::mldsa_b::detail {
namespace {

constexpr std::uint32_t kRootOfUnity = 1753;   // a primitive 512th root of unity modulo q
constexpr std::uint32_t kInverse256 = 8347681; // 256^-1 mod q

std::uint32_t reverse_8_bits(std::uint32_t x) {
    std::uint32_t r = 0;
    for (int i = 0; i < 8; ++i)
        r |= ((x >> i) & 1u) << (7 - i);
    return r;
}

// powers[i] = 1753^bitrev8(i) mod q, and the negated powers used by the inverse transform.
struct Twiddles {
    std::array<std::uint32_t, kN> powers{};
    std::array<std::uint32_t, kN> negated{};

    Twiddles() {
        std::array<std::uint32_t, kN> plain{}; // 1753^e for e = 0..255
        plain[0] = 1;
        for (std::size_t e = 1; e < kN; ++e)
            plain[e] = mul_q(plain[e - 1], kRootOfUnity);
        for (std::uint32_t i = 0; i < kN; ++i) {
            powers[i] = plain[reverse_8_bits(i)];
            negated[i] = sub_q(0, powers[i]);
        }
    }
};

// Computed once, on first use (thread-safe static initialisation).
const Twiddles& twiddles() {
    static const Twiddles table;
    return table;
}

} // namespace

void ntt(Poly& p) {
    const auto& zeta = twiddles().powers;
    auto& w = p.c;
    // Layer by layer, from butterflies 128 apart down to neighbours; the blocks of one layer use the
    // twiddles zeta[2^layer .. 2^(layer+1) - 1] in order.
    for (unsigned layer = 0; layer < 8; ++layer) {
        const std::size_t half = std::size_t{128} >> layer;
        const std::size_t blocks = std::size_t{1} << layer;
        for (std::size_t block = 0; block < blocks; ++block) {
            const std::uint32_t z = zeta[blocks + block];
            std::uint32_t* lo = w.data() + 2 * half * block;
            std::uint32_t* hi = lo + half;
            for (std::size_t j = 0; j < half; ++j) {
                const std::uint32_t t = mul_q(z, hi[j]);
                hi[j] = sub_q(lo[j], t);
                lo[j] = add_q(lo[j], t);
            }
        }
    }
}

void inverse_ntt(Poly& p) {
    const auto& neg_zeta = twiddles().negated;
    auto& w = p.c;
    // The layers of ntt() undone in reverse order; block b of a layer uses the negated twiddle of the
    // mirror block 2^(layer+1) - 1 - b.
    for (int layer = 7; layer >= 0; --layer) {
        const std::size_t half = std::size_t{128} >> layer;
        const std::size_t blocks = std::size_t{1} << layer;
        for (std::size_t block = 0; block < blocks; ++block) {
            const std::uint32_t z = neg_zeta[2 * blocks - 1 - block];
            std::uint32_t* lo = w.data() + 2 * half * block;
            std::uint32_t* hi = lo + half;
            for (std::size_t j = 0; j < half; ++j) {
                const std::uint32_t a = lo[j];
                const std::uint32_t b = hi[j];
                lo[j] = add_q(a, b);
                hi[j] = mul_q(z, sub_q(a, b));
            }
        }
    }
    for (auto& x : w)
        x = mul_q(x, kInverse256);
}

void pointwise_mul(Poly& out, const Poly& a, const Poly& b) {
    for (std::size_t i = 0; i < kN; ++i)
        out.c[i] = mul_q(a.c[i], b.c[i]);
}

void pointwise_mul_add(Poly& acc, const Poly& a, const Poly& b) {
    for (std::size_t i = 0; i < kN; ++i)
        acc.c[i] = add_q(acc.c[i], mul_q(a.c[i], b.c[i]));
}

void poly_add(Poly& out, const Poly& a, const Poly& b) {
    for (std::size_t i = 0; i < kN; ++i)
        out.c[i] = add_q(a.c[i], b.c[i]);
}

void poly_sub(Poly& out, const Poly& a, const Poly& b) {
    for (std::size_t i = 0; i < kN; ++i)
        out.c[i] = sub_q(a.c[i], b.c[i]);
}

std::uint32_t infinity_norm(const Poly& p) {
    std::uint32_t worst = 0;
    for (const std::uint32_t x : p.c) {
        const std::uint32_t v = abs_centred(x);
        worst = v > worst ? v : worst;
    }
    return worst;
}

} // namespace kivora_seal::mldsa_b::detail
