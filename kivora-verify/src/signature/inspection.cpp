/*
 * Decides whether the one signature in a PDF holds for the file's bytes, and reports that as flags
 * plus warnings. inspect_pades_signature first settles how many signatures there are, from the
 * loaded document, qpdf's description and the earlier revisions. When exactly one remains,
 * check_byte_range proves its offsets fit the file, and only then is the file sliced and passed to
 * inspect_cms. Input that cannot be parsed, or a range that fails its check, comes back as an
 * error string; an ambiguous or unreadable document comes back as an inspection whose warning says
 * why.
 */
#include "kivora_verify/signature/inspection.hpp"

#include "base/openssl_fault.hpp"
#include "kivora_verify/signature/inventories.hpp"
#include "kivora_verify/signature/revisions.hpp"
#include "kivora_verify/timestamp/token_check.hpp"
#include "kivora_verify/v1.hpp"
#include "openssl_handles.hpp"
#include "openssl_values.hpp"
#include "redaction_core/engine_error.hpp"
#include "redaction_core/signing/certificate_policy.hpp"
#include "saprel/bounded_load.hpp"

#include <openssl/asn1.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <limits>
#include <memory>
#include <variant>

namespace kivora_verify::signature {
namespace {

using kivora_verify::asn1_bytes;
using kivora_verify::asn1_unix_seconds;

constexpr std::string_view kAmbiguous =
    "this document carries more than one signature dictionary — that is ambiguous (a decoy could mask the "
    "genuine "
    "signature), so it is treated as unverified rather than guessing which signature to report";
constexpr std::string_view kUnreadable =
    "part of this file (an earlier revision, or an object in it) could not be read, so other signatures "
    "cannot be "
    "ruled out — it is treated as unverified rather than guessing which signature to report";
constexpr std::string_view kRevocation =
    "revocation (OCSP/CRL) is not checked — this build only validates the signature, message digest, and "
    "certificate expiry";
constexpr std::string_view kSignerNotFound =
    "the signer's certificate could not be located among the document's embedded certificates by "
    "issuer+serial — "
    "refusing to apply (or skip) the algorithm floor on a certificate this verifier cannot actually inspect";
constexpr std::string_view kSelfAsserted =
    "the signer name is read directly from the certificate and has not been verified against any certificate "
    "authority or trust store — it is a self-asserted claim, not a confirmed identity";
constexpr std::string_view kExpired = "the signing certificate is expired or not yet valid as of now";
constexpr std::string_view kNoTimestamp =
    "no RFC 3161 timestamp is present — this signature's long-term validity depends on the certificate still "
    "being valid at verification time";
// The leading newline is part of the marker, so a search hit gives the offset of that newline;
// check_byte_range compares this offset with the end of the signed range.
constexpr std::string_view kSealMarker = "\n%%KIVORA-SEAL v1 ";

// These dotted strings have the form that oid_text produces, which is why algorithms can be
// compared as plain text throughout.
constexpr std::string_view kSha1 = "1.3.14.3.2.26";
constexpr std::string_view kSha256 = "2.16.840.1.101.3.4.2.1";
constexpr std::string_view kSha384 = "2.16.840.1.101.3.4.2.2";
constexpr std::string_view kSha512 = "2.16.840.1.101.3.4.2.3";
constexpr std::string_view kRsaEncryption = "1.2.840.113549.1.1.1";
constexpr std::string_view kEcPublicKey = "1.2.840.10045.2.1";
constexpr std::string_view kEd25519 = "1.3.101.112";

struct SignatureAlgorithm {
    std::string name;
    // The defaults lean towards refusal: a record left unfilled counts as weak and cannot be
    // verified.
    bool weak = true;
    std::optional<std::string_view> hash_oid; // the hash the signature is made with; none for Ed25519
    bool verifiable = false;                  // a signature algorithm this verifier can check
};

// Doubles as the list of accepted digests: nullopt makes digest_of refuse and makes inspect_cms
// mark the algorithm weak. SHA-1 is listed so that it can still be computed and named, although it
// is marked weak elsewhere.
std::optional<std::string_view> digest_short_name(std::string_view oid) {
    if (oid == kSha1) return "Sha1";
    if (oid == kSha256) return "Sha256";
    if (oid == kSha384) return "Sha384";
    if (oid == kSha512) return "Sha512";
    return std::nullopt;
}

// Goes from the most specific reading to the least: an OID that fixes its own hash, then a bare
// key OID combined with the digest OID, then the names for what cannot be verified. rsaEncryption
// with the SHA-256 digest gives "RsaSha256"; the EC key OID with SHA-512 falls through to
// "Unknown(1.2.840.10045.2.1)", weak and not verifiable.
SignatureAlgorithm classify_signature(std::string_view sig, std::string_view digest) {
    struct Row {
        std::string_view oid;
        std::string_view name;
        std::string_view hash;
    };
    static constexpr std::array<Row, 6> explicit_rows = {{
        {"1.2.840.113549.1.1.5", "RsaSha1", kSha1},
        {"1.2.840.113549.1.1.11", "RsaSha256", kSha256},
        {"1.2.840.113549.1.1.12", "RsaSha384", kSha384},
        {"1.2.840.113549.1.1.13", "RsaSha512", kSha512},
        {"1.2.840.10045.4.3.2", "EcdsaSha256", kSha256},
        {"1.2.840.10045.4.3.3", "EcdsaSha384", kSha384},
    }};
    // The hash comes from the row and the digest argument is ignored, so a weak digest beside
    // "RsaSha256" does not show in this result; inspect_cms judges the digest separately.
    for (const Row& row : explicit_rows)
        if (row.oid == sig) return {std::string(row.name), row.hash == kSha1, row.hash, true};
    if (sig == kEd25519) return {"Ed25519", false, std::nullopt, true};
    const std::optional<std::string_view> digest_name = digest_short_name(digest);
    // From here on hash_oid may be a view of the digest argument, so the caller's string must
    // outlive the returned record.
    if (sig == kRsaEncryption && digest_name)
        return {"Rsa" + std::string(*digest_name), digest == kSha1, digest, true};
    // digest_name holds a value here, because both digests tested in the condition have a short
    // name.
    if (sig == kEcPublicKey && (digest == kSha256 || digest == kSha384))
        return {"Ecdsa" + std::string(*digest_name), false, digest, true};
    // A digest OID standing where a signature algorithm belongs is named, for example
    // "NoSignature(Sha256)", but stays weak and unverifiable.
    if (const std::optional<std::string_view> bare = digest_short_name(sig))
        return {"NoSignature(" + std::string(*bare) + ")", true, std::nullopt, false};
    return {"Unknown(" + std::string(sig) + ")", true, std::nullopt, false};
}

// The last argument of OBJ_obj2txt asks for the numeric form instead of a name, to match the
// constants above. An absent or unprintable algorithm gives an empty string, which
// classify_signature then turns into an unknown, weak algorithm.
std::string oid_text(const X509_ALGOR* algorithm) {
    if (algorithm == nullptr) return {};
    const ASN1_OBJECT* oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
    std::array<char, 128> text{};
    if (oid == nullptr || OBJ_obj2txt(text.data(), static_cast<int>(text.size()), oid, 1) <= 0) return {};
    return std::string(text.data());
}

// The OID is checked against the accepted list before OpenSSL is asked for it, so a digest that
// OpenSSL supports but the list lacks yields nullopt, just as a failed fetch or computation does.
std::optional<std::vector<std::uint8_t>> digest_of(std::string_view oid, std::span<const std::uint8_t> data) {
    if (!digest_short_name(oid)) return std::nullopt;
    MdPtr md(EVP_MD_fetch(nullptr, std::string(oid).c_str(), nullptr));
    if (!md) return std::nullopt;
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &length, md.get(), nullptr) != 1)
        return std::nullopt;
    return std::vector<std::uint8_t>(out.begin(), out.begin() + length);
}

