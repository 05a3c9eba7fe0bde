// ML-DSA-87 key generation, signing and verification (FIPS 204, final) on top of the samplers, encodings
// and NTT of this folder.

#include "kivora_seal/mldsa_b.hpp"

#include <algorithm>
#include <array>

#include "base/secure_buffer.hpp"
#include "mldsa_b/encoding.hpp"
#include "mldsa_b/field.hpp"
#include "mldsa_b/ntt.hpp"
#include "mldsa_b/params.hpp"
#include "mldsa_b/rounding.hpp"
#include "mldsa_b/sampling.hpp"
#include "mldsa_b/xof.hpp"

namespace kivora_seal::mldsa_b {
namespace {

using namespace detail;

static_assert(kPublicKeyBytes == kPkBytes && kSecretKeyBytes == kSkBytes && kSignatureBytes == kSigBytes);

// More attempts than the signing loop ever needs (it averages under four for ML-DSA-87, and each attempt
// fails independently with probability below 3/4); it keeps kappa far from the 16-bit limit of ExpandMask.
constexpr int kMaxSigningAttempts = 4096;

// Wipes an object's bytes when the scope ends, on every path out of it.
template <class T> class WipeOnExit {
public:
    explicit WipeOnExit(T& object) : object_(object) {}
    ~WipeOnExit() { kivora_base::secure_wipe(static_cast<void*>(&object_), sizeof(T)); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    T& object_;
};

// mu = H(tr || 0x00 || len(ctx) || ctx || msg, 64): the representative of the pure-mode message M'.
bool message_representative(std::span<const std::uint8_t, kTrBytes> tr, std::span<const std::uint8_t> msg,
                            std::span<const std::uint8_t> ctx, std::span<std::uint8_t, kMuBytes> mu) {
    Xof h(Xof::Kind::shake256);
    h.absorb(tr);
    h.absorb_byte(0);
    h.absorb_byte(static_cast<std::uint8_t>(ctx.size()));
    h.absorb(ctx);
    h.absorb(msg);
    h.squeeze(mu);
    return h.ok();
}

// c~ = H(mu || w1Encode(w1), 64).
bool commitment_hash(std::span<const std::uint8_t, kMuBytes> mu, std::span<const std::uint8_t> w1_bytes,
                     std::span<std::uint8_t, kCTildeBytes> c_tilde) {
    Xof h(Xof::Kind::shake256);
    h.absorb(mu);
    h.absorb(w1_bytes);
    h.squeeze(c_tilde);
    return h.ok();
}

bool keygen_internal(std::span<const std::uint8_t, kSeedBytes> seed, std::span<std::uint8_t, kPkBytes> pk,
                     std::span<std::uint8_t, kSkBytes> sk) {
    struct State {
        std::array<std::uint8_t, 128> expanded; // rho || rho' || K
        SecretKeyParts parts;
        VecL s1_hat;
        VecK t1;
        Poly entry;
        Poly t;
    };
    State st{};
    WipeOnExit wipe(st);

    Xof h(Xof::Kind::shake256);
    h.absorb(seed);
    h.absorb_byte(static_cast<std::uint8_t>(kK));
    h.absorb_byte(static_cast<std::uint8_t>(kL));
    h.squeeze(st.expanded);
    if (!h.ok()) return false;
    const auto rho = std::span(st.expanded).first<32>();
    const auto rho_prime = std::span(st.expanded).subspan<32, 64>();
    std::copy(rho.begin(), rho.end(), st.parts.rho.begin());
    std::copy_n(st.expanded.begin() + 96, 32, st.parts.key.begin());

    if (!expand_s(rho_prime, st.parts.s1, st.parts.s2)) return false;
    st.s1_hat = st.parts.s1;
    ntt_all(st.s1_hat);

    // t = A s1 + s2, one row at a time with the matrix entries sampled as they are needed.
    Xof g(Xof::Kind::shake128);
    for (std::size_t row = 0; row < kK; ++row) {
        st.t = Poly{};
        for (std::size_t column = 0; column < kL; ++column) {
            if (!expand_a_entry(g, rho, row, column, st.entry)) return false;
            pointwise_mul_add(st.t, st.entry, st.s1_hat[column]);
        }
        inverse_ntt(st.t);
        poly_add(st.t, st.t, st.parts.s2[row]);
        for (std::size_t j = 0; j < kN; ++j) {
            const Split split = power2round(st.t.c[j]);
            st.t1[row].c[j] = split.high;
            st.parts.t0[row].c[j] = from_signed(split.low);
        }
    }
    pk_encode(rho, st.t1, pk);

    Xof tr_hash(Xof::Kind::shake256);
    tr_hash.absorb(pk);
    tr_hash.squeeze(st.parts.tr);
    if (!tr_hash.ok()) return false;
    sk_encode(st.parts, sk);
    return true;
}

bool sign_internal(std::span<const std::uint8_t, kSkBytes> sk, std::span<const std::uint8_t, kMuBytes> mu,
                   std::span<const std::uint8_t, kRndBytes> rnd, std::span<std::uint8_t, kSigBytes> sig) {
    struct State {
        SecretKeyParts parts;
        PolyVec<kK * kL> a;
        VecL s1_hat;
        VecK s2_hat;
        VecK t0_hat;
        std::array<std::uint8_t, 64> rho_pp;
        VecL y;
        VecL y_hat;
        VecK w;  // A y, then w - c s2
        VecK w1; // HighBits(w)
        std::array<std::uint8_t, kK * kW1PolyBytes> w1_bytes;
        std::array<std::uint8_t, kCTildeBytes> c_tilde;
        Poly c_hat;
        VecL z;
        VecK cs2;
        VecK ct0;
        Hints h;
    };
    State st{};
    WipeOnExit wipe(st);

    if (!sk_decode(sk, st.parts)) return false;
    if (!expand_a(st.parts.rho, st.a)) return false;
    st.s1_hat = st.parts.s1;
    st.s2_hat = st.parts.s2;
    st.t0_hat = st.parts.t0;
    ntt_all(st.s1_hat);
    ntt_all(st.s2_hat);
    ntt_all(st.t0_hat);

    Xof h(Xof::Kind::shake256);
    h.absorb(st.parts.key);
    h.absorb(rnd);
    h.absorb(mu);
    h.squeeze(st.rho_pp);
    if (!h.ok()) return false;

    std::uint32_t kappa = 0;
    for (int attempt = 0; attempt < kMaxSigningAttempts; ++attempt, kappa += kL) {
        if (!expand_mask(st.rho_pp, static_cast<std::uint16_t>(kappa), st.y)) return false;
        st.y_hat = st.y;
        ntt_all(st.y_hat);
        for (std::size_t row = 0; row < kK; ++row) {
            st.w[row] = Poly{};
            for (std::size_t column = 0; column < kL; ++column)
                pointwise_mul_add(st.w[row], st.a[row * kL + column], st.y_hat[column]);
            inverse_ntt(st.w[row]);
            for (std::size_t j = 0; j < kN; ++j)
                st.w1[row].c[j] = high_bits(st.w[row].c[j]);
        }
        w1_encode(st.w1, st.w1_bytes);
        if (!commitment_hash(mu, st.w1_bytes, st.c_tilde)) return false;
        if (!sample_in_ball(st.c_tilde, st.c_hat)) return false;
        ntt(st.c_hat);

        // z = y + c s1
        for (std::size_t i = 0; i < kL; ++i) {
            pointwise_mul(st.z[i], st.c_hat, st.s1_hat[i]);
            inverse_ntt(st.z[i]);
            poly_add(st.z[i], st.z[i], st.y[i]);
        }
        if (infinity_norm(st.z) >= kGamma1 - kBeta) continue;

        // r0 = LowBits(w - c s2)
        std::uint32_t low_norm = 0;
        for (std::size_t i = 0; i < kK; ++i) {
            pointwise_mul(st.cs2[i], st.c_hat, st.s2_hat[i]);
            inverse_ntt(st.cs2[i]);
            poly_sub(st.w[i], st.w[i], st.cs2[i]);
            for (const std::uint32_t x : st.w[i].c) {
                const std::int32_t low = low_bits(x);
                const auto magnitude = static_cast<std::uint32_t>(low < 0 ? -low : low);
                low_norm = magnitude > low_norm ? magnitude : low_norm;
            }
        }
        if (low_norm >= kGamma2 - kBeta) continue;

        for (std::size_t i = 0; i < kK; ++i) {
            pointwise_mul(st.ct0[i], st.c_hat, st.t0_hat[i]);
            inverse_ntt(st.ct0[i]);
        }
        if (infinity_norm(st.ct0) >= kGamma2) continue;

        // h = MakeHint(-c t0, w - c s2 + c t0)
        std::size_t ones = 0;
        for (std::size_t i = 0; i < kK; ++i) {
            for (std::size_t j = 0; j < kN; ++j) {
                const std::uint32_t reference = add_q(st.w[i].c[j], st.ct0[i].c[j]);
                st.h[i][j] = make_hint(sub_q(0, st.ct0[i].c[j]), reference);
                ones += st.h[i][j];
            }
        }
        if (ones > kOmega) continue;

        sig_encode(st.c_tilde, st.z, st.h, sig);
        return true;
    }
    return false;
}

bool verify_internal(std::span<const std::uint8_t, kPkBytes> pk, std::span<const std::uint8_t, kMuBytes> mu,
                     std::span<const std::uint8_t, kSigBytes> sig) {
    struct State {
        std::array<std::uint8_t, 32> rho;
        std::array<std::uint8_t, kCTildeBytes> c_tilde;
        std::array<std::uint8_t, kCTildeBytes> c_tilde_check;
        VecL z;
        Hints h;
        Poly c_hat;
        Poly entry;
        Poly acc;
        Poly t1_row;
        Poly w1_row;
        std::array<std::uint8_t, kK * kW1PolyBytes> w1_bytes;
    };
    State st{};

    if (!sig_decode(sig, st.c_tilde, st.z, st.h)) return false;
    if (infinity_norm(st.z) >= kGamma1 - kBeta) return false;
    std::copy_n(pk.begin(), 32, st.rho.begin());
    if (!sample_in_ball(st.c_tilde, st.c_hat)) return false;
    ntt(st.c_hat);
    ntt_all(st.z);

    // w'_approx = A z - c t1 2^d, row by row, and its high bits corrected by the hints.
    Xof g(Xof::Kind::shake128);
    for (std::size_t row = 0; row < kK; ++row) {
        st.acc = Poly{};
        for (std::size_t column = 0; column < kL; ++column) {
            if (!expand_a_entry(g, st.rho, row, column, st.entry)) return false;
            pointwise_mul_add(st.acc, st.entry, st.z[column]);
        }
        pk_decode_t1_row(pk, row, st.t1_row);
        for (auto& x : st.t1_row.c)
            x <<= kD; // at most 1023 * 2^13 = q - 1
        ntt(st.t1_row);
        pointwise_mul(st.t1_row, st.t1_row, st.c_hat);
        poly_sub(st.acc, st.acc, st.t1_row);
        inverse_ntt(st.acc);
        for (std::size_t j = 0; j < kN; ++j)
            st.w1_row.c[j] = use_hint(st.h[row][j], st.acc.c[j]);
        pack_bits(st.w1_row, 4, std::span(st.w1_bytes).subspan(row * kW1PolyBytes, kW1PolyBytes));
    }
    if (!commitment_hash(mu, st.w1_bytes, st.c_tilde_check)) return false;
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < kCTildeBytes; ++i)
        diff |= st.c_tilde[i] ^ st.c_tilde_check[i];
    return diff == 0;
}

// tr = H(pk, 64).
bool public_key_hash(std::span<const std::uint8_t, kPkBytes> pk, std::span<std::uint8_t, kTrBytes> tr) {
    Xof h(Xof::Kind::shake256);
    h.absorb(pk);
    h.squeeze(tr);
    return h.ok();
}

} // namespace

void keygen(std::span<const std::uint8_t, kSeedBytes> seed, std::span<std::uint8_t, kPublicKeyBytes> pk,
            std::span<std::uint8_t, kSecretKeyBytes> sk) {
    if (!keygen_internal(seed, pk, sk)) {
        kivora_base::secure_wipe(pk.data(), pk.size());
        kivora_base::secure_wipe(sk.data(), sk.size());
    }
}

bool sign(std::span<const std::uint8_t> sk, std::span<const std::uint8_t> msg,
          std::span<const std::uint8_t> ctx, std::span<const std::uint8_t, kRndBytes> rnd,
          std::span<std::uint8_t, kSignatureBytes> sig) {
    std::array<std::uint8_t, kMuBytes> mu{};
    bool done = false;
    if (sk.size() == kSecretKeyBytes && ctx.size() <= kMaxContextBytes) {
        const auto tr = sk.subspan<64, kTrBytes>();
        done = message_representative(tr, msg, ctx, mu) && sign_internal(sk.first<kSkBytes>(), mu, rnd, sig);
    }
    kivora_base::secure_wipe(mu.data(), sizeof(mu));
    if (!done) std::fill(sig.begin(), sig.end(), std::uint8_t{0});
    return done;
}

bool sign_mu(std::span<const std::uint8_t> sk, std::span<const std::uint8_t, kMuBytes> mu,
             std::span<const std::uint8_t, kRndBytes> rnd, std::span<std::uint8_t, kSignatureBytes> sig) {
    const bool done = sk.size() == kSecretKeyBytes && sign_internal(sk.first<kSkBytes>(), mu, rnd, sig);
    if (!done) std::fill(sig.begin(), sig.end(), std::uint8_t{0});
    return done;
}

bool verify(std::span<const std::uint8_t> pk, std::span<const std::uint8_t> msg,
            std::span<const std::uint8_t> ctx, std::span<const std::uint8_t> sig) {
    if (pk.size() != kPublicKeyBytes || sig.size() != kSignatureBytes || ctx.size() > kMaxContextBytes)
        return false;
    std::array<std::uint8_t, kTrBytes> tr{};
    std::array<std::uint8_t, kMuBytes> mu{};
    const auto pk_fixed = pk.first<kPkBytes>();
    if (!public_key_hash(pk_fixed, tr) || !message_representative(tr, msg, ctx, mu)) return false;
    return verify_internal(pk_fixed, mu, sig.first<kSigBytes>());
}

bool verify_mu(std::span<const std::uint8_t> pk, std::span<const std::uint8_t> mu,
               std::span<const std::uint8_t> sig) {
    if (pk.size() != kPublicKeyBytes || mu.size() != kMuBytes || sig.size() != kSignatureBytes) return false;
    return verify_internal(pk.first<kPkBytes>(), mu.first<kMuBytes>(), sig.first<kSigBytes>());
}

} // namespace kivora_seal::mldsa_b
