#include "kivora_seal/hmac.hpp"

#include <openssl/hmac.h>

#include <new>

namespace kivora_seal {

kivora_base::SecureBytes hmac_sha2(kivora_base::Sha2 algorithm, std::span<const std::uint8_t> key,
                                   std::span<const std::uint8_t> data) {
    const EVP_MD* md = algorithm == kivora_base::Sha2::Sha256   ? EVP_sha256()
                       : algorithm == kivora_base::Sha2::Sha384 ? EVP_sha384()
                                                                : EVP_sha512();
    kivora_base::SecureBytes tag(kivora_base::sha2_size(algorithm));
    unsigned int len = 0;
    // An empty key is valid HMAC input; OpenSSL wants a non-null pointer for it.
    static const std::uint8_t kEmpty = 0;
    const std::uint8_t* key_data = key.empty() ? &kEmpty : key.data();
    const std::uint8_t* msg_data = data.empty() ? &kEmpty : data.data();
    // HMAC with a built-in digest fails only when memory runs out.
    if (HMAC(md, key_data, static_cast<int>(key.size()), msg_data, data.size(), tag.data(), &len) == nullptr)
        throw std::bad_alloc();
    return tag;
}

} // namespace kivora_seal