// The DER of the signed attributes as the signature covers them: a universal SET OF, DER-sorted.
std::optional<std::vector<std::uint8_t>> signed_attributes_der(CMS_SignerInfo* si) {
    // OpenSSL reports a negative count when there are no signed attributes. The caller reads
    // nullopt as "the signature is over the signed bytes themselves".
    const int count = CMS_signed_get_attr_count(si);
    if (count <= 0) return std::nullopt;
    // The attributes pushed here still belong to si. This stack is a view of them, so releasing it
    // must leave its elements alone.
    AttributeViewPtr view(sk_X509_ATTRIBUTE_new_null());
    if (!view) return std::nullopt;
    for (int i = 0; i < count; ++i)
        if (sk_X509_ATTRIBUTE_push(view.get(), CMS_signed_get_attr(si, i)) <= 0) return std::nullopt;
    // With out null, OpenSSL allocates the buffer, which has to be released with OPENSSL_free
    // after the copy. The template writes the universal SET tag; inside the SignerInfo the same
    // attributes sit under a context tag, and the signature would not match those bytes.
    unsigned char* out = nullptr;
    const int length =
        ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(view.get()), &out, ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
    if (length <= 0 || out == nullptr) return std::nullopt;
    std::vector<std::uint8_t> der(out, out + length);
    OPENSSL_free(out);
    return der;
}

