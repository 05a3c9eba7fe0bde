#include "redaction_core/signing/signature_cms.hpp"

#include "base/openssl_fault.hpp"
#include "base/sha2.hpp"
#include "signing/der_writer.hpp"
#include "signing/signing_openssl.hpp"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <ctime>
#include <fmt/format.h>

namespace redaction_core::signing {

namespace {

using der::Bytes;

// Object identifiers, encoded.
const Bytes kOidSignedData = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
const Bytes kOidData = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
const Bytes kOidSha256 = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
const Bytes kOidContentType = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x03};
const Bytes kOidMessageDigest = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x04};
const Bytes kOidSigningTime = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x05};
const Bytes kOidTimeStampToken = {0x06, 0x0B, 0x2A, 0x86, 0x48, 0x86, 0xF7,
                                  0x0D, 0x01, 0x09, 0x10, 0x02, 0x0E};
const Bytes kOidSha256WithRsa = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};
const Bytes kOidEcdsaSha256 = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
const Bytes kOidEcdsaSha384 = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x03};
const Bytes kOidEd25519 = {0x06, 0x03, 0x2B, 0x65, 0x70};
const Bytes kNull = {0x05, 0x00};

constexpr std::string_view kTimestampHint = "check the timestamp URL and network connection";

Bytes algorithm_identifier(const Bytes& oid, bool null_parameters = false) {
    if (null_parameters) return der::constructed(der::kSequence, {oid, kNull});
    return der::value(der::kSequence, oid);
}

Bytes attribute(const Bytes& oid, const Bytes& single_value) {
    return der::constructed(der::kSequence, {oid, der::set_of({single_value})});
}

// UTCTime to the second for 1950 to 2049, GeneralizedTime outside it (as CMS requires).
Bytes signing_time_value(std::chrono::system_clock::time_point when) {
    const std::time_t t =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(when));
    std::tm tm{};
    gmtime_r(&t, &tm);
    const int year = tm.tm_year + 1900;
    const std::string rest = fmt::format("{:02}{:02}{:02}{:02}{:02}Z", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                         tm.tm_min, tm.tm_sec);
    std::string text;
    std::uint8_t tag = der::kUtcTime;
    if (year >= 1950 && year < 2050) {
        text = fmt::format("{:02}", year % 100) + rest;
    } else {
        text = fmt::format("{:04}", year) + rest;
        tag = der::kGeneralizedTime;
    }
    return der::value(tag, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

struct SignatureChoice {
    const Bytes* oid;
    bool null_parameters;
    const EVP_MD* md; // null for Ed25519, which signs the bytes themselves
};

SignatureChoice signature_choice(CertificateKeyAlgorithm algorithm) {
    switch (algorithm) {
    case CertificateKeyAlgorithm::rsa:
        return {&kOidSha256WithRsa, true, EVP_sha256()};
    case CertificateKeyAlgorithm::ecdsa_p256:
        return {&kOidEcdsaSha256, false, EVP_sha256()};
    case CertificateKeyAlgorithm::ecdsa_p384:
        return {&kOidEcdsaSha384, false, EVP_sha384()};
    case CertificateKeyAlgorithm::ed25519:
        return {&kOidEd25519, false, nullptr};
    }
    return {&kOidSha256WithRsa, true, EVP_sha256()};
}

std::expected<Bytes, std::string> sign_bytes(EVP_PKEY* key, const EVP_MD* md,
                                             std::span<const std::uint8_t> data) {
    ERR_clear_error();
    std::unique_ptr<EVP_MD_CTX, kivora_base::FreeWith<EVP_MD_CTX_free>> ctx(EVP_MD_CTX_new());
    std::size_t length = 0;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, data.data(), data.size()) != 1)
        return std::unexpected(kivora_base::openssl_fault("the private key could not sign"));
    Bytes signature(length);
    if (EVP_DigestSign(ctx.get(), signature.data(), &length, data.data(), data.size()) != 1)
        return std::unexpected(kivora_base::openssl_fault("the private key could not sign"));
    signature.resize(length);
    return signature;
}

// issuerAndSerialNumber of a DER certificate.
std::expected<Bytes, std::string> issuer_and_serial(std::span<const std::uint8_t> certificate_der) {
    const unsigned char* at = certificate_der.data();
    X509Ptr cert(d2i_X509(nullptr, &at, static_cast<long>(certificate_der.size())));
    if (!cert) return std::unexpected(kivora_base::openssl_fault("the signer certificate does not parse"));
    unsigned char* issuer = nullptr;
    const int issuer_length = i2d_X509_NAME(X509_get_issuer_name(cert.get()), &issuer);
    unsigned char* serial = nullptr;
    const int serial_length = i2d_ASN1_INTEGER(X509_get0_serialNumber(cert.get()), &serial);
    Bytes out;
    if (issuer_length > 0 && serial_length > 0)
        out = der::constructed(
            der::kSequence, {std::span<const std::uint8_t>(issuer, static_cast<std::size_t>(issuer_length)),
                             std::span<const std::uint8_t>(serial, static_cast<std::size_t>(serial_length))});
    OPENSSL_free(issuer);
    OPENSSL_free(serial);
    if (out.empty()) return std::unexpected(kivora_base::openssl_fault("the signer certificate's issuer"));
    return out;
}

