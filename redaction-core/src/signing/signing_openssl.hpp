#pragma once
// OpenSSL handles and the signing key as OpenSSL sees it, for the signing sources only.

#include "base/openssl_fault.hpp"
#include "redaction_core/signing/signing_identity.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace redaction_core::signing {

using BioPtr = std::unique_ptr<BIO, kivora_base::FreeWith<BIO_free>>;
using X509Ptr = std::unique_ptr<X509, kivora_base::FreeWith<X509_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, kivora_base::FreeWith<EVP_PKEY_free>>;

// The key of its PKCS#8 DER (unencrypted PrivateKeyInfo only); else the reader's description.
std::expected<PkeyPtr, std::string> load_signing_key(const SigningKey& key);

// RSA, EC on P-256 or P-384, or Ed25519; none for any other key.
std::optional<CertificateKeyAlgorithm> key_algorithm_of(const EVP_PKEY* key);

} // namespace redaction_core::signing