// The key comes from the certificate and the hash from the classified algorithm. A missing key, an
// unverifiable algorithm, an unavailable hash and a failing check all end in false, so the caller
// cannot tell them apart.
bool verify_signature_value(EVP_PKEY* key, const SignatureAlgorithm& algorithm,
                            std::span<const std::uint8_t> data, std::span<const std::uint8_t> signature) {
    if (key == nullptr || !algorithm.verifiable) return false;
    MdPtr md;
    // For Ed25519 md stays null, and it has to: that scheme does its own hashing, and OpenSSL
    // rejects a separate digest for it.
    if (algorithm.hash_oid) {
        md.reset(EVP_MD_fetch(nullptr, std::string(*algorithm.hash_oid).c_str(), nullptr));
        if (!md) return false;
    }
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, md.get(), nullptr, key) != 1) return false;
    // The one-shot call is needed because Ed25519 has no incremental form. Comparing with 1
    // matters as well, since errors may be reported as negative values, which would pass as true.
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data.data(), data.size()) == 1;
}

// The first certificate whose issuer and serial number are the signer's.
X509* signer_certificate(CMS_SignerInfo* si, STACK_OF(X509) * certs) {
    // A signer identified by subject key identifier fills key_id and leaves issuer and serial
    // null. Such a signer is not looked up, and the caller reports the certificate as not found.
    ASN1_OCTET_STRING* key_id = nullptr;
    X509_NAME* issuer = nullptr;
    ASN1_INTEGER* serial = nullptr;
    if (CMS_SignerInfo_get0_signer_id(si, &key_id, &issuer, &serial) != 1 || issuer == nullptr ||
        serial == nullptr)
        return nullptr;
    for (int i = 0; i < sk_X509_num(certs); ++i) {
        X509* cert = sk_X509_value(certs, i);
        // The type comparison covers the sign: OpenSSL stores 5 and -5 with the same magnitude
        // byte and tells them apart by string type alone. The certificate returned is still owned
        // by certs and must not be used after that stack is gone.
        if (X509_NAME_cmp(issuer, X509_get_issuer_name(cert)) == 0 &&
            std::ranges::equal(asn1_bytes(serial), asn1_bytes(X509_get0_serialNumber(cert))) &&
            ASN1_STRING_type(serial) == ASN1_STRING_type(X509_get0_serialNumber(cert)))
            return cert;
    }
    return nullptr;
}

// Takes the first common name of the subject; -1 makes the search start before the first entry. A
// subject without one, or one that does not convert to UTF-8, gives nullopt.
std::optional<std::string> common_name(X509* cert) {
    X509_NAME* subject = X509_get_subject_name(cert);
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index < 0) return std::nullopt;
    ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0 || utf8 == nullptr) return std::nullopt;
    // The explicit length keeps a zero byte inside the name, where building from a C string would
    // cut the name short at that point.
    std::string out(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
    return out;
}

// Both ends are inclusive: with a notAfter of 1000, a now of 1000 passes and 1001 does not. A date
// that cannot be read counts as outside the validity period.
bool within_validity(X509* cert, std::int64_t now) {
    const std::optional<std::int64_t> not_before = asn1_unix_seconds(X509_get0_notBefore(cert));
    const std::optional<std::int64_t> not_after = asn1_unix_seconds(X509_get0_notAfter(cert));
    return not_before && not_after && *not_before <= now && now <= *not_after;
}

// Gives an empty vector when the certificate cannot be encoded. OPENSSL_free accepts null, so the
// failure path needs no branch of its own.
std::vector<std::uint8_t> der_of(X509* cert) {
    unsigned char* out = nullptr;
    const int length = i2d_X509(cert, &out);
    std::vector<std::uint8_t> der;
    if (length > 0 && out != nullptr) der.assign(out, out + length);
    OPENSSL_free(out);
    return der;
}

