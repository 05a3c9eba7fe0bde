#include "mldsa_b/xof.hpp"

#include <cstring>
#include <mutex>

#include <gcrypt.h>

namespace kivora_seal::mldsa_b::detail {
namespace {

// SHAKE extraction that continues across calls arrived in libgcrypt 1.7; 1.9 is what we test against.
constexpr const char* kMinimumGcryptVersion = "1.9.0";

bool library_ready() noexcept {
    static std::once_flag once;
    static bool ready = false;
    try {
        std::call_once(once, [] { ready = gcry_check_version(kMinimumGcryptVersion) != nullptr; });
    } catch (...) { // std::call_once reports a failing pthread_once as an exception
        return false;
    }
    return ready;
}

} // namespace

Xof::Xof(Kind kind) noexcept : algo_(kind == Kind::shake128 ? GCRY_MD_SHAKE128 : GCRY_MD_SHAKE256) {
    if (!library_ready()) return;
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
