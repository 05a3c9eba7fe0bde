#include "mldsa_a/packing.hpp"

#include <algorithm>

namespace kivora_seal::mldsa_a::detail {
namespace {

// Writes 256 values of `bits` bits each (values already non-negative and below 2^bits).
template <int Bits, class Value> void pack_bits(std::span<std::uint8_t> out, Value value_of) noexcept {
    std::uint64_t acc = 0;
    int filled = 0;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < kN; ++i) {
        acc |= static_cast<std::uint64_t>(value_of(i)) << filled;
        filled += Bits;
        while (filled >= 8) {
            out[pos++] = static_cast<std::uint8_t>(acc);
            acc >>= 8;
            filled -= 8;
        }
    }
}

// Reads 256 values of `bits` bits each and hands each to store(i, value).
template <int Bits, class Store> void unpack_bits(std::span<const std::uint8_t> in, Store store) noexcept {
    std::uint64_t acc = 0;
    int filled = 0;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < kN; ++i) {
        while (filled < Bits) {
            acc |= static_cast<std::uint64_t>(in[pos++]) << filled;
            filled += 8;
        }
        store(i, static_cast<std::int32_t>(acc & ((std::uint64_t{1} << Bits) - 1)));
        acc >>= Bits;
        filled -= Bits;
    }
}

constexpr std::int32_t kT0Offset = 1 << (kD - 1);

} // namespace

void pack_t1(std::span<std::uint8_t, kT1PolyBytes> out, const Poly& t1) noexcept {
    pack_bits<10>(out, [&](std::size_t i) { return static_cast<std::uint32_t>(t1[i]); });
}

void unpack_t1(Poly& t1, std::span<const std::uint8_t, kT1PolyBytes> in) noexcept {
    unpack_bits<10>(in, [&](std::size_t i, std::int32_t v) { t1[i] = v; });
}

void pack_eta(std::span<std::uint8_t, kEtaPolyBytes> out, const Poly& s) noexcept {
    pack_bits<3>(out, [&](std::size_t i) { return static_cast<std::uint32_t>(kEta - s[i]); });
}

bool unpack_eta(Poly& s, std::span<const std::uint8_t, kEtaPolyBytes> in) noexcept {
    std::int32_t bad = 0;
    unpack_bits<3>(in, [&](std::size_t i, std::int32_t v) {
        bad |= (2 * kEta - v) >> 31; // v > 2 eta
        s[i] = kEta - v;
    });
    return bad == 0;
}

void pack_t0(std::span<std::uint8_t, kT0PolyBytes> out, const Poly& t0) noexcept {
    pack_bits<kD>(out, [&](std::size_t i) { return static_cast<std::uint32_t>(kT0Offset - t0[i]); });
}

void unpack_t0(Poly& t0, std::span<const std::uint8_t, kT0PolyBytes> in) noexcept {
    unpack_bits<kD>(in, [&](std::size_t i, std::int32_t v) { t0[i] = kT0Offset - v; });
}

void pack_z(std::span<std::uint8_t, kZPolyBytes> out, const Poly& z) noexcept {
    pack_bits<20>(out, [&](std::size_t i) { return static_cast<std::uint32_t>(kGamma1 - z[i]); });
}

void unpack_z(Poly& z, std::span<const std::uint8_t, kZPolyBytes> in) noexcept {
    unpack_bits<20>(in, [&](std::size_t i, std::int32_t v) { z[i] = kGamma1 - v; });
}

void pack_w1(std::span<std::uint8_t, kW1PolyBytes> out, const Poly& w1) noexcept {
    pack_bits<4>(out, [&](std::size_t i) { return static_cast<std::uint32_t>(w1[i]); });
}

void pack_hints(std::span<std::uint8_t, kOmega + kK> out, const PolyVecK& h) noexcept {
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    std::size_t index = 0;
    for (std::size_t i = 0; i < kK; ++i) {
        for (std::size_t j = 0; j < kN; ++j) {
            if (h[i][j] != 0 && index < kOmega) {
                out[index++] = static_cast<std::uint8_t>(j);
            }
        }
        out[kOmega + i] = static_cast<std::uint8_t>(index);
    }
}

bool unpack_hints(PolyVecK& h, std::span<const std::uint8_t, kOmega + kK> in) noexcept {
    for (auto& poly : h) {
        poly.fill(0);
    }
    std::size_t index = 0;
    for (std::size_t i = 0; i < kK; ++i) {
        const std::size_t limit = in[kOmega + i];
        if (limit < index || limit > kOmega) {
            return false;
        }
        const std::size_t first = index;
        while (index < limit) {
            if (index > first && in[index - 1] >= in[index]) {
                return false;
            }
            h[i][in[index]] = 1;
            ++index;
        }
    }
    for (std::size_t i = index; i < kOmega; ++i) {
        if (in[i] != 0) {
            return false;
        }
    }
    return true;
}

