#pragma once
// ML-DSA-87 (FIPS 204), implementation C: its own Keccak-f[1600] for SHAKE, plain 64-bit modular
// reduction on signed centred coefficients, and its own packing, sampling and rounding code.

#include <cstddef>
#include <cstdint>
#include <span>

namespace kivora_seal::mldsa_c {

inline constexpr std::size_t kSeedBytes = 32, kPublicKeyBytes = 2592, kSecretKeyBytes = 4896,
                             kSignatureBytes = 4627, kMuBytes = 64, kRndBytes = 32, kMaxContextBytes = 255;

// ML-DSA.KeyGen_internal(xi) for ML-DSA-87. Wipes its working state.
void keygen(std::span<const std::uint8_t, kSeedBytes> seed, std::span<std::uint8_t, kPublicKeyBytes> pk,
            std::span<std::uint8_t, kSecretKeyBytes> sk);

// Pure ML-DSA.Sign with a context string (M' = 0x00 || len(ctx) || ctx || msg); an all-zero rnd gives the
// deterministic variant. false (and sig zeroed) when sk has the wrong length or does not decode, or ctx is
// longer than 255 bytes.
bool sign(std::span<const std::uint8_t> sk, std::span<const std::uint8_t> msg,
          std::span<const std::uint8_t> ctx, std::span<const std::uint8_t, kRndBytes> rnd,
          std::span<std::uint8_t, kSignatureBytes> sig);

// ML-DSA.Sign_internal on a precomputed 64-byte mu (the message representative).
bool sign_mu(std::span<const std::uint8_t> sk, std::span<const std::uint8_t, kMuBytes> mu,
             std::span<const std::uint8_t, kRndBytes> rnd, std::span<std::uint8_t, kSignatureBytes> sig);

// Pure ML-DSA.Verify with a context string; false for any wrong length, ctx longer than 255 bytes, a key or
// signature that does not decode (the hint encoding rules enforced strictly), or a failed check.
bool verify(std::span<const std::uint8_t> pk, std::span<const std::uint8_t> msg,
            std::span<const std::uint8_t> ctx, std::span<const std::uint8_t> sig);

// ML-DSA.Verify_internal on a precomputed 64-byte mu.
bool verify_mu(std::span<const std::uint8_t> pk, std::span<const std::uint8_t> mu,
               std::span<const std::uint8_t> sig);

} // namespace kivora_seal::mldsa_c
