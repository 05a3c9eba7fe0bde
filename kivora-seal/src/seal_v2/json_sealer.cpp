#include "kivora_seal/seal_v2/json_sealer.hpp"

namespace kivora_seal::seal_v2 {

std::array<std::uint8_t, kSealKeyFingerprintSize> JsonSealer::seal_key_fingerprint() const {
    const std::uint64_t suite[] = {kAlgorithmP384, kAlgorithmMlDsa87};
    const std::span<const std::uint8_t> keys[] = {keys_.p384_public_key, keys_.mldsa_public_key};
    return suite_key_fingerprint(suite, keys);
}

std::expected<std::vector<std::uint8_t>, std::string>
JsonSealer::seal(std::span<const std::uint8_t> json_text, std::uint64_t subject) const {
    return seal_json_subject(keys_, json_text, subject, verify_);
}

std::expected<std::vector<std::uint8_t>, std::string>
JsonSealer::seal_check_report(std::span<const std::uint8_t> json_text) const {
    return seal(json_text, static_cast<std::uint64_t>(SealSubject::CheckReport));
}

} // namespace kivora_seal::seal_v2
