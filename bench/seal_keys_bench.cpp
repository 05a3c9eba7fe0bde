// Cost of obtaining seal keys (the two ML-DSA-87 key generations and both P-384 computations), of a P-384
// signature, and of decoding a seal envelope of the size minting writes.
#include "kivora_seal/cbor_encoder.hpp"
#include "kivora_seal/p384.hpp"
#include "kivora_seal/seal_v2/envelope.hpp"
#include "kivora_seal/seal_v2/keys.hpp"
#include "kivora_verify/v2/cbor.hpp"

#include <benchmark/benchmark.h>

namespace {

void BM_DeriveSealKeys(benchmark::State& state) {
    std::array<std::uint8_t, 32> seed{};
    for (auto _ : state) {
        seed[0]++;
        auto keys = kivora_seal::seal_v2::derive_seal_v2_keys(seed);
        benchmark::DoNotOptimize(keys);
    }
}
BENCHMARK(BM_DeriveSealKeys)->Unit(benchmark::kMillisecond);

void BM_P384SignRfc6979(benchmark::State& state) {
    kivora_seal::P384Scalar d{};
    d[47] = 7;
    std::vector<std::uint8_t> message(4000, 0x41);
    for (auto _ : state)
        benchmark::DoNotOptimize(kivora_seal::p384_sign(d, message));
}
BENCHMARK(BM_P384SignRfc6979)->Unit(benchmark::kMicrosecond);

void BM_DecodeEnvelope(benchmark::State& state) {
    const std::vector<std::uint8_t> core(2800, 0x01), p384(96, 0x02), mldsa(4627, 0x03);
    const kivora_seal::seal_v2::SealLeg legs[] = {{1, p384}, {2, mldsa}};
    const auto envelope = kivora_seal::seal_v2::encode_seal_v2_envelope(core, legs);
    for (auto _ : state)
        benchmark::DoNotOptimize(kivora_verify::v2::decode_cbor(envelope));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * envelope.size()));
}
BENCHMARK(BM_DecodeEnvelope);

} // namespace
