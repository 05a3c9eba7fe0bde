#include "redaction_core/signing/signing_identity.hpp"

#include "base/openssl_fault.hpp"
#include "signing/signing_openssl.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <ctime>
#include <fmt/format.h>

namespace redaction_core::signing {

namespace {

// One PEM block: its label and decoded body (wiped on release; key blocks pass through here).
struct PemBlock {
    std::string label;
    kivora_base::SecureBytes body;
};

// The blocks of the text in order. A text with no block at all is not PEM unless it is only white space.
std::expected<std::vector<PemBlock>, std::string> read_pem_blocks(std::string_view text) {
    ERR_clear_error();
    BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!bio) return std::unexpected(kivora_base::openssl_fault("out of memory"));
    std::vector<PemBlock> blocks;
    for (;;) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) {
            const unsigned long error = ERR_peek_last_error();
            if (ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE) {
                ERR_clear_error();
                break;
            }
            return std::unexpected(kivora_base::openssl_fault("invalid PEM block"));
        }
        PemBlock block{name, kivora_base::SecureBytes(
                                 std::span<const std::uint8_t>(data, static_cast<std::size_t>(length)))};
        const bool encrypted = header != nullptr && std::strstr(header, "ENCRYPTED") != nullptr;
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_clear_free(data, static_cast<std::size_t>(length));
        if (encrypted) return std::unexpected(std::string("encrypted PEM blocks are not supported"));
        blocks.push_back(std::move(block));
    }
    if (blocks.empty() && text.find_first_not_of(" \t\r\n") != std::string_view::npos)
        return std::unexpected(std::string("no PEM block found"));
    return blocks;
}

X509Ptr parse_certificate(std::span<const std::uint8_t> der) {
    const unsigned char* at = der.data();
    X509Ptr cert(d2i_X509(nullptr, &at, static_cast<long>(der.size())));
    if (cert && at != der.data() + der.size()) cert.reset();
    return cert;
}

std::chrono::system_clock::time_point asn1_time_point(const ASN1_TIME* time) {
    std::tm tm{};
    ASN1_TIME_to_tm(time, &tm);
    return std::chrono::system_clock::from_time_t(timegm(&tm));
}

} // namespace

std::string_view key_algorithm_text(CertificateKeyAlgorithm algorithm) {
    switch (algorithm) {
    case CertificateKeyAlgorithm::rsa:
        return "Rsa";
    case CertificateKeyAlgorithm::ecdsa_p256:
        return "Ecdsa(Secp256r1)";
    case CertificateKeyAlgorithm::ecdsa_p384:
        return "Ecdsa(Secp384r1)";
    case CertificateKeyAlgorithm::ed25519:
        return "Ed25519";
    }
    return "Rsa";
}

std::expected<std::vector<CertificateDer>, std::string> read_certificate_chain(std::string_view pem) {
    auto blocks = read_pem_blocks(pem);
    if (!blocks) return std::unexpected(blocks.error());
    std::vector<CertificateDer> chain;
    for (const PemBlock& block : *blocks) {
        if (block.label != "CERTIFICATE") continue;
        if (!parse_certificate(block.body))
            return std::unexpected(
                kivora_base::openssl_fault("a CERTIFICATE block is not a valid X.509 certificate"));
        chain.emplace_back(block.body.begin(), block.body.end());
    }
    return chain;
}

std::expected<SigningKey, std::string> read_private_key(std::span<const std::uint8_t> pem) {
    auto blocks = read_pem_blocks(std::string_view(reinterpret_cast<const char*>(pem.data()), pem.size()));
    if (!blocks) return std::unexpected(blocks.error());
    const PemBlock* found = nullptr;
    for (const PemBlock& block : *blocks) {
        if (block.label != "PRIVATE KEY") continue;
        if (found) return std::unexpected(std::string("more than one PRIVATE KEY block"));
        found = &block;
    }
    if (!found) {
        for (const PemBlock& block : *blocks)
            if (block.label == "ENCRYPTED PRIVATE KEY")
                return std::unexpected(std::string("encrypted private keys are not supported"));
        return std::unexpected(std::string("no PKCS#8 PRIVATE KEY block found"));
    }
    SigningKey key{kivora_base::SecureBytes(found->body.span()), CertificateKeyAlgorithm::rsa};
    auto pkey = load_signing_key(key);
    if (!pkey) return std::unexpected(pkey.error());
    auto algorithm = key_algorithm_of(pkey->get());
    if (!algorithm)
        return std::unexpected(std::string("unsupported key type (RSA, ECDSA P-256/P-384 or Ed25519 only)"));
    key.algorithm = *algorithm;
    return key;
}

