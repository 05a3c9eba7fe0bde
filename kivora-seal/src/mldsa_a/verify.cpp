// ML-DSA.Verify and ML-DSA.Verify_internal (FIPS 204, Algorithms 3 and 8) for ML-DSA-87.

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

struct VerifyState {
    PolyVecK t1;
    PolyVecL z;
    PolyVecK hints;
    Matrix a_hat;
    Poly c_hat;
    Poly product;
    Poly w;
    std::array<std::uint8_t, kW1Bytes> w1_bytes;
    std::array<std::uint8_t, kLambdaBytes> c_tilde;
};
static_assert(sizeof(VerifyState) < 96 * 1024);

// Verify_internal; pk and sig have their exact lengths.
bool verify_decoded(VerifyState& st, std::span<const std::uint8_t, kPublicKeyBytes> pk,
                    std::span<const std::uint8_t, kMuBytes> mu,
                    std::span<const std::uint8_t, kSignatureBytes> sig) {
    if (!sig_decode(sig, st.z, st.hints)) {
        return false;
    }
    for (const Poly& p : st.z) {
        if (norm_reaches(p, kGamma1 - kBeta)) {
            return false;
        }
    }
    pk_decode(pk, st.t1);
    expand_a(st.a_hat, pk.first<kSeedBytes>());

    const auto c_tilde = sig.first<kLambdaBytes>();
    sample_in_ball(st.c_hat, c_tilde);
    ntt(st.c_hat);
    ntt_all(st.z);

    // w'_approx = NTT^-1(A_hat o NTT(z) - NTT(c) o NTT(t1 * 2^d)), w1' = UseHint(h, w'_approx)
    for (std::size_t i = 0; i < kK; ++i) {
        for (auto& coeff : st.t1[i]) {
            coeff <<= kD;
        }
        ntt(st.t1[i]);
        pointwise_montgomery(st.product, st.c_hat, st.t1[i]);
        row_times_vector(st.w, st.a_hat[i], st.z);
        for (std::size_t j = 0; j < kN; ++j) {
            st.w[j] -= st.product[j];
        }
        inverse_ntt_montgomery(st.w);
        freeze_all(st.w);
        for (std::size_t j = 0; j < kN; ++j) {
            st.w[j] = use_hint(st.hints[i][j], st.w[j]);
        }
        pack_w1(std::span<std::uint8_t, kW1PolyBytes>(st.w1_bytes.data() + i * kW1PolyBytes, kW1PolyBytes),
                st.w);
    }
    shake256(st.c_tilde, {mu, st.w1_bytes});
    return CRYPTO_memcmp(st.c_tilde.data(), c_tilde.data(), kLambdaBytes) == 0;
}

bool verify_common(std::span<const std::uint8_t> pk, std::span<const std::uint8_t> mu,
                   std::span<const std::uint8_t> msg, std::span<const std::uint8_t> ctx, bool mu_given,
                   std::span<const std::uint8_t> sig) noexcept {
    if (pk.size() != kPublicKeyBytes || sig.size() != kSignatureBytes || ctx.size() > kMaxContextBytes ||
        (mu_given && mu.size() != kMuBytes)) {
        return false;
    }
    std::array<std::uint8_t, kMuBytes> mu_local{};
    if (mu_given) {
        std::copy(mu.begin(), mu.end(), mu_local.begin());
    } else {
        std::array<std::uint8_t, kTrBytes> tr{};
        shake256(tr, {pk});
        message_representative(mu_local, tr, ctx, msg);
    }
    VerifyState st;
    return verify_decoded(st, pk.first<kPublicKeyBytes>(), mu_local, sig.first<kSignatureBytes>());
}

} // namespace

bool verify(std::span<const std::uint8_t> pk, std::span<const std::uint8_t> msg,
            std::span<const std::uint8_t> ctx, std::span<const std::uint8_t> sig) {
    return verify_common(pk, {}, msg, ctx, false, sig);
}

bool verify_mu(std::span<const std::uint8_t> pk, std::span<const std::uint8_t> mu,
               std::span<const std::uint8_t> sig) {
    return verify_common(pk, mu, {}, {}, true, sig);
}

} // namespace kivora_seal::mldsa_a
