#pragma once
// Keccak-f[1600] and the SHAKE extendable-output functions built on it, with incremental absorbing and
// squeezing (any number of absorb calls, then any number of squeeze calls).

#include <cstddef>
#include <cstdint>
#include <span>

namespace kivora_seal::mldsa_c::detail {

// The permutation over 25 lanes; lane (x, y) is lanes[x + 5 * y].
void keccak_f1600(std::uint64_t lanes[25]) noexcept;

class Shake {
public:
    enum class Strength { k128, k256 };

    explicit Shake(Strength strength) noexcept;
    ~Shake();
    Shake(const Shake&) = delete;
    Shake& operator=(const Shake&) = delete;

    // Feeds more input. Ignored once squeezing has begun.
    void absorb(std::span<const std::uint8_t> data) noexcept;
    void absorb_byte(std::uint8_t byte) noexcept;
    // Produces the next out.size() bytes of output; the first call ends the input.
    void squeeze(std::span<std::uint8_t> out) noexcept;
    std::uint8_t squeeze_byte() noexcept;
    // Wipes the state and starts over with empty input.
    void reset() noexcept;

private:
    void xor_byte(std::size_t pos, std::uint8_t byte) noexcept;
    std::uint8_t read_byte(std::size_t pos) const noexcept;
    void finish() noexcept;

    std::uint64_t lanes_[25];
    std::size_t rate_;
    std::size_t pos_ = 0;
    bool squeezing_ = false;
};

} // namespace kivora_seal::mldsa_c::detail
