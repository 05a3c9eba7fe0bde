#include "mldsa_a/keccak.hpp"

#include <openssl/crypto.h>

namespace kivora_seal::mldsa_a::detail {
namespace {

constexpr int kRounds = 24;

// Round constants from the degree-8 LFSR x^8 + x^6 + x^5 + x^4 + 1: bit 2^j - 1 of round i is
// rc(j + 7 i).
constexpr std::array<std::uint64_t, kRounds> make_round_constants() {
    std::array<std::uint64_t, kRounds> out{};
    unsigned lfsr = 1;
    auto next_bit = [&lfsr]() {
        const unsigned bit = lfsr & 1u;
        lfsr = ((lfsr << 1) ^ ((lfsr & 0x80u) != 0 ? 0x71u : 0u)) & 0xFFu;
        return bit;
    };
    for (int round = 0; round < kRounds; ++round) {
        std::uint64_t rc = 0;
        for (int j = 0; j < 7; ++j) {
            if (next_bit() != 0) {
                rc |= std::uint64_t{1} << ((1u << j) - 1);
            }
        }
        out[static_cast<std::size_t>(round)] = rc;
    }
    return out;
}

// Rotation offsets of the rho step, lane index x + 5 y.
constexpr std::array<unsigned, 25> make_rotations() {
    std::array<unsigned, 25> out{};
    unsigned x = 1;
    unsigned y = 0;
    for (unsigned t = 0; t < 24; ++t) {
        out[x + 5 * y] = ((t + 1) * (t + 2) / 2) % 64;
        const unsigned nx = y;
        const unsigned ny = (2 * x + 3 * y) % 5;
        x = nx;
        y = ny;
    }
    return out;
}

constexpr auto kRoundConstants = make_round_constants();
constexpr auto kRotations = make_rotations();

static_assert(kRoundConstants[0] == 0x0000000000000001ULL);
static_assert(kRoundConstants[1] == 0x0000000000008082ULL);
static_assert(kRoundConstants[23] == 0x8000000080008008ULL);
static_assert(kRotations[1] == 1 && kRotations[2] == 62 && kRotations[24] == 14);

constexpr std::uint64_t rotl(std::uint64_t v, unsigned n) noexcept {
    return n == 0 ? v : (v << n) | (v >> (64 - n));
}

} // namespace

void keccak_f1600(std::array<std::uint64_t, 25>& a) noexcept {
    std::array<std::uint64_t, 25> b{};
    std::array<std::uint64_t, 5> c{};
    for (int round = 0; round < kRounds; ++round) {
        // theta
        for (unsigned x = 0; x < 5; ++x) {
            c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
        }
        for (unsigned x = 0; x < 5; ++x) {
            const std::uint64_t d = c[(x + 4) % 5] ^ rotl(c[(x + 1) % 5], 1);
            for (unsigned y = 0; y < 25; y += 5) {
                a[x + y] ^= d;
            }
        }
        // rho and pi: B[y, 2x + 3y] = rot(A[x, y], r[x, y])
        for (unsigned x = 0; x < 5; ++x) {
            for (unsigned y = 0; y < 5; ++y) {
                b[y + 5 * ((2 * x + 3 * y) % 5)] = rotl(a[x + 5 * y], kRotations[x + 5 * y]);
            }
        }
        // chi
        for (unsigned y = 0; y < 25; y += 5) {
            for (unsigned x = 0; x < 5; ++x) {
                a[x + y] = b[x + y] ^ (~b[(x + 1) % 5 + y] & b[(x + 2) % 5 + y]);
            }
        }
        // iota
        a[0] ^= kRoundConstants[static_cast<std::size_t>(round)];
    }
    OPENSSL_cleanse(b.data(), sizeof b);
    OPENSSL_cleanse(c.data(), sizeof c);
}

Shake::Shake(std::size_t rate_bytes) noexcept : rate_(rate_bytes) {}

Shake::~Shake() {
    OPENSSL_cleanse(lanes_.data(), sizeof lanes_);
}

void Shake::reset() noexcept {
    OPENSSL_cleanse(lanes_.data(), sizeof lanes_);
    pos_ = 0;
    squeezing_ = false;
}

void Shake::absorb(std::span<const std::uint8_t> data) noexcept {
    if (squeezing_) {
        return;
    }
    std::size_t i = 0;
    while (i < data.size()) {
        if (pos_ == 0) {
            // Whole blocks lane by lane.
            while (data.size() - i >= rate_) {
                for (std::size_t lane = 0; lane < rate_ / 8; ++lane) {
                    std::uint64_t v = 0;
                    for (std::size_t k = 0; k < 8; ++k) {
                        v |= std::uint64_t{data[i + 8 * lane + k]} << (8 * k);
                    }
                    lanes_[lane] ^= v;
                }
                keccak_f1600(lanes_);
                i += rate_;
            }
            if (i == data.size()) {
                break;
            }
        }
        lanes_[pos_ / 8] ^= std::uint64_t{data[i]} << (8 * (pos_ % 8));
        ++i;
        if (++pos_ == rate_) {
            keccak_f1600(lanes_);
            pos_ = 0;
        }
    }
}

void Shake::pad() noexcept {
    // SHAKE domain bits 1111 followed by the pad10*1 rule.
    lanes_[pos_ / 8] ^= std::uint64_t{0x1F} << (8 * (pos_ % 8));
    lanes_[(rate_ - 1) / 8] ^= std::uint64_t{0x80} << (8 * ((rate_ - 1) % 8));
    keccak_f1600(lanes_);
    pos_ = 0;
    squeezing_ = true;
}

void Shake::squeeze(std::span<std::uint8_t> out) noexcept {
    if (!squeezing_) {
        pad();
    }
    for (std::uint8_t& byte : out) {
        if (pos_ == rate_) {
            keccak_f1600(lanes_);
            pos_ = 0;
        }
        byte = static_cast<std::uint8_t>(lanes_[pos_ / 8] >> (8 * (pos_ % 8)));
        ++pos_;
    }
}

void shake256(std::span<std::uint8_t> out,
              std::initializer_list<std::span<const std::uint8_t>> parts) noexcept {
    Shake256 h;
    for (const auto part : parts) {
        h.absorb(part);
    }
    h.squeeze(out);
}

} // namespace kivora_seal::mldsa_a::detail
