// ML-DSA-87 implementation C: key generation, signing and verification on one core.

#include <array>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "kivora_seal/mldsa_c.hpp"

namespace {

namespace mc = kivora_seal::mldsa_c;

struct Fixture {
    std::array<std::uint8_t, mc::kSeedBytes> seed{};
    std::array<std::uint8_t, mc::kPublicKeyBytes> pk{};
    std::array<std::uint8_t, mc::kSecretKeyBytes> sk{};
    std::array<std::uint8_t, mc::kSignatureBytes> sig{};
    std::array<std::uint8_t, mc::kRndBytes> rnd{};
    std::vector<std::uint8_t> msg = std::vector<std::uint8_t>(1024, 0x5A);
    std::vector<std::uint8_t> ctx = {'k', 'i', 'v', 'o', 'r', 'a'};

    Fixture() {
        seed[0] = 1;
        mc::keygen(seed, pk, sk);
        mc::sign(sk, msg, ctx, rnd, sig);
    }
};

void BM_MldsaC_Keygen(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        f.seed[1]++;
        mc::keygen(f.seed, f.pk, f.sk);
        benchmark::DoNotOptimize(f.pk.data());
    }
}
BENCHMARK(BM_MldsaC_Keygen);

void BM_MldsaC_Sign(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        // A fresh rnd each time: hedged signing, averaging over the rejection loop.
        f.rnd[0]++;
        f.rnd[1] = static_cast<std::uint8_t>(f.rnd[0] == 0 ? f.rnd[1] + 1 : f.rnd[1]);
        benchmark::DoNotOptimize(mc::sign(f.sk, f.msg, f.ctx, f.rnd, f.sig));
    }
}
BENCHMARK(BM_MldsaC_Sign);

void BM_MldsaC_Verify(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mc::verify(f.pk, f.msg, f.ctx, f.sig));
    }
}
BENCHMARK(BM_MldsaC_Verify);

} // namespace