// A verified RFC 3161 signature timestamp among the signer's unsigned attributes: a token that verifies
// and whose SHA-256 imprint is that of this signer's signature value (a token over other bytes, copied
// from another signature or document, says nothing about when this one existed).
bool signer_has_verified_timestamp(CMS_SignerInfo* si) {
    // The search stops at the first timestamp attribute, and of that just value 0 is examined;
    // further tokens have no influence on the result.
    const int index = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1);
    if (index < 0) return false;
    X509_ATTRIBUTE* attribute = CMS_unsigned_get_attr(si, index);
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
    if (value == nullptr || value->type != V_ASN1_SEQUENCE) return false;
    // The imprint is computed over the signature value, not over the document, so a token is tied
    // to this signer's signature.
    const std::optional<std::vector<std::uint8_t>> signature_digest =
        digest_of(kSha256, asn1_bytes(CMS_SignerInfo_get0_signature(si)));
    if (!signature_digest) return false;
    // For a SEQUENCE, ASN1_TYPE keeps the complete encoding with tag and length, so these bytes
    // can be parsed as a token without rebuilding a header.
    const timestamp::TokenCheck check =
        timestamp::check_timestamp_token(asn1_bytes(value->value.sequence), *signature_digest);
    return check.token_self_consistent && check.message_imprint_matches;
}

// Just the value one leads on to the byte-range and CMS checks; the other three finish in the
// switch of inspect_pades_signature.
enum class Outcome { no_signature, one, ambiguous, unreadable };

// The earlier revisions in order; the first that decides an outcome ends the walk.
Outcome revision_outcome(std::span<const std::uint8_t> pdf, const SingleSignature& current) {
    // Holds unless the callback changes it, so a file with no earlier revisions to visit stays at
    // one.
    Outcome outcome = Outcome::one;
    visit_signed_revisions(pdf, [&](RevisionResult&& revision) {
        // A revision that fails to load, or that lists an in-use object which did not load, could
        // contain a signature nobody saw. It therefore settles the outcome before any search of
        // its contents.
        if (!revision || !missing_in_use_objects(*revision).empty()) {
            outcome = Outcome::unreadable;
            return false;
        }
        const SignatureSearch search = parse_byte_range(*revision);
        if (std::holds_alternative<SeveralSignatures>(search)) {
            outcome = Outcome::ambiguous;
            return false;
        }
        // A revision without a signature passes, as is normal for the state before signing. One
        // with a signature must repeat all four offsets and the contents: if the current range is
        // 0 400 600 400 and an earlier revision has 0 300 500 100, the document is ambiguous.
        if (const auto* one = std::get_if<SingleSignature>(&search)) {
            if (one->a != current.a || one->b != current.b || one->c != current.c || one->d != current.d ||
                one->contents != current.contents) {
                outcome = Outcome::ambiguous;
                return false;
            }
        }
        return true;
    });
    return outcome;
}

