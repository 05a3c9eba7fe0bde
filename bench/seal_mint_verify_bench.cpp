// Minting and verifying the version 2 seal of a 10 MiB document: the digest pass over the file, both
// signatures with their cross-checks (minting) or both legs (verification).
#include "kivora_seal/seal_v2/format.hpp"
#include "kivora_seal/seal_v2/keys.hpp"
#include "kivora_seal/seal_v2/mint.hpp"
#include "kivora_verify/seal_verify.hpp"

#include <benchmark/benchmark.h>

namespace {

namespace sv2 = kivora_seal::seal_v2;

constexpr std::size_t kBodyBytes = 10u * 1024u * 1024u;

struct Document {
    std::vector<std::uint8_t> bytes;
    std::uint64_t region_offset = 0;
    std::uint64_t sealed_len = 0;
};

Document make_document() {
    Document doc;
    doc.bytes.resize(kBodyBytes);
    for (std::size_t i = 0; i < kBodyBytes; ++i)
        doc.bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 12));
    doc.region_offset = kBodyBytes / 2;
    const auto placeholder = sv2::make_seal_placeholder();
    std::copy(placeholder.begin(), placeholder.end(),
              doc.bytes.begin() + static_cast<std::ptrdiff_t>(doc.region_offset));
    doc.sealed_len = doc.bytes.size();
    const auto tail = sv2::format_seal_v2_tail(doc.region_offset, sv2::kWrittenRegionLength);
    doc.bytes.insert(doc.bytes.end(), tail.begin(), tail.end());
    return doc;
}

const sv2::SealKeys& keys() {
    static const sv2::SealKeys k = [] {
        std::array<std::uint8_t, 32> seed{};
        seed.fill(3);
        return std::move(*sv2::derive_seal_v2_keys(seed));
    }();
    return k;
}

// A PDF seal over the document, without an excluded range or a report.
bool mint(Document& doc) {
    const sv2::MintRequest request{doc.bytes,
                                   doc.sealed_len,
                                   doc.region_offset,
                                   std::nullopt,
                                   std::nullopt,
                                   keys(),
                                   false,
                                   sv2::SealSubject::CheckReport};
    return sv2::mint_seal_v2(request).has_value();
}

void BM_MintSealV2_10MiB(benchmark::State& state) {
    auto doc = make_document();
    for (auto _ : state) {
        if (!mint(doc)) state.SkipWithError("mint failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.bytes.size()));
}
BENCHMARK(BM_MintSealV2_10MiB)->Unit(benchmark::kMillisecond);

void BM_VerifySealedFile_10MiB(benchmark::State& state) {
    auto doc = make_document();
    if (!mint(doc)) state.SkipWithError("mint failed");
    for (auto _ : state) {
        auto outcome = kivora_verify::verify_sealed_file(doc.bytes);
        benchmark::DoNotOptimize(outcome);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.bytes.size()));
}
BENCHMARK(BM_VerifySealedFile_10MiB)->Unit(benchmark::kMillisecond);

} // namespace
