#pragma once
// The identity a PDF is signed with: the certificate chain as the user pasted it (leaf first) and the
// PKCS#8 private key that belongs to the leaf. Both are read from PEM text here; the key is kept as its
// DER in a wiping buffer and turned into an OpenSSL key only for the moment it signs.
//
// Only "PRIVATE KEY" blocks (unencrypted PKCS#8) are read. Nothing here ever asks for a password: an
// encrypted key is refused as unreadable instead of prompting on the terminal.

#include "base/secure_buffer.hpp"
#include "redaction_core/signing/certificate_policy.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace redaction_core::signing {

using CertificateDer = std::vector<std::uint8_t>;

struct SigningKey {
    kivora_base::SecureBytes pkcs8_der;
    CertificateKeyAlgorithm algorithm = CertificateKeyAlgorithm::rsa;
};

struct SigningIdentity {
    std::vector<CertificateDer> chain; // leaf first, as pasted
    SigningKey key;
};

// "Rsa", "Ecdsa(Secp256r1)", "Ecdsa(Secp384r1)" or "Ed25519".
std::string_view key_algorithm_text(CertificateKeyAlgorithm algorithm);

// Every CERTIFICATE block of the PEM text, in order (other blocks skipped). The error is the reader's
// description: text that is not PEM, a damaged block, or a block that is not an X.509 certificate.
std::expected<std::vector<CertificateDer>, std::string> read_certificate_chain(std::string_view pem);

// The one PKCS#8 private key of the PEM text, of one of the four accepted kinds; else the reason.
std::expected<SigningKey, std::string> read_private_key(std::span<const std::uint8_t> pem);

// The chain and the key read together; errors "parse certificate chain: ..." or "parse private key: ...".
std::expected<SigningIdentity, std::string> signing_identity_from_pem(std::string_view chain_pem,
                                                                      std::span<const std::uint8_t> key_pem);

// True when the key's public half equals the certificate's subject public key, byte for byte, and the
// certificate names the key's algorithm.
bool key_matches_certificate(const SigningKey& key, std::span<const std::uint8_t> certificate_der);

// The first common name of the certificate's subject; none when it has none or does not parse.
std::optional<std::string> certificate_common_name(std::span<const std::uint8_t> certificate_der);

struct ValidityWindow {
    std::chrono::system_clock::time_point not_before;
    std::chrono::system_clock::time_point not_after;
};
std::optional<ValidityWindow> certificate_validity(std::span<const std::uint8_t> certificate_der);

// "2025-01-31 23:59:59 UTC"; a fraction of 3, 6 or 9 digits (the shortest exact one) follows the
// seconds when the time is not a whole second.
std::string utc_time_text(std::chrono::system_clock::time_point when);

} // namespace redaction_core::signing
