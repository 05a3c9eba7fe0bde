#include "mldsa_a/message.hpp"

#include <array>

#include "mldsa_a/keccak.hpp"

namespace kivora_seal::mldsa_a::detail {

void message_representative(std::span<std::uint8_t, kMuBytes> mu, std::span<const std::uint8_t, kTrBytes> tr,
                            std::span<const std::uint8_t> ctx, std::span<const std::uint8_t> msg) noexcept {
    const std::array<std::uint8_t, 2> prefix{0x00, static_cast<std::uint8_t>(ctx.size())};
    shake256(mu, {tr, prefix, ctx, msg});
}

} // namespace kivora_seal::mldsa_a::detail
