#pragma once
// The one rule set that judges a certificate's algorithms wherever the system relies on a certificate:
// importing a signing certificate, signing a PDF, and inspecting a PDF's signature. The decisions are the
// same for all three; only the closing phrase of a refusal names the purpose.
//
// Certificates are given as DER and read with OpenSSL's X.509 parser.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace redaction_core::signing {

enum class CertificatePurpose { verifying, signing };

// The key algorithms a certificate's key can have for this system; anything else is "unknown" (an empty
// optional wherever one is taken or answered).
enum class CertificateKeyAlgorithm { rsa, ecdsa_p256, ecdsa_p384, ed25519 };

// "refusing to treat this signature as trustworthy" or "refusing to sign with it".
std::string_view certificate_purpose_phrase(CertificatePurpose purpose);

// The algorithm of the subject public key of a DER certificate; empty when the certificate does not parse
// or its key is none of the four.
std::optional<CertificateKeyAlgorithm>
certificate_key_algorithm(std::span<const std::uint8_t> certificate_der);

// Judges the certificate: an empty answer accepts it, otherwise the answer is the one refusal sentence,
// which ends with the purpose's phrase. Advisory sentences are appended to `warnings` (and stay there
// when a later step refuses). `key_algorithm` is the algorithm of the key the caller relies on (the
// signer certificate's public key when verifying, the imported private key when signing), empty when
// unknown. A certificate that does not parse as DER X.509 is refused.
std::optional<std::string> certificate_algorithm_policy(std::span<const std::uint8_t> certificate_der,
                                                        std::optional<CertificateKeyAlgorithm> key_algorithm,
                                                        CertificatePurpose purpose,
                                                        std::vector<std::string>& warnings);

} // namespace redaction_core::signing
