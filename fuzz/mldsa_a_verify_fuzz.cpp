// ML-DSA-87 implementation A, verification of outside signatures. The input replaces the tail of a
// valid signature (hint section first, then z), so the strict hint decoder and the checks after it
// are reached; with an empty input the untouched signature must still verify.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kivora_seal/mldsa_a.hpp"

namespace {

namespace a = kivora_seal::mldsa_a;

struct Fixture {
    std::vector<std::uint8_t> pk = std::vector<std::uint8_t>(a::kPublicKeyBytes);
    std::array<std::uint8_t, a::kSignatureBytes> sig{};
    std::vector<std::uint8_t> msg = {'f', 'u', 'z', 'z'};

    Fixture() {
        std::vector<std::uint8_t> sk(a::kSecretKeyBytes);
        const std::array<std::uint8_t, a::kSeedBytes> seed{7};
        a::keygen(seed, std::span<std::uint8_t, a::kPublicKeyBytes>(pk),
                  std::span<std::uint8_t, a::kSecretKeyBytes>(sk));
        const std::array<std::uint8_t, a::kRndBytes> rnd{};
        if (!a::sign(sk, msg, {}, rnd, sig)) {
            __builtin_trap();
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Fixture fixture;
    const std::size_t n = std::min(size, a::kSignatureBytes);
    std::array<std::uint8_t, a::kSignatureBytes> sig = fixture.sig;
    std::copy_n(data, n, sig.end() - static_cast<std::ptrdiff_t>(n));
    const bool accepted = a::verify(fixture.pk, fixture.msg, {}, sig);
    if (sig == fixture.sig && !accepted) {
        __builtin_trap();
    }
    // The raw input as a signature, and as a key for the fixed signature.
    a::verify(fixture.pk, fixture.msg, {}, std::span<const std::uint8_t>(data, size));
    a::verify(std::span<const std::uint8_t>(data, size), fixture.msg, {}, fixture.sig);
    return 0;
}
