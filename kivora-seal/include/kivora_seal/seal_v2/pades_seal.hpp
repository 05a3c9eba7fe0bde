#pragma once
// A PAdES-signed copy that also carries a version 2 seal: the seal region attached and the signature
// placeholders added in one save, the tail line appended, the byte range written (it covers the tail), the
// seal minted with the signature's digits left out of its digest, then the CMS computed over the finished
// seal and written into the gap. Each protection verifies without the other; both are checked on the
// result before it is answered: the seal by the shipping verifier, the signature by the inspection (both
// handed in, they live in the verifier library above).

#include "kivora_seal/seal_v2/keys.hpp"
#include "kivora_seal/seal_v2/mint.hpp"
#include "redaction_core/signing/pades.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace kivora_seal::seal_v2 {

// What the inspection of a signed copy found; an error text when it could not judge the file.
struct PadesVerdict {
    bool found_signature = false;
    bool signature_valid = false;
    bool message_digest_valid = false;
    bool content_verified = false;
};
using PadesInspector = std::function<std::expected<PadesVerdict, std::string>(std::span<const std::uint8_t>)>;

// None when every flag holds; otherwise "the PAdES signature did not verify (found …, signature …, digest
// …, content …)".
std::optional<std::string> pades_verdict_refusal(const PadesVerdict& verdict);

struct PadesSealRequest {
    std::span<const std::uint8_t> pdf;
    std::optional<std::span<const std::uint8_t>> report_json; // the carried report, bound by the seal
    const SealKeys& keys;
    const redaction_core::signing::SigningIdentity& identity;
    std::chrono::system_clock::time_point signing_time;
    std::optional<std::string_view> tsa_url;
    const redaction_core::signing::TimestampAuthority* authority = nullptr;
};

// Failures from the seal's stages on read "seal the signed document: " and the MintError's debug form;
// the signer check, the CMS and the refusals before them answer their own texts.
std::expected<redaction_core::signing::SignedDocument, std::string>
sign_pades_and_seal(const PadesSealRequest& request, const SealFileVerifier& verify_seal,
                    const PadesInspector& inspect);

} // namespace kivora_seal::seal_v2
