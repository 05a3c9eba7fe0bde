#pragma once
// The JSON-sealing service handed to the check-report code: the seal keys, whether they are one-time
// keys, and the verifier that checks every sealed document before it is returned (given by the caller,
// because the verifier lives in a library above this one).

#include "kivora_seal/seal_v2/keys.hpp"
#include "kivora_seal/seal_v2/mint.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace kivora_seal::seal_v2 {

class JsonSealer {
public:
    JsonSealer(SealKeys keys, bool one_time, JsonSealVerifier verify)
        : keys_(std::move(keys)), one_time_(one_time), verify_(std::move(verify)) {}

    // suite_key_fingerprint over the suite [1, 2] and the keys [P-384, ML-DSA-87].
    std::array<std::uint8_t, kSealKeyFingerprintSize> seal_key_fingerprint() const;
    bool one_time() const noexcept { return one_time_; }
    // seal_json_subject with the given subject code.
    std::expected<std::vector<std::uint8_t>, std::string> seal(std::span<const std::uint8_t> json_text,
                                                               std::uint64_t subject) const;
    // seal_json_subject on a check report.
    std::expected<std::vector<std::uint8_t>, std::string>
    seal_check_report(std::span<const std::uint8_t> json_text) const;

private:
    SealKeys keys_;
    bool one_time_ = false;
    JsonSealVerifier verify_;
};

} // namespace kivora_seal::seal_v2
