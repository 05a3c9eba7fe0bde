// ML-DSA-87 implementation A: key generation, signing and verification on one core.

#include <array>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "kivora_seal/mldsa_a.hpp"

namespace {

namespace a = kivora_seal::mldsa_a;

struct Keys {
    std::vector<std::uint8_t> pk = std::vector<std::uint8_t>(a::kPublicKeyBytes);
    std::vector<std::uint8_t> sk = std::vector<std::uint8_t>(a::kSecretKeyBytes);
    Keys() {
        const std::array<std::uint8_t, a::kSeedBytes> seed{42};
        a::keygen(seed, std::span<std::uint8_t, a::kPublicKeyBytes>(pk),
                  std::span<std::uint8_t, a::kSecretKeyBytes>(sk));
    }
};

const std::vector<std::uint8_t> kMessage(1024, 0x61);
const std::vector<std::uint8_t> kContext = {'K', 'I', 'V', 'O', 'R', 'A'};

void BM_MlDsaA_Keygen(benchmark::State& state) {
    std::array<std::uint8_t, a::kSeedBytes> seed{};
    std::vector<std::uint8_t> pk(a::kPublicKeyBytes);
    std::vector<std::uint8_t> sk(a::kSecretKeyBytes);
    for (auto _ : state) {
        ++seed[0];
        a::keygen(seed, std::span<std::uint8_t, a::kPublicKeyBytes>(pk),
                  std::span<std::uint8_t, a::kSecretKeyBytes>(sk));
        benchmark::DoNotOptimize(pk.data());
    }
}
BENCHMARK(BM_MlDsaA_Keygen)->Unit(benchmark::kMicrosecond);

void BM_MlDsaA_Sign(benchmark::State& state) {
    const Keys keys;
    std::array<std::uint8_t, a::kRndBytes> rnd{};
    std::array<std::uint8_t, a::kSignatureBytes> sig{};
    for (auto _ : state) {
        ++rnd[0]; // hedged: a different rejection-loop path every time
        benchmark::DoNotOptimize(a::sign(keys.sk, kMessage, kContext, rnd, sig));
    }
}
BENCHMARK(BM_MlDsaA_Sign)->Unit(benchmark::kMicrosecond);

void BM_MlDsaA_Verify(benchmark::State& state) {
    const Keys keys;
    std::array<std::uint8_t, a::kRndBytes> rnd{};
    std::array<std::uint8_t, a::kSignatureBytes> sig{};
    a::sign(keys.sk, kMessage, kContext, rnd, sig);
    for (auto _ : state) {
        benchmark::DoNotOptimize(a::verify(keys.pk, kMessage, kContext, sig));
    }
}
BENCHMARK(BM_MlDsaA_Verify)->Unit(benchmark::kMicrosecond);

} // namespace
