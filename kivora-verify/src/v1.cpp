#include "kivora_verify/v1.hpp"

#include "base/hex.hpp"
#include "kivora_verify/ed25519.hpp"
#include "seal_line.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

namespace kivora_verify::v1 {
namespace {

using kivora_seal::kSealV1Marker;

// The key and signature of the words, when both are hexadecimal of the right sizes.
struct Words {
    std::string_view key_word;
    std::vector<std::uint8_t> key;
    std::vector<std::uint8_t> signature;
};

std::optional<Words> read_words(std::string_view line) {
    // Exactly the two words: a reader that looks for "startxref" near the end of the file finds it
    // inside this comment too, so any further word could carry an unsealed update.
    const auto words = split_seal_words(line);
    if (words.size() != 2) return std::nullopt;
    auto key = kivora_base::hex_decode(words[0]);
    auto signature = kivora_base::hex_decode(words[1]);
    if (!key || key->size() != 32 || !signature || signature->size() != 64) return std::nullopt;
    return Words{words[0], std::move(*key), std::move(*signature)};
}

} // namespace

std::optional<SealV1Report> verify_seal_v1(std::span<const std::uint8_t> file) {
    const auto spot = find_seal_line(file, kSealV1Marker);
    if (!spot) return std::nullopt;
    if (!spot->ends_file) return SealV1Report{};
    auto words = read_words(spot->line);
    if (!words) return std::nullopt;
    SealV1Report report;
    report.public_key_hex = std::string(words->key_word);
    report.fingerprint = kivora_seal::key_fingerprint(words->key);
    // ed25519_verify refuses a key that does not decode to a curve point.
    report.valid = ed25519_verify(words->key, file.first(spot->marker_offset), words->signature);
    return report;
}

bool has_seal_v1_line(std::span<const std::uint8_t> file) {
    const auto spot = find_seal_line(file, kSealV1Marker);
    if (!spot) return false;
    if (spot->ends_file) return true;
    const auto words = read_words(spot->line);
    return words && ed25519_public_key_decodes(words->key);
}

} // namespace kivora_verify::v1
