#pragma once
// RC4, the stream cipher of the older PDF security handlers. Encrypting and decrypting are the same
// operation. The cipher state is wiped when it goes.

#include <array>
#include <cstdint>
#include <span>

namespace saprel::encryption {

class Rc4 {
public:
    // key: 1 to 256 bytes (an empty key is treated as the single byte 0; longer keys use their first 256).
    explicit Rc4(std::span<const std::uint8_t> key) noexcept;
    ~Rc4();
    Rc4(const Rc4&) = delete;
    Rc4& operator=(const Rc4&) = delete;

    // XORs the keystream into `data` in place.
    void apply(std::span<std::uint8_t> data) noexcept;
    // XORs the keystream into `out`, reading `in` (same length; may be the same memory).
    void apply(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) noexcept;

private:
    std::array<std::uint8_t, 256> s_{};
    std::uint8_t i_ = 0;
    std::uint8_t j_ = 0;
};

} // namespace saprel::encryption
