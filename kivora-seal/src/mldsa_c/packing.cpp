#include "mldsa_c/packing.hpp"

#include <cstring>

namespace kivora_seal::mldsa_c::detail {
namespace {

// Writes n values of `bits` bits each, least significant bit first, into consecutive bytes.
template <class ValueOf>
void write_bits(std::span<std::uint8_t> out, unsigned bits, ValueOf value_of) noexcept {
    std::uint64_t acc = 0;
    unsigned held = 0;
    std::size_t at = 0;
    const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
    for (int i = 0; i < kN; ++i) {
        acc |= (static_cast<std::uint64_t>(value_of(i)) & mask) << held;
        held += bits;
        while (held >= 8) {
            out[at++] = static_cast<std::uint8_t>(acc);
            acc >>= 8;
            held -= 8;
        }
    }
}

template <class Store> void read_bits(std::span<const std::uint8_t> in, unsigned bits, Store store) noexcept {
    std::uint64_t acc = 0;
    unsigned held = 0;
    std::size_t at = 0;
    const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
    for (int i = 0; i < kN; ++i) {
        while (held < bits) {
            acc |= std::uint64_t{in[at++]} << held;
            held += 8;
        }
        store(i, static_cast<std::int32_t>(acc & mask));
        acc >>= bits;
        held -= bits;
    }
}

constexpr std::size_t poly_bytes(unsigned bits) {
    return static_cast<std::size_t>(kN) * bits / 8;
}

} // namespace

void pack_plain(std::span<std::uint8_t> out, const Poly& a, unsigned bits) noexcept {
    write_bits(out, bits, [&](int i) { return a[i]; });
}

void unpack_plain(Poly& a, std::span<const std::uint8_t> in, unsigned bits) noexcept {
    read_bits(in, bits, [&](int i, std::int32_t v) { a[i] = v; });
}

void pack_offset(std::span<std::uint8_t> out, const Poly& a, unsigned bits, std::int32_t top) noexcept {
    write_bits(out, bits, [&](int i) { return top - a[i]; });
}

bool unpack_offset(Poly& a, std::span<const std::uint8_t> in, unsigned bits, std::int32_t top,
                   std::int32_t floor) noexcept {
    std::int32_t bad = 0;
    read_bits(in, bits, [&](int i, std::int32_t v) {
        a[i] = top - v;
        bad |= static_cast<std::int32_t>(a[i] < floor);
    });
    return bad == 0;
}

void encode_public_key(std::span<std::uint8_t> out, std::span<const std::uint8_t, 32> rho,
                       const VecK& t1) noexcept {
    std::memcpy(out.data(), rho.data(), 32);
    for (int i = 0; i < kK; ++i) {
        pack_plain(out.subspan(32 + i * kT1PolyBytes, kT1PolyBytes), t1[i], 10);
    }
}

void decode_public_key(std::span<const std::uint8_t> in, std::uint8_t rho[32], VecK& t1) noexcept {
    std::memcpy(rho, in.data(), 32);
    for (int i = 0; i < kK; ++i) {
        unpack_plain(t1[i], in.subspan(32 + i * kT1PolyBytes, kT1PolyBytes), 10);
    }
}

void encode_secret_key(std::span<std::uint8_t> out, const SecretKeyParts& parts) noexcept {
    std::memcpy(out.data(), parts.rho, 32);
    std::memcpy(out.data() + 32, parts.key, 32);
    std::memcpy(out.data() + 64, parts.tr, 64);
    std::size_t at = 128;
    for (const auto& p : parts.s1) {
        pack_offset(out.subspan(at, kEtaPolyBytes), p, 3, kEta);
        at += kEtaPolyBytes;
    }
    for (const auto& p : parts.s2) {
        pack_offset(out.subspan(at, kEtaPolyBytes), p, 3, kEta);
        at += kEtaPolyBytes;
    }
    for (const auto& p : parts.t0) {
        pack_offset(out.subspan(at, kT0PolyBytes), p, 13, 1 << (kD - 1));
        at += kT0PolyBytes;
    }
}

bool decode_secret_key(std::span<const std::uint8_t> in, SecretKeyParts& parts) noexcept {
    std::memcpy(parts.rho, in.data(), 32);
    std::memcpy(parts.key, in.data() + 32, 32);
    std::memcpy(parts.tr, in.data() + 64, 64);
    std::size_t at = 128;
    bool ok = true;
    for (auto& p : parts.s1) {
        ok &= unpack_offset(p, in.subspan(at, kEtaPolyBytes), 3, kEta, -kEta);
        at += kEtaPolyBytes;
    }
    for (auto& p : parts.s2) {
        ok &= unpack_offset(p, in.subspan(at, kEtaPolyBytes), 3, kEta, -kEta);
        at += kEtaPolyBytes;
    }
    for (auto& p : parts.t0) {
        // Every 13-bit value decodes into (-2^12, 2^12].
        unpack_offset(p, in.subspan(at, kT0PolyBytes), 13, 1 << (kD - 1), -(1 << (kD - 1)));
        at += kT0PolyBytes;
    }
    return ok;
}

void pack_hints(std::span<std::uint8_t> out, const VecK& hints) noexcept {
    std::memset(out.data(), 0, kHintBytes);
    std::size_t count = 0;
    for (int i = 0; i < kK; ++i) {
        for (int j = 0; j < kN && count < static_cast<std::size_t>(kOmega); ++j) {
            if (hints[i][j] != 0) {
                out[count++] = static_cast<std::uint8_t>(j);
            }
        }
        out[kOmega + i] = static_cast<std::uint8_t>(count);
    }
}

bool unpack_hints(std::span<const std::uint8_t> in, VecK& hints) noexcept {
    for (auto& p : hints) {
        p.fill(0);
    }
    unsigned index = 0;
    for (int i = 0; i < kK; ++i) {
        const unsigned end = in[kOmega + i];
        // The running counts never go backwards and never pass omega.
        if (end < index || end > static_cast<unsigned>(kOmega)) {
            return false;
        }
        const unsigned first = index;
        while (index < end) {
            // Positions within one polynomial strictly increase.
            if (index > first && in[index - 1] >= in[index]) {
                return false;
            }
            hints[i][in[index]] = 1;
            ++index;
        }
    }
    // Unused position slots are zero.
    for (unsigned i = index; i < static_cast<unsigned>(kOmega); ++i) {
        if (in[i] != 0) {
            return false;
        }
    }
    return true;
}

void encode_signature(std::span<std::uint8_t> out, std::span<const std::uint8_t, kCTildeBytes> c_tilde,
                      const VecL& z, const VecK& hints) noexcept {
    std::memcpy(out.data(), c_tilde.data(), kCTildeBytes);
    std::size_t at = kCTildeBytes;
    for (const auto& p : z) {
        pack_offset(out.subspan(at, kZPolyBytes), p, 20, kGamma1);
        at += kZPolyBytes;
    }
    pack_hints(out.subspan(at, kHintBytes), hints);
}

bool decode_signature(std::span<const std::uint8_t> in, std::uint8_t c_tilde[kCTildeBytes], VecL& z,
                      VecK& hints) noexcept {
    std::memcpy(c_tilde, in.data(), kCTildeBytes);
    std::size_t at = kCTildeBytes;
    for (auto& p : z) {
        // 20-bit values give gamma1 - v in [-(gamma1 - 1), gamma1]; the norm check comes later.
        unpack_offset(p, in.subspan(at, kZPolyBytes), 20, kGamma1, -kGamma1);
        at += kZPolyBytes;
    }
    return unpack_hints(in.subspan(at, kHintBytes), hints);
}

void encode_w1(std::span<std::uint8_t> out, const VecK& w1) noexcept {
    for (int i = 0; i < kK; ++i) {
        pack_plain(out.subspan(i * kW1PolyBytes, kW1PolyBytes), w1[i], 4);
    }
}

static_assert(poly_bytes(10) == kT1PolyBytes && poly_bytes(3) == kEtaPolyBytes &&
              poly_bytes(13) == kT0PolyBytes && poly_bytes(20) == kZPolyBytes &&
              poly_bytes(4) == kW1PolyBytes);

} // namespace kivora_seal::mldsa_c::detail
