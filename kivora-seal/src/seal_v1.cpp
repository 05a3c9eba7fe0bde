#include "kivora_seal/seal_v1.hpp"

#include "base/hex.hpp"
#include "base/sha2.hpp"
#include "kivora_seal/fingerprint_groups.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

namespace kivora_seal {
namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kSignatureSize = 64;

struct PkeyFree {
    void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const noexcept { EVP_MD_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

std::expected<Pkey, std::string> private_key(std::span<const std::uint8_t> secret) {
    if (secret.size() != kKeySize) return std::unexpected("an Ed25519 secret must be 32 bytes");
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, secret.data(), secret.size()));
    if (!key) return std::unexpected("the Ed25519 secret could not be loaded");
    return key;
}

} // namespace

std::expected<std::vector<std::uint8_t>, std::string>
ed25519_public_key(std::span<const std::uint8_t> secret) {
    auto key = private_key(secret);
    if (!key) return std::unexpected(key.error());
    std::vector<std::uint8_t> out(kKeySize);
    std::size_t len = out.size();
    if (EVP_PKEY_get_raw_public_key(key->get(), out.data(), &len) != 1 || len != kKeySize)
        return std::unexpected("the Ed25519 public key could not be computed");
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string>
append_seal_v1(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> secret,
               std::span<const std::uint8_t> public_key) {
    auto key = private_key(secret);
    if (!key) return std::unexpected(key.error());
    auto own_public = ed25519_public_key(secret);
    if (!own_public) return std::unexpected(own_public.error());
    if (public_key.size() != kKeySize ||
        !std::equal(public_key.begin(), public_key.end(), own_public->begin()))
        return std::unexpected("the Ed25519 public key does not belong to the signing secret");

    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    std::vector<std::uint8_t> signature(kSignatureSize);
    std::size_t sig_len = signature.size();
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key->get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature.data(), &sig_len, bytes.data(), bytes.size()) != 1 ||
        sig_len != kSignatureSize)
        return std::unexpected("Ed25519 signing failed");

    std::vector<std::uint8_t> out;
    out.reserve(bytes.size() + kSealV1LineLength);
    out.insert(out.end(), bytes.begin(), bytes.end());
    out.insert(out.end(), kSealV1Marker.begin(), kSealV1Marker.end());
    const std::string key_hex = kivora_base::hex_lower(public_key);
    out.insert(out.end(), key_hex.begin(), key_hex.end());
    out.push_back(' ');
    const std::string sig_hex = kivora_base::hex_lower(signature);
    out.insert(out.end(), sig_hex.begin(), sig_hex.end());
    out.push_back('\n');
    return out;
}

std::string key_fingerprint(std::span<const std::uint8_t> public_key) {
    return format_fingerprint_groups(kivora_base::sha256(public_key));
}

} // namespace kivora_seal
