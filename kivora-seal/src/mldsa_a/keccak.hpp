#pragma once
// Keccak-f[1600] and the SHAKE-128 / SHAKE-256 sponges built on it (FIPS 202), with incremental
// absorb and squeeze. The state may hold secret material and is wiped when the object ends.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace kivora_seal::mldsa_a::detail {

// The 24-round permutation over 25 little-endian 64-bit lanes, lane (x, y) at index x + 5 * y.
void keccak_f1600(std::array<std::uint64_t, 25>& lanes) noexcept;

class Shake {
public:
    // Rate in bytes: 168 for SHAKE-128, 136 for SHAKE-256.
    static constexpr std::size_t kRate128 = 168;
    static constexpr std::size_t kRate256 = 136;

    explicit Shake(std::size_t rate_bytes) noexcept;
    ~Shake();
    Shake(const Shake&) = delete;
    Shake& operator=(const Shake&) = delete;

    // Absorbs more input. Ignored once squeezing has started (the sponge is already padded).
    void absorb(std::span<const std::uint8_t> data) noexcept;
    // Pads the input on the first call and then continues the output stream.
    void squeeze(std::span<std::uint8_t> out) noexcept;
    // Back to the empty state (wiping the old one).
    void reset() noexcept;

    std::size_t rate() const noexcept { return rate_; }

private:
    void pad() noexcept;

    std::array<std::uint64_t, 25> lanes_{};
    std::size_t rate_;
    std::size_t pos_ = 0;
    bool squeezing_ = false;
};

struct Shake128 : Shake {
    Shake128() noexcept : Shake(kRate128) {}
};
struct Shake256 : Shake {
    Shake256() noexcept : Shake(kRate256) {}
};

// One-shot SHAKE-256 over the concatenation of parts.
void shake256(std::span<std::uint8_t> out,
              std::initializer_list<std::span<const std::uint8_t>> parts) noexcept;

} // namespace kivora_seal::mldsa_a::detail
