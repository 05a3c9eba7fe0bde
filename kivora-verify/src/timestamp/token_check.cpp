#include "kivora_verify/timestamp/token_check.hpp"

#include "base/openssl_fault.hpp"
#include "openssl_handles.hpp"
#include "openssl_values.hpp"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <memory>

namespace kivora_verify::timestamp {
namespace {

using kivora_verify::asn1_bytes;
using kivora_verify::asn1_unix_seconds;

// The library's description of its most recent fault, and the queue emptied.
using kivora_base::openssl_fault;

constexpr std::array<std::uint8_t, 9> sha256_oid_content{0x60, 0x86, 0x48, 0x01, 0x65,
                                                         0x03, 0x04, 0x02, 0x01};

// The token's certificate for this signer (issuer and serial number), first in token order.
X509* certificate_for(CMS_SignerInfo* si, STACK_OF(X509) * certs) {
    for (int i = 0; i < sk_X509_num(certs); ++i)
        if (CMS_SignerInfo_cert_cmp(si, sk_X509_value(certs, i)) == 0) return sk_X509_value(certs, i);
    return nullptr;
}

// The digest algorithm named by the signer, fetched by its object identifier.
MdPtr signer_digest(CMS_SignerInfo* si) {
    X509_ALGOR* digest_alg = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digest_alg, nullptr);
    if (digest_alg == nullptr) return nullptr;
    const ASN1_OBJECT* oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, digest_alg);
    std::array<char, 128> name{};
    if (oid == nullptr || OBJ_obj2txt(name.data(), static_cast<int>(name.size()), oid, 1) <= 0)
        return nullptr;
    return MdPtr(EVP_MD_fetch(nullptr, name.data(), nullptr));
}

std::optional<std::vector<std::uint8_t>> digest_of(const EVP_MD* md, std::span<const std::uint8_t> data) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr) != 1) return std::nullopt;
    return std::vector<std::uint8_t>(out.begin(), out.begin() + length);
}

// RFC 5652: the signature over the DER of the signed attributes (or over the content when there are
// none), then, only when it verifies, the message-digest attribute against the content's digest.
bool signer_verifies(CMS_SignerInfo* si, X509* cert, std::span<const std::uint8_t> content) {
    if (cert == nullptr) return false;
    MdPtr md = signer_digest(si);
    if (!md) return false;
    if (CMS_signed_get_attr_count(si) >= 0) {
        CMS_SignerInfo_set1_signer_cert(si, cert);
        const bool signature_ok = CMS_SignerInfo_verify(si) == 1;
        CMS_SignerInfo_set1_signer_cert(si, nullptr);
        if (!signature_ok) return false;
        const ASN1_OCTET_STRING* attribute = static_cast<const ASN1_OCTET_STRING*>(
            CMS_signed_get0_data_by_OBJ(si, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
        if (attribute == nullptr) return false;
        auto digest = digest_of(md.get(), content);
        auto stated = asn1_bytes(attribute);
        return digest && std::ranges::equal(*digest, stated);
    }
    ASN1_OCTET_STRING* signature = CMS_SignerInfo_get0_signature(si);
    EVP_PKEY* key = X509_get0_pubkey(cert);
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || key == nullptr || signature == nullptr) return false;
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, md.get(), nullptr, key) != 1) return false;
    auto sig = asn1_bytes(signature);
    return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), content.data(), content.size()) == 1;
}

bool has_timestamping_usage(X509* cert) {
    int critical = 0;
    EkuPtr eku(
        static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert, NID_ext_key_usage, &critical, nullptr)));
    if (!eku) return false;
    for (int i = 0; i < sk_ASN1_OBJECT_num(eku.get()); ++i)
        if (OBJ_obj2nid(sk_ASN1_OBJECT_value(eku.get(), i)) == NID_time_stamp) return true;
    return false;
}

// Absent key usage passes; present, it must decode and assert keyCertSign.
bool key_usage_allows_cert_sign(X509* cert) {
    int critical = 0;
    BitsPtr usage(static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(cert, NID_key_usage, &critical, nullptr)));
    if (!usage) return critical == -1;
    return ASN1_BIT_STRING_get_bit(usage.get(), 5) == 1;
}

constexpr std::string_view cert_sign_reason =
    "an intermediate certificate's keyUsage extension does not include keyCertSign";

