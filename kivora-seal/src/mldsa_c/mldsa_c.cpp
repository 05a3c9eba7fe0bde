#include "kivora_seal/mldsa_c.hpp"

#include <cstring>

#include <openssl/crypto.h>

#include "mldsa_c/keccak.hpp"
#include "mldsa_c/packing.hpp"
#include "mldsa_c/params.hpp"
#include "mldsa_c/poly.hpp"
#include "mldsa_c/rounding.hpp"
#include "mldsa_c/sampling.hpp"

namespace kivora_seal::mldsa_c {
namespace {

using namespace detail;

// Signing gives up after this many rejected attempts (the expected count for ML-DSA-87 is about four;
// FIPS 204 allows a bound of at least 814).
constexpr int kMaxSigningAttempts = 1000;

// Overwrites an object with zeros when the scope ends, on every path.
template <class T> struct WipeOnExit {
    T& object;
    ~WipeOnExit() { OPENSSL_cleanse(&object, sizeof(T)); }
};

template <std::size_t Len> void ntt_all(PolyVec<Len>& v) noexcept {
    for (auto& p : v) {
        ntt(p);
    }
}

template <std::size_t Len> void inverse_ntt_all(PolyVec<Len>& v) noexcept {
    for (auto& p : v) {
        inverse_ntt(p);
    }
}

template <std::size_t Len> std::int32_t inf_norm(const PolyVec<Len>& v) noexcept {
    std::int32_t m = 0;
    for (const auto& p : v) {
        const std::int32_t n = poly_inf_norm(p);
        m = n > m ? n : m;
    }
    return m;
}

// For each polynomial of v: out = NTT^-1(c_hat * v_hat).
template <std::size_t Len>
void times_challenge(PolyVec<Len>& out, const Poly& c_hat, const PolyVec<Len>& v_hat) noexcept {
    for (std::size_t i = 0; i < Len; ++i) {
        poly_pointwise(out[i], c_hat, v_hat[i]);
        inverse_ntt(out[i]);
    }
}

struct KeygenState {
    std::uint8_t expanded[128]; // rho || rho' || K
    Matrix a_hat;
    VecL s1_hat;
    VecK t;
    VecK t1;
    SecretKeyParts parts;
};

struct SignState {
    SecretKeyParts parts;
    Matrix a_hat;
    VecL s1_hat;
    VecK s2_hat;
    VecK t0_hat;
    std::uint8_t rho_2[64];
    VecL y;
    VecL z;
    VecK w;
    VecK w1;
    VecK cs2;
    VecK ct0;
    VecK hints;
    Poly c;
    std::uint8_t c_tilde[kCTildeBytes];
    std::uint8_t w1_bytes[kK * kW1PolyBytes];
};

struct VerifyState {
    std::uint8_t rho[32];
    VecK t1;
    Matrix a_hat;
    VecL z;
    VecK hints;
    VecK w;
    VecK ct1;
    Poly c;
    std::uint8_t c_tilde[kCTildeBytes];
    std::uint8_t c_tilde_check[kCTildeBytes];
    std::uint8_t w1_bytes[kK * kW1PolyBytes];
};

void absorb_context_prefix(Shake& h, std::span<const std::uint8_t> ctx) noexcept {
    h.absorb_byte(0);
    h.absorb_byte(static_cast<std::uint8_t>(ctx.size()));
    h.absorb(ctx);
}

bool sign_internal(std::span<const std::uint8_t> sk, std::span<const std::uint8_t, kMuBytes> mu,
                   std::span<const std::uint8_t, kRndBytes> rnd,
                   std::span<std::uint8_t, kSignatureBytes> sig) {
    SignState st;
    WipeOnExit<SignState> wipe{st};
    if (!decode_secret_key(sk, st.parts)) {
        return false;
    }
    st.s1_hat = st.parts.s1;
    st.s2_hat = st.parts.s2;
    st.t0_hat = st.parts.t0;
    ntt_all(st.s1_hat);
    ntt_all(st.s2_hat);
    ntt_all(st.t0_hat);
    expand_matrix(st.a_hat, std::span<const std::uint8_t, 32>(st.parts.rho));
    {
        Shake h(Shake::Strength::k256);
        h.absorb(std::span<const std::uint8_t>(st.parts.key));
        h.absorb(rnd);
        h.absorb(mu);
        h.squeeze(st.rho_2);
    }
    std::uint16_t kappa = 0;
    for (int attempt = 0; attempt < kMaxSigningAttempts;
         ++attempt, kappa = static_cast<std::uint16_t>(kappa + kL)) {
        expand_mask(st.y, st.rho_2, kappa);
        st.z = st.y;
        ntt_all(st.z);
        matrix_times_vector(st.w, st.a_hat, st.z);
        inverse_ntt_all(st.w);
        for (int i = 0; i < kK; ++i) {
            for (int j = 0; j < kN; ++j) {
                st.w1[i][j] = high_bits(st.w[i][j]);
            }
        }
        encode_w1(st.w1_bytes, st.w1);
        {
            Shake h(Shake::Strength::k256);
            h.absorb(mu);
            h.absorb(std::span<const std::uint8_t>(st.w1_bytes));
            h.squeeze(st.c_tilde);
        }
        sample_in_ball(st.c, st.c_tilde);
        ntt(st.c);
        // z = y + c*s1
        times_challenge(st.z, st.c, st.s1_hat);
        for (int i = 0; i < kL; ++i) {
            poly_add(st.z[i], st.z[i], st.y[i]);
        }
        // r0 = LowBits(w - c*s2); cs2 is replaced by w - c*s2.
        times_challenge(st.cs2, st.c, st.s2_hat);
        for (int i = 0; i < kK; ++i) {
            poly_sub(st.cs2[i], st.w[i], st.cs2[i]);
        }
        std::int32_t low_norm = 0;
        for (const auto& p : st.cs2) {
            for (const auto coefficient : p) {
                const std::int32_t low = low_bits(coefficient);
                const std::int32_t magnitude = low < 0 ? -low : low;
                low_norm = magnitude > low_norm ? magnitude : low_norm;
            }
        }
        if (inf_norm(st.z) >= kGamma1 - kBeta || low_norm >= kGamma2 - kBeta) {
            continue;
        }
        times_challenge(st.ct0, st.c, st.t0_hat);
        if (inf_norm(st.ct0) >= kGamma2) {
            continue;
        }
        // h = MakeHint(-ct0, w - cs2 + ct0)
        int ones = 0;
        for (int i = 0; i < kK; ++i) {
            for (int j = 0; j < kN; ++j) {
                const std::int32_t r = centre(std::int64_t{st.cs2[i][j]} + st.ct0[i][j]);
                st.hints[i][j] = make_hint(-st.ct0[i][j], r);
                ones += st.hints[i][j];
            }
        }
        if (ones > kOmega) {
            continue;
        }
        encode_signature(sig, st.c_tilde, st.z, st.hints);
        return true;
    }
    return false;
}

bool verify_internal(std::span<const std::uint8_t> pk, std::span<const std::uint8_t, kMuBytes> mu,
                     std::span<const std::uint8_t> sig) {
    VerifyState st;
    WipeOnExit<VerifyState> wipe{st};
    decode_public_key(pk, st.rho, st.t1);
    if (!decode_signature(sig, st.c_tilde, st.z, st.hints)) {
        return false;
    }
    if (inf_norm(st.z) >= kGamma1 - kBeta) {
        return false;
    }
    expand_matrix(st.a_hat, std::span<const std::uint8_t, 32>(st.rho));
    sample_in_ball(st.c, st.c_tilde);
    ntt(st.c);
    // w'approx = NTT^-1(A_hat * NTT(z) - c_hat * NTT(t1 * 2^d))
    ntt_all(st.z);
    matrix_times_vector(st.w, st.a_hat, st.z);
    for (int i = 0; i < kK; ++i) {
        for (int j = 0; j < kN; ++j) {
            st.ct1[i][j] = centre(std::int64_t{st.t1[i][j]} << kD);
        }
        ntt(st.ct1[i]);
        poly_pointwise(st.ct1[i], st.c, st.ct1[i]);
        poly_sub(st.w[i], st.w[i], st.ct1[i]);
        inverse_ntt(st.w[i]);
        for (int j = 0; j < kN; ++j) {
            st.w[i][j] = use_hint(st.hints[i][j], st.w[i][j]);
        }
    }
    encode_w1(st.w1_bytes, st.w);
    Shake h(Shake::Strength::k256);
    h.absorb(mu);
    h.absorb(std::span<const std::uint8_t>(st.w1_bytes));
    h.squeeze(st.c_tilde_check);
    return CRYPTO_memcmp(st.c_tilde, st.c_tilde_check, kCTildeBytes) == 0;
}

void public_key_hash(std::span<const std::uint8_t> pk, std::uint8_t tr[64]) noexcept {
    Shake h(Shake::Strength::k256);
    h.absorb(pk);
    h.squeeze(std::span<std::uint8_t>(tr, 64));
}

} // namespace

void keygen(std::span<const std::uint8_t, kSeedBytes> seed, std::span<std::uint8_t, kPublicKeyBytes> pk,
            std::span<std::uint8_t, kSecretKeyBytes> sk) {
    KeygenState st;
    WipeOnExit<KeygenState> wipe{st};
    {
        Shake h(Shake::Strength::k256);
        h.absorb(seed);
        h.absorb_byte(static_cast<std::uint8_t>(kK));
        h.absorb_byte(static_cast<std::uint8_t>(kL));
        h.squeeze(st.expanded);
    }
    std::memcpy(st.parts.rho, st.expanded, 32);
    std::memcpy(st.parts.key, st.expanded + 96, 32);
    expand_matrix(st.a_hat, std::span<const std::uint8_t, 32>(st.parts.rho));
    expand_secrets(st.parts.s1, st.parts.s2, std::span<const std::uint8_t, 64>(st.expanded + 32, 64));
    st.s1_hat = st.parts.s1;
    ntt_all(st.s1_hat);
    matrix_times_vector(st.t, st.a_hat, st.s1_hat);
    inverse_ntt_all(st.t);
    for (int i = 0; i < kK; ++i) {
        poly_add(st.t[i], st.t[i], st.parts.s2[i]);
        for (int j = 0; j < kN; ++j) {
            const Split s = power2round(st.t[i][j]);
            st.t1[i][j] = s.high;
            st.parts.t0[i][j] = s.low;
        }
    }
    encode_public_key(pk, std::span<const std::uint8_t, 32>(st.parts.rho), st.t1);
    public_key_hash(pk, st.parts.tr);
    encode_secret_key(sk, st.parts);
}

bool sign(std::span<const std::uint8_t> sk, std::span<const std::uint8_t> msg,
          std::span<const std::uint8_t> ctx, std::span<const std::uint8_t, kRndBytes> rnd,
          std::span<std::uint8_t, kSignatureBytes> sig) {
    std::memset(sig.data(), 0, sig.size());
    if (sk.size() != kSecretKeyBytes || ctx.size() > kMaxContextBytes) {
        return false;
    }
    std::uint8_t mu[kMuBytes];
    {
        Shake h(Shake::Strength::k256);
        h.absorb(sk.subspan(64, 64)); // tr
        absorb_context_prefix(h, ctx);
        h.absorb(msg);
        h.squeeze(mu);
    }
    const bool ok = sign_internal(sk, mu, rnd, sig);
    OPENSSL_cleanse(mu, sizeof mu);
    if (!ok) {
        std::memset(sig.data(), 0, sig.size());
    }
    return ok;
}

bool sign_mu(std::span<const std::uint8_t> sk, std::span<const std::uint8_t, kMuBytes> mu,
             std::span<const std::uint8_t, kRndBytes> rnd, std::span<std::uint8_t, kSignatureBytes> sig) {
    std::memset(sig.data(), 0, sig.size());
    if (sk.size() != kSecretKeyBytes) {
        return false;
    }
    const bool ok = sign_internal(sk, mu, rnd, sig);
    if (!ok) {
        std::memset(sig.data(), 0, sig.size());
    }
    return ok;
}

bool verify(std::span<const std::uint8_t> pk, std::span<const std::uint8_t> msg,
            std::span<const std::uint8_t> ctx, std::span<const std::uint8_t> sig) {
    if (pk.size() != kPublicKeyBytes || sig.size() != kSignatureBytes || ctx.size() > kMaxContextBytes) {
        return false;
    }
    std::uint8_t tr[64];
    public_key_hash(pk, tr);
    std::uint8_t mu[kMuBytes];
    Shake h(Shake::Strength::k256);
    h.absorb(std::span<const std::uint8_t>(tr));
    absorb_context_prefix(h, ctx);
    h.absorb(msg);
    h.squeeze(mu);
    return verify_internal(pk, mu, sig);
}

bool verify_mu(std::span<const std::uint8_t> pk, std::span<const std::uint8_t> mu,
               std::span<const std::uint8_t> sig) {
    if (pk.size() != kPublicKeyBytes || sig.size() != kSignatureBytes || mu.size() != kMuBytes) {
        return false;
    }
    return verify_internal(pk, mu.first<kMuBytes>(), sig);
}

} // namespace kivora_seal::mldsa_c
