#pragma once
// Minting a version 2 seal into a document that already holds the 16 KiB placeholder region and ends
// with the tail line: digest, core, one P-384 and one ML-DSA-87 signature (each checked by an independent
// implementation before anything is written), then the envelope written into the region in place.
//
// The finished document is checked by the shipping verifier. That verifier lives in a library above
// this one, so the callers hand it in as a function argument (SealFileVerifier, JsonSealVerifier).

#include "kivora_seal/seal_v2/digest.hpp"
#include "kivora_seal/seal_v2/format.hpp"
#include "kivora_seal/seal_v2/keys.hpp"
#include "kivora_seal/seal_v2/mint_error.hpp"
#include "kivora_seal/seal_v2/report.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kivora_seal::seal_v2 {

// verify_sealed_file and verify_json_seal of the verifier library.
using SealFileVerifier = std::function<SealOutcome(std::span<const std::uint8_t>)>;
using JsonSealVerifier =
    std::function<std::optional<SealV2Report>(std::span<const std::uint8_t>, SealSubject)>;

// Names completing the CrossVerify texts.
inline constexpr std::string_view kMlDsaFirstVerifierName = "ML-DSA-87 implementation B (libgcrypt SHAKE)";
inline constexpr std::string_view kMlDsaSecondVerifierName = "ML-DSA-87 implementation C (own Keccak)";

struct MintRequest {
    // The whole document as delivered, holding the placeholder at region_offset and ending with the tail.
    std::vector<std::uint8_t>& buffer;
    // PDF: the length before the tail line. JSON: the text length plus 16,384.
    std::uint64_t sealed_len = 0;
    std::uint64_t region_offset = 0;
    // A byte range left out of the digest (a PDF signature's value); PDF only.
    std::optional<ByteRange> excluded;
    // The audit report the seal binds, exactly as embedded; PDF only.
    std::optional<std::span<const std::uint8_t>> report_json;
    const SealKeys& keys;
    bool json = false;
    SealSubject subject = SealSubject::CheckReport;
};

// "KVSEAL2", a zero byte and 16,376 zero bytes.
std::vector<std::uint8_t> make_seal_placeholder();

// Succeeds when the placeholder occurs exactly once in bytes, at offset; else Offset.
std::expected<void, MintError> find_seal_placeholder(std::span<const std::uint8_t> bytes,
                                                     std::uint64_t offset);

// Writes the envelope into the region; the buffer changes only when every check and both
// cross-verifications have passed. Errors: Offset, Sign, CrossVerify, EnvelopeTooLarge, Report.
std::expected<void, MintError> mint_seal_v2(const MintRequest& request);

// Succeeds when verify accepts the seal of bytes as V2 Valid with no notes; else SelfVerify.
std::expected<void, MintError> self_verify_minted_seal(std::span<const std::uint8_t> bytes,
                                                       const SealFileVerifier& verify);

// The JSON text followed by the minted region and the tail line, checked with verify; a failure is the
// debug form of its MintError.
std::expected<std::vector<std::uint8_t>, std::string>
seal_json_subject(const SealKeys& keys, std::span<const std::uint8_t> json_text, std::uint64_t subject,
                  const JsonSealVerifier& verify);

namespace detail {
// Writes the length and the envelope into the placeholder at region_offset; EnvelopeTooLarge (buffer
// unchanged) beyond 16,372 bytes.
std::expected<void, MintError> write_envelope(std::vector<std::uint8_t>& buffer, std::uint64_t region_offset,
                                              std::span<const std::uint8_t> envelope);
// How many mints have reached their signing step in this process.
std::uint64_t signing_started() noexcept;
} // namespace detail

} // namespace kivora_seal::seal_v2