// Success is a promise to the caller: a is 0, b and c + d lie within the file, c is not below b,
// and the gap holds nothing but the hex of the parsed contents. For a 1000-byte file and the range
// 0 400 600 400, the gap is the 200 bytes from 400; without its angle brackets that is 198 digits,
// so the contents must be 99 bytes long.
std::expected<void, std::string> check_byte_range(std::span<const std::uint8_t> pdf,
                                                  const SingleSignature& sig) {
    const std::int64_t a = sig.a, b = sig.b, c = sig.c, d = sig.d;
    const auto n = static_cast<std::int64_t>(pdf.size());
    if (a < 0 || b < 0 || c < 0 || d < 0)
        return std::unexpected(
            "/ByteRange contains a negative value — the file is malformed or has been tampered with");
    // Non-negative values can still add up to more than 64 bits hold, so the sums are checked
    // before they are compared with the file size.
    std::int64_t ab = 0, cd = 0;
    if (__builtin_add_overflow(a, b, &ab) || __builtin_add_overflow(c, d, &cd))
        return std::unexpected("/ByteRange overflow");
    if (ab > n || cd > n)
        return std::unexpected(
            "/ByteRange exceeds file length — the file is malformed or has been tampered with");
    // Must come before the subspan below, where a negative width would turn into a huge unsigned
    // size.
    if (c < ab)
        return std::unexpected("/ByteRange gap has negative width — the /Contents span cannot be located");
    std::span<const std::uint8_t> gap =
        pdf.subspan(static_cast<std::size_t>(ab), static_cast<std::size_t>(c - ab));
    // Most signers leave the /Contents string out with its angle brackets, some only its digits: either
    // way nothing but the signature value itself may be left unsigned.
    if (gap.size() >= 2 && gap.front() == '<' && gap.back() == '>') gap = gap.subspan(1, gap.size() - 2);
    // The decoding loop reads digits in pairs, so a lone last digit is refused here, although PDF
    // itself would read it as if a zero followed.
    if (gap.size() % 2 != 0)
        return std::unexpected(
            "/ByteRange gap has an odd byte length — not a well-formed /Contents hex-digit run");
    auto hex = [](std::uint8_t ch) -> int {
        if (ch >= '0' && ch <= '9') return ch - '0';
        if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
        if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
        return -1;
    };
    // Whitespace is refused too, although PDF allows it in hex strings. Once this has passed, hex
    // cannot return -1 for the gap, which the arithmetic below depends on.
    if (!std::ranges::all_of(gap, [&](std::uint8_t ch) { return hex(ch) >= 0; }))
        return std::unexpected("/ByteRange gap contains bytes that are not hex digits — the excluded region "
                               "is not a bare /Contents "
                               "value, which means content besides the signature itself is hidden from what "
                               "was actually signed");
    // Comparing the sizes first keeps 2 * i + 1 inside the gap. The digits "3082" become the bytes
    // 0x30 and 0x82; the cast to char gives the second the same signedness as the stored contents.
    bool equal = gap.size() / 2 == sig.contents.size();
    for (std::size_t i = 0; equal && i < sig.contents.size(); ++i)
        equal = static_cast<char>(hex(gap[2 * i]) * 16 + hex(gap[2 * i + 1])) == sig.contents[i];
    if (!equal)
        return std::unexpected(
            "/ByteRange gap's hex digits do not decode to the parsed /Contents value — the declared "
            "signed range does not correspond to the actual signature location");
    // With a known to be 0, the first range ends at b, which is why the caller can take it as the
    // first b bytes of the file.
    if (a != 0)
        return std::unexpected("/ByteRange does not start at byte 0 — this signature does not cover the "
                               "beginning of the document");
    // A signed range that stops short of the end is accepted in one case: what follows is a seal
    // that verifies over this file. The last marker must begin exactly at cd, so no bytes can sit
    // between the two: with cd at 1000, a marker at 1010 is refused.
    if (cd < n) {
        const std::string_view text(reinterpret_cast<const char*>(pdf.data()), pdf.size());
        const std::size_t marker = text.rfind(kSealMarker);
        bool sealed = false;
        if (marker != std::string_view::npos && static_cast<std::int64_t>(marker) == cd) {
            const std::optional<v1::SealV1Report> report = v1::verify_seal_v1(pdf);
            sealed = report && report->valid;
        }
        if (!sealed)
            return std::unexpected(
                "this signature covers only " + std::to_string(cd) + " of " + std::to_string(n) +
                " bytes — " + std::to_string(n - cd) +
                " bytes were added after signing and are NOT covered by it (and are not a valid "
                "Kivora seal); the document may have been modified after it was signed");
    }
    return {};
}

