#pragma once
// The seal key set: an ECDSA P-384 key and an ML-DSA-87 key, both derived from one 32-byte seed so that
// only the seed is ever stored. Derivation checks each half with an independent implementation. The
// key-set fingerprint is SHA-384 over the deterministic CBOR of [[suites], [public keys]].

#include "kivora_seal/fingerprint_groups.hpp"
#include "kivora_seal/p384.hpp"
#include "kivora_seal/seal_v2/keygen_error.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_seal::seal_v2 {

inline constexpr std::size_t kSealSeedSize = 32;
inline constexpr std::size_t kSealKeyFingerprintSize = 48;

// HKDF-SHA-512 labels of the derivation. They tie every stored seed to its keys: changing either would
// give every installation new keys, so they never change.
inline constexpr std::string_view kSealKeySalt = "kivora.seal.v2.salt";
inline constexpr std::string_view kSealKeyInfo = "kivora.seal.v2.key-pair";
static_assert(kSealKeySalt.size() == 19 && kSealKeyInfo.size() == 23);

// A derived key set. Its secrets are wiped when it is released (wipe_seal_key, which the destructor and
// a move also apply); it cannot be copied.
struct SealKeys {
    // The ML-DSA-87 public key, 2,592 bytes, in its own heap buffer.
    std::vector<std::uint8_t> mldsa_public_key;
    // The ML-DSA-87 key-generation seed (secret); the private key is regenerated from it for each signature.
    std::array<std::uint8_t, 32> mldsa_seed{};
    // The P-384 private scalar, big-endian, 1 to n - 1 (secret).
    std::array<std::uint8_t, kP384ScalarSize> p384_secret{};
    // The P-384 public key in SEC1 compressed form.
    std::array<std::uint8_t, kP384CompressedSize> p384_public_key{};

    SealKeys() = default;
    ~SealKeys();
    SealKeys(const SealKeys&) = delete;
    SealKeys& operator=(const SealKeys&) = delete;
    SealKeys(SealKeys&& other) noexcept;
    SealKeys& operator=(SealKeys&& other) noexcept;
};

// Zeroes mldsa_seed and p384_secret, then frees the public-key buffer.
void wipe_seal_key(SealKeys& keys) noexcept;

// The keys of a 32-byte seed (borrowed; the caller wipes it). Every seed gives keys; the errors mean that
// an implementation misbehaved.
std::expected<SealKeys, KeygenError> derive_seal_v2_keys(std::span<const std::uint8_t, kSealSeedSize> seed);

// Keys from a fresh random seed that is wiped at once and never stored. Errors: "random seal seed: "
// and the random source's text, or "seal v2 keys: " and the KeygenError's name.
std::expected<SealKeys, std::string> one_time_seal_keys();

// SHA-384 over the deterministic CBOR of [[suite numbers], [public keys]].
std::array<std::uint8_t, kSealKeyFingerprintSize>
suite_key_fingerprint(std::span<const std::uint64_t> suites,
                      std::span<const std::span<const std::uint8_t>> keys);

// The fingerprint of a key set (suites [1, 2], keys [P-384, ML-DSA-87]) as 96 lowercase hex digits.
std::string seal_key_fingerprint_hex(const SealKeys& keys);
// The same fingerprint in colon form (47 characters): the form shown to users.
std::string format_seal_key_fingerprint(const SealKeys& keys);

using kivora_seal::format_fingerprint_groups;

namespace detail {

// The two independent checks of a derivation, replaceable so that tests can make one misbehave.
using MlDsaKeygenTwiceFn =
    std::expected<std::vector<std::uint8_t>, KeygenError> (*)(std::span<const std::uint8_t, 32>);
using P384CheckFn =
    std::expected<P384Uncompressed, std::string> (*)(std::span<const std::uint8_t, kP384ScalarSize>);

std::expected<SealKeys, KeygenError>
derive_seal_v2_keys_with(std::span<const std::uint8_t, kSealSeedSize> seed, MlDsaKeygenTwiceFn mldsa_keygen,
                         P384CheckFn p384_check);

} // namespace detail

} // namespace kivora_seal::seal_v2
