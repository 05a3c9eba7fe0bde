#pragma once
// The message representative mu = H(tr || M', 64) of pure ML-DSA with a context string, where
// M' = 0x00 || len(ctx) || ctx || msg (FIPS 204, Algorithms 2, 3, 7 and 8).

#include <cstdint>
#include <span>

#include "mldsa_a/params.hpp"

namespace kivora_seal::mldsa_a::detail {

// Requires ctx.size() <= kMaxContextBytes.
void message_representative(std::span<std::uint8_t, kMuBytes> mu, std::span<const std::uint8_t, kTrBytes> tr,
                            std::span<const std::uint8_t> ctx, std::span<const std::uint8_t> msg) noexcept;

} // namespace kivora_seal::mldsa_a::detail