// A time given in the options replaces the clock, which makes results repeatable. Either way the
// unit is Unix seconds, as within_validity expects.
std::int64_t current_time(const InspectionOptions& options) {
    if (options.now) return *options.now;
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The CMS checks of the one signature over its signed bytes.
std::expected<SignatureInspection, std::string> inspect_cms(std::span<const std::uint8_t> contents,
                                                            std::span<const std::uint8_t> signed_bytes,
                                                            const InspectionOptions& options) {
    // /Contents is commonly padded after the CMS structure, so the structure's own length decides
    // how much is handed to OpenSSL.
    auto extent = cms_der_extent(contents);
    if (!extent)
        return std::unexpected(
            "read CMS signature: " +
            redaction_core::engine_error_display(redaction_core::EngineError::pdf(extent.error())));
    // Entries left in the thread's OpenSSL error queue by earlier calls could otherwise end up in
    // the parse message below.
    ERR_clear_error();
    // d2i moves the pointer it is given past what it has read, so it works on a copy.
    const unsigned char* cursor = extent->data();
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(extent->size())));
    if (!cms)
        return std::unexpected("parse CMS signature: " + kivora_base::openssl_fault("not a CMS ContentInfo"));
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed)
        return std::unexpected(std::string("parse CMS signature: the content is not SignedData"));
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
    const int signer_count = signers == nullptr ? 0 : sk_CMS_SignerInfo_num(signers);
    // No signers at all takes this path as well, and is reported as 0 signatures. The result is an
    // inspection with a warning and not an error, because the CMS itself was parsed.
    if (signer_count != 1) {
        return unverified_inspection(
            "this document has " + std::to_string(signer_count) +
            " signatures — multi-signer PDFs are not supported by this verifier and are "
            "treated as unverified, to avoid guessing which signer's identity to report");
    }
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signers, 0);
    // OpenSSL returns null when the message carries no certificates; an empty stack lets the
    // lookup run and find nothing. cert points into this stack, so certs has to stay alive to the
    // end of the function.
    CertsPtr certs(CMS_get1_certs(cms.get()));
    if (!certs) certs.reset(sk_X509_new_null());
    X509* cert = signer_certificate(si, certs.get());

    X509_ALGOR* digest_alg = nullptr;
    X509_ALGOR* signature_alg = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digest_alg, &signature_alg);
    const std::string digest_oid = oid_text(digest_alg);
    const std::string signature_oid = oid_text(signature_alg);
    const SignatureAlgorithm algorithm = classify_signature(signature_oid, digest_oid);

    SignatureInspection out;
    out.found_signature = true;

    // Message digest.
    const std::optional<std::vector<std::uint8_t>> attributes = signed_attributes_der(si);
    // Without signed attributes there is no stated digest to compare, and message_digest_valid is
    // left untouched. The -3 makes OpenSSL return null if the attribute occurs twice or has more
    // than one value, so a duplicated digest fails instead of the first one being picked.
    if (attributes) {
        const auto* stated = static_cast<const ASN1_OCTET_STRING*>(
            CMS_signed_get0_data_by_OBJ(si, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
        const std::optional<std::vector<std::uint8_t>> digest = digest_of(digest_oid, signed_bytes);
        out.message_digest_valid =
            stated != nullptr && digest && std::ranges::equal(*digest, asn1_bytes(stated));
    }
    // Signature, over the signed attributes (or the signed bytes when there are none).
    const std::span<const std::uint8_t> covered =
        attributes ? std::span<const std::uint8_t>(*attributes) : signed_bytes;
    // With attributes present, the proof has two links: the key signs the attributes, and the
    // digest among them matches the signed bytes. Either alone does not tie the key to the
    // document, so content_verified asks for both.
    out.signature_valid =
        cert != nullptr && verify_signature_value(X509_get0_pubkey(cert), algorithm, covered,
                                                  asn1_bytes(CMS_SignerInfo_get0_signature(si)));
    // The timestamp affects has_timestamp and a warning; it does not enter into content_verified
    // or the trusted flag.
    out.has_timestamp = signer_has_verified_timestamp(si);
    ERR_clear_error();

    out.warnings.emplace_back(kRevocation);
    // Judged apart from the signature algorithm, because an OID such as the one for RsaSha256 says
    // nothing about the digest used for the message itself.
    const bool digest_weak = digest_oid == kSha1 || !digest_short_name(digest_oid);
    if (digest_weak || algorithm.weak) {
        out.warnings.push_back(
            "this signature's CMS digest/signature algorithm (" + digest_algorithm_name(digest_oid) + "/" +
            algorithm.name +
            ") is SHA-1 or unrecognised — refusing to treat it as trustworthy (NIST SP 800-131A)");
        out.algorithm_weak = true;
    }
    // Without the certificate there is no key to check and no algorithm policy to apply, so the
    // result is also marked weak, which keeps the trusted flag off.
    if (cert == nullptr) {
        out.warnings.emplace_back(kSignerNotFound);
        out.algorithm_weak = true;
    } else {
        out.signer_common_name = common_name(cert);
        const bool current = within_validity(cert, current_time(options));
        const std::vector<std::uint8_t> der = der_of(cert);
        std::vector<std::string> advisories;
        // The certificate has its own algorithms, which may be refused even when those of the CMS
        // are acceptable. A refusal marks the result weak, while advisories merely add warnings.
        const std::optional<std::string> refusal = redaction_core::signing::certificate_algorithm_policy(
            der, redaction_core::signing::certificate_key_algorithm(der),
            redaction_core::signing::CertificatePurpose::verifying, advisories);
        if (refusal) {
            out.warnings.push_back(*refusal);
            out.algorithm_weak = true;
        }
        out.warnings.insert(out.warnings.end(), advisories.begin(), advisories.end());
        if (out.signer_common_name) out.warnings.emplace_back(kSelfAsserted);
        // This also covers a certificate that is not yet valid, and one whose dates cannot be
        // read.
        if (!current) {
            out.warnings.emplace_back(kExpired);
            out.certificate_expired = true;
        }
    }
    if (!out.has_timestamp) out.warnings.emplace_back(kNoTimestamp);
    // content_verified is about the mathematics alone, and the trusted flag adds algorithm
    // strength and validity dates. An intact SHA-1 signature is thus content_verified but not
    // trusted. Neither flag involves a certificate chain or revocation.
    out.content_verified = out.signature_valid && out.message_digest_valid;
    out.trusted = out.content_verified && !out.algorithm_weak && !out.certificate_expired;
    return out;
}

} // namespace

