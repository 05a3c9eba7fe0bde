#include "kivora_verify/ed25519.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <array>
#include <memory>

namespace kivora_verify {
namespace {

struct BnFree {
    void operator()(BIGNUM* b) const noexcept { BN_free(b); }
};
struct BnCtxFree {
    void operator()(BN_CTX* c) const noexcept { BN_CTX_free(c); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const noexcept { EVP_MD_CTX_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn() {
    return Bn(BN_new());
}

// All steps of the decoding, in OpenSSL's big-number arithmetic modulo p = 2^255 - 19.
bool decodes(std::span<const std::uint8_t> key) {
    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    Bn p = bn(), d = bn(), y = bn(), u = bn(), v = bn(), x = bn(), t = bn(), e = bn(), one = bn();
    if (!ctx || !p || !d || !y || !u || !v || !x || !t || !e || !one) return false;

    // p = 2^255 - 19; d = -121665 / 121666 mod p.
    if (!BN_set_word(one.get(), 1) || !BN_lshift(p.get(), one.get(), 255) || !BN_sub_word(p.get(), 19))
        return false;
    Bn num = bn(), den = bn();
    if (!num || !den || !BN_set_word(num.get(), 121665) || !BN_set_word(den.get(), 121666)) return false;
    if (!BN_mod_inverse(den.get(), den.get(), p.get(), ctx.get())) return false;
    if (!BN_mod_mul(d.get(), num.get(), den.get(), p.get(), ctx.get())) return false;
    if (!BN_sub(d.get(), p.get(), d.get())) return false;

    // y is the little-endian integer with bit 255 cleared; bit 255 is the sign of x.
    std::array<std::uint8_t, 32> bytes{};
    std::copy(key.begin(), key.end(), bytes.begin());
    const bool x_sign = (bytes[31] & 0x80) != 0;
    bytes[31] &= 0x7F;
    if (!BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), y.get())) return false;
    if (BN_cmp(y.get(), p.get()) >= 0) return false;

    // u = y^2 - 1, v = d y^2 + 1.
    Bn y2 = bn();
    if (!y2 || !BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get())) return false;
    if (!BN_mod_sub(u.get(), y2.get(), one.get(), p.get(), ctx.get())) return false;
    if (!BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get())) return false;
    if (!BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get())) return false;

    // x = u v^3 (u v^7)^((p - 5) / 8).
    Bn v3 = bn(), v7 = bn();
    if (!v3 || !v7) return false;
    if (!BN_mod_sqr(t.get(), v.get(), p.get(), ctx.get()) ||
        !BN_mod_mul(v3.get(), t.get(), v.get(), p.get(), ctx.get()))
        return false;
    if (!BN_mod_sqr(t.get(), v3.get(), p.get(), ctx.get()) ||
        !BN_mod_mul(v7.get(), t.get(), v.get(), p.get(), ctx.get()))
        return false;
    if (!BN_mod_mul(t.get(), u.get(), v7.get(), p.get(), ctx.get())) return false;
    if (!BN_copy(e.get(), p.get()) || !BN_sub_word(e.get(), 5) || !BN_rshift(e.get(), e.get(), 3))
        return false;
    if (!BN_mod_exp(t.get(), t.get(), e.get(), p.get(), ctx.get())) return false;
    if (!BN_mod_mul(x.get(), u.get(), v3.get(), p.get(), ctx.get()) ||
        !BN_mod_mul(x.get(), x.get(), t.get(), p.get(), ctx.get()))
        return false;

    // v x^2 must be u or -u (then x is multiplied by sqrt(-1)); otherwise there is no square root.
    Bn vx2 = bn(), neg_u = bn();
    if (!vx2 || !neg_u) return false;
    if (!BN_mod_sqr(vx2.get(), x.get(), p.get(), ctx.get()) ||
        !BN_mod_mul(vx2.get(), vx2.get(), v.get(), p.get(), ctx.get()))
        return false;
    if (!BN_mod_sub(neg_u.get(), p.get(), u.get(), p.get(), ctx.get())) return false;
    if (BN_cmp(vx2.get(), u.get()) != 0 && BN_cmp(vx2.get(), neg_u.get()) != 0) return false;
    // Multiplying x by sqrt(-1) in the second case does not change whether it is zero.
    if (BN_is_zero(x.get()) && x_sign) return false;
    return true;
}

} // namespace

bool ed25519_public_key_decodes(std::span<const std::uint8_t> public_key) {
    if (public_key.size() != 32) return false;
    return decodes(public_key);
}

bool ed25519_verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature) {
    if (public_key.size() != 32 || signature.size() != 64) return false;
    if (!ed25519_public_key_decodes(public_key)) return false;
    std::unique_ptr<EVP_PKEY, PkeyFree> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!key || !ctx) return false;
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) ==
           1;
}

} // namespace kivora_verify
