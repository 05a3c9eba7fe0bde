#pragma once
// Power2Round, Decompose, HighBits/LowBits, MakeHint and UseHint of FIPS 204 for gamma2 = (q-1)/32.

#include <cstdint>

#include "mldsa_c/params.hpp"

namespace kivora_seal::mldsa_c::detail {

struct Split {
    std::int32_t high;
    std::int32_t low;
};

// r = high * 2^13 + low with low in (-2^12, 2^12].
Split power2round(std::int32_t r) noexcept;
// r = high * 2*gamma2 + low with low centred, and the wrap-around at q - 1 folded to high = 0.
Split decompose(std::int32_t r) noexcept;
std::int32_t high_bits(std::int32_t r) noexcept;
std::int32_t low_bits(std::int32_t r) noexcept;
// 1 when adding z to r changes the high bits of r.
std::int32_t make_hint(std::int32_t z, std::int32_t r) noexcept;
std::int32_t use_hint(std::int32_t hint, std::int32_t r) noexcept;

} // namespace kivora_seal::mldsa_c::detail
