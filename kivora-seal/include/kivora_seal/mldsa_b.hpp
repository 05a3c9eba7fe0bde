#pragma once
// ML-DSA-87 (FIPS 204, final), implementation B: SHAKE from libgcrypt, polynomial arithmetic with Barrett
// reduction on coefficients kept in [0, q). Every secret it derives (seed copies, s1, s2, t0, K, y and the
// signing working state) is wiped before a call returns. Working state lives on the stack (well under
// 200 KiB). No function throws.

#include <cstddef>
#include <cstdint>
#include <span>

namespace kivora_seal::mldsa_b {

inline constexpr std::size_t kSeedBytes = 32, kPublicKeyBytes = 2592, kSecretKeyBytes = 4896,
                             kSignatureBytes = 4627, kMuBytes = 64, kRndBytes = 32, kMaxContextBytes = 255;

// ML-DSA.KeyGen_internal(xi). Wipes its working state. Should the hash library be unusable, pk and sk are
// all zero (a key no other implementation produces, so a comparison of public keys catches it).
void keygen(std::span<const std::uint8_t, kSeedBytes> seed, std::span<std::uint8_t, kPublicKeyBytes> pk,
            std::span<std::uint8_t, kSecretKeyBytes> sk);

// Pure ML-DSA.Sign with a context string (M' = 0x00 || len(ctx) || ctx || msg); rnd all zero gives the
// deterministic variant. false (and sig zeroed) when sk has the wrong length or does not decode (s1 or s2
// coefficients outside [-2, 2]), or ctx is longer than 255 bytes.
bool sign(std::span<const std::uint8_t> sk, std::span<const std::uint8_t> msg,
          std::span<const std::uint8_t> ctx, std::span<const std::uint8_t, kRndBytes> rnd,
          std::span<std::uint8_t, kSignatureBytes> sig);

// ML-DSA.Sign_internal on a precomputed 64-byte mu (the message representative).
bool sign_mu(std::span<const std::uint8_t> sk, std::span<const std::uint8_t, kMuBytes> mu,
             std::span<const std::uint8_t, kRndBytes> rnd, std::span<std::uint8_t, kSignatureBytes> sig);

// Pure ML-DSA.Verify with a context string. false for any wrong length, ctx longer than 255 bytes, a
// signature whose hints are not in the canonical encoding, or a failed check.
bool verify(std::span<const std::uint8_t> pk, std::span<const std::uint8_t> msg,
            std::span<const std::uint8_t> ctx, std::span<const std::uint8_t> sig);

// ML-DSA.Verify_internal on a precomputed mu (must be 64 bytes).
bool verify_mu(std::span<const std::uint8_t> pk, std::span<const std::uint8_t> mu,
               std::span<const std::uint8_t> sig);

} // namespace kivora_seal::mldsa_b
