#include "mldsa_b/encoding.hpp"

#include <algorithm>

#include "base/secure_buffer.hpp"
#include "mldsa_b/field.hpp"

namespace kivora_seal::mldsa_b::detail {

void pack_bits(const Poly& values, unsigned bits, std::span<std::uint8_t> out) {
    std::uint64_t acc = 0;
    unsigned held = 0;
    std::size_t pos = 0;
    for (const std::uint32_t v : values.c) {
        acc |= std::uint64_t{v} << held;
        held += bits;
        while (held >= 8) {
            out[pos++] = static_cast<std::uint8_t>(acc);
            acc >>= 8;
            held -= 8;
        }
    }
}

void unpack_bits(std::span<const std::uint8_t> in, unsigned bits, Poly& values) {
    const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
    std::uint64_t acc = 0;
    unsigned held = 0;
    std::size_t pos = 0;
    for (auto& v : values.c) {
        while (held < bits) {
            acc |= std::uint64_t{in[pos++]} << held;
            held += 8;
        }
        v = static_cast<std::uint32_t>(acc & mask);
        acc >>= bits;
        held -= bits;
    }
}

void pack_centred(const Poly& p, unsigned bits, std::uint32_t upper, std::span<std::uint8_t> out) {
    Poly stored;
    for (std::size_t i = 0; i < kN; ++i)
        stored.c[i] = static_cast<std::uint32_t>(static_cast<std::int32_t>(upper) - centred(p.c[i]));
    pack_bits(stored, bits, out);
    kivora_base::secure_wipe(&stored, sizeof(stored)); // held the encoding of s1, s2 or t0
}

void unpack_centred(std::span<const std::uint8_t> in, unsigned bits, std::uint32_t upper, Poly& p) {
    unpack_bits(in, bits, p);
    for (auto& x : p.c)
        x = from_signed(static_cast<std::int32_t>(upper) - static_cast<std::int32_t>(x));
}

void pk_encode(std::span<const std::uint8_t, 32> rho, const VecK& t1, std::span<std::uint8_t, kPkBytes> pk) {
    std::copy(rho.begin(), rho.end(), pk.begin());
    for (std::size_t i = 0; i < kK; ++i)
        pack_bits(t1[i], 10, pk.subspan(32 + i * kT1PolyBytes, kT1PolyBytes));
}

void pk_decode_t1_row(std::span<const std::uint8_t, kPkBytes> pk, std::size_t row, Poly& t1_row) {
    unpack_bits(pk.subspan(32 + row * kT1PolyBytes, kT1PolyBytes), 10, t1_row);
}

void pk_decode(std::span<const std::uint8_t, kPkBytes> pk, std::array<std::uint8_t, 32>& rho, VecK& t1) {
    std::copy_n(pk.begin(), 32, rho.begin());
    for (std::size_t i = 0; i < kK; ++i)
        pk_decode_t1_row(pk, i, t1[i]);
}

namespace {

constexpr std::size_t kS1Offset = 32 + 32 + kTrBytes;
constexpr std::size_t kS2Offset = kS1Offset + kL * kEtaPolyBytes;
constexpr std::size_t kT0Offset = kS2Offset + kK * kEtaPolyBytes;
constexpr std::uint32_t kT0Upper = 1u << (kD - 1);

// Decodes one eta-polynomial; false when a stored value exceeds 2 eta (the coefficient would fall below
// -eta). The check runs over all coefficients without an early exit.
bool unpack_eta(std::span<const std::uint8_t> in, Poly& p) {
    unpack_bits(in, 3, p);
    std::uint32_t bad = 0;
    for (auto& x : p.c) {
        bad |= static_cast<std::uint32_t>(x > 2 * kEta);
        x = from_signed(static_cast<std::int32_t>(kEta) - static_cast<std::int32_t>(x));
    }
    return bad == 0;
}

} // namespace

void sk_encode(const SecretKeyParts& parts, std::span<std::uint8_t, kSkBytes> sk) {
    std::copy(parts.rho.begin(), parts.rho.end(), sk.begin());
    std::copy(parts.key.begin(), parts.key.end(), sk.begin() + 32);
    std::copy(parts.tr.begin(), parts.tr.end(), sk.begin() + 64);
    for (std::size_t i = 0; i < kL; ++i)
        pack_centred(parts.s1[i], 3, kEta, sk.subspan(kS1Offset + i * kEtaPolyBytes, kEtaPolyBytes));
    for (std::size_t i = 0; i < kK; ++i)
        pack_centred(parts.s2[i], 3, kEta, sk.subspan(kS2Offset + i * kEtaPolyBytes, kEtaPolyBytes));
    for (std::size_t i = 0; i < kK; ++i)
        pack_centred(parts.t0[i], kD, kT0Upper, sk.subspan(kT0Offset + i * kT0PolyBytes, kT0PolyBytes));
}

bool sk_decode(std::span<const std::uint8_t, kSkBytes> sk, SecretKeyParts& parts) {
    std::copy_n(sk.begin(), 32, parts.rho.begin());
    std::copy_n(sk.begin() + 32, 32, parts.key.begin());
    std::copy_n(sk.begin() + 64, kTrBytes, parts.tr.begin());
    bool good = true;
    for (std::size_t i = 0; i < kL; ++i)
        good &= unpack_eta(sk.subspan(kS1Offset + i * kEtaPolyBytes, kEtaPolyBytes), parts.s1[i]);
    for (std::size_t i = 0; i < kK; ++i)
        good &= unpack_eta(sk.subspan(kS2Offset + i * kEtaPolyBytes, kEtaPolyBytes), parts.s2[i]);
    for (std::size_t i = 0; i < kK; ++i)
        unpack_centred(sk.subspan(kT0Offset + i * kT0PolyBytes, kT0PolyBytes), kD, kT0Upper, parts.t0[i]);
    return good;
}

void hint_pack(const Hints& h, std::span<std::uint8_t, kOmega + kK> out) {
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    std::size_t index = 0;
    for (std::size_t i = 0; i < kK; ++i) {
        for (std::size_t j = 0; j < kN; ++j) {
            if (h[i][j] != 0 && index < kOmega) out[index++] = static_cast<std::uint8_t>(j);
        }
        out[kOmega + i] = static_cast<std::uint8_t>(index);
    }
}

bool hint_unpack(std::span<const std::uint8_t, kOmega + kK> in, Hints& h) {
    for (auto& row : h)
        row.fill(0);
    std::size_t index = 0;
    for (std::size_t i = 0; i < kK; ++i) {
        const std::size_t end = in[kOmega + i];
        // The running counts must never decrease and never exceed omega.
        if (end < index || end > kOmega) return false;
        const std::size_t first = index;
        for (; index < end; ++index) {
            // Positions within one polynomial are strictly increasing.
            if (index > first && in[index - 1] >= in[index]) return false;
            h[i][in[index]] = 1;
        }
    }
    // Unused position slots must be zero.
    for (; index < kOmega; ++index)
        if (in[index] != 0) return false;
    return true;
}

void sig_encode(std::span<const std::uint8_t, kCTildeBytes> c_tilde, const VecL& z, const Hints& h,
                std::span<std::uint8_t, kSigBytes> sig) {
    std::copy(c_tilde.begin(), c_tilde.end(), sig.begin());
    for (std::size_t i = 0; i < kL; ++i)
        pack_centred(z[i], 20, kGamma1, sig.subspan(kCTildeBytes + i * kZPolyBytes, kZPolyBytes));
    hint_pack(h, sig.subspan<kCTildeBytes + kL * kZPolyBytes, kOmega + kK>());
}

bool sig_decode(std::span<const std::uint8_t, kSigBytes> sig, std::array<std::uint8_t, kCTildeBytes>& c_tilde,
                VecL& z, Hints& h) {
    std::copy_n(sig.begin(), kCTildeBytes, c_tilde.begin());
    for (std::size_t i = 0; i < kL; ++i)
        unpack_centred(sig.subspan(kCTildeBytes + i * kZPolyBytes, kZPolyBytes), 20, kGamma1, z[i]);
    return hint_unpack(sig.subspan<kCTildeBytes + kL * kZPolyBytes, kOmega + kK>(), h);
}

void w1_encode(const VecK& w1, std::span<std::uint8_t, kK * kW1PolyBytes> out) {
    for (std::size_t i = 0; i < kK; ++i)
        pack_bits(w1[i], 4, out.subspan(i * kW1PolyBytes, kW1PolyBytes));
}

} // namespace kivora_seal::mldsa_b::detail
