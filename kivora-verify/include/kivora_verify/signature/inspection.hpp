#pragma once
// Judging the PAdES signature of a PDF: exactly one signature per document. The declared byte range must
// cover the whole file apart from the bare signature value (or end where a valid version 1 seal line
// begins), the CMS signature and message digest must verify over those bytes, the algorithms must clear
// the floor, and the signer certificate found inside the signature must be current. No certificate
// authority, trust list, chain or revocation enters into it: `trusted` means only its own rule, and the
// warnings always say so. A document in which a second signature could hide, or part of which could not
// be read, is answered as found but unverified rather than guessing which signature to report.
//
// Signing runs the same inspection over its own result and refuses it unless content_verified.

#include "base/json.hpp"
#include "redaction_core/qpdf.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_verify::signature {

struct SignatureInspection {
    bool found_signature = false;
    bool signature_valid = false;
    bool message_digest_valid = false;
    bool content_verified = false;
    std::optional<std::string> signer_common_name;
    bool certificate_expired = false;
    bool algorithm_weak = false;
    bool has_timestamp = false;
    bool trusted = false;
    std::vector<std::string> warnings;

    friend bool operator==(const SignatureInspection&, const SignatureInspection&) = default;
};

struct InspectionOptions {
    // The qpdf program whose description cross-checks the signature inventory (the application passes
    // its located program).
    redaction_core::qpdf::QpdfSettings qpdf = redaction_core::qpdf::qpdf_settings_from_env();
    // The current time in seconds since the Unix epoch for the certificate's validity window; none: the
    // system clock.
    std::optional<std::int64_t> now;
};

// The whole inspection. An error text means the document could not be judged at all (it did not load,
// its byte range is malformed or does not cover the file, or its /Contents is not readable CMS); every
// judgement, an unverified one included, is a SignatureInspection.
std::expected<SignatureInspection, std::string>
inspect_pades_signature(std::span<const std::uint8_t> pdf, const InspectionOptions& options = {});

// The CMS checks of one signature: `contents` is the /Contents value (a DER ContentInfo holding
// SignedData, zero padding after it allowed) and `signed_bytes` the bytes its byte range covers. The
// error texts are those of inspect_pades_signature for an unreadable CMS.
std::expected<SignatureInspection, std::string>
inspect_signature_contents(std::span<const std::uint8_t> contents, std::span<const std::uint8_t> signed_bytes,
                           const InspectionOptions& options = {});

// found_signature true, every other flag false, no common name, and only `message` as warning.
SignatureInspection unverified_inspection(std::string message);

// The answer as the front end receives it: the fields in declared order, signer_common_name null when
// absent.
kivora_base::JsonValue signature_inspection_json(const SignatureInspection& inspection);

// The first run followed by the second.
std::vector<std::uint8_t> join_byte_ranges(std::span<const std::uint8_t> first,
                                           std::span<const std::uint8_t> second);

// The prefix of the /Contents bytes that one definite-length DER SEQUENCE occupies (the zero padding
// after it is ignored), or the reason it cannot be read.
std::expected<std::span<const std::uint8_t>, std::string>
cms_der_extent(std::span<const std::uint8_t> contents);

// "Sha1", "Sha256", "Sha384", "Sha512" for the digest algorithms (dotted object identifiers); anything
// else "Unknown(<oid>)".
std::string digest_algorithm_name(std::string_view digest_oid);
// "RsaSha256", "EcdsaSha384", "Ed25519", "NoSignature(Sha256)", ... for a signature algorithm together
// with the signer's digest algorithm (which completes a bare rsaEncryption or id-ecPublicKey); anything
// else "Unknown(<oid>)".
std::string signature_algorithm_name(std::string_view signature_oid, std::string_view digest_oid);

} // namespace kivora_verify::signature
