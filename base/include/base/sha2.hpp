#pragma once
// SHA-2 digests (OpenSSL): one-shot helpers and a streaming hasher for data fed in pieces. The built-in
// digests fail only when memory runs out, which throws std::bad_alloc.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kivora_base {

enum class Sha2 : std::uint8_t { Sha256, Sha384, Sha512 };

// Digest length in bytes: 32, 48 or 64.
std::size_t sha2_size(Sha2 algorithm) noexcept;

std::vector<std::uint8_t> sha2(Sha2 algorithm, std::span<const std::uint8_t> data);
inline std::vector<std::uint8_t> sha256(std::span<const std::uint8_t> data) {
    return sha2(Sha2::Sha256, data);
}
inline std::vector<std::uint8_t> sha384(std::span<const std::uint8_t> data) {
    return sha2(Sha2::Sha384, data);
}
inline std::vector<std::uint8_t> sha512(std::span<const std::uint8_t> data) {
    return sha2(Sha2::Sha512, data);
}

class Sha2Hasher {
public:
    explicit Sha2Hasher(Sha2 algorithm);
    ~Sha2Hasher();
    Sha2Hasher(Sha2Hasher&&) noexcept;
    Sha2Hasher& operator=(Sha2Hasher&&) noexcept;
    Sha2Hasher(const Sha2Hasher&) = delete;
    Sha2Hasher& operator=(const Sha2Hasher&) = delete;

    void update(std::span<const std::uint8_t> data);
    // Feeds count zero bytes, in slices of at most 4,096 bytes.
    void update_zeros(std::uint64_t count);
    // The digest; the hasher must not be fed afterwards.
    std::vector<std::uint8_t> finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace kivora_base