// The chain's fault, or none when it reaches an anchor at the given time with every intermediate allowed
// to sign certificates.
std::optional<std::string> chain_fault(X509* signer, STACK_OF(X509) * token_certs,
                                       const std::vector<X509Ptr>& roots, std::int64_t at) {
    StorePtr store(X509_STORE_new());
    if (!store) return openssl_fault("cannot build the trust anchors");
    for (const X509Ptr& root : roots)
        if (X509_STORE_add_cert(store.get(), root.get()) != 1)
            return openssl_fault("cannot build a trust anchor");
    CertsPtr intermediates(sk_X509_new_null());
    unsigned char* signer_der = nullptr;
    const int signer_length = i2d_X509(signer, &signer_der);
    for (int i = 0; i < sk_X509_num(token_certs); ++i) {
        X509* cert = sk_X509_value(token_certs, i);
        unsigned char* der = nullptr;
        const int length = i2d_X509(cert, &der);
        const bool same = length == signer_length && length > 0 && std::memcmp(der, signer_der, length) == 0;
        OPENSSL_free(der);
        if (!same && X509_up_ref(cert) == 1) sk_X509_push(intermediates.get(), cert);
    }
    OPENSSL_free(signer_der);
    StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), signer, intermediates.get()) != 1)
        return openssl_fault("cannot set up the chain validation");
    X509_STORE_CTX_set_time(ctx.get(), 0, static_cast<time_t>(at));
    const bool accepted = X509_verify_cert(ctx.get()) == 1;
    STACK_OF(X509)* path = X509_STORE_CTX_get0_chain(ctx.get());
    const int length = path == nullptr ? 0 : sk_X509_num(path);
    if (!accepted) {
        const int error = X509_STORE_CTX_get_error(ctx.get());
        ERR_clear_error();
        // The validator refuses such an intermediate itself; its fault is named as ours is.
        X509* at_fault = X509_STORE_CTX_get_current_cert(ctx.get());
        if (error == X509_V_ERR_INVALID_CA && at_fault != nullptr && !key_usage_allows_cert_sign(at_fault))
            return std::string(cert_sign_reason);
        return std::string(X509_verify_cert_error_string(error));
    }
    for (int i = 1; i + 1 < length; ++i)
        if (!key_usage_allows_cert_sign(sk_X509_value(path, i))) return std::string(cert_sign_reason);
    return std::nullopt;
}

std::vector<X509Ptr> read_roots(std::string_view pem) {
    std::vector<X509Ptr> roots;
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return roots;
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
        roots.emplace_back(cert);
    ERR_clear_error();
    return roots;
}

} // namespace

std::optional<std::string> rfc3339_from_generalized_time(std::string_view text) {
    auto digits = [](std::string_view s) {
        return std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
    };
    if (text.size() < 15 || text.back() != 'Z' || !digits(text.substr(0, 14))) return std::nullopt;
    std::string fraction;
    std::string_view rest = text.substr(14, text.size() - 15);
    if (!rest.empty()) {
        if (rest.front() != '.' || rest.size() < 2 || !digits(rest.substr(1))) return std::nullopt;
        fraction = rest.substr(1, 9);
    }
    fraction.resize(9, '0');
    std::size_t keep = 9;
    if (fraction == "000000000")
        keep = 0;
    else if (fraction.ends_with("000000"))
        keep = 3;
    else if (fraction.ends_with("000"))
        keep = 6;
    std::string out;
    out.append(text.substr(0, 4)).append("-").append(text.substr(4, 2)).append("-").append(text.substr(6, 2));
    out.append("T").append(text.substr(8, 2)).append(":").append(text.substr(10, 2)).append(":");
    out.append(text.substr(12, 2));
    if (keep > 0) out.append(".").append(fraction.substr(0, keep));
    out.append("Z");
    return out;
}

