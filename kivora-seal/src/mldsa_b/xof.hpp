#pragma once
// SHAKE128 / SHAKE256 through libgcrypt: absorb, then squeeze any number of times (gcry_md_extract
// continues the output stream where the previous call stopped).
//
// libgcrypt set-up: the program's one set-up (`kivora_seal::detail::gcrypt_ready`, once per process, shared
// with the P-384 code), so that it never runs while another thread already uses the library. Hash handles
// are opened without GCRY_MD_FLAG_SECURE, so libgcrypt never allocates secure memory for us. Our Keccak
// states are wiped by libgcrypt itself when a handle is closed.

#include <cstddef>
#include <cstdint>
#include <span>

struct gcry_md_handle;

namespace kivora_seal::mldsa_b::detail {

// SHAKE128 rate and SHAKE256 rate in bytes: squeezing in these steps costs one permutation per call.
inline constexpr std::size_t kShake128Rate = 168;
inline constexpr std::size_t kShake256Rate = 136;

class Xof {
public:
    enum class Kind { shake128, shake256 };

    // Opens a fresh handle; on failure every later call is a no-op and ok() answers false.
    explicit Xof(Kind kind) noexcept;
    ~Xof();
    Xof(const Xof&) = delete;
    Xof& operator=(const Xof&) = delete;

    // Starts a new message on the same handle (cheaper than opening another one).
    void reset() noexcept;
    void absorb(std::span<const std::uint8_t> bytes) noexcept;
    void absorb_byte(std::uint8_t byte) noexcept { absorb(std::span<const std::uint8_t>(&byte, 1)); }
    // The next out.size() bytes of output. On failure out is zeroed and ok() turns false for good.
    void squeeze(std::span<std::uint8_t> out) noexcept;

    // False once anything went wrong (library unusable, open or extract failed).
    bool ok() const noexcept { return ok_; }

private:
    gcry_md_handle* handle_ = nullptr;
    int algo_ = 0;
    bool ok_ = false;
};

} // namespace kivora_seal::mldsa_b::detail