// Runs the CMS checks alone. Nothing here relates the bytes to a PDF, so the caller must already
// know that signed_bytes are what the signature covers.
std::expected<SignatureInspection, std::string>
inspect_signature_contents(std::span<const std::uint8_t> contents, std::span<const std::uint8_t> signed_bytes,
                           const InspectionOptions& options) {
    return inspect_cms(contents, signed_bytes, options);
}

// Sets found_signature, so the result differs from that of a document with no signature, while the
// verification flags keep their defaults.
SignatureInspection unverified_inspection(std::string message) {
    SignatureInspection out;
    out.found_signature = true;
    out.warnings.push_back(std::move(message));
    return out;
}

// Copies both ranges into one buffer, because the digest and signature checks take a single
// contiguous span.
std::vector<std::uint8_t> join_byte_ranges(std::span<const std::uint8_t> first,
                                           std::span<const std::uint8_t> second) {
    std::vector<std::uint8_t> out;
    out.reserve(first.size() + second.size());
    out.insert(out.end(), first.begin(), first.end());
    out.insert(out.end(), second.begin(), second.end());
    return out;
}

// Measures the outer SEQUENCE and returns a view of that prefix, so the result is valid only while
// contents is. The bytes 30 82 01 00 announce two length bytes with the value 256; with the 4-byte
// header the extent is 260, and whatever follows is left out.
std::expected<std::span<const std::uint8_t>, std::string>
cms_der_extent(std::span<const std::uint8_t> contents) {
    if (contents.size() < 2 || contents[0] != 0x30)
        return std::unexpected("not a DER SEQUENCE (missing 0x30 tag)");
    std::uint64_t length = 0;
    std::uint64_t header = 2;
    if (contents[1] < 0x80) {
        length = contents[1];
    } else {
        const unsigned count = contents[1] & 0x7F;
        // A count of 0 would be the indefinite form, which DER does not permit, and more than 8
        // bytes would not fit the 64-bit length. The size test also guards the reads in the loop.
        if (count < 1 || count > 8 || contents.size() < 2 + count)
            return std::unexpected("invalid DER long-form length");
        for (unsigned i = 0; i < count; ++i)
            length = (length << 8) | contents[2 + i];
        header = 2 + count;
    }
    // Eight length bytes of 0xFF leave no room for the 10 header bytes, so the sum is checked
    // before it is compared with the buffer.
    std::uint64_t total = 0;
    if (__builtin_add_overflow(header, length, &total)) return std::unexpected("DER length overflows");
    if (total > contents.size()) return std::unexpected("DER length exceeds buffer");
    return contents.first(static_cast<std::size_t>(total));
}

std::string digest_algorithm_name(std::string_view digest_oid) {
    if (const auto name = digest_short_name(digest_oid)) return std::string(*name);
    return "Unknown(" + std::string(digest_oid) + ")";
}

std::string signature_algorithm_name(std::string_view signature_oid, std::string_view digest_oid) {
    return classify_signature(signature_oid, digest_oid).name;
}

