#pragma once
// Small helpers over polynomials and vectors shared by key generation, signing and verification.

#include <cstdint>

#include "mldsa_a/ntt.hpp"
#include "mldsa_a/params.hpp"
#include "mldsa_a/reduce.hpp"

namespace kivora_seal::mldsa_a::detail {

template <std::size_t Size> void ntt_all(std::array<Poly, Size>& v) noexcept {
    for (auto& p : v) {
        ntt(p);
    }
}

// out = sum_j row[j] o v_hat[j] (NTT domain, carrying the 2^-32 Montgomery factor); coefficients
// stay below 7q in size.
inline void row_times_vector(Poly& out, const PolyVecL& row, const PolyVecL& v_hat) noexcept {
    for (std::size_t i = 0; i < kN; ++i) {
        std::int32_t acc = 0;
        for (std::size_t j = 0; j < kL; ++j) {
            acc += montgomery_mul(row[j][i], v_hat[j][i]);
        }
        out[i] = acc;
    }
}

inline void freeze_all(Poly& p) noexcept {
    for (auto& c : p) {
        c = freeze(c);
    }
}

inline void centre_all(Poly& p) noexcept {
    for (auto& c : p) {
        c = centre(c);
    }
}

// True when some coefficient (given centred, |c| < 2^30) has |c| >= bound. No data-dependent branch.
inline bool norm_reaches(const Poly& p, std::int32_t bound) noexcept {
    std::int32_t flag = 0;
    for (const std::int32_t c : p) {
        const std::int32_t sign = c >> 31;
        const std::int32_t magnitude = (c ^ sign) - sign;
        flag |= (bound - 1 - magnitude) >> 31;
    }
    return flag != 0;
}

} // namespace kivora_seal::mldsa_a::detail
