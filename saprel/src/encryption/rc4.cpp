#include "encryption/rc4.hpp"

#include <algorithm>
#include <utility>

#include "base/secure_buffer.hpp"

namespace saprel::encryption {

Rc4::Rc4(std::span<const std::uint8_t> key) noexcept {
    static constexpr std::uint8_t kZero = 0;
    if (key.empty()) {
        key = std::span<const std::uint8_t>(&kZero, 1);
    }
    const std::size_t n = std::min<std::size_t>(key.size(), 256);
    for (std::size_t k = 0; k < 256; ++k) {
        s_[k] = static_cast<std::uint8_t>(k);
    }
    std::uint8_t j = 0;
    for (std::size_t k = 0; k < 256; ++k) {
        j = static_cast<std::uint8_t>(j + s_[k] + key[k % n]);
        std::swap(s_[k], s_[j]);
    }
}

Rc4::~Rc4() {
    kivora_base::secure_wipe(s_.data(), s_.size());
    i_ = 0;
    j_ = 0;
}

void Rc4::apply(std::span<std::uint8_t> data) noexcept {
    apply(data, data);
}

void Rc4::apply(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) noexcept {
    const std::size_t n = std::min(in.size(), out.size());
    for (std::size_t k = 0; k < n; ++k) {
        i_ = static_cast<std::uint8_t>(i_ + 1);
        j_ = static_cast<std::uint8_t>(j_ + s_[i_]);
        std::swap(s_[i_], s_[j_]);
        out[k] = static_cast<std::uint8_t>(in[k] ^ s_[static_cast<std::uint8_t>(s_[i_] + s_[j_])]);
    }
}

} // namespace saprel::encryption
