// ML-DSA.Sign and ML-DSA.Sign_internal (FIPS 204, Algorithms 2 and 7) for ML-DSA-87.

#include <algorithm>
#include <array>

#include <openssl/crypto.h>

#include "kivora_seal/mldsa_a.hpp"
#include "mldsa_a/keccak.hpp"
#include "mldsa_a/message.hpp"
#include "mldsa_a/packing.hpp"
#include "mldsa_a/poly_ops.hpp"
#include "mldsa_a/rounding.hpp"
#include "mldsa_a/sampling.hpp"

namespace kivora_seal::mldsa_a {

using namespace detail;

namespace {

// Bound on rejection-loop rounds. Each round succeeds with probability about 1/4 for ML-DSA-87, so a
// well-formed key never comes near it; it only keeps a crafted key from looping for ever. It is far
// above the smallest limit FIPS 204 allows (814) and keeps kappa below 2^16.
constexpr std::uint32_t kMaxRounds = 4096;

struct SignState {
    SecretKeyParts parts;
    PolyVecL s1_hat;
    PolyVecK s2_hat;
    PolyVecK t0_hat;
    Matrix a_hat;
    std::array<std::uint8_t, kMuBytes> mu;
    std::array<std::uint8_t, kRhoPrimeBytes> rho_pp;
    PolyVecL y;
    PolyVecL z;
    PolyVecK w;
    PolyVecK w1;
    PolyVecK w_minus_cs2;
    PolyVecK hints;
    Poly c_hat;
    Poly product;
    std::array<std::uint8_t, kW1Bytes> w1_bytes;
    std::array<std::uint8_t, kLambdaBytes> c_tilde;
};
// Lives on the caller's stack (about 150 KiB).
static_assert(sizeof(SignState) < 192 * 1024);

// One round of the rejection loop; true when it produced a signature.
bool attempt(SignState& st, std::uint32_t kappa, std::span<std::uint8_t, kSignatureBytes> sig) noexcept {
    expand_mask(st.y, st.rho_pp, kappa);

    // w = NTT^-1(A_hat o NTT(y)), w1 = HighBits(w); z holds NTT(y) for now.
    st.z = st.y;
    ntt_all(st.z);
    for (std::size_t i = 0; i < kK; ++i) {
        row_times_vector(st.w[i], st.a_hat[i], st.z);
        inverse_ntt_montgomery(st.w[i]);
        freeze_all(st.w[i]);
        for (std::size_t j = 0; j < kN; ++j) {
            st.w1[i][j] = high_bits(st.w[i][j]);
        }
        pack_w1(std::span<std::uint8_t, kW1PolyBytes>(st.w1_bytes.data() + i * kW1PolyBytes, kW1PolyBytes),
                st.w1[i]);
    }
    shake256(st.c_tilde, {st.mu, st.w1_bytes});

    Poly& c = st.c_hat;
    sample_in_ball(c, st.c_tilde);
    ntt(st.c_hat);

    // z = y + <<c s1>>
    bool reject = false;
    for (std::size_t i = 0; i < kL; ++i) {
        pointwise_montgomery(st.product, st.c_hat, st.s1_hat[i]);
        inverse_ntt_montgomery(st.product);
        for (std::size_t j = 0; j < kN; ++j) {
            st.z[i][j] = st.y[i][j] + centre(st.product[j]);
        }
        reject |= norm_reaches(st.z[i], kGamma1 - kBeta);
    }

    // r0 = LowBits(w - <<c s2>>)
    for (std::size_t i = 0; i < kK; ++i) {
        pointwise_montgomery(st.product, st.c_hat, st.s2_hat[i]);
        inverse_ntt_montgomery(st.product);
        for (std::size_t j = 0; j < kN; ++j) {
            st.w_minus_cs2[i][j] = freeze(st.w[i][j] - st.product[j]);
            st.product[j] = low_bits(st.w_minus_cs2[i][j]);
        }
        reject |= norm_reaches(st.product, kGamma2 - kBeta);
    }
    if (reject) {
        return false;
    }

    // h = MakeHint(-<<c t0>>, w - <<c s2>> + <<c t0>>)
    std::size_t hint_count = 0;
    for (std::size_t i = 0; i < kK; ++i) {
        pointwise_montgomery(st.product, st.c_hat, st.t0_hat[i]);
        inverse_ntt_montgomery(st.product);
        centre_all(st.product);
        reject |= norm_reaches(st.product, kGamma2);
        for (std::size_t j = 0; j < kN; ++j) {
            const std::int32_t ct0 = st.product[j];
            st.hints[i][j] = make_hint(freeze(-ct0), freeze(st.w_minus_cs2[i][j] + ct0));
            hint_count += static_cast<std::size_t>(st.hints[i][j]);
        }
    }
    if (reject || hint_count > kOmega) {
        return false;
    }

    sig_encode(sig, st.c_tilde, st.z, st.hints);
    return true;
}

// Sign_internal on mu with the decoded key already in st.parts.
bool sign_decoded(SignState& st, std::span<const std::uint8_t, kRndBytes> rnd,
                  std::span<std::uint8_t, kSignatureBytes> sig) noexcept {
    st.s1_hat = st.parts.s1;
    st.s2_hat = st.parts.s2;
    st.t0_hat = st.parts.t0;
    ntt_all(st.s1_hat);
    ntt_all(st.s2_hat);
    ntt_all(st.t0_hat);
    expand_a(st.a_hat, std::span<const std::uint8_t, kSeedBytes>(st.parts.rho, kSeedBytes));

    shake256(st.rho_pp, {std::span<const std::uint8_t>(st.parts.key, kKeyBytes), rnd, st.mu});

    for (std::uint32_t round = 0; round < kMaxRounds; ++round) {
        if (attempt(st, round * static_cast<std::uint32_t>(kL), sig)) {
            return true;
        }
    }
    return false;
}

enum class MuSource { Given, FromMessage };

bool sign_common(std::span<const std::uint8_t> sk, std::span<const std::uint8_t> mu,
                 std::span<const std::uint8_t> msg, std::span<const std::uint8_t> ctx, MuSource source,
                 std::span<const std::uint8_t, kRndBytes> rnd,
                 std::span<std::uint8_t, kSignatureBytes> sig) noexcept {
    std::fill(sig.begin(), sig.end(), std::uint8_t{0});
    if (sk.size() != kSecretKeyBytes || ctx.size() > kMaxContextBytes) {
        return false;
    }
    SignState st;
    bool ok = sk_decode(st.parts, sk.first<kSecretKeyBytes>());
    if (ok) {
        if (source == MuSource::Given) {
            std::copy(mu.begin(), mu.end(), st.mu.begin());
        } else {
            message_representative(st.mu, std::span<const std::uint8_t, kTrBytes>(st.parts.tr, kTrBytes), ctx,
                                   msg);
        }
        ok = sign_decoded(st, rnd, sig);
    }
    if (!ok) {
        std::fill(sig.begin(), sig.end(), std::uint8_t{0});
    }
    OPENSSL_cleanse(&st, sizeof st);
    return ok;
}

} // namespace

bool sign(std::span<const std::uint8_t> sk, std::span<const std::uint8_t> msg,
          std::span<const std::uint8_t> ctx, std::span<const std::uint8_t, kRndBytes> rnd,
          std::span<std::uint8_t, kSignatureBytes> sig) {
    return sign_common(sk, {}, msg, ctx, MuSource::FromMessage, rnd, sig);
}

bool sign_mu(std::span<const std::uint8_t> sk, std::span<const std::uint8_t, kMuBytes> mu,
             std::span<const std::uint8_t, kRndBytes> rnd, std::span<std::uint8_t, kSignatureBytes> sig) {
    return sign_common(sk, mu, {}, {}, MuSource::Given, rnd, sig);
}

} // namespace kivora_seal::mldsa_a
