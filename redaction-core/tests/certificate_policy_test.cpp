// The certificate algorithm policy against certificates made here with OpenSSL: key sizes at and around
// the RSA floor and target, the key kinds, the issuer's signature algorithm, and undecodable input.
#include "redaction_core/signing/certificate_policy.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using redaction_core::signing::certificate_algorithm_policy;
using redaction_core::signing::certificate_key_algorithm;
using redaction_core::signing::CertificateKeyAlgorithm;
using redaction_core::signing::CertificatePurpose;

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using Der = std::vector<std::uint8_t>;

KeyPtr make_key(const std::string& kind) {
    EVP_PKEY* key = nullptr;
    if (kind.starts_with("RSA-")) {
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(std::stoul(kind.substr(4))));
    } else if (kind == "ED25519") {
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    } else {
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", kind.c_str());
    }
    return KeyPtr(key);
}

// A certificate for `subject_key`, signed by `issuer_key` with `digest` (empty for Ed25519 issuers).
Der make_certificate(EVP_PKEY* subject_key, EVP_PKEY* issuer_key, const EVP_MD* digest) {
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Test Signer"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_set_pubkey(cert.get(), subject_key);
    EXPECT_GT(X509_sign(cert.get(), issuer_key, digest), 0);
    unsigned char* out = nullptr;
    int len = i2d_X509(cert.get(), &out);
    Der der(out, out + std::max(len, 0));
    OPENSSL_free(out);
    return der;
}

void replace_all(Der& der, const Der& from, const Der& to) {
    for (auto it = std::search(der.begin(), der.end(), from.begin(), from.end()); it != der.end();
         it = std::search(it + 1, der.end(), from.begin(), from.end())) {
        std::copy(to.begin(), to.end(), it);
    }
}

class CertificatePolicy : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char* kind :
             {"RSA-1024", "RSA-2047", "RSA-2048", "RSA-3072", "P-256", "P-384", "P-521", "ED25519"}) {
            keys_[kind] = make_key(kind);
            ASSERT_TRUE(keys_[kind]) << kind;
        }
    }
    static void TearDownTestSuite() { keys_.clear(); }
    static EVP_PKEY* key(const std::string& kind) { return keys_.at(kind).get(); }
    static inline std::map<std::string, KeyPtr> keys_;
};

constexpr const char* kVerify = "refusing to treat this signature as trustworthy";
constexpr const char* kSign = "refusing to sign with it";
const std::string kRsaAdvisory2048 =
    "RSA-2048 is below the 3072-bit ASD ISM forward-guidance target — still accepted "
    "(common for current CA-issued certificates), but consider a stronger key at "
    "your next renewal";
const std::string kEdAdvisory =
    "Ed25519 certificates are not broadly PAdES/Acrobat-interoperable today — recipients "
    "using Adobe Acrobat may not be able to validate this signature";
const std::string kUnknownAdvisory =
    "could not determine this certificate's key algorithm — proceeding, but interoperability is unverified";
const std::string kSha1Issued =
    "this certificate was itself issued using SHA-1 (NIST SP 800-131A deprecated) — ";

