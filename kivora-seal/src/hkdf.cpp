#include "kivora_seal/hkdf.hpp"

#include "kivora_seal/hmac.hpp"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>

namespace kivora_seal {
namespace {

constexpr std::size_t kMaxOutput = 255 * 64;

struct KdfFree {
    void operator()(EVP_KDF* k) const noexcept { EVP_KDF_free(k); }
};
struct KdfCtxFree {
    void operator()(EVP_KDF_CTX* c) const noexcept { EVP_KDF_CTX_free(c); }
};

} // namespace

kivora_base::SecureBytes hkdf_sha512_extract(std::span<const std::uint8_t> salt,
                                             std::span<const std::uint8_t> ikm) {
    // RFC 5869: an absent salt is a string of HashLen zeros, which HMAC treats like the empty key.
    return hmac_sha2(kivora_base::Sha2::Sha512, salt, ikm);
}

std::expected<kivora_base::SecureBytes, std::string> hkdf_sha512_expand(std::span<const std::uint8_t> prk,
                                                                        std::span<const std::uint8_t> info,
                                                                        std::size_t length) {
    if (length == 0 || length > kMaxOutput) return std::unexpected("HKDF-SHA-512 output length out of range");
    std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf) return std::unexpected("HKDF is not available");
    std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx) return std::unexpected("HKDF context could not be created");

    int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
    char digest[] = "SHA512";
    static std::uint8_t empty = 0;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(prk.data()),
                                          prk.size()),
        OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_INFO, info.empty() ? &empty : const_cast<std::uint8_t*>(info.data()), info.size()),
        OSSL_PARAM_construct_end(),
    };
    kivora_base::SecureBytes out(length);
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1)
        return std::unexpected("HKDF-SHA-512 expansion failed");
    return out;
}

std::expected<kivora_base::SecureBytes, std::string> hkdf_sha512(std::span<const std::uint8_t> ikm,
                                                                 std::span<const std::uint8_t> salt,
                                                                 std::span<const std::uint8_t> info,
                                                                 std::size_t length) {
    kivora_base::SecureBytes prk = hkdf_sha512_extract(salt, ikm);
    auto out = hkdf_sha512_expand(prk, info, length);
    prk.reset();
    return out;
}

} // namespace kivora_seal
