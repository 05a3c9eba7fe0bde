#include "redaction_core/signing/certificate_policy.hpp"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <memory>
#include <string_view>

namespace redaction_core::signing {
namespace {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

struct SequenceFree {
    void operator()(ASN1_SEQUENCE_ANY* s) const { sk_ASN1_TYPE_pop_free(s, ASN1_TYPE_free); }
};
using SequencePtr = std::unique_ptr<ASN1_SEQUENCE_ANY, SequenceFree>;

constexpr int kRsaFloorBits = 2048;
constexpr int kRsaTargetBits = 3072;

X509Ptr parse_certificate(std::span<const std::uint8_t> der) {
    if (der.empty() || der.size() > 0x7fffffff) return nullptr;
    const unsigned char* p = der.data();
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (cert && p != der.data() + der.size()) return nullptr; // trailing bytes after the certificate
    return cert;
}

// The message of the newest OpenSSL error (its reason text), clearing the queue.
std::string openssl_message(std::string_view fallback) {
    unsigned long code = ERR_peek_last_error();
    std::string out;
    if (code != 0) {
        const char* reason = ERR_reason_error_string(code);
        if (reason != nullptr) out = reason;
    }
    ERR_clear_error();
    return out.empty() ? std::string(fallback) : out;
}

// The size in bits of the RSAPublicKey (modulus, public exponent) held in the certificate's subject public
// key, counted in whole bytes of the modulus after its leading zero bytes; or the decoder's message.
struct RsaBits {
    int bits = 0;
    std::string error;
};

RsaBits rsa_modulus_bits(X509* cert) {
    ERR_clear_error();
    const unsigned char* key = nullptr;
    int key_len = 0;
    X509_PUBKEY* pub = X509_get_X509_PUBKEY(cert);
    if (pub == nullptr || X509_PUBKEY_get0_param(nullptr, &key, &key_len, nullptr, pub) != 1 ||
        key == nullptr) {
        return {0, openssl_message("the certificate has no subject public key")};
    }
    const unsigned char* p = key;
    SequencePtr seq(d2i_ASN1_SEQUENCE_ANY(nullptr, &p, key_len));
    if (!seq) return {0, openssl_message("malformed DER")};
    if (p != key + key_len) return {0, "trailing bytes after the RSA public key"};
    if (sk_ASN1_TYPE_num(seq.get()) != 2) return {0, "an RSA public key holds exactly two integers"};
    for (int i = 0; i < 2; ++i) {
        if (ASN1_TYPE_get(sk_ASN1_TYPE_value(seq.get(), i)) != V_ASN1_INTEGER) {
            return {0, "an RSA public key holds two positive integers"};
        }
    }
    const ASN1_INTEGER* modulus = sk_ASN1_TYPE_value(seq.get(), 0)->value.integer;
    const unsigned char* data = ASN1_STRING_get0_data(modulus);
    int len = ASN1_STRING_length(modulus);
    int start = 0;
    while (start < len && data[start] == 0)
        ++start;
    int bytes = len - start;
    if (bytes == 0) bytes = 1;
    return {8 * bytes, {}};
}

} // namespace

std::string_view certificate_purpose_phrase(CertificatePurpose purpose) {
    return purpose == CertificatePurpose::verifying ? "refusing to treat this signature as trustworthy"
                                                    : "refusing to sign with it";
}

std::optional<CertificateKeyAlgorithm>
certificate_key_algorithm(std::span<const std::uint8_t> certificate_der) {
    X509Ptr cert = parse_certificate(certificate_der);
    if (!cert) {
        ERR_clear_error();
        return std::nullopt;
    }
    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    std::optional<CertificateKeyAlgorithm> out;
    if (key == nullptr) {
        out = std::nullopt;
    } else if (EVP_PKEY_is_a(key, "RSA")) {
        out = CertificateKeyAlgorithm::rsa;
    } else if (EVP_PKEY_is_a(key, "ED25519")) {
        out = CertificateKeyAlgorithm::ed25519;
    } else if (EVP_PKEY_is_a(key, "EC")) {
        char group[64] = {};
        size_t group_len = 0;
        if (EVP_PKEY_get_utf8_string_param(key, "group", group, sizeof group, &group_len) == 1) {
            std::string_view name(group, group_len);
            if (name == "prime256v1" || name == "P-256") out = CertificateKeyAlgorithm::ecdsa_p256;
            if (name == "secp384r1" || name == "P-384") out = CertificateKeyAlgorithm::ecdsa_p384;
        }
    }
    ERR_clear_error();
    return out;
}

std::optional<std::string> certificate_algorithm_policy(std::span<const std::uint8_t> certificate_der,
                                                        std::optional<CertificateKeyAlgorithm> key_algorithm,
                                                        CertificatePurpose purpose,
                                                        std::vector<std::string>& warnings) {
    const std::string phrase(certificate_purpose_phrase(purpose));
    X509Ptr cert = parse_certificate(certificate_der);
    if (!cert) {
        std::string message = openssl_message("malformed DER");
        return "could not read the certificate (" + message + ") — " + phrase;
    }

    if (!key_algorithm) {
        warnings.emplace_back("could not determine this certificate's key algorithm — proceeding, but "
                              "interoperability is unverified");
    } else if (*key_algorithm == CertificateKeyAlgorithm::ed25519) {
        warnings.emplace_back(
            "Ed25519 certificates are not broadly PAdES/Acrobat-interoperable today — recipients "
            "using Adobe Acrobat may not be able to validate this signature");
    } else if (*key_algorithm == CertificateKeyAlgorithm::rsa) {
        RsaBits rsa = rsa_modulus_bits(cert.get());
        if (!rsa.error.empty()) return "read RSA public key: " + rsa.error;
        if (rsa.bits < kRsaFloorBits) {
            return "RSA-" + std::to_string(rsa.bits) + " is below the " + std::to_string(kRsaFloorBits) +
                   "-bit floor (NIST SP 800-131A) — " + phrase;
        }
        if (rsa.bits < kRsaTargetBits) {
            warnings.push_back("RSA-" + std::to_string(rsa.bits) + " is below the " +
                               std::to_string(kRsaTargetBits) +
                               "-bit ASD ISM forward-guidance target — still accepted (common for current "
                               "CA-issued certificates), but consider a stronger key at your next renewal");
        }
    }

    // The algorithm the issuer signed this certificate with. An identifier OpenSSL does not know as a
    // signature algorithm (no digest/key pairing) counts as unrecognised.
    int sig_nid = X509_get_signature_nid(cert.get());
    int digest_nid = NID_undef;
    int key_nid = NID_undef;
    if (sig_nid == NID_undef || OBJ_find_sigid_algs(sig_nid, &digest_nid, &key_nid) != 1) {
        ERR_clear_error();
        return "could not determine the certificate issuer's signature algorithm (unrecognized/potentially "
               "weak) — " +
               phrase;
    }
    if (key_nid == NID_rsaEncryption && digest_nid == NID_sha1) {
        return "this certificate was itself issued using SHA-1 (NIST SP 800-131A deprecated) — " + phrase;
    }
    return std::nullopt;
}

} // namespace redaction_core::signing
