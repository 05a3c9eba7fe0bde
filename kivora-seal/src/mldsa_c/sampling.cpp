#include "mldsa_c/sampling.hpp"

#include <openssl/crypto.h>

#include "mldsa_c/keccak.hpp"
#include "mldsa_c/packing.hpp"

namespace kivora_seal::mldsa_c::detail {
namespace {

// RejNTTPoly: 23-bit candidates from three bytes each, kept when below q.
void sample_uniform(Poly& out, std::span<const std::uint8_t, 32> rho, std::uint8_t column,
                    std::uint8_t row) noexcept {
    Shake xof(Shake::Strength::k128);
    xof.absorb(rho);
    xof.absorb_byte(column);
    xof.absorb_byte(row);
    std::uint8_t block[168];
    int filled = 0;
    while (filled < kN) {
        xof.squeeze(block);
        for (std::size_t at = 0; at + 3 <= sizeof block && filled < kN; at += 3) {
            const std::int32_t candidate =
                static_cast<std::int32_t>(block[at] | (std::uint32_t{block[at + 1]} << 8) |
                                          (std::uint32_t{block[at + 2] & 0x7Fu} << 16));
            if (candidate < kQ) {
                // Stored centred, as every transformed operand.
                out[filled++] = candidate > kHalfQ ? static_cast<std::int32_t>(candidate - kQ) : candidate;
            }
        }
    }
}

// RejBoundedPoly for eta = 2: half-bytes below 15 give 2 - (b mod 5).
void sample_bounded(Poly& out, std::span<const std::uint8_t, 64> rho_prime, std::uint16_t nonce) noexcept {
    Shake xof(Shake::Strength::k256);
    xof.absorb(rho_prime);
    xof.absorb_byte(static_cast<std::uint8_t>(nonce & 0xFF));
    xof.absorb_byte(static_cast<std::uint8_t>(nonce >> 8));
    int filled = 0;
    while (filled < kN) {
        const std::uint8_t byte = xof.squeeze_byte();
        const std::uint8_t halves[2] = {static_cast<std::uint8_t>(byte & 0x0F),
                                        static_cast<std::uint8_t>(byte >> 4)};
        for (const auto h : halves) {
            if (h < 15 && filled < kN) {
                out[filled++] = kEta - static_cast<std::int32_t>(h % 5);
            }
        }
    }
}

} // namespace

void expand_matrix(Matrix& a_hat, std::span<const std::uint8_t, 32> rho) noexcept {
    for (int r = 0; r < kK; ++r) {
        for (int s = 0; s < kL; ++s) {
            sample_uniform(a_hat[r][s], rho, static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(r));
        }
    }
}

void expand_secrets(VecL& s1, VecK& s2, std::span<const std::uint8_t, 64> rho_prime) noexcept {
    for (int r = 0; r < kL; ++r) {
        sample_bounded(s1[r], rho_prime, static_cast<std::uint16_t>(r));
    }
    for (int r = 0; r < kK; ++r) {
        sample_bounded(s2[r], rho_prime, static_cast<std::uint16_t>(r + kL));
    }
}

void expand_mask(VecL& y, std::span<const std::uint8_t, 64> rho_2, std::uint16_t kappa) noexcept {
    std::uint8_t buffer[kZPolyBytes];
    for (int r = 0; r < kL; ++r) {
        const auto nonce = static_cast<std::uint16_t>(kappa + r);
        Shake xof(Shake::Strength::k256);
        xof.absorb(rho_2);
        xof.absorb_byte(static_cast<std::uint8_t>(nonce & 0xFF));
        xof.absorb_byte(static_cast<std::uint8_t>(nonce >> 8));
        xof.squeeze(buffer);
        unpack_offset(y[r], buffer, 20, kGamma1, -kGamma1);
    }
    OPENSSL_cleanse(buffer, sizeof buffer);
}

void sample_in_ball(Poly& c, std::span<const std::uint8_t, kCTildeBytes> c_tilde) noexcept {
    c.fill(0);
    Shake xof(Shake::Strength::k256);
    xof.absorb(c_tilde);
    std::uint8_t sign_bytes[8];
    xof.squeeze(sign_bytes);
    std::uint64_t signs = 0;
    for (int b = 0; b < 8; ++b) {
        signs |= std::uint64_t{sign_bytes[b]} << (8 * b);
    }
    for (int i = kN - kTau; i < kN; ++i) {
        int j = xof.squeeze_byte();
        while (j > i) {
            j = xof.squeeze_byte();
        }
        c[i] = c[j];
        c[j] = 1 - 2 * static_cast<std::int32_t>(signs & 1u);
        signs >>= 1;
    }
}

} // namespace kivora_seal::mldsa_c::detail
