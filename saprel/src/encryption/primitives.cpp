#include "encryption/primitives.hpp"

#include <climits>
#include <memory>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace saprel::encryption {
namespace {

using kivora_base::SecureBytes;

struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};

const EVP_MD* digest_md(Digest kind) {
    switch (kind) {
    case Digest::Md5:
        return EVP_md5();
    case Digest::Sha256:
        return EVP_sha256();
    case Digest::Sha384:
        return EVP_sha384();
    case Digest::Sha512:
        return EVP_sha512();
    }
    return nullptr;
}

const EVP_CIPHER* cbc_cipher(std::size_t key_size) {
    if (key_size == 16) {
        return EVP_aes_128_cbc();
    }
    if (key_size == 32) {
        return EVP_aes_256_cbc();
    }
    return nullptr;
}

const EVP_CIPHER* ecb_cipher(std::size_t key_size) {
    if (key_size == 16) {
        return EVP_aes_128_ecb();
    }
    if (key_size == 32) {
        return EVP_aes_256_ecb();
    }
    return nullptr;
}

// One pass of a cipher without padding over data that is a multiple of the block size.
std::optional<SecureBytes> run_cipher(const EVP_CIPHER* cipher, bool encrypt, ByteSpan key,
                                      const std::uint8_t* iv, ByteSpan data) {
    if (cipher == nullptr || data.size() % 16 != 0 || data.size() > static_cast<std::size_t>(INT_MAX) - 32) {
        return std::nullopt;
    }
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
        return std::nullopt;
    }
    SecureBytes out(data.size() + 16);
    int written = 0;
    if (!data.empty() &&
        EVP_CipherUpdate(ctx.get(), out.data(), &written, data.data(), static_cast<int>(data.size())) != 1) {
        return std::nullopt;
    }
    int final_written = 0;
    if (EVP_CipherFinal_ex(ctx.get(), out.data() + written, &final_written) != 1) {
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(final_written));
    return out;
}

} // namespace

std::optional<SecureBytes> digest(Digest kind, std::initializer_list<ByteSpan> parts) {
    const EVP_MD* md = digest_md(kind);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (md == nullptr || !ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
        return std::nullopt;
    }
    for (const ByteSpan part : parts) {
        if (!part.empty() && EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1) {
            return std::nullopt;
        }
    }
    SecureBytes out(static_cast<std::size_t>(EVP_MAX_MD_SIZE));
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx.get(), out.data(), &size) != 1) {
        return std::nullopt;
    }
    out.resize(size);
    return out;
}

std::optional<SecureBytes> aes_cbc_encrypt_raw(ByteSpan key, ByteSpan iv, ByteSpan data) {
    if (iv.size() != 16) {
        return std::nullopt;
    }
    return run_cipher(cbc_cipher(key.size()), true, key, iv.data(), data);
}

std::optional<SecureBytes> aes_cbc_decrypt_raw(ByteSpan key, ByteSpan iv, ByteSpan data) {
    if (iv.size() != 16) {
        return std::nullopt;
    }
    return run_cipher(cbc_cipher(key.size()), false, key, iv.data(), data);
}

std::optional<SecureBytes> aes_ecb_decrypt_block(ByteSpan key, ByteSpan block) {
    if (block.size() != 16) {
        return std::nullopt;
    }
    return run_cipher(ecb_cipher(key.size()), false, key, nullptr, block);
}

bool random_bytes(std::span<std::uint8_t> out) {
    if (out.empty()) {
        return true;
    }
    if (out.size() > static_cast<std::size_t>(INT_MAX)) {
        return false;
    }
    return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

} // namespace saprel::encryption