// A missing common name is written as null instead of being left out, so readers find the same
// members in each report.
kivora_base::JsonValue signature_inspection_json(const SignatureInspection& inspection) {
    kivora_base::JsonValue out = kivora_base::JsonValue::object();
    out.add_member("found_signature", inspection.found_signature);
    out.add_member("signature_valid", inspection.signature_valid);
    out.add_member("message_digest_valid", inspection.message_digest_valid);
    out.add_member("content_verified", inspection.content_verified);
    out.add_member("signer_common_name", inspection.signer_common_name
                                             ? kivora_base::JsonValue(*inspection.signer_common_name)
                                             : kivora_base::JsonValue(nullptr));
    out.add_member("certificate_expired", inspection.certificate_expired);
    out.add_member("algorithm_weak", inspection.algorithm_weak);
    out.add_member("has_timestamp", inspection.has_timestamp);
    out.add_member("trusted", inspection.trusted);
    kivora_base::JsonValue warnings = kivora_base::JsonValue::array();
    for (const std::string& w : inspection.warnings)
        warnings.push_back(w);
    out.add_member("warnings", std::move(warnings));
    return out;
}

std::expected<SignatureInspection, std::string> inspect_pades_signature(std::span<const std::uint8_t> pdf,
                                                                        const InspectionOptions& options) {
    // doc refers into loaded, and single below points into search, so both have to stay in scope
    // until the function returns.
    auto loaded = saprel::load_pdf_bounded(saprel::ByteView(pdf.data(), pdf.size()));
    if (!loaded) return std::unexpected("parse PDF: " + loaded.error().message());
    const saprel::PdfDocument& doc = *loaded;

    Outcome outcome = Outcome::no_signature;
    const SignatureSearch search = parse_byte_range(doc);
    const SingleSignature* single = std::get_if<SingleSignature>(&search);
    if (std::holds_alternative<NoSignature>(search)) {
        // With no signature found, qpdf can overturn the result only by an outright disagreement.
        // If it gives no description, or one of unexpected shape, the answer remains "no
        // signature".
        const std::optional<kivora_base::JsonValue> description = qpdf_json_describe(pdf, options.qpdf);
        outcome = description && cross_check_signature_inventories(doc, *description) == CrossCheck::disagree
                      ? Outcome::unreadable
                      : Outcome::no_signature;
    } else if (std::holds_alternative<SeveralSignatures>(search)) {
        // Unread objects take precedence over ambiguity here, since the count of signatures is
        // itself incomplete without them.
        outcome = missing_in_use_objects(doc).empty() ? Outcome::ambiguous : Outcome::unreadable;
    } else if (!missing_in_use_objects(doc).empty()) {
        outcome = Outcome::unreadable;
    } else {
        // A single signature needs positive agreement: a missing description counts against it, as
        // does an unexpected shape. The earlier revisions are walked only after that.
        const std::optional<kivora_base::JsonValue> description = qpdf_json_describe(pdf, options.qpdf);
        if (!description || cross_check_signature_inventories(doc, *description) != CrossCheck::agree)
            outcome = Outcome::unreadable;
        else
            outcome = revision_outcome(pdf, *single);
    }

    switch (outcome) {
    case Outcome::no_signature:
        return SignatureInspection{};
    case Outcome::ambiguous:
        return unverified_inspection(std::string(kAmbiguous));
    case Outcome::unreadable:
        return unverified_inspection(std::string(kUnreadable));
    case Outcome::one:
        break;
    }

    // single is not null here, because the outcome one can arise only in the branch where the
    // search found a single signature.
    if (auto checked = check_byte_range(pdf, *single); !checked) return std::unexpected(checked.error());
    // These casts and slices rely on check_byte_range having passed. The range 0 400 600 400 joins
    // bytes 0 to 399 with bytes 600 to 999, 800 in all.
    const std::vector<std::uint8_t> signed_bytes = join_byte_ranges(
        pdf.first(static_cast<std::size_t>(single->b)),
        pdf.subspan(static_cast<std::size_t>(single->c), static_cast<std::size_t>(single->d)));
    const auto contents =
        std::span(reinterpret_cast<const std::uint8_t*>(single->contents.data()), single->contents.size());
    return inspect_cms(contents, signed_bytes, options);
}

} // namespace kivora_verify::signature