void pk_encode(std::span<std::uint8_t, kPublicKeyBytes> pk, std::span<const std::uint8_t, kSeedBytes> rho,
               const PolyVecK& t1) noexcept {
    std::copy(rho.begin(), rho.end(), pk.begin());
    for (std::size_t i = 0; i < kK; ++i) {
        pack_t1(pk.subspan(kSeedBytes + i * kT1PolyBytes).first<kT1PolyBytes>(), t1[i]);
    }
}

void pk_decode(std::span<const std::uint8_t, kPublicKeyBytes> pk, PolyVecK& t1) noexcept {
    for (std::size_t i = 0; i < kK; ++i) {
        unpack_t1(t1[i], pk.subspan(kSeedBytes + i * kT1PolyBytes).first<kT1PolyBytes>());
    }
}

namespace {
constexpr std::size_t kSkS1Offset = kSeedBytes + kKeyBytes + kTrBytes;
constexpr std::size_t kSkS2Offset = kSkS1Offset + kL * kEtaPolyBytes;
constexpr std::size_t kSkT0Offset = kSkS2Offset + kK * kEtaPolyBytes;
static_assert(kSkT0Offset + kK * kT0PolyBytes == kSecretKeyBytes);
} // namespace

void sk_encode(std::span<std::uint8_t, kSecretKeyBytes> sk, const SecretKeyParts& parts) noexcept {
    std::copy_n(parts.rho, kSeedBytes, sk.begin());
    std::copy_n(parts.key, kKeyBytes, sk.begin() + kSeedBytes);
    std::copy_n(parts.tr, kTrBytes, sk.begin() + kSeedBytes + kKeyBytes);
    for (std::size_t i = 0; i < kL; ++i) {
        pack_eta(sk.subspan(kSkS1Offset + i * kEtaPolyBytes).first<kEtaPolyBytes>(), parts.s1[i]);
    }
    for (std::size_t i = 0; i < kK; ++i) {
        pack_eta(sk.subspan(kSkS2Offset + i * kEtaPolyBytes).first<kEtaPolyBytes>(), parts.s2[i]);
    }
    for (std::size_t i = 0; i < kK; ++i) {
        pack_t0(sk.subspan(kSkT0Offset + i * kT0PolyBytes).first<kT0PolyBytes>(), parts.t0[i]);
    }
}

bool sk_decode(SecretKeyParts& parts, std::span<const std::uint8_t, kSecretKeyBytes> sk) noexcept {
    std::copy_n(sk.begin(), kSeedBytes, parts.rho);
    std::copy_n(sk.begin() + kSeedBytes, kKeyBytes, parts.key);
    std::copy_n(sk.begin() + kSeedBytes + kKeyBytes, kTrBytes, parts.tr);
    bool ok = true;
    for (std::size_t i = 0; i < kL; ++i) {
        ok &= unpack_eta(parts.s1[i], sk.subspan(kSkS1Offset + i * kEtaPolyBytes).first<kEtaPolyBytes>());
    }
    for (std::size_t i = 0; i < kK; ++i) {
        ok &= unpack_eta(parts.s2[i], sk.subspan(kSkS2Offset + i * kEtaPolyBytes).first<kEtaPolyBytes>());
    }
    for (std::size_t i = 0; i < kK; ++i) {
        unpack_t0(parts.t0[i], sk.subspan(kSkT0Offset + i * kT0PolyBytes).first<kT0PolyBytes>());
    }
    return ok;
}

void sig_encode(std::span<std::uint8_t, kSignatureBytes> sig,
                std::span<const std::uint8_t, kLambdaBytes> c_tilde, const PolyVecL& z,
                const PolyVecK& h) noexcept {
    std::copy(c_tilde.begin(), c_tilde.end(), sig.begin());
    for (std::size_t i = 0; i < kL; ++i) {
        pack_z(sig.subspan(kLambdaBytes + i * kZPolyBytes).first<kZPolyBytes>(), z[i]);
    }
    pack_hints(sig.subspan(kLambdaBytes + kL * kZPolyBytes).first<kOmega + kK>(), h);
}

bool sig_decode(std::span<const std::uint8_t, kSignatureBytes> sig, PolyVecL& z, PolyVecK& h) noexcept {
    for (std::size_t i = 0; i < kL; ++i) {
        unpack_z(z[i], sig.subspan(kLambdaBytes + i * kZPolyBytes).first<kZPolyBytes>());
    }
    return unpack_hints(h, sig.subspan(kLambdaBytes + kL * kZPolyBytes).first<kOmega + kK>());
}

} // namespace kivora_seal::mldsa_a::detail
