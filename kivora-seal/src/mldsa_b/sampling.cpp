#include "mldsa_b/sampling.hpp"

#include <array>

#include "base/secure_buffer.hpp"
#include "mldsa_b/encoding.hpp"
#include "mldsa_b/field.hpp"

namespace kivora_seal::mldsa_b::detail {

bool expand_a_entry(Xof& xof, std::span<const std::uint8_t, 32> rho, std::size_t row, std::size_t column,
                    Poly& out) {
    xof.reset();
    xof.absorb(rho);
    xof.absorb_byte(static_cast<std::uint8_t>(column));
    xof.absorb_byte(static_cast<std::uint8_t>(row));
    // A block of 168 bytes holds 56 whole candidates, so block-wise squeezing reads the same 3-byte groups
    // as the byte-wise description. The loop ends with probability 1; the bound only guards against a
    // hash library that keeps answering zeros after a failure (zero is a valid candidate, so it cannot).
    std::array<std::uint8_t, kShake128Rate> block{};
    std::size_t filled = 0;
    for (int rounds = 0; filled < kN && rounds < 1000 && xof.ok(); ++rounds) {
        xof.squeeze(block);
        for (std::size_t pos = 0; pos + 3 <= block.size() && filled < kN; pos += 3) {
            const std::uint32_t candidate = std::uint32_t{block[pos]} | (std::uint32_t{block[pos + 1]} << 8) |
                                            (std::uint32_t{block[pos + 2] & 0x7Fu} << 16);
            if (candidate < kQ) out.c[filled++] = candidate;
        }
    }
    return xof.ok() && filled == kN;
}

bool expand_a(std::span<const std::uint8_t, 32> rho, PolyVec<kK * kL>& a) {
    Xof xof(Xof::Kind::shake128);
    for (std::size_t row = 0; row < kK; ++row)
        for (std::size_t column = 0; column < kL; ++column)
            if (!expand_a_entry(xof, rho, row, column, a[row * kL + column])) return false;
    return true;
}

namespace {

// RejBoundedPoly for eta = 2: each half-byte below 15 gives 2 - (b mod 5).
bool rej_bounded_poly(Xof& xof, std::span<const std::uint8_t, 64> rho_prime, std::uint16_t index, Poly& out) {
    xof.reset();
    xof.absorb(rho_prime);
    xof.absorb_byte(static_cast<std::uint8_t>(index & 0xFF));
    xof.absorb_byte(static_cast<std::uint8_t>(index >> 8));
    std::array<std::uint8_t, kShake256Rate> block{};
    std::size_t filled = 0;
    for (int rounds = 0; filled < kN && rounds < 1000 && xof.ok(); ++rounds) {
        xof.squeeze(block);
        for (std::size_t pos = 0; pos < block.size() && filled < kN; ++pos) {
            const std::uint32_t nibbles[2] = {block[pos] & 0x0Fu,
                                              static_cast<std::uint32_t>(block[pos] >> 4)};
            for (const std::uint32_t b : nibbles) {
                if (b < 15 && filled < kN) out.c[filled++] = sub_q(kEta, b % 5);
            }
        }
    }
    kivora_base::secure_wipe(block.data(), sizeof(block));
    return xof.ok() && filled == kN;
}

} // namespace

bool expand_s(std::span<const std::uint8_t, 64> rho_prime, VecL& s1, VecK& s2) {
    Xof xof(Xof::Kind::shake256);
    for (std::size_t r = 0; r < kL; ++r)
        if (!rej_bounded_poly(xof, rho_prime, static_cast<std::uint16_t>(r), s1[r])) return false;
    for (std::size_t r = 0; r < kK; ++r)
        if (!rej_bounded_poly(xof, rho_prime, static_cast<std::uint16_t>(r + kL), s2[r])) return false;
    return true;
}

bool expand_mask(std::span<const std::uint8_t, 64> rho_pp, std::uint16_t kappa, VecL& y) {
    Xof xof(Xof::Kind::shake256);
    std::array<std::uint8_t, kZPolyBytes> bytes{};
    for (std::size_t r = 0; r < kL; ++r) {
        const auto index = static_cast<std::uint16_t>(kappa + r);
        xof.reset();
        xof.absorb(rho_pp);
        xof.absorb_byte(static_cast<std::uint8_t>(index & 0xFF));
        xof.absorb_byte(static_cast<std::uint8_t>(index >> 8));
        xof.squeeze(bytes);
        unpack_centred(bytes, 20, kGamma1, y[r]);
    }
    kivora_base::secure_wipe(bytes.data(), sizeof(bytes));
    return xof.ok();
}

bool sample_in_ball(std::span<const std::uint8_t, kCTildeBytes> c_tilde, Poly& c) {
    Xof xof(Xof::Kind::shake256);
    xof.absorb(c_tilde);
    std::array<std::uint8_t, kShake256Rate> block{};
    xof.squeeze(block);
    std::uint64_t signs = 0;
    for (int i = 0; i < 8; ++i)
        signs |= std::uint64_t{block[i]} << (8 * i);
    std::size_t pos = 8;
    c = Poly{};
    // Each index i draws j uniformly from [0, i] by rejection; the bound on fresh blocks keeps a broken
    // hash (all zeros after a failure) from looping, and the failure is reported through ok().
    int refills = 0;
    for (std::size_t i = kN - kTau; i < kN && xof.ok(); ++i) {
        std::size_t j = 0;
        for (;;) {
            if (pos == block.size()) {
                if (++refills > 1000) return false;
                xof.squeeze(block);
                pos = 0;
            }
            j = block[pos++];
            if (j <= i) break;
        }
        c.c[i] = c.c[j];
        c.c[j] = (signs & 1u) != 0 ? kQ - 1 : 1;
        signs >>= 1;
    }
    return xof.ok();
}

} // namespace kivora_seal::mldsa_b::detail