TokenCheck check_timestamp_token(std::span<const std::uint8_t> token_der,
                                 std::span<const std::uint8_t> expected_digest,
                                 const TokenCheckOptions& options) {
    TokenCheck check;
    ERR_clear_error();
    // 1. The token as CMS SignedData.
    const unsigned char* cursor = token_der.data();
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(token_der.size())));
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
        const std::string fault =
            cms ? std::string("the content is not SignedData") : openssl_fault("not CMS");
        check.warnings.push_back("token does not parse as CMS SignedData: " + fault);
        return check;
    }
    CertsPtr certs(CMS_get1_certs(cms.get()));
    if (!certs) certs.reset(sk_X509_new_null());
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
    const int signer_count = signers == nullptr ? 0 : sk_CMS_SignerInfo_num(signers);
    ASN1_OCTET_STRING** content_slot = CMS_get0_content(cms.get());
    const ASN1_OCTET_STRING* content = content_slot == nullptr ? nullptr : *content_slot;
    const std::span<const std::uint8_t> content_bytes = asn1_bytes(content);

    // 2. Signers.
    if (signer_count == 0)
        check.warnings.emplace_back("token carries no signer");
    else if (signer_count > 1)
        check.warnings.push_back("token carries " + std::to_string(signer_count) +
                                 " signers (RFC 3161 requires exactly 1)");
    bool all_verify = true;
    for (int i = 0; i < signer_count; ++i) {
        CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signers, i);
        if (!signer_verifies(si, certificate_for(si, certs.get()), content_bytes)) all_verify = false;
    }
    ERR_clear_error();
    check.token_self_consistent = signer_count == 1 && all_verify;

    // 3. The TSTInfo, in DER.
    TstPtr tst;
    if (content != nullptr) {
        const unsigned char* p = content_bytes.data();
        tst.reset(d2i_TS_TST_INFO(nullptr, &p, static_cast<long>(content_bytes.size())));
        if (tst && p != content_bytes.data() + content_bytes.size()) tst.reset();
        if (tst) {
            unsigned char* again = nullptr;
            const int length = i2d_TS_TST_INFO(tst.get(), &again);
            const bool der = length == static_cast<int>(content_bytes.size()) &&
                             std::memcmp(again, content_bytes.data(), content_bytes.size()) == 0;
            OPENSSL_free(again);
            if (!der) tst.reset();
        }
    }
    ERR_clear_error();
    if (!tst) {
        check.warnings.emplace_back("token carries no parseable TSTInfo");
        return check;
    }

    // 4. The imprint.
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(tst.get());
    const ASN1_OBJECT* algorithm = nullptr;
    X509_ALGOR_get0(&algorithm, nullptr, nullptr, TS_MSG_IMPRINT_get_algo(imprint));
    const bool is_sha256 =
        algorithm != nullptr && OBJ_length(algorithm) == sha256_oid_content.size() &&
        std::memcmp(OBJ_get0_data(algorithm), sha256_oid_content.data(), sha256_oid_content.size()) == 0;
    if (!is_sha256)
        check.warnings.emplace_back("token's message imprint is not SHA-256");
    else
        check.message_imprint_matches =
            std::ranges::equal(asn1_bytes(TS_MSG_IMPRINT_get_msg(imprint)), expected_digest);

    // 5. Time and policy.
    const ASN1_GENERALIZEDTIME* gen_time = TS_TST_INFO_get_time(tst.get());
    if (gen_time != nullptr) {
        auto raw = asn1_bytes(gen_time);
        check.tst_gen_time = rfc3339_from_generalized_time(
            std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
    }
    if (const ASN1_OBJECT* policy = TS_TST_INFO_get_policy_id(tst.get())) {
        std::array<char, 256> text{};
        const int length = OBJ_obj2txt(text.data(), static_cast<int>(text.size()), policy, 1);
        if (length > 0 && length < static_cast<int>(text.size()))
            check.policy_oid = std::string(text.data(), length);
    }

    // 6. The trust anchors.
    std::vector<X509Ptr> roots = read_roots(options.roots_pem);
    if (roots.empty()) {
        check.warnings.emplace_back("no pinned TSA roots available in this build");
        return check;
    }

    // 7. The signing certificate.
    X509* signing = nullptr;
    for (int i = 0; i < signer_count && signing == nullptr; ++i)
        signing = certificate_for(sk_CMS_SignerInfo_value(signers, i), certs.get());
    if (signing == nullptr) {
        check.warnings.emplace_back("token's signing certificate is not embedded in the token");
        return check;
    }

    // 8. The time-stamping usage, checked here: the library's own purpose also wants the extension critical.
    if (!has_timestamping_usage(signing)) {
        ERR_clear_error();
        check.warnings.emplace_back("TSA certificate lacks the id-kp-timeStamping extended key usage");
        return check;
    }

    // 9. Validity now (a warning only).
    const std::int64_t now = options.now.value_or(static_cast<std::int64_t>(std::time(nullptr)));
    time_t now_t = static_cast<time_t>(now);
    if (X509_cmp_time(X509_get0_notBefore(signing), &now_t) >= 0 ||
        X509_cmp_time(X509_get0_notAfter(signing), &now_t) <= 0)
        check.warnings.emplace_back("TSA certificate has expired since this token was issued");

    // 10. The chain at genTime.
    std::optional<std::string> fault;
    std::optional<std::int64_t> at = asn1_unix_seconds(gen_time);
    if (!at)
        fault = "token genTime cannot be read";
    else if (*at < 0)
        fault = "token genTime is before the Unix epoch (" + std::to_string(*at) + ")";
    else
        fault = chain_fault(signing, certs.get(), roots, *at);
    ERR_clear_error();
    if (fault)
        check.warnings.push_back("TSA certificate does not chain to a pinned root: " + *fault);
    else
        check.chain_validated_to_pinned_root = true;
    return check;
}

} // namespace kivora_verify::timestamp
