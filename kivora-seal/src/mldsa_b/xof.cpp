#include "mldsa_b/xof.hpp"

#include "kivora_seal/gcrypt_setup.hpp"

#include <cstring>

#include <gcrypt.h>

namespace kivora_seal::mldsa_b::detail {

Xof::Xof(Kind kind) noexcept : algo_(kind == Kind::shake128 ? GCRY_MD_SHAKE128 : GCRY_MD_SHAKE256) {
    // The process's one libgcrypt set-up (version 1.9 at least: SHAKE extraction that continues across
    // calls arrived in 1.7), finished before any handle is opened.
    if (!kivora_seal::detail::gcrypt_ready()) return;
    gcry_md_hd_t handle = nullptr;
    if (gcry_md_open(&handle, algo_, 0) != 0 || handle == nullptr) return;
    handle_ = handle;
    ok_ = true;
}

Xof::~Xof() {
    if (handle_ != nullptr) gcry_md_close(handle_);
}

void Xof::reset() noexcept {
    if (handle_ != nullptr) gcry_md_reset(handle_);
}

void Xof::absorb(std::span<const std::uint8_t> bytes) noexcept {
    if (ok_ && !bytes.empty()) gcry_md_write(handle_, bytes.data(), bytes.size());
}

void Xof::squeeze(std::span<std::uint8_t> out) noexcept {
    if (out.empty()) return;
    if (ok_ && gcry_md_extract(handle_, algo_, out.data(), out.size()) == 0) return;
    ok_ = false;
    std::memset(out.data(), 0, out.size());
}

} // namespace kivora_seal::mldsa_b::detail
