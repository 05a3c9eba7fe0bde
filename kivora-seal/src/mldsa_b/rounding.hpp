#pragma once
// Power2Round, Decompose and the hint functions of FIPS 204 for ML-DSA-87 (gamma2 = (q-1)/32). Inputs are
// representatives in [0, q); low parts come back as signed values.

#include <cstdint>

namespace kivora_seal::mldsa_b::detail {

struct Split {
    std::uint32_t high;
    std::int32_t low;
};

// r = high * 2^13 + low with low in (-2^12, 2^12].
Split power2round(std::uint32_t r);
// r = high * 2 gamma2 + low with low in (-gamma2, gamma2], except that the top class q-1 wraps to high 0
// (then low is in [-gamma2, 0]). high is in [0, 15].
Split decompose(std::uint32_t r);
inline std::uint32_t high_bits(std::uint32_t r) {
    return decompose(r).high;
}
inline std::int32_t low_bits(std::uint32_t r) {
    return decompose(r).low;
}
// 1 when adding z to r changes the high bits: HighBits(r) != HighBits(r + z) (all mod q).
std::uint8_t make_hint(std::uint32_t z, std::uint32_t r);
// The high bits of r corrected by the hint h.
std::uint32_t use_hint(std::uint8_t h, std::uint32_t r);

} // namespace kivora_seal::mldsa_b::detail
