#include "kivora_seal/p384_openssl.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <memory>

namespace kivora_seal {
namespace {

struct Free {
    void operator()(BIGNUM* p) const noexcept { BN_clear_free(p); }
    void operator()(BN_CTX* p) const noexcept { BN_CTX_free(p); }
    void operator()(EC_GROUP* p) const noexcept { EC_GROUP_free(p); }
    void operator()(EC_POINT* p) const noexcept { EC_POINT_clear_free(p); }
    void operator()(OSSL_PARAM_BLD* p) const noexcept { OSSL_PARAM_BLD_free(p); }
    void operator()(OSSL_PARAM* p) const noexcept {
        OSSL_PARAM_free(p);
    } // secret values live in its secure block, which it clears
    void operator()(EVP_PKEY_CTX* p) const noexcept { EVP_PKEY_CTX_free(p); }
    void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
    void operator()(EVP_MD_CTX* p) const noexcept { EVP_MD_CTX_free(p); }
    void operator()(ECDSA_SIG* p) const noexcept { ECDSA_SIG_free(p); }
};
template <class T> using Owned = std::unique_ptr<T, Free>;

constexpr const char* kGroupName = "P-384";

// An EVP key from OSSL parameters: a key pair when d is given, else a public key.
Owned<EVP_PKEY> key_from(const BIGNUM* d, std::span<const std::uint8_t> public_key) {
    Owned<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
    if (!bld || OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, kGroupName, 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, public_key.data(),
                                         public_key.size()) != 1)
        return nullptr;
    if (d != nullptr && OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d) != 1) return nullptr;
    Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(bld.get()));
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, d != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                          params.get()) != 1)
        return nullptr;
    return Owned<EVP_PKEY>(raw);
}

} // namespace

std::expected<P384Uncompressed, std::string>
openssl_p384_public_point(std::span<const std::uint8_t, kP384ScalarSize> d) {
    auto failed = [] { return std::unexpected(std::string("OpenSSL refused the P-384 key pair")); };
    Owned<BN_CTX> bn_ctx(BN_CTX_secure_new());
    Owned<EC_GROUP> group(EC_GROUP_new_by_curve_name(NID_secp384r1));
    Owned<BIGNUM> k(BN_secure_new());
    if (!bn_ctx || !group || !k || BN_bin2bn(d.data(), static_cast<int>(d.size()), k.get()) == nullptr)
        return failed();
    BN_set_flags(k.get(), BN_FLG_CONSTTIME);
    Owned<EC_POINT> q(EC_POINT_new(group.get()));
    P384Uncompressed computed{};
    if (!q || EC_POINT_mul(group.get(), q.get(), k.get(), nullptr, nullptr, bn_ctx.get()) != 1 ||
        EC_POINT_point2oct(group.get(), q.get(), POINT_CONVERSION_UNCOMPRESSED, computed.data(),
                           computed.size(), bn_ctx.get()) != computed.size())
        return failed();

    Owned<EVP_PKEY> pkey = key_from(k.get(), computed);
    if (!pkey) return failed();
    Owned<EVP_PKEY_CTX> check(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
    // The full check: the point lies on the curve, the scalar is in range and the point equals d.G.
    if (!check || EVP_PKEY_check(check.get()) != 1 || EVP_PKEY_pairwise_check(check.get()) != 1)
        return failed();

    P384Uncompressed exported{};
    std::size_t len = 0;
    if (EVP_PKEY_get_octet_string_param(pkey.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, exported.data(),
                                        exported.size(), &len) != 1 ||
        len != exported.size())
        return failed();
    return exported;
}

bool openssl_p384_verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                         std::span<const std::uint8_t> signature) {
    if (signature.size() != kP384RawSignatureSize) return false;
    if (public_key.size() != kP384CompressedSize && public_key.size() != kP384UncompressedSize) return false;
    Owned<EVP_PKEY> pkey = key_from(nullptr, public_key);
    if (!pkey) return false;

    Owned<ECDSA_SIG> sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(signature.data(), 48, nullptr);
    BIGNUM* s = BN_bin2bn(signature.data() + 48, 48, nullptr);
    if (!sig || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return false;
    }
    unsigned char* der = nullptr;
    const int der_len = i2d_ECDSA_SIG(sig.get(), &der);
    if (der_len <= 0) return false;
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> der_owner(
        der, [](unsigned char* p) { OPENSSL_free(p); });

    Owned<EVP_MD_CTX> md(EVP_MD_CTX_new());
    if (!md || EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha384(), nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(md.get(), der, static_cast<std::size_t>(der_len), message.data(),
                            message.size()) == 1;
}

} // namespace kivora_seal
