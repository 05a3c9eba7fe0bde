// The CMS checks of one signature for every signature algorithm the verifier knows, on SignedData built
// here from DER (OpenSSL's CMS cannot sign with Ed25519, nor pair digestAlgorithm SHA-256 with
// ecdsa-with-SHA384). `openssl cms -verify` judges the built SignedData where it can.
#include "../timestamp/tsa_tokens.hpp"
#include "kivora_verify/signature/inspection.hpp"
#include "testing/tool_run.hpp"

#include <gtest/gtest.h>

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Der = std::vector<std::uint8_t>;
using kivora_verify::signature::inspect_signature_contents;

// Writes one DER element: the tag byte, the shortest possible length, then the content. Below 128
// bytes the length is a single byte; from 128 on, a first byte of 0x80 plus the count of length
// bytes comes before them. A content of 300 bytes (0x012C) therefore starts tag, 82, 01, 2C.
Der tlv(std::uint8_t tag, const Der& content) {
    Der out{tag};
    const std::size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else {
        Der len;
        // Takes the length apart from its lowest byte and puts each byte in front, which gives
        // big-endian order. The loop stops once nothing but zero is left, so there is no leading
        // zero byte, which DER forbids.
        for (std::size_t v = n; v > 0; v >>= 8)
            len.insert(len.begin(), static_cast<std::uint8_t>(v & 0xFF));
        out.push_back(static_cast<std::uint8_t>(0x80 | len.size()));
        out.insert(out.end(), len.begin(), len.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}
// An empty part adds nothing to the result. build_cms relies on this to leave out an optional
// element by passing an empty Der.
Der cat(std::initializer_list<Der> parts) {
    Der out;
    for (const Der& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
Der seq(std::initializer_list<Der> parts) {
    return tlv(0x30, cat(parts));
}
// The second argument 1 makes OpenSSL accept the dotted form only, not names. With a null output
// pointer i2d allocates the buffer, hence the OPENSSL_free. The result is the whole element, tag
// 06 and length included, so it goes into seq() without tlv().
Der oid(const char* dotted) {
    ASN1_OBJECT* obj = OBJ_txt2obj(dotted, 1);
    unsigned char* out = nullptr;
    const int len = i2d_ASN1_OBJECT(obj, &out);
    Der der(out, out + len);
    OPENSSL_free(out);
    ASN1_OBJECT_free(obj);
    return der;
}
// Runs an OpenSSL i2d function that allocates its own buffer, copies the bytes and frees the
// buffer; value stays with the caller. A negative length, which is how i2d reports failure, is
// clamped to 0 and gives an empty Der.
template <class T, class F> Der der_of(T* value, F encode) {
    unsigned char* out = nullptr;
    const int len = encode(value, &out);
    Der der(out, out + std::max(len, 0));
    OPENSSL_free(out);
    return der;
}

constexpr const char* kSha256 = "2.16.840.1.101.3.4.2.1";
constexpr const char* kMd5 = "1.2.840.113549.2.5";

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

// A key with the certificate made for it. Both members are unique_ptr, so a Signer can be moved
// but not copied, and the test tables refer to it by reference. The certificate pointer needs its
// deleter spelled out because the deleter type is a plain function pointer.
struct Signer {
    KeyPtr key;
    std::unique_ptr<X509, decltype(&X509_free)> cert{nullptr, X509_free};
};

// Makes a fresh key and a self-signed certificate for it. A group is passed for EC keys and is
// null otherwise. EVP_PKEY_Q_keygen is variadic and reads the RSA bit count as size_t, so a plain
// int 3072 would be passed with the wrong type.
Signer make_signer(const char* type, const char* group) {
    Signer s;
    s.key.reset(group ? EVP_PKEY_Q_keygen(nullptr, nullptr, type, group)
                      : (std::string(type) == "RSA" ? EVP_PKEY_Q_keygen(nullptr, nullptr, type, size_t{3072})
                                                    : EVP_PKEY_Q_keygen(nullptr, nullptr, type)));
    s.cert.reset(X509_new());
    // X.509 versions count from zero, so 2 means v3.
    X509_set_version(s.cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(s.cert.get()), 4242);
    X509_NAME* name = X509_get_subject_name(s.cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Algorithm Test"), -1, -1, 0);
    // Issuer equal to subject makes the certificate self-signed. build_cms later copies this
    // issuer and the serial number to name the signer.
    X509_set_issuer_name(s.cert.get(), name);
    // The offsets are seconds from the current time: valid from one hour ago until one hour from
    // now.
    X509_gmtime_adj(X509_getm_notBefore(s.cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(s.cert.get()), 3600);
    X509_set_pubkey(s.cert.get(), s.key.get());
    const bool ed = std::string(type) == "ED25519";
    // Signing comes last because the signature covers each field set above. Ed25519 does its own
    // hashing, and OpenSSL requires a null digest for it.
    X509_sign(s.cert.get(), s.key.get(), ed ? nullptr : EVP_sha256());
    return s;
}

// Gives the hash at its real length, 32 bytes for SHA256 and 16 for MD5, out of a buffer sized for
// the largest digest.
Der digest(const char* md_name, const Der& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out, &len, EVP_get_digestbyname(md_name), nullptr);
    return Der(out, out + len);
}

// SignedData with one signer over `payload`: the signed attributes (content type, message digest under
// `digest_oid`) signed with `sign_md` (nullptr for Ed25519) and declared as `signature_oid`.
Der build_cms(const Signer& signer, const Der& payload, const char* digest_oid, const char* digest_md,
              const char* signature_oid, const EVP_MD* sign_md, const Der* token = nullptr) {
    // The same identifier is used for the content-type attribute and for the encapsulated content
    // below. CMS requires the two to agree.
    const Der data_oid = oid("1.2.840.113549.1.7.1");
    Der content_type = seq({oid("1.2.840.113549.1.9.3"), tlv(0x31, data_oid)});
    // The hash is computed with digest_md, while digest_oid is what the CMS declares. Nothing ties
    // the two together here, so callers must pass a matching pair.
    Der message_digest = seq({oid("1.2.840.113549.1.9.4"), tlv(0x31, tlv(0x04, digest(digest_md, payload)))});
    std::vector<Der> attributes = {content_type, message_digest};
    // DER wants the elements of a SET OF in ascending order of their encodings, which is how
    // vectors of bytes compare. With SHA-256 the content type starts 30 18 and the message digest
    // 30 2F, so the content type comes first.
    std::ranges::sort(attributes);
    const Der attributes_content = cat({attributes[0], attributes[1]});
    // CMS signs the attributes under the SET tag 0x31, although the signer info carries the same
    // content under the context tag 0xA0. A signature over the 0xA0 form would not verify.
    const Der signed_set = tlv(0x31, attributes_content);

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EXPECT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, sign_md, nullptr, signer.key.get()), 1);
    size_t sig_len = 0;
    // With a null buffer this call only reports the largest size the signature can have; the
    // second call signs.
    EVP_DigestSign(ctx.get(), nullptr, &sig_len, signed_set.data(), signed_set.size());
    Der signature(sig_len);
    EXPECT_EQ(EVP_DigestSign(ctx.get(), signature.data(), &sig_len, signed_set.data(), signed_set.size()), 1);
    // An ECDSA signature is DER whose length varies from one signature to the next and can be
    // shorter than the reported maximum. Without this the unused zero bytes would end up in the
    // signature value.
    signature.resize(sig_len);

    const Der issuer = der_of(X509_get_issuer_name(signer.cert.get()), i2d_X509_NAME);
    const Der serial = der_of(X509_get_serialNumber(signer.cert.get()), i2d_ASN1_INTEGER);
    const Der cert = der_of(signer.cert.get(), i2d_X509);
    // The identifier has no parameters field. One encoding serves both the digestAlgorithms set
    // and the signer info, so the two always name the same hash.
    const Der digest_alg = seq({oid(digest_oid)});
    // The timestamp token goes into the unsigned attributes, tag 0xA1, outside the bytes that were
    // signed, so adding it does not disturb the signature. Without a token the element is left out
    // altogether rather than written empty.
    const Der unsigned_attributes =
        token == nullptr ? Der{} : tlv(0xA1, seq({oid("1.2.840.113549.1.9.16.2.14"), tlv(0x31, *token)}));
    const Der signer_info =
        seq({tlv(0x02, {1}), seq({issuer, serial}), digest_alg, tlv(0xA0, attributes_content),
             seq({oid(signature_oid)}), tlv(0x04, signature), unsigned_attributes});
    // The encapsulated content holds just its type and no bytes, which makes the signature
    // detached: whoever checks it has to supply the payload separately.
    const Der signed_data = seq(
        {tlv(0x02, {1}), tlv(0x31, digest_alg), seq({data_oid}), tlv(0xA0, cert), tlv(0x31, signer_info)});
    return seq({oid("1.2.840.113549.1.7.2"), tlv(0xA0, signed_data)});
}

TEST(SignerAlgorithms, EachSignatureAlgorithmIsCheckedUnderItsOwnHash) {
    const Signer ed = make_signer("ED25519", nullptr);
    const Signer p384 = make_signer("EC", "P-384");
    const Signer p256 = make_signer("EC", "P-256");
    const Signer rsa = make_signer("RSA", nullptr);
    const Der payload = {'%', 'P', 'D', 'F', '-', '1', '.', '7', ' ', 's', 'i', 'g', 'n', 'e', 'd'};
    // sign_md is the hash really used for signing, signature_oid the one declared. Where the two
    // disagree, the signature is expected to fail while the message digest can still match.
    struct Case {
        const char* name;
        const Signer& signer;
        const char* digest_oid;
        const char* digest_md;
        const char* signature_oid;
        const EVP_MD* sign_md;
        bool signature_valid;
        bool digest_valid;
        std::string weak_names; // the names in the weak-algorithm sentence, empty when not weak
        bool openssl_oracle;    // `openssl cms -verify` can judge this one
    };
    // Signature and digest are judged apart. The P-384 signature made under SHA-256 but declared
    // as ecdsa-with-SHA384 fails alone, its digest still matching. The MD5 case expects both to
    // fail, although the attribute does hold the MD5 of the payload. A bare SHA-256 identifier
    // names no signature algorithm, so that case fails even though the RSA signature itself is
    // genuine.
    const std::vector<Case> cases = {
        {"ed25519", ed, kSha256, "SHA256", "1.3.101.112", nullptr, true, true, "", false},
        {"p-384 with sha-256 digest", p384, kSha256, "SHA256", "1.2.840.10045.4.3.3", EVP_sha384(), true,
         true, "", false},
        {"p-384 declared sha-384 but signed under sha-256", p384, kSha256, "SHA256", "1.2.840.10045.4.3.3",
         EVP_sha256(), false, true, "", false},
        {"p-256 ecdsa-with-sha256", p256, kSha256, "SHA256", "1.2.840.10045.4.3.2", EVP_sha256(), true, true,
         "", true},
        {"rsa sha256WithRSAEncryption", rsa, kSha256, "SHA256", "1.2.840.113549.1.1.11", EVP_sha256(), true,
         true, "", true},
        {"rsa under a bare digest identifier", rsa, kSha256, "SHA256", kSha256, EVP_sha256(), false, true,
         "Sha256/NoSignature(Sha256)", false},
        {"rsa with an md5 digest", rsa, kMd5, "MD5", "1.2.840.113549.1.1.1", EVP_sha256(), false, false,
         "Unknown(1.2.840.113549.2.5)/Unknown(1.2.840.113549.1.1.1)", false},
    };
    // The process id in the name keeps test processes running at the same time out of each other's
    // files.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kivora-signer-algorithms-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // The temporary stream is destroyed at the end of the statement, so the file is flushed and
    // closed before openssl reads it.
    std::ofstream(folder / "payload.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(payload.data()), static_cast<std::streamsize>(payload.size()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Der cms = build_cms(c.signer, payload, c.digest_oid, c.digest_md, c.signature_oid, c.sign_md);
        Der padded = cms;
        padded.resize(cms.size() + 64, 0); // the reserved room after the DER is ignored
        auto got = inspect_signature_contents(padded, payload);
        ASSERT_TRUE(got.has_value()) << got.error();
        EXPECT_EQ(got->signature_valid, c.signature_valid);
        EXPECT_EQ(got->message_digest_valid, c.digest_valid);
        EXPECT_EQ(got->content_verified, c.signature_valid && c.digest_valid);
        EXPECT_EQ(got->algorithm_weak, !c.weak_names.empty());
        if (!c.weak_names.empty()) {
            // The algorithm sentence is expected at index 1, so the size is asserted before the
            // element is read.
            ASSERT_GE(got->warnings.size(), 2u);
            EXPECT_EQ(got->warnings[1],
                      "this signature's CMS digest/signature algorithm (" + c.weak_names +
                          ") is SHA-1 or unrecognised — refusing to treat it as trustworthy "
                          "(NIST SP 800-131A)");
        }
        EXPECT_EQ(got->signer_common_name, "Algorithm Test");

        // Other bytes than those signed: the message digest no longer matches, the signature still does.
        Der other = payload;
        // Flips the lowest bit of the last byte, turning "signed" into "signee". The signature
        // covers the attributes and not the payload, so its verdict must equal the first one.
        other.back() ^= 1;
        // This call passes the bare DER where the first passed the padded one, so both forms are
        // exercised.
        auto changed = inspect_signature_contents(cms, other);
        ASSERT_TRUE(changed.has_value());
        EXPECT_FALSE(changed->message_digest_valid);
        EXPECT_EQ(changed->signature_valid, c.signature_valid);

        if (c.openssl_oracle) {
            std::ofstream(folder / "cms.der", std::ios::binary)
                .write(reinterpret_cast<const char*>(cms.data()), static_cast<std::streamsize>(cms.size()));
            // -noverify skips the certificate chain, which a self-signed certificate could not
            // pass; -binary stops openssl from converting line endings; -content supplies the
            // detached payload.
            const auto verified = kivora_testing::run_tool_with(
                "openssl", {"cms", "-verify", "-noverify", "-binary", "-inform", "DER", "-in",
                            (folder / "cms.der").string(), "-content", (folder / "payload.bin").string(),
                            "-out", "/dev/null"});
            EXPECT_EQ(verified.exit_code, 0) << verified.err;
        }
    }
    std::filesystem::remove_all(folder);
}

TEST(SignerAlgorithms, TheValidityWindowIncludesBothEnds) {
    const Signer p256 = make_signer("EC", "P-256");
    const Der payload = {'s', 'i', 'g', 'n', 'e', 'd'};
    const Der cms = build_cms(p256, payload, kSha256, "SHA256", "1.2.840.10045.4.3.2", EVP_sha256());
    // Turns a certificate time into Unix seconds. timegm reads the fields as UTC, whereas mktime
    // would shift them by the local time zone.
    auto seconds = [](const ASN1_TIME* t) {
        std::tm tm{};
        EXPECT_EQ(ASN1_TIME_to_tm(t, &tm), 1);
        return static_cast<std::int64_t>(timegm(&tm));
    };
    const std::int64_t not_before = seconds(X509_get0_notBefore(p256.cert.get()));
    const std::int64_t not_after = seconds(X509_get0_notAfter(p256.cert.get()));
    // One second on either side of each end shows where the limit lies. A time before the window
    // sets certificate_expired as well, so the flag also covers a certificate that is not valid
    // yet.
    for (const auto& [now, expired] : std::vector<std::pair<std::int64_t, bool>>{
             {not_before - 1, true}, {not_before, false}, {not_after, false}, {not_after + 1, true}}) {
        SCOPED_TRACE(now);
        kivora_verify::signature::InspectionOptions options;
        options.now = now;
        auto got = inspect_signature_contents(cms, payload, options);
        ASSERT_TRUE(got.has_value()) << got.error();
        EXPECT_EQ(got->certificate_expired, expired);
        EXPECT_EQ(got->trusted, !expired);
    }
}

// The signature value of the one signer of a CMS.
Der signature_value(const Der& cms_der) {
    // d2i moves the pointer it is given past what it has read, so it gets a separate variable.
    const unsigned char* p = cms_der.data();
    std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
        d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(cms_der.size())), CMS_ContentInfo_free);
    // Input that does not parse gives an empty value, which the timestamp test checks for before
    // using it.
    if (!cms) return {};
    // The get0 functions hand out pointers into cms, which keeps ownership. The bytes are
    // therefore copied into the returned Der before cms is freed.
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
    const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(si);
    return Der(ASN1_STRING_get0_data(value), ASN1_STRING_get0_data(value) + ASN1_STRING_length(value));
}

// A token of the test authority over `data` (hashed with `hash`, "sha256" or "sha384"), made by openssl ts.
Der token_over(const Der& data, const std::string& hash, const std::string& name) {
    const std::string folder = tsa_tokens::folder();
    // The data file stays in the authority's folder under this name, and openssl_ts_verifies later
    // reads over_value.bin from there.
    std::ofstream(folder + "/" + name + ".bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // The && links stop at the first failing step and pass its exit code on. -cert asks for the
    // signer certificate inside the token, and -token_out writes the bare token instead of the
    // whole response, which is the form the CMS attribute needs.
    const std::string script =
        "cd '" + folder + "' && openssl ts -query -data " + name + ".bin -" + hash + " -cert -out " + name +
        ".tsq && openssl ts -reply -config tsa.cnf -queryfile " + name +
        ".tsq -signer tsa.pem -inkey tsa.key -chain chain.pem -token_out -out " + name + ".der";
    const auto made = kivora_testing::run_tool_with("bash", {"-c", script});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return tsa_tokens::file(name + ".der");
}

// Whether openssl ts accepts the token as a timestamp of `data_name` in the authority's folder.
bool openssl_ts_verifies(const std::string& token_name, const std::string& data_name) {
    const std::string folder = tsa_tokens::folder() + "/";
    // -token_in tells openssl that the input is a bare token, matching the -token_out used when it
    // was made.
    const auto run = kivora_testing::run_tool_with(
        "openssl", {"ts", "-verify", "-token_in", "-in", folder + token_name, "-data", folder + data_name,
                    "-CAfile", folder + "root.pem", "-untrusted", folder + "chain.pem"});
    return run.exit_code == 0;
}

TEST(SignerAlgorithms, ASignatureTimestampCountsWhenItsTokenVerifiesOverTheSignatureValue) {
    ASSERT_FALSE(tsa_tokens::folder().empty());
    // Ed25519 signs deterministically: the signature value is the same with and without a token.
    const Signer ed = make_signer("ED25519", nullptr);
    // The CMS is first built without a token to learn its signature value, tokens are made over
    // that value, and the CMS is then built again around each token. With ECDSA the second build
    // would give another value and no token would fit.
    const Der payload = {'s', 'i', 'g', 'n', 'e', 'd'};
    auto build = [&](const Der* token) {
        return build_cms(ed, payload, kSha256, "SHA256", "1.3.101.112", nullptr, token);
    };
    const Der value = signature_value(build(nullptr));
    ASSERT_FALSE(value.empty());
    const std::string no_timestamp =
        "no RFC 3161 timestamp is present — this signature's long-term validity depends "
        "on the certificate still being valid at verification time";
    struct Case {
        const char* name;
        std::optional<Der> token;
        bool has_timestamp;
        const char* token_file; // checked by openssl ts against the signature value when set
    };
    const Der not_a_token = seq({oid("1.2.840.113549.1.7.1")}); // a SEQUENCE, but no SignedData
    // A token that does not count must look just like no token at all. The SHA-384 token covers
    // the right value and is still expected not to count. The two cases with a token_file are put
    // to openssl ts as well, and its answer must agree.
    const std::vector<Case> cases = {
        {"no token", std::nullopt, false, nullptr},
        {"a token over this signature value", token_over(value, "sha256", "over_value"), true,
         "over_value.der"},
        {"a token over other bytes", tsa_tokens::file("good.der"), false, "good.der"},
        {"a SHA-384 token over this signature value", token_over(value, "sha384", "over_value384"), false,
         nullptr},
        {"a token with two signers", tsa_tokens::file("twosigners.der"), false, nullptr},
        {"a token without its certificate", tsa_tokens::file("nocerts.der"), false, nullptr},
        {"a sequence that is no token", not_a_token, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Der cms = build(c.token ? &*c.token : nullptr);
        // Guards the premise of the table: had the value changed, a token made over the earlier
        // one would fail for the wrong reason.
        ASSERT_EQ(signature_value(cms), value);
        auto got = inspect_signature_contents(cms, payload);
        ASSERT_TRUE(got.has_value()) << got.error();
        EXPECT_TRUE(got->content_verified);
        EXPECT_EQ(got->has_timestamp, c.has_timestamp);
        // The missing-timestamp warning must be absent exactly when a timestamp counts; find
        // returning end() means absent.
        EXPECT_EQ(std::ranges::find(got->warnings, no_timestamp) == got->warnings.end(), c.has_timestamp);
        if (c.token_file != nullptr)
            EXPECT_EQ(openssl_ts_verifies(c.token_file, "over_value.bin"), c.has_timestamp);
    }
}

} // namespace
