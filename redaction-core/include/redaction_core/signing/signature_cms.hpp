#pragma once
// The CMS SignedData (detached content) that a PAdES signature carries in its /Contents: one SignerInfo
// identified by the leaf's issuer and serial number, digest SHA-256 for every key, exactly three signed
// attributes (content type, message digest, signing time) and, when asked for, an RFC 3161 signature
// timestamp as its one unsigned attribute.
//
// The DER is written here and signed with EVP_DigestSign: OpenSSL's CMS builder can neither sign with
// Ed25519 nor sign the attributes of a SHA-256 SignerInfo with ecdsa-with-SHA384.

#include "redaction_core/signing/signing_identity.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace redaction_core::signing {

// The timestamp authority as the caller reaches it: the URL rule, and the request answering the DER of
// the reply's time-stamp token (a ContentInfo) or the request's error text.
struct TimestampAuthority {
    std::function<std::expected<void, std::string>(std::string_view url)> check_url;
    std::function<std::expected<std::vector<std::uint8_t>, std::string>(std::string_view url,
                                                                        std::span<const std::uint8_t> digest)>
        request;
};

struct SignatureCms {
    std::vector<std::uint8_t> der;
    bool timestamped = false;
};

// The ContentInfo over content (the two signed runs joined). With a URL the timestamp is mandatory: any
// failure to get or read it fails the whole signature.
std::expected<SignatureCms, std::string>
build_signature_cms(std::span<const std::uint8_t> content, const SigningIdentity& identity,
                    std::chrono::system_clock::time_point signing_time,
                    std::optional<std::string_view> tsa_url, const TimestampAuthority* authority);

} // namespace redaction_core::signing
