#pragma once
// Sealing a PDF that carries its audit report: the placeholder embedded as "kivora-seal.env", found at
// the offset the cross-reference gives, the tail line appended, the seal minted in place and the
// finished file read back by the shipping verifier (handed in, it lives in the library above).

#include "kivora_seal/seal_v2/keys.hpp"
#include "kivora_seal/seal_v2/mint.hpp"
#include "kivora_seal/seal_v2/mint_error.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

namespace kivora_seal::seal_v2 {

struct PdfSealRequest {
    std::span<const std::uint8_t> pdf;
    const SealKeys& keys;
    std::optional<std::span<const std::uint8_t>> report_json;
};

// The report embedded in the PDF (one "kivora-audit.json") and the one given to bind must agree: both
// absent, or the same bytes. Otherwise Report with the reason.
std::expected<void, MintError>
check_report_binding_input(std::span<const std::uint8_t> pdf,
                           std::optional<std::span<const std::uint8_t>> report_json);

// The sealed PDF; the input is never changed.
std::expected<std::vector<std::uint8_t>, MintError> embed_report_and_seal(const PdfSealRequest& request,
                                                                          const SealFileVerifier& verify);

} // namespace kivora_seal::seal_v2
