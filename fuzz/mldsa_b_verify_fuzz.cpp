// ML-DSA-87 verification (implementation B) on outside bytes. The first input byte picks what the rest
// replaces: 0 = the whole signature, 1 = the hint area of a valid signature, 2 = the start of the public
// key, 3 = the context. Besides never crashing, a signature whose hint area was changed must never verify:
// strict hint decoding leaves exactly one encoding per hint set, and another hint set changes w1.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "kivora_seal/mldsa_b.hpp"

namespace mb = kivora_seal::mldsa_b;

namespace {

struct Fixture {
    std::array<std::uint8_t, mb::kPublicKeyBytes> pk{};
    std::array<std::uint8_t, mb::kSecretKeyBytes> sk{};
    std::array<std::uint8_t, mb::kSignatureBytes> sig{};
    std::array<std::uint8_t, 5> msg{'h', 'e', 'l', 'l', 'o'};

    Fixture() {
        std::array<std::uint8_t, mb::kSeedBytes> seed{};
        seed.fill(7);
        mb::keygen(seed, pk, sk);
        const std::array<std::uint8_t, mb::kRndBytes> rnd{};
        if (!mb::sign(sk, msg, {}, rnd, sig)) std::abort();
    }
};

const Fixture& fixture() {
    static const Fixture f;
    return f;
}

constexpr std::size_t kHintBytes = 83; // omega + k

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Fixture& f = fixture();
    if (size == 0) return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    switch (data[0] % 4) {
    case 0:
        (void)mb::verify(f.pk, f.msg, {}, rest);
        break;
    case 1: {
        auto sig = f.sig;
        const std::size_t n = std::min(rest.size(), kHintBytes);
        std::copy_n(rest.begin(), n, sig.end() - kHintBytes);
        const bool changed = !std::equal(sig.begin(), sig.end(), f.sig.begin());
        if (mb::verify(f.pk, f.msg, {}, sig) && changed) std::abort();
        break;
    }
    case 2: {
        auto pk = f.pk;
        std::copy_n(rest.begin(), std::min(rest.size(), pk.size()), pk.begin());
        (void)mb::verify(pk, f.msg, {}, f.sig);
        break;
    }
    default:
        (void)mb::verify(f.pk, f.msg, rest, f.sig);
        break;
    }
    return 0;
}
