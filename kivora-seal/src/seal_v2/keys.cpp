/*
 * Derives a seal's ML-DSA and P-384 keys from one seed and computes the fingerprint of their
 * public halves. The seed is expanded once with HKDF and the output is split between the two
 * algorithms. Each public key is then computed by two implementations, and the keys are returned
 * only if both pairs agree. SealKeys owns the secrets: a move wipes its source and the destructor
 * wipes what remains, so early returns leave no seed or scalar behind in it.
 */
#include "kivora_seal/seal_v2/keys.hpp"

#include "base/hex.hpp"
#include "base/random.hpp"
#include "base/secure_buffer.hpp"
#include "base/sha2.hpp"
#include "kivora_seal/cbor_encoder.hpp"
#include "kivora_seal/hkdf.hpp"
#include "kivora_seal/mldsa_stack.hpp"
#include "kivora_seal/p384_openssl.hpp"
#include "kivora_seal/seal_v2/format.hpp"

#include <algorithm>

namespace kivora_seal::seal_v2 {
namespace {

// The sum of the two slices cut from the output, 32 + 56 = 88; it has to change together with
// them.
constexpr std::size_t kHkdfOutputSize = 88;

std::span<const std::uint8_t> as_bytes(std::string_view text) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The seed and scalar are copied, not moved, so the secrets would live on in from without the
// final wipe.
void move_keys(SealKeys& to, SealKeys& from) noexcept {
    to.mldsa_public_key = std::move(from.mldsa_public_key);
    to.mldsa_seed = from.mldsa_seed;
    to.p384_secret = from.p384_secret;
    to.p384_public_key = from.p384_public_key;
    wipe_seal_key(from);
}

} // namespace

SealKeys::~SealKeys() {
    wipe_seal_key(*this);
}

SealKeys::SealKeys(SealKeys&& other) noexcept {
    move_keys(*this, other);
}

SealKeys& SealKeys::operator=(SealKeys&& other) noexcept {
    // Without this test a self-move would wipe the keys and then copy the wiped bytes back.
    if (this != &other) {
        wipe_seal_key(*this);
        move_keys(*this, other);
    }
    return *this;
}

// Swapping with an empty vector also frees the ML-DSA public key's storage, which clear() would
// not do. The P-384 public key is not secret and is left as it is.
void wipe_seal_key(SealKeys& keys) noexcept {
    kivora_base::secure_wipe(keys.mldsa_seed.data(), keys.mldsa_seed.size());
    kivora_base::secure_wipe(keys.p384_secret.data(), keys.p384_secret.size());
    std::vector<std::uint8_t>().swap(keys.mldsa_public_key);
}

namespace detail {

std::expected<SealKeys, KeygenError>
derive_seal_v2_keys_with(std::span<const std::uint8_t, kSealSeedSize> seed, MlDsaKeygenTwiceFn mldsa_keygen,
                         P384CheckFn p384_check) {
    // 1. HKDF-SHA-512: 32 bytes of ML-DSA seed, then 56 bytes reduced into the P-384 scalar. The
    //    pseudo-random key is wiped by hkdf_sha512 as soon as the expansion is done; the output is wiped
    //    when okm goes out of scope, on every path.
    auto okm = hkdf_sha512(seed, as_bytes(kSealKeySalt), as_bytes(kSealKeyInfo), kHkdfOutputSize);
    if (!okm || okm->size() != kHkdfOutputSize) return std::unexpected(KeygenError::Hkdf);

    SealKeys keys;
    std::copy_n(okm->begin(), keys.mldsa_seed.size(), keys.mldsa_seed.begin());
    // The source is bytes 32 to 87. Its 448 bits are 64 more than the 384-bit group order has,
    // which keeps the bias of the reduction negligible.
    reduce_to_p384_scalar(
        std::span<const std::uint8_t, kP384ScalarSourceSize>(okm->data() + 32, kP384ScalarSourceSize),
        keys.p384_secret);
    // Both slices are used up here, so the raw output need not stay in memory during the key
    // generations below.
    okm->reset();

    // 2. ML-DSA-87 from two independent implementations, before any P-384 check.
    auto mldsa_public = mldsa_keygen(keys.mldsa_seed);
    if (!mldsa_public) return std::unexpected(mldsa_public.error());

    // 3. The program's own arithmetic, then the independent library from the same scalar.
    auto own = p384_public_point(keys.p384_secret);
    if (!own) return std::unexpected(KeygenError::P384Scalar);
    auto independent = p384_check(keys.p384_secret);
    if (!independent) return std::unexpected(KeygenError::P384Scalar);
    // The full points are compared, before compression reduces one coordinate to its parity.
    if (*independent != *own) return std::unexpected(KeygenError::P384KeygenDisagrees);

    keys.mldsa_public_key = std::move(*mldsa_public);
    keys.p384_public_key = compress_p384_point(*own);
    return keys;
}

} // namespace detail

std::expected<SealKeys, KeygenError> derive_seal_v2_keys(std::span<const std::uint8_t, kSealSeedSize> seed) {
    return detail::derive_seal_v2_keys_with(seed, &generate_mldsa_key_twice, &openssl_p384_public_point);
}

std::expected<SealKeys, std::string> one_time_seal_keys() {
    kivora_base::SecureBytes seed(kSealSeedSize);
    if (auto filled = kivora_base::os_random_bytes(seed.span()); !filled)
        return std::unexpected("random seal seed: " + filled.error());
    auto keys = derive_seal_v2_keys(std::span<const std::uint8_t, kSealSeedSize>(seed.data(), kSealSeedSize));
    // Done before the result is looked at, so success and failure both drop the seed here.
    seed.reset();
    if (!keys) return std::unexpected("seal v2 keys: " + std::string(keygen_error_text(keys.error())));
    // The two expected types differ in their error, so the keys are moved across and the move
    // constructor wipes the source.
    return std::move(*keys);
}

// SHA-384 over the CBOR array [[suites], [keys]]. The order inside both lists is part of the
// hashed bytes, so swapping two entries gives another fingerprint.
std::array<std::uint8_t, kSealKeyFingerprintSize>
suite_key_fingerprint(std::span<const std::uint64_t> suites,
                      std::span<const std::span<const std::uint8_t>> keys) {
    CborValue::Array suite_values;
    suite_values.reserve(suites.size());
    for (std::uint64_t suite : suites)
        suite_values.push_back(CborValue::unsigned_int(suite));
    CborValue::Array key_values;
    key_values.reserve(keys.size());
    for (const auto& key : keys)
        key_values.push_back(CborValue::bytes(key));
    const auto encoded = encode_cbor(CborValue::array(
        {CborValue::array(std::move(suite_values)), CborValue::array(std::move(key_values))}));
    const auto digest = kivora_base::sha384(encoded);
    std::array<std::uint8_t, kSealKeyFingerprintSize> out{};
    std::copy(digest.begin(), digest.end(), out.begin());
    return out;
}

namespace {

// Uses the order in which encode_core lists suites and keys, P-384 first, so hashing the core's
// two lists gives the same value.
std::array<std::uint8_t, kSealKeyFingerprintSize> fingerprint_of(const SealKeys& keys) {
    const std::uint64_t suites[] = {kAlgorithmP384, kAlgorithmMlDsa87};
    const std::span<const std::uint8_t> public_keys[] = {keys.p384_public_key, keys.mldsa_public_key};
    return suite_key_fingerprint(suites, public_keys);
}

} // namespace

std::string seal_key_fingerprint_hex(const SealKeys& keys) {
    return kivora_base::hex_lower(fingerprint_of(keys));
}

std::string format_seal_key_fingerprint(const SealKeys& keys) {
    return format_fingerprint_groups(fingerprint_of(keys));
}

} // namespace kivora_seal::seal_v2
