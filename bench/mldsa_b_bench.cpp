// ML-DSA-87 implementation B: key generation, signing and verification on one core.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "kivora_seal/mldsa_b.hpp"

namespace mb = kivora_seal::mldsa_b;

namespace {

struct Keys {
    std::array<std::uint8_t, mb::kPublicKeyBytes> pk{};
    std::array<std::uint8_t, mb::kSecretKeyBytes> sk{};
    Keys() {
        std::array<std::uint8_t, mb::kSeedBytes> seed{};
        seed.fill(0x2A);
        mb::keygen(seed, pk, sk);
    }
};

// A message the size of a seal core, and a seal-like context string.
const std::vector<std::uint8_t> kMessage(600, 0x5C);
const std::vector<std::uint8_t> kContext = {'K', 'I', 'V', 'O', 'R', 'A', '-',
                                            'S', 'E', 'A', 'L', '-', 'V', '2'};

void BM_MlDsaB_Keygen(benchmark::State& state) {
    std::array<std::uint8_t, mb::kSeedBytes> seed{};
    std::array<std::uint8_t, mb::kPublicKeyBytes> pk{};
    std::array<std::uint8_t, mb::kSecretKeyBytes> sk{};
    for (auto _ : state) {
        ++seed[0];
        mb::keygen(seed, pk, sk);
        benchmark::DoNotOptimize(pk.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_MlDsaB_Sign(benchmark::State& state) {
    const Keys keys;
    std::array<std::uint8_t, mb::kRndBytes> rnd{};
    std::array<std::uint8_t, mb::kSignatureBytes> sig{};
    for (auto _ : state) {
        ++rnd[0]; // hedged: a different rejection-loop path every time, as in production
        if (!mb::sign(keys.sk, kMessage, kContext, rnd, sig)) state.SkipWithError("sign failed");
        benchmark::DoNotOptimize(sig.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_MlDsaB_Verify(benchmark::State& state) {
    const Keys keys;
    const std::array<std::uint8_t, mb::kRndBytes> rnd{};
    std::array<std::uint8_t, mb::kSignatureBytes> sig{};
    if (!mb::sign(keys.sk, kMessage, kContext, rnd, sig)) state.SkipWithError("sign failed");
    for (auto _ : state) {
        const bool ok = mb::verify(keys.pk, kMessage, kContext, sig);
        if (!ok) state.SkipWithError("verify failed");
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_MlDsaB_Keygen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MlDsaB_Sign)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MlDsaB_Verify)->Unit(benchmark::kMicrosecond);
