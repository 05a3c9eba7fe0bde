// Differential fuzzing of ML-DSA-87 verification: the three independent implementations must give the same
// answer for any public key, signature, context and message, however malformed.
//
// Input layout: public key (2,592 bytes) || signature (4,627 bytes) || context length (1 byte) || context ||
// message. Shorter inputs are ignored.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "kivora_seal/mldsa_a.hpp"
#include "kivora_seal/mldsa_b.hpp"
#include "kivora_seal/mldsa_c.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr std::size_t kPk = kivora_seal::mldsa_c::kPublicKeyBytes;
    constexpr std::size_t kSig = kivora_seal::mldsa_c::kSignatureBytes;
    if (size < kPk + kSig + 1) {
        return 0;
    }
    const std::span<const std::uint8_t> all(data, size);
    const auto pk = all.subspan(0, kPk);
    const auto sig = all.subspan(kPk, kSig);
    const std::size_t rest = size - kPk - kSig - 1;
    const std::size_t ctx_len = std::min<std::size_t>(all[kPk + kSig], rest);
    const auto ctx = all.subspan(kPk + kSig + 1, ctx_len);
    const auto msg = all.subspan(kPk + kSig + 1 + ctx_len);

    const bool a = kivora_seal::mldsa_a::verify(pk, msg, ctx, sig);
    const bool b = kivora_seal::mldsa_b::verify(pk, msg, ctx, sig);
    const bool c = kivora_seal::mldsa_c::verify(pk, msg, ctx, sig);
    if (a != b || b != c) {
        std::fprintf(stderr, "ML-DSA-87 verifiers disagree: A=%d B=%d C=%d\n", a, b, c);
        std::abort();
    }
    return 0;
}
