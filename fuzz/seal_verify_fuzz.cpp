// Fuzz target for the seal verifier: every input gives an answer, the same answer twice, and a file that
// no key signed never verifies.
#include "kivora_verify/seal_verify.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    const auto outcome = kivora_verify::verify_sealed_file(input);
    if (!(outcome == kivora_verify::verify_sealed_file(input))) std::abort();
    if (const auto* v2 = std::get_if<kivora_seal::seal_v2::V2Seal>(&outcome)) {
        if (v2->report.state == kivora_verify::SealV2State::Valid) std::abort();
        if (v2->report.message.has_value() == (v2->report.state == kivora_verify::SealV2State::Valid))
            std::abort();
    }
    const auto json = kivora_verify::verify_json_seal(input, kivora_verify::SealSubject::CheckReport);
    if (json && json->state == kivora_verify::SealV2State::Valid) std::abort();
    return 0;
}
