// Fuzz target for the seal's deterministic CBOR decoder. Besides surviving every input, the decoder must
// accept only canonical bytes: whatever it accepts must encode back to exactly the same bytes.
#include "kivora_seal/cbor_encoder.hpp"
#include "kivora_verify/v2/cbor.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    auto value = kivora_verify::v2::decode_cbor(input);
    if (!value) {
        if (value.error().empty()) std::abort();
        return 0;
    }
    const std::vector<std::uint8_t> again = kivora_seal::encode_cbor(*value);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
    return 0;
}
