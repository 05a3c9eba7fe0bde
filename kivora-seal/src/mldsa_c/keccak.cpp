#include "mldsa_c/keccak.hpp"

#include <array>

#include <openssl/crypto.h>

namespace kivora_seal::mldsa_c::detail {
namespace {

constexpr int kRounds = 24;

constexpr std::uint64_t rotl(std::uint64_t v, unsigned n) noexcept {
    n &= 63u;
    return n == 0 ? v : (v << n) | (v >> (64u - n));
}

// Rotation offsets of the rho step: walking (x, y) -> (y, 2x + 3y) from (1, 0), the t-th lane visited
// turns by (t + 1)(t + 2) / 2.
constexpr std::array<unsigned, 25> make_rho_offsets() {
    std::array<unsigned, 25> offsets{};
    unsigned x = 1, y = 0;
    for (unsigned t = 0; t < 24; ++t) {
        offsets[x + 5 * y] = ((t + 1) * (t + 2) / 2) % 64;
        const unsigned nx = y;
        const unsigned ny = (2 * x + 3 * y) % 5;
        x = nx;
        y = ny;
    }
    return offsets;
}

// Destination of each lane in the pi step: lane (x, y) moves to (y, 2x + 3y).
constexpr std::array<unsigned, 25> make_pi_targets() {
    std::array<unsigned, 25> targets{};
    for (unsigned x = 0; x < 5; ++x) {
        for (unsigned y = 0; y < 5; ++y) {
            targets[x + 5 * y] = y + 5 * ((2 * x + 3 * y) % 5);
        }
    }
    return targets;
}

// Round constants of iota from the degree-8 LFSR x^8 + x^6 + x^5 + x^4 + 1: round i sets bit 2^j - 1
// of its constant to the LFSR output number 7i + j.
constexpr std::array<std::uint64_t, kRounds> make_round_constants() {
    std::array<std::uint64_t, kRounds> constants{};
    unsigned lfsr = 1;
    for (int round = 0; round < kRounds; ++round) {
        std::uint64_t c = 0;
        for (unsigned j = 0; j < 7; ++j) {
            if (lfsr & 1u) {
                c |= std::uint64_t{1} << ((1u << j) - 1u);
            }
            lfsr = (lfsr & 0x80u) ? ((lfsr << 1) ^ 0x71u) & 0xFFu : (lfsr << 1) & 0xFFu;
        }
        constants[static_cast<std::size_t>(round)] = c;
    }
    return constants;
}

constexpr auto kRho = make_rho_offsets();
constexpr auto kPi = make_pi_targets();
constexpr auto kIota = make_round_constants();

} // namespace

void keccak_f1600(std::uint64_t lanes[25]) noexcept {
    std::uint64_t column[5];
    std::uint64_t moved[25];
    for (int round = 0; round < kRounds; ++round) {
        // theta
        for (unsigned x = 0; x < 5; ++x) {
            column[x] = lanes[x] ^ lanes[x + 5] ^ lanes[x + 10] ^ lanes[x + 15] ^ lanes[x + 20];
        }
        for (unsigned x = 0; x < 5; ++x) {
            const std::uint64_t d = column[(x + 4) % 5] ^ rotl(column[(x + 1) % 5], 1);
            for (unsigned y = 0; y < 25; y += 5) {
                lanes[x + y] ^= d;
            }
        }
        // rho and pi
        for (unsigned i = 0; i < 25; ++i) {
            moved[kPi[i]] = rotl(lanes[i], kRho[i]);
        }
        // chi
        for (unsigned y = 0; y < 25; y += 5) {
            for (unsigned x = 0; x < 5; ++x) {
                lanes[x + y] = moved[x + y] ^ (~moved[(x + 1) % 5 + y] & moved[(x + 2) % 5 + y]);
            }
        }
        // iota
        lanes[0] ^= kIota[static_cast<std::size_t>(round)];
    }
    OPENSSL_cleanse(moved, sizeof moved);
    OPENSSL_cleanse(column, sizeof column);
}

Shake::Shake(Strength strength) noexcept : lanes_{}, rate_(strength == Strength::k128 ? 168 : 136) {}

Shake::~Shake() {
    OPENSSL_cleanse(lanes_, sizeof lanes_);
}

void Shake::reset() noexcept {
    OPENSSL_cleanse(lanes_, sizeof lanes_);
    pos_ = 0;
    squeezing_ = false;
}

void Shake::xor_byte(std::size_t pos, std::uint8_t byte) noexcept {
    lanes_[pos / 8] ^= std::uint64_t{byte} << (8 * (pos % 8));
}

std::uint8_t Shake::read_byte(std::size_t pos) const noexcept {
    return static_cast<std::uint8_t>(lanes_[pos / 8] >> (8 * (pos % 8)));
}

void Shake::absorb_byte(std::uint8_t byte) noexcept {
    if (squeezing_) {
        return;
    }
    xor_byte(pos_, byte);
    if (++pos_ == rate_) {
        keccak_f1600(lanes_);
        pos_ = 0;
    }
}

void Shake::absorb(std::span<const std::uint8_t> data) noexcept {
    if (squeezing_) {
        return;
    }
    std::size_t i = 0;
    // Whole lanes at a time when aligned to a lane boundary.
    while (i < data.size()) {
        if (pos_ % 8 == 0 && data.size() - i >= 8) {
            std::uint64_t lane = 0;
            for (unsigned b = 0; b < 8; ++b) {
                lane |= std::uint64_t{data[i + b]} << (8 * b);
            }
            lanes_[pos_ / 8] ^= lane;
            pos_ += 8;
            i += 8;
            if (pos_ == rate_) {
                keccak_f1600(lanes_);
                pos_ = 0;
            }
        } else {
            absorb_byte(data[i]);
            ++i;
        }
    }
}

void Shake::finish() noexcept {
    // SHAKE domain bits 1111 followed by the first bit of pad10*1; the last bit goes at the rate's end.
    xor_byte(pos_, 0x1F);
    xor_byte(rate_ - 1, 0x80);
    keccak_f1600(lanes_);
    pos_ = 0;
    squeezing_ = true;
}

std::uint8_t Shake::squeeze_byte() noexcept {
    if (!squeezing_) {
        finish();
    }
    if (pos_ == rate_) {
        keccak_f1600(lanes_);
        pos_ = 0;
    }
    return read_byte(pos_++);
}

void Shake::squeeze(std::span<std::uint8_t> out) noexcept {
    for (auto& b : out) {
        b = squeeze_byte();
    }
}

} // namespace kivora_seal::mldsa_c::detail
