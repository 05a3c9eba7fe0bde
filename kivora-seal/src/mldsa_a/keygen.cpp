// ML-DSA.KeyGen_internal (FIPS 204, Algorithm 6) for ML-DSA-87.

#include <algorithm>
#include <array>

#include <openssl/crypto.h>

#include "kivora_seal/mldsa_a.hpp"
#include "mldsa_a/keccak.hpp"
#include "mldsa_a/packing.hpp"
#include "mldsa_a/poly_ops.hpp"
#include "mldsa_a/rounding.hpp"
#include "mldsa_a/sampling.hpp"

namespace kivora_seal::mldsa_a {

using namespace detail;

namespace {

struct KeygenState {
    std::array<std::uint8_t, kSeedBytes + 2> input;
    std::array<std::uint8_t, kSeedBytes + kRhoPrimeBytes + kKeyBytes> expanded; // rho || rho' || K
    Matrix a_hat;
    PolyVecL s1_hat;
    PolyVecK t;
    PolyVecK t1;
    SecretKeyParts parts;
};
static_assert(sizeof(KeygenState) < 128 * 1024);

} // namespace

void keygen(std::span<const std::uint8_t, kSeedBytes> seed, std::span<std::uint8_t, kPublicKeyBytes> pk,
            std::span<std::uint8_t, kSecretKeyBytes> sk) {
    KeygenState st;
    std::copy(seed.begin(), seed.end(), st.input.begin());
    st.input[kSeedBytes] = static_cast<std::uint8_t>(kK);
    st.input[kSeedBytes + 1] = static_cast<std::uint8_t>(kL);
    shake256(st.expanded, {st.input});

    const std::span<const std::uint8_t, kSeedBytes> rho(st.expanded.data(), kSeedBytes);
    const std::span<const std::uint8_t, kRhoPrimeBytes> rho_prime(st.expanded.data() + kSeedBytes,
                                                                  kRhoPrimeBytes);
    std::copy(rho.begin(), rho.end(), st.parts.rho);
    std::copy_n(st.expanded.data() + kSeedBytes + kRhoPrimeBytes, kKeyBytes, st.parts.key);

    expand_a(st.a_hat, rho);
    expand_s(st.parts.s1, st.parts.s2, rho_prime);

    // t = NTT^-1(A_hat o NTT(s1)) + s2, then split into t1 (public) and t0.
    st.s1_hat = st.parts.s1;
    ntt_all(st.s1_hat);
    for (std::size_t i = 0; i < kK; ++i) {
        row_times_vector(st.t[i], st.a_hat[i], st.s1_hat);
        inverse_ntt_montgomery(st.t[i]);
        for (std::size_t j = 0; j < kN; ++j) {
            const Split s = power2round(freeze(st.t[i][j] + st.parts.s2[i][j]));
            st.t1[i][j] = s.high;
            st.parts.t0[i][j] = s.low;
        }
    }

    pk_encode(pk, rho, st.t1);
    shake256(std::span<std::uint8_t>(st.parts.tr, kTrBytes), {pk});
    sk_encode(sk, st.parts);

    OPENSSL_cleanse(&st, sizeof st);
}

} // namespace kivora_seal::mldsa_a