// The token must read as a CMS ContentInfo of type signedData.
std::expected<void, std::string> check_token(std::span<const std::uint8_t> token) {
    ERR_clear_error();
    const unsigned char* at = token.data();
    std::unique_ptr<CMS_ContentInfo, kivora_base::FreeWith<CMS_ContentInfo_free>> cms(
        d2i_CMS_ContentInfo(nullptr, &at, static_cast<long>(token.size())));
    if (!cms) return std::unexpected(kivora_base::openssl_fault("the token is not a CMS ContentInfo"));
    if (at != token.data() + token.size())
        return std::unexpected(std::string("the token is followed by stray bytes"));
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed)
        return std::unexpected(std::string("the token is not a SignedData"));
    return {};
}

} // namespace

std::expected<SignatureCms, std::string>
build_signature_cms(std::span<const std::uint8_t> content, const SigningIdentity& identity,
                    std::chrono::system_clock::time_point signing_time,
                    std::optional<std::string_view> tsa_url, const TimestampAuthority* authority) {
    if (tsa_url) {
        if (!authority || !authority->check_url || !authority->request)
            return std::unexpected(std::string("PAdES timestamp: no timestamp service is available — ") +
                                   std::string(kTimestampHint));
        if (auto checked = authority->check_url(*tsa_url); !checked) return std::unexpected(checked.error());
    }
    auto builder_failure = [&](const std::string& description) {
        return std::unexpected(
            "build CMS signature: " + description + " — " +
            (tsa_url ? std::string(kTimestampHint) : std::string("no timestamp was requested")));
    };
    if (identity.chain.empty()) return builder_failure("the certificate chain is empty");

    const auto digest = kivora_base::sha256(content);
    std::vector<Bytes> attributes;
    attributes.push_back(attribute(kOidContentType, kOidData));
    attributes.push_back(attribute(kOidMessageDigest, der::value(der::kOctetString, digest)));
    attributes.push_back(attribute(kOidSigningTime, signing_time_value(signing_time)));
    Bytes signed_attributes = der::set_of(std::move(attributes)); // signed with the SET tag

    auto key = load_signing_key(identity.key);
    if (!key) return builder_failure(key.error());
    const SignatureChoice choice = signature_choice(identity.key.algorithm);
    auto signature = sign_bytes(key->get(), choice.md, signed_attributes);
    if (!signature) return builder_failure(signature.error());
    auto sid = issuer_and_serial(identity.chain.front());
    if (!sid) return builder_failure(sid.error());

    Bytes unsigned_attributes;
    bool timestamped = false;
    if (tsa_url) {
        const auto imprint = kivora_base::sha256(*signature);
        auto token = authority->request(*tsa_url, imprint);
        if (!token)
            return std::unexpected("PAdES timestamp: " + token.error() + " — " + std::string(kTimestampHint));
        if (auto checked = check_token(*token); !checked)
            return std::unexpected("PAdES timestamp: bad TSA response: " + checked.error());
        unsigned_attributes =
            der::value(der::kContext1, attribute(kOidTimeStampToken, *token)); // [1] IMPLICIT SET
        timestamped = true;
    }

    // [0] IMPLICIT: the attribute SET re-tagged.
    Bytes signed_attributes_field = signed_attributes;
    signed_attributes_field[0] = der::kContext0;
    const Bytes version = {der::kInteger, 0x01, 0x01};
    const Bytes signer_info = der::constructed(
        der::kSequence, {version, *sid, algorithm_identifier(kOidSha256), signed_attributes_field,
                         algorithm_identifier(*choice.oid, choice.null_parameters),
                         der::value(der::kOctetString, *signature), unsigned_attributes});

    Bytes certificates;
    std::vector<const CertificateDer*> seen;
    for (const CertificateDer& cert : identity.chain) {
        bool repeated = false;
        for (const CertificateDer* earlier : seen)
            repeated = repeated || *earlier == cert;
        if (repeated) continue;
        seen.push_back(&cert);
        certificates.insert(certificates.end(), cert.begin(), cert.end());
    }

    const Bytes signed_data = der::constructed(
        der::kSequence,
        {version, der::set_of({algorithm_identifier(kOidSha256)}), der::value(der::kSequence, kOidData),
         der::value(der::kContext0, certificates), der::set_of({signer_info})});
    SignatureCms result;
    result.der = der::constructed(der::kSequence, {kOidSignedData, der::value(der::kContext0, signed_data)});
    result.timestamped = timestamped;
    return result;
}

} // namespace redaction_core::signing
