#include "base/sha2.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <new>

namespace kivora_base {
namespace {

const EVP_MD* md_of(Sha2 algorithm) {
    switch (algorithm) {
    case Sha2::Sha256:
        return EVP_sha256();
    case Sha2::Sha384:
        return EVP_sha384();
    case Sha2::Sha512:
        break;
    }
    return EVP_sha512();
}

} // namespace

struct Sha2Hasher::State {
    // Declared here rather than in the anonymous namespace: a member of this class may not have a type
    // that only this file can name once several files are compiled as one.
    struct MdCtxFree {
        void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
    };
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx;
    Sha2 algorithm;
};

std::size_t sha2_size(Sha2 algorithm) noexcept {
    switch (algorithm) {
    case Sha2::Sha256:
        return 32;
    case Sha2::Sha384:
        return 48;
    case Sha2::Sha512:
        break;
    }
    return 64;
}

Sha2Hasher::Sha2Hasher(Sha2 algorithm) : state_(std::make_unique<State>()) {
    state_->algorithm = algorithm;
    state_->ctx.reset(EVP_MD_CTX_new());
    // The built-in SHA-2 digests fail only when memory runs out.
    if (!state_->ctx || EVP_DigestInit_ex(state_->ctx.get(), md_of(algorithm), nullptr) != 1)
        throw std::bad_alloc();
}

Sha2Hasher::~Sha2Hasher() = default;
Sha2Hasher::Sha2Hasher(Sha2Hasher&&) noexcept = default;
Sha2Hasher& Sha2Hasher::operator=(Sha2Hasher&&) noexcept = default;

void Sha2Hasher::update(std::span<const std::uint8_t> data) {
    if (!data.empty()) EVP_DigestUpdate(state_->ctx.get(), data.data(), data.size());
}

void Sha2Hasher::update_zeros(std::uint64_t count) {
    static constexpr std::array<std::uint8_t, 4096> kZeros{};
    while (count > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, kZeros.size()));
        EVP_DigestUpdate(state_->ctx.get(), kZeros.data(), n);
        count -= n;
    }
}

std::vector<std::uint8_t> Sha2Hasher::finish() {
    std::vector<std::uint8_t> out(sha2_size(state_->algorithm));
    unsigned int len = 0;
    EVP_DigestFinal_ex(state_->ctx.get(), out.data(), &len);
    return out;
}

std::vector<std::uint8_t> sha2(Sha2 algorithm, std::span<const std::uint8_t> data) {
    Sha2Hasher hasher(algorithm);
    hasher.update(data);
    return hasher.finish();
}

} // namespace kivora_base