std::expected<SigningIdentity, std::string> signing_identity_from_pem(std::string_view chain_pem,
                                                                      std::span<const std::uint8_t> key_pem) {
    auto chain = read_certificate_chain(chain_pem);
    if (!chain) return std::unexpected("parse certificate chain: " + chain.error());
    auto key = read_private_key(key_pem);
    if (!key) return std::unexpected("parse private key: " + key.error());
    return SigningIdentity{std::move(*chain), std::move(*key)};
}

bool key_matches_certificate(const SigningKey& key, std::span<const std::uint8_t> certificate_der) {
    X509Ptr cert = parse_certificate(certificate_der);
    auto pkey = load_signing_key(key);
    if (!cert || !pkey) return false;
    // The same key bits under another algorithm are not this key: the certificate must name its kind.
    const auto kind = key_algorithm_of(pkey->get());
    if (!kind || certificate_key_algorithm(certificate_der) != kind) return false;
    X509_PUBKEY* own = nullptr;
    if (X509_PUBKEY_set(&own, pkey->get()) != 1) return false;
    const unsigned char* own_bytes = nullptr;
    int own_length = 0;
    bool same = false;
    if (X509_PUBKEY_get0_param(nullptr, &own_bytes, &own_length, nullptr, own) == 1) {
        const ASN1_BIT_STRING* theirs = X509_get0_pubkey_bitstr(cert.get());
        same =
            theirs != nullptr && ASN1_STRING_length(theirs) == own_length &&
            std::memcmp(ASN1_STRING_get0_data(theirs), own_bytes, static_cast<std::size_t>(own_length)) == 0;
    }
    X509_PUBKEY_free(own);
    return same;
}

std::optional<std::string> certificate_common_name(std::span<const std::uint8_t> certificate_der) {
    X509Ptr cert = parse_certificate(certificate_der);
    if (!cert) return std::nullopt;
    const X509_NAME* subject = X509_get_subject_name(cert.get());
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index < 0) return std::nullopt;
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, value);
    if (length < 0) return std::nullopt;
    std::string name(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
    return name;
}

std::optional<ValidityWindow> certificate_validity(std::span<const std::uint8_t> certificate_der) {
    X509Ptr cert = parse_certificate(certificate_der);
    if (!cert) return std::nullopt;
    return ValidityWindow{asn1_time_point(X509_get0_notBefore(cert.get())),
                          asn1_time_point(X509_get0_notAfter(cert.get()))};
}

std::string utc_time_text(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto seconds = floor<std::chrono::seconds>(when);
    const auto nanos = duration_cast<nanoseconds>(when - seconds).count();
    const std::time_t t = system_clock::to_time_t(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::string text = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                   tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (nanos != 0) {
        if (nanos % 1'000'000 == 0)
            text += fmt::format(".{:03}", nanos / 1'000'000);
        else if (nanos % 1'000 == 0)
            text += fmt::format(".{:06}", nanos / 1'000);
        else
            text += fmt::format(".{:09}", nanos);
    }
    return text + " UTC";
}

} // namespace redaction_core::signing

namespace redaction_core::signing {

std::expected<PkeyPtr, std::string> load_signing_key(const SigningKey& key) {
    ERR_clear_error();
    const unsigned char* at = key.pkcs8_der.data();
    PKCS8_PRIV_KEY_INFO* info =
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &at, static_cast<long>(key.pkcs8_der.size()));
    if (!info) return std::unexpected(kivora_base::openssl_fault("not a PKCS#8 PrivateKeyInfo"));
    PkeyPtr pkey(EVP_PKCS82PKEY(info));
    PKCS8_PRIV_KEY_INFO_free(info);
    if (!pkey) return std::unexpected(kivora_base::openssl_fault("unusable private key"));
    return pkey;
}

std::optional<CertificateKeyAlgorithm> key_algorithm_of(const EVP_PKEY* key) {
    switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
        return CertificateKeyAlgorithm::rsa;
    case EVP_PKEY_ED25519:
        return CertificateKeyAlgorithm::ed25519;
    case EVP_PKEY_EC: {
        char group[64] = {};
        std::size_t length = 0;
        if (EVP_PKEY_get_group_name(key, group, sizeof group, &length) != 1) return std::nullopt;
        const std::string_view name(group, length);
        if (name == "prime256v1" || name == "P-256") return CertificateKeyAlgorithm::ecdsa_p256;
        if (name == "secp384r1" || name == "P-384") return CertificateKeyAlgorithm::ecdsa_p384;
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

} // namespace redaction_core::signing