TEST_F(CertificatePolicy, DecisionsByKeyAndIssuerAlgorithm) {
    using K = CertificateKeyAlgorithm;
    struct Case {
        const char* name;
        const char* subject;
        const char* issuer;
        const EVP_MD* digest;
        std::optional<K> key_algorithm;
        CertificatePurpose purpose;
        std::optional<std::string> refusal;
        std::vector<std::string> warnings;
    };
    const std::vector<Case> cases = {
        {"rsa 2048 advisory",
         "RSA-2048",
         "RSA-2048",
         EVP_sha256(),
         K::rsa,
         CertificatePurpose::signing,
         std::nullopt,
         {kRsaAdvisory2048}},
        {"rsa 2047 counts whole bytes",
         "RSA-2047",
         "RSA-2048",
         EVP_sha256(),
         K::rsa,
         CertificatePurpose::verifying,
         std::nullopt,
         {kRsaAdvisory2048}},
        {"rsa 3072 silent",
         "RSA-3072",
         "RSA-2048",
         EVP_sha384(),
         K::rsa,
         CertificatePurpose::signing,
         std::nullopt,
         {}},
        {"rsa 1024 floor when signing",
         "RSA-1024",
         "RSA-2048",
         EVP_sha256(),
         K::rsa,
         CertificatePurpose::signing,
         "RSA-1024 is below the 2048-bit floor (NIST SP 800-131A) — refusing to sign with it",
         {}},
        {"rsa 1024 floor when verifying",
         "RSA-1024",
         "RSA-1024",
         EVP_sha1(),
         K::rsa,
         CertificatePurpose::verifying,
         "RSA-1024 is below the 2048-bit floor (NIST SP 800-131A) — refusing to treat this signature as "
         "trustworthy",
         {}},
        {"p-256 silent",
         "P-256",
         "P-256",
         EVP_sha256(),
         K::ecdsa_p256,
         CertificatePurpose::verifying,
         std::nullopt,
         {}},
        {"p-384 by ed25519 issuer",
         "P-384",
         "ED25519",
         nullptr,
         K::ecdsa_p384,
         CertificatePurpose::signing,
         std::nullopt,
         {}},
        {"ed25519 advisory",
         "ED25519",
         "ED25519",
         nullptr,
         K::ed25519,
         CertificatePurpose::signing,
         std::nullopt,
         {kEdAdvisory}},
        {"ed25519 issued with rsa sha-1 keeps its advisory",
         "ED25519",
         "RSA-2048",
         EVP_sha1(),
         K::ed25519,
         CertificatePurpose::signing,
         kSha1Issued + kSign,
         {kEdAdvisory}},
        {"rsa issued with rsa sha-1 when verifying",
         "RSA-3072",
         "RSA-2048",
         EVP_sha1(),
         K::rsa,
         CertificatePurpose::verifying,
         kSha1Issued + kVerify,
         {}},
        {"ecdsa with sha-1 issuer is not the rsa sha-1 row",
         "P-256",
         "P-256",
         EVP_sha1(),
         K::ecdsa_p256,
         CertificatePurpose::signing,
         std::nullopt,
         {}},
        {"unknown key algorithm advisory",
         "P-521",
         "P-256",
         EVP_sha256(),
         std::nullopt,
         CertificatePurpose::verifying,
         std::nullopt,
         {kUnknownAdvisory}},
        {"unknown key algorithm then sha-1 issuer",
         "P-521",
         "RSA-2048",
         EVP_sha1(),
         std::nullopt,
         CertificatePurpose::signing,
         kSha1Issued + kSign,
         {kUnknownAdvisory}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Der der = make_certificate(key(c.subject), key(c.issuer), c.digest);
        std::vector<std::string> warnings{"earlier warning"};
        std::optional<std::string> answer =
            certificate_algorithm_policy(der, c.key_algorithm, c.purpose, warnings);
        EXPECT_EQ(answer, c.refusal);
        std::vector<std::string> expected{"earlier warning"};
        expected.insert(expected.end(), c.warnings.begin(), c.warnings.end());
        EXPECT_EQ(warnings, expected);
    }
}

TEST_F(CertificatePolicy, UndecodableRsaKeyStopsBeforeTheIssuerAlgorithm) {
    // The caller says RSA but the certificate holds an EC point: it does not decode as an RSAPublicKey, and
    // the SHA-1 issuer is never looked at.
    Der der = make_certificate(key("P-256"), key("RSA-2048"), EVP_sha1());
    std::vector<std::string> warnings;
    std::optional<std::string> answer = certificate_algorithm_policy(der, CertificateKeyAlgorithm::rsa,
                                                                     CertificatePurpose::signing, warnings);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->starts_with("read RSA public key: ")) << *answer;
    EXPECT_GT(answer->size(), std::string("read RSA public key: ").size());
    EXPECT_EQ(answer->find("SHA-1"), std::string::npos);
    EXPECT_TRUE(warnings.empty());
}

TEST_F(CertificatePolicy, UnrecognisedIssuerAlgorithmIsRefused) {
    // sha256WithRSAEncryption (1.2.840.113549.1.1.11) rewritten to the unassigned 1.2.840.113549.1.1.99 in
    // both places the certificate names it; the parser still reads the certificate.
    Der der = make_certificate(key("P-256"), key("RSA-2048"), EVP_sha256());
    const Der oid = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0b};
    Der unknown = oid;
    unknown.back() = 0x63;
    replace_all(der, oid, unknown);
    for (CertificatePurpose purpose : {CertificatePurpose::signing, CertificatePurpose::verifying}) {
        std::vector<std::string> warnings;
        EXPECT_EQ(certificate_algorithm_policy(der, CertificateKeyAlgorithm::ecdsa_p256, purpose, warnings),
                  "could not determine the certificate issuer's signature algorithm "
                  "(unrecognized/potentially weak) — " +
                      std::string(purpose == CertificatePurpose::signing ? kSign : kVerify));
    }
}

TEST_F(CertificatePolicy, InputThatIsNotACertificateIsRefused) {
    Der good = make_certificate(key("P-256"), key("P-256"), EVP_sha256());
    Der trailing = good;
    trailing.push_back(0);
    Der truncated(good.begin(), good.end() - 1);
    for (const Der& der : {Der{}, Der{0x30, 0x80}, trailing, truncated}) {
        std::vector<std::string> warnings;
        std::optional<std::string> answer = certificate_algorithm_policy(
            der, CertificateKeyAlgorithm::ecdsa_p256, CertificatePurpose::verifying, warnings);
        ASSERT_TRUE(answer.has_value());
        EXPECT_TRUE(answer->ends_with(kVerify)) << *answer;
        EXPECT_EQ(certificate_key_algorithm(der), std::nullopt);
    }
}

TEST_F(CertificatePolicy, KeyAlgorithmOfTheSubjectKey) {
    using K = CertificateKeyAlgorithm;
    const std::vector<std::pair<const char*, std::optional<K>>> cases = {
        {"RSA-2048", K::rsa},    {"P-256", K::ecdsa_p256}, {"P-384", K::ecdsa_p384},
        {"ED25519", K::ed25519}, {"P-521", std::nullopt},
    };
    for (const auto& [kind, expected] : cases) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(certificate_key_algorithm(make_certificate(key(kind), key("P-256"), EVP_sha256())),
                  expected);
    }
}

} // namespace
