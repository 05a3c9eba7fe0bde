// The seal's ML-DSA-87 operations as the seal runs them: each on its own big-stack thread, key generation
// by two implementations, hedged signing, verification by a pair.

#include <array>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "kivora_seal/mldsa_stack.hpp"

namespace {

namespace sv = kivora_seal::seal_v2;

const std::array<std::uint8_t, 32> kSeed = {7, 7, 7};
const std::vector<std::uint8_t> kMessage(1024, 0x33);
const std::vector<std::uint8_t> kContext = {'k', 'i', 'v', 'o', 'r', 'a'};

void BM_GenerateMldsaKeyTwice(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(sv::generate_mldsa_key_twice(kSeed));
    }
}
BENCHMARK(BM_GenerateMldsaKeyTwice);

void BM_SignMldsa(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(sv::sign_mldsa(kSeed, kMessage, kContext));
    }
}
BENCHMARK(BM_SignMldsa);

void BM_VerifyMldsaTwice(benchmark::State& state) {
    const auto pk = sv::generate_mldsa_key_twice(kSeed).value();
    const auto sig = sv::sign_mldsa(kSeed, kMessage, kContext).value();
    const auto pair =
        state.range(0) == 0 ? sv::MlDsaVerifierPair::FreshSignature : sv::MlDsaVerifierPair::StoredSeal;
    for (auto _ : state) {
        benchmark::DoNotOptimize(sv::verify_mldsa_twice(pair, pk, kMessage, kContext, sig));
    }
}
BENCHMARK(BM_VerifyMldsaTwice)->Arg(0)->Arg(1);

} // namespace
