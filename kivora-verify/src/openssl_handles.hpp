#pragma once
// Owning handles of the OpenSSL objects the signature and timestamp checks make: each frees its object
// with the library's own function.

#include "base/openssl_fault.hpp"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace kivora_verify {

template <auto F> using Deleter = kivora_base::FreeWith<F>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using MdPtr = std::unique_ptr<EVP_MD, Deleter<EVP_MD_free>>;
using TstPtr = std::unique_ptr<TS_TST_INFO, Deleter<TS_TST_INFO_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using BitsPtr = std::unique_ptr<ASN1_BIT_STRING, Deleter<ASN1_BIT_STRING_free>>;

// A stack of certificates, each freed with it.
inline void free_certs(STACK_OF(X509) * certs) {
    sk_X509_pop_free(certs, X509_free);
}
using CertsPtr = std::unique_ptr<STACK_OF(X509), Deleter<free_certs>>;

// A list of key purposes, each freed with it.
inline void free_eku(EXTENDED_KEY_USAGE* eku) {
    sk_ASN1_OBJECT_pop_free(eku, ASN1_OBJECT_free);
}
using EkuPtr = std::unique_ptr<EXTENDED_KEY_USAGE, Deleter<free_eku>>;

// A signer's attribute list as a view: the stack alone is freed, the attributes belong to the signer.
inline void free_attribute_view(STACK_OF(X509_ATTRIBUTE) * attributes) {
    sk_X509_ATTRIBUTE_free(attributes);
}
using AttributeViewPtr = std::unique_ptr<STACK_OF(X509_ATTRIBUTE), Deleter<free_attribute_view>>;

} // namespace kivora_verify
