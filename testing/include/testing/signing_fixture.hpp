#pragma once
// Signing identities made in memory for tests: a private key of the asked kind (PKCS#8 PEM) and a
// self-signed certificate for it (PEM), with its subject name, validity window and issuer digest chosen
// by the test.

#include "testing/tool_run.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

namespace kivora_testing {

struct TestIdentity {
    std::string key_pem;  // "-----BEGIN PRIVATE KEY-----" (PKCS#8)
    std::string cert_pem; // "-----BEGIN CERTIFICATE-----"
};

struct TestIdentityOptions {
    std::optional<std::string> common_name = "Kivora Test Signer";
    long serial = 4242;
    std::chrono::seconds not_before = std::chrono::hours(-1); // relative to now
    std::chrono::seconds not_after = std::chrono::hours(24);
    // The issuer's digest; ignored for Ed25519 keys, which sign the bytes themselves.
    const EVP_MD* (*digest)() = EVP_sha256;
};

// kind: "RSA-<bits>", "P-256", "P-384" or "ED25519".
inline EVP_PKEY* make_test_key(const std::string& kind) {
    if (kind.starts_with("RSA-"))
        return EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(std::stoul(kind.substr(4))));
    if (kind == "ED25519") return EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", kind.c_str());
}

inline std::string pem_of_bio(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(length));
}

inline std::string private_key_pem(EVP_PKEY* key) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    EXPECT_EQ(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr), 1);
    return pem_of_bio(bio.get());
}

// A self-signed certificate for key.
inline std::string self_signed_certificate_pem(EVP_PKEY* key, const TestIdentityOptions& options = {}) {
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), options.serial);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Kivora Tests"), -1, -1, 0);
    if (options.common_name)
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(options.common_name->c_str()), -1,
                                   -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), static_cast<long>(options.not_before.count()));
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(options.not_after.count()));
    X509_set_pubkey(cert.get(), key);
    const EVP_MD* md = EVP_PKEY_get_base_id(key) == EVP_PKEY_ED25519 ? nullptr : options.digest();
    EXPECT_GT(X509_sign(cert.get(), key, md), 0);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    EXPECT_EQ(PEM_write_bio_X509(bio.get(), cert.get()), 1);
    return pem_of_bio(bio.get());
}

inline TestIdentity make_test_identity(const std::string& kind, const TestIdentityOptions& options = {}) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(make_test_key(kind), EVP_PKEY_free);
    EXPECT_TRUE(key) << kind;
    if (!key) return {};
    return {private_key_pem(key.get()), self_signed_certificate_pem(key.get(), options)};
}

// The four numbers of the first /ByteRange of integers (zero-padded or followed by spaces, as the signing
// fills its fixed-width fields); none when the file has no such byte range.
inline std::optional<std::array<std::size_t, 4>> declared_byte_range(std::string_view pdf) {
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_search(pdf.begin(), pdf.end(), m,
                           std::regex("/ByteRange ?\\[ *(\\d+) +(\\d+) +(\\d+) +(\\d+) *\\]")))
        return std::nullopt;
    return std::array<std::size_t, 4>{std::stoul(m[1]), std::stoul(m[2]), std::stoul(m[3]), std::stoul(m[4])};
}

// The CMS in the gap between the two runs, read back from its hexadecimal digits alone (the trailing zero
// padding included); the angle brackets lie inside the runs. Empty when the range does not fit the file.
inline std::string signature_cms_of(std::string_view pdf) {
    const auto range = declared_byte_range(pdf);
    if (!range || (*range)[0] != 0 || (*range)[1] > (*range)[2] || (*range)[2] + (*range)[3] > pdf.size())
        return {};
    const std::string_view hex = pdf.substr((*range)[1], (*range)[2] - (*range)[1]);
    std::string cms;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        cms.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return cms;
}

// `openssl cms -verify -noverify -binary` over the content the declared byte range covers. Answers "" when
// openssl accepts the signature, else what went wrong. The files it hands to openssl go into scratch.
inline std::string openssl_verifies_byte_range(std::string_view pdf, const std::filesystem::path& scratch) {
    const std::string cms = signature_cms_of(pdf);
    if (cms.empty()) return "no /ByteRange that fits the file";
    const auto range = *declared_byte_range(pdf);
    const std::string content = std::string(pdf.substr(0, range[1])) + std::string(pdf.substr(range[2], range[3]));
    const auto sig_path = scratch / "byte-range-cms.der", content_path = scratch / "byte-range-content.bin";
    std::ofstream(sig_path, std::ios::binary) << cms;
    std::ofstream(content_path, std::ios::binary) << content;
    const auto run = run_tool_with("openssl", {"cms", "-verify", "-noverify", "-binary", "-inform", "DER", "-in",
                                               sig_path.string(), "-content", content_path.string(), "-out",
                                               "/dev/null"});
    return run.exit_code == 0 ? std::string() : "openssl cms -verify: " + run.err;
}

} // namespace kivora_testing
