// The signature CMS, judged by OpenSSL's own tools: `openssl cms -verify` over the detached content for
// the key kinds its CMS code can check, a hand verification with EVP_DigestVerify for the others, and
// `openssl cms -cmsout -print` for the structure (digest, attributes in DER order, certificates).
#include "redaction_core/signing/signature_cms.hpp"

#include "base/sha2.hpp"
#include "testing/signing_fixture.hpp"
#include "testing/tool_run.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace signature_cms_test {
namespace {

using namespace redaction_core::signing;
using Bytes = std::vector<std::uint8_t>;
using std::chrono::system_clock;

// One DER value inside a buffer.
struct Tlv {
    // Offsets index into the whole buffer that was parsed, not into the parent value, so a Tlv can
    // be handed straight back to `children` with the same buffer to go one level deeper.
    std::uint8_t tag = 0;
    std::size_t start = 0;   // the tag byte
    std::size_t content = 0; // first content byte
    std::size_t end = 0;     // one past the last content byte
};

// The values directly inside [from, to), definite lengths only (what the builder writes).
std::vector<Tlv> children(const Bytes& der, std::size_t from, std::size_t to) {
    // Walks the siblings one after another: each value's end is the next one's start. It doesn't
    // descend, so a caller reaches nested values by calling again with a child's content and end.
    std::vector<Tlv> out;
    for (std::size_t at = from; at < to;) {
        Tlv tlv{der[at], at, 0, 0};
        std::size_t length = der[at + 1];
        // The header is at least the tag byte and one length byte; the long form below adds to it.
        std::size_t head = 2;
        // In the long form the low seven bits count the length bytes that follow, most significant
        // first. For 30 82 01 0A, count is 2, length becomes 0x010A = 266 and head becomes 4, so
        // the content starts four bytes after the tag.
        if (length & 0x80) {
            const std::size_t count = length & 0x7F;
            length = 0;
            for (std::size_t i = 0; i < count; ++i)
                length = (length << 8) | der[at + 2 + i];
            head += count;
        }
        tlv.content = at + head;
        tlv.end = tlv.content + length;
        EXPECT_LE(tlv.end, to);
        // EXPECT_LE only records the failure and carries on, so the loop has to stop by itself
        // before it takes a value that runs past its parent.
        if (tlv.end > to) break;
        out.push_back(tlv);
        at = tlv.end;
    }
    return out;
}

// The pieces of the first SignerInfo that the tests check by themselves, copied out of the DER so
// that they don't depend on the buffer.
struct SignerParts {
    Bytes signed_attributes; // re-tagged as SET, as signed
    Bytes signature;
    Bytes message_digest;
    bool has_unsigned = false;
};

SignerParts signer_parts(const Bytes& der) {
    // Descends by position: ContentInfo, its explicit [0] content, then the SignedData inside.
    // `at` throws when a level has fewer values than expected, so a wrongly shaped CMS fails the
    // test instead of reading a value that isn't there.
    const auto info = children(der, 0, der.size()).at(0);
    const auto explicit0 = children(der, info.content, info.end).at(1);
    const auto signed_data = children(der, explicit0.content, explicit0.end).at(0);
    const auto fields = children(der, signed_data.content, signed_data.end);
    // signerInfos is the last field of SignedData, so taking the back finds it however many of the
    // optional fields stand before it.
    const auto signer_set = fields.back();
    const auto signer = children(der, signer_set.content, signer_set.end).at(0);
    SignerParts parts;
    // The fields of SignerInfo are told apart by tag, not position: 0xA0 is the signed attributes,
    // 0x04 the signature octets, 0xA1 the unsigned attributes, which may be absent. Other fields
    // are passed over.
    for (const Tlv& field : children(der, signer.content, signer.end)) {
        if (field.tag == 0xA0) {
            // Copied from the tag byte on, header included, because the signature covers the
            // complete encoding of the attributes and not just their content.
            parts.signed_attributes.assign(der.begin() + field.start, der.begin() + field.end);
            // Inside SignerInfo the attributes carry the implicit tag [0], but CMS signs them
            // under the SET tag 0x31. Both tags take one byte and the length stays the same, so
            // replacing the first byte gives exactly the signed bytes; with 0xA0 left in place no
            // signature would verify.
            parts.signed_attributes[0] = 0x31;
            for (const Tlv& attr : children(der, field.content, field.end)) {
                // An attribute is a pair: its type OID, then a SET of values. The OID is compared
                // by content bytes alone, without tag and length.
                const auto pair = children(der, attr.content, attr.end);
                const Bytes oid(der.begin() + pair[0].content, der.begin() + pair[0].end);
                if (oid == Bytes{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x04}) {
                    // The first value in the SET is an octet string; its header is dropped so that
                    // the result compares directly with a raw hash.
                    const auto octets = children(der, pair[1].content, pair[1].end).at(0);
                    parts.message_digest.assign(der.begin() + octets.content, der.begin() + octets.end);
                }
            }
        } else if (field.tag == 0x04) {
            parts.signature.assign(der.begin() + field.content, der.begin() + field.end);
        } else if (field.tag == 0xA1) {
            parts.has_unsigned = true;
        }
    }
    return parts;
}

// EVP_DigestVerify with the certificate's key under the hash its signature algorithm names.
bool verify_by_hand(const Bytes& der, const std::string& cert_pem, const std::string& kind) {
    const SignerParts parts = signer_parts(der);
    // The memory BIO reads the caller's string in place, so cert_pem must outlive it. The smart
    // pointers free each OpenSSL object on return.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size())), BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr),
                                                     X509_free);
    // Ed25519 hashes internally and OpenSSL wants a null digest for it. P-384 signs with SHA-384
    // although the CMS digest algorithm is SHA-256, so the hash has to follow the key kind.
    const EVP_MD* md = kind == "ED25519" ? nullptr : kind == "P-384" ? EVP_sha384() : EVP_sha256();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The one-shot EVP_DigestVerify is used because Ed25519 has no streaming form. Both calls can
    // return 0 or a negative number on failure, so only 1 counts as success. The public key is
    // borrowed from the certificate and isn't freed here.
    return EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, X509_get0_pubkey(cert.get())) == 1 &&
           EVP_DigestVerify(ctx.get(), parts.signature.data(), parts.signature.size(),
                            parts.signed_attributes.data(), parts.signed_attributes.size()) == 1;
}

// Gives each test its own scratch directory for the files passed to the openssl tool, plus fixed
// content and a fixed signing time so that the printed output can be compared with literals.
class SignatureCmsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "kivora-cms-XXXXXX").string();
        // mkdtemp overwrites the trailing XXXXXX in place, which is why the pattern is a mutable
        // string and becomes the directory's path afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string write(const std::string& name, const void* data, std::size_t size) {
        const auto path = (dir_ / name).string();
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before a tool gets the path. Writing the same name again replaces the file, which the
        // loops over cases rely on.
        std::ofstream(path, std::ios::binary)
            .write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        return path;
    }
    std::string write(const std::string& name, const Bytes& bytes) {
        return write(name, bytes.data(), bytes.size());
    }
    std::string write(const std::string& name, const std::string& text) {
        return write(name, text.data(), text.size());
    }

    static SigningIdentity identity_of(const std::string& chain_pem, const std::string& key_pem) {
        auto identity = signing_identity_from_pem(
            chain_pem, std::span(reinterpret_cast<const std::uint8_t*>(key_pem.data()), key_pem.size()));
        // ASSERT can't be used in a function that returns a value, so a refused PEM is recorded as
        // a failure and an empty identity is returned for the test to go on with.
        EXPECT_TRUE(identity) << (identity ? "" : identity.error());
        return identity ? std::move(*identity) : SigningIdentity{};
    }

    // Parses the DER with openssl and returns its text dump. A CMS that openssl can't parse
    // already fails here, with the tool's error output as the message.
    std::string print(const Bytes& der) {
        auto run = kivora_testing::run_tool_with(
            "openssl", {"cms", "-cmsout", "-print", "-inform", "DER", "-in", write("print.der", der)});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        return run.out;
    }

    std::filesystem::path dir_;
    // A line feed, a zero byte and 0xFF are included so that any treatment of the content as text
    // would change its hash.
    const Bytes content_ = Bytes{'%', 'P', 'D', 'F', '-', '1', '.', '7', '\n', 0x00, 0xFF, 'x'};
    // 2025-01-31 23:59:59.750 UTC
    const system_clock::time_point when_ =
        system_clock::from_time_t(1738367999) + std::chrono::milliseconds(750);
};

// For each key kind, checks the printed structure first, then the message digest and the signature
// by hand, and finally, where openssl's CMS code can do it, a full verification with a tampered
// copy as counter-check.
TEST_F(SignatureCmsTest, EveryKeyKindSignsWhatOpensslAndAHandVerifierAccept) {
    struct Case {
        std::string kind;
        std::string signature_algorithm; // as `openssl cms -print` names it
        bool openssl_can_verify;         // its CMS code takes the hash from the digest algorithm
    };
    const Case cases[] = {
        {"RSA-2048", "sha256WithRSAEncryption", true},
        {"P-256", "ecdsa-with-SHA256", true},
        {"P-384", "ecdsa-with-SHA384", false},
        {"ED25519", "ED25519", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const auto made = kivora_testing::make_test_identity(c.kind);
        const SigningIdentity identity = identity_of(made.cert_pem, made.key_pem);
        auto cms = build_signature_cms(content_, identity, when_, std::nullopt, nullptr);
        ASSERT_TRUE(cms) << cms.error();
        EXPECT_FALSE(cms->timestamped);

        const std::string printed = print(cms->der);
        // digestAlgorithm SHA-256 twice (SignedData and SignerInfo), detached content, one signer.
        EXPECT_NE(printed.find("eContent: <ABSENT>"), std::string::npos) << printed;
        // The parenthesis after the name keeps the pattern from matching sha256WithRSAEncryption.
        // The count is two for P-384 as well, whose SHA-384 shows only in the signature algorithm.
        const std::regex sha256_digest("algorithm: sha256 \\(2\\.16\\.840\\.1\\.101\\.3\\.4\\.2\\.1\\)");
        EXPECT_EQ(std::distance(std::sregex_iterator(printed.begin(), printed.end(), sha256_digest),
                                std::sregex_iterator()),
                  2)
            << printed;
        EXPECT_NE(printed.find("algorithm: " + c.signature_algorithm), std::string::npos) << printed;
        // Exactly three signed attributes, in DER order; no unsigned ones.
        const auto type_at = printed.find("object: contentType");
        // DER sorts a SET by encoded bytes, and here the length byte decides: the contents of the
        // three attributes take 24, 28 and 47 bytes (0x18, 0x1C, 0x2F), so contentType comes
        // before signingTime and messageDigest last.
        const auto time_at = printed.find("object: signingTime");
        const auto digest_at = printed.find("object: messageDigest");
        ASSERT_NE(type_at, std::string::npos);
        ASSERT_NE(time_at, std::string::npos);
        ASSERT_NE(digest_at, std::string::npos);
        EXPECT_LT(type_at, time_at);
        EXPECT_LT(time_at, digest_at);
        // The search starts just after messageDigest, so a fourth attribute, signed or unsigned,
        // would be found here.
        EXPECT_EQ(printed.find("object: ", digest_at + 1), std::string::npos) << printed;
        // The 750 ms are cut off, not rounded: rounding up would give Feb 1 00:00:00.
        EXPECT_NE(printed.find("UTCTIME:Jan 31 23:59:59 2025 GMT"), std::string::npos) << printed;
        EXPECT_TRUE(std::regex_search(printed, std::regex("unsignedAttrs:\\s*<ABSENT>"))) << printed;

        const SignerParts parts = signer_parts(cms->der);
        // This ties the attributes to the content. The signature itself covers only the
        // attributes, so the next check alone would pass with a digest of something else.
        EXPECT_EQ(parts.message_digest, kivora_base::sha256(content_));
        EXPECT_TRUE(verify_by_hand(cms->der, made.cert_pem, c.kind));
        if (c.openssl_can_verify) {
            const auto sig = write("sig.der", cms->der);
            // -noverify skips only the check of the signer's certificate, which no trust store
            // knows; the signature and the content digest are still checked. -binary has the
            // content taken as it stands.
            auto ok = kivora_testing::run_tool_with(
                "openssl", {"cms", "-verify", "-noverify", "-binary", "-inform", "DER", "-in", sig,
                            "-content", write("content.bin", content_), "-out", "/dev/null"});
            EXPECT_EQ(ok.exit_code, 0) << ok.err;
            // One flipped bit in the last byte must make the same command fail, which shows that
            // the success above depended on the content.
            Bytes other = content_;
            other.back() ^= 1;
            auto bad = kivora_testing::run_tool_with(
                "openssl", {"cms", "-verify", "-noverify", "-binary", "-inform", "DER", "-in", sig,
                            "-content", write("other.bin", other), "-out", "/dev/null"});
            EXPECT_NE(bad.exit_code, 0);
        }
    }
}

TEST_F(SignatureCmsTest, CertificatesFollowTheChainOnceEach) {
    const auto leaf = kivora_testing::make_test_identity("P-256");
    kivora_testing::TestIdentityOptions issuer_options;
    issuer_options.common_name = "Kivora Test Issuer";
    const auto issuer = kivora_testing::make_test_identity("P-256", issuer_options);
    // The chain names each certificate twice. The identity keeps all four entries, so it's the
    // builder that has to drop the repeats while keeping the order of first appearance.
    const SigningIdentity identity =
        identity_of(leaf.cert_pem + issuer.cert_pem + leaf.cert_pem + issuer.cert_pem, leaf.key_pem);
    ASSERT_EQ(identity.chain.size(), 4u);
    auto cms = build_signature_cms(content_, identity, when_, std::nullopt, nullptr);
    ASSERT_TRUE(cms) << cms.error();
    const std::string printed = print(cms->der);
    const auto signer = printed.find("CN=Kivora Test Signer");
    const auto issuer_at = printed.find("CN=Kivora Test Issuer");
    ASSERT_NE(signer, std::string::npos);
    ASSERT_NE(issuer_at, std::string::npos);
    EXPECT_LT(signer, issuer_at);
    // The dump prints cert_info once for each embedded certificate, so two matches mean that both
    // repeats are gone.
    const std::regex cert_info("cert_info:");
    EXPECT_EQ(std::distance(std::sregex_iterator(printed.begin(), printed.end(), cert_info),
                            std::sregex_iterator()),
              2)
        << printed;
}

// UTCTime has a two-digit year that X.509 and CMS read as 1950 to 2049, so 51 would mean 1951;
// from 2050 on the time has to be written as GeneralizedTime with four digits.
TEST_F(SignatureCmsTest, SigningTimeOutsideUtcTimeYearsIsGeneralizedTime) {
    const auto made = kivora_testing::make_test_identity("P-256");
    const SigningIdentity identity = identity_of(made.cert_pem, made.key_pem);
    // 2051-03-03 05:06:07 UTC
    auto cms =
        build_signature_cms(content_, identity, system_clock::from_time_t(2561432767), std::nullopt, nullptr);
    ASSERT_TRUE(cms) << cms.error();
    EXPECT_NE(print(cms->der).find("GENERALIZEDTIME:Mar  3 05:06:07 2051 GMT"), std::string::npos);
}

// Covers both outcomes of asking for a timestamp: the token ends up in the unsigned attributes, or
// the build fails as a whole and no untimestamped signature is returned.
TEST_F(SignatureCmsTest, TimestampOverTheSignatureValueOrNoSignatureAtAll) {
    const auto made = kivora_testing::make_test_identity("RSA-2048");
    const SigningIdentity identity = identity_of(made.cert_pem, made.key_pem);
    auto token_source = build_signature_cms(content_, identity, when_, std::nullopt, nullptr);
    ASSERT_TRUE(token_source);
    // A signature CMS from the same builder serves as the authority's reply, so the test needs no
    // network.
    const Bytes good_token = token_source->der;

    struct Case {
        std::string name;
        std::expected<void, std::string> url_rule;
        std::expected<Bytes, std::string> reply;
        std::string error; // empty: success
    };
    const Case cases[] = {
        {"granted", {}, good_token, ""},
        {"url refused", std::unexpected(std::string("the URL rule's sentence")), good_token,
         "the URL rule's sentence"},
        {"unreachable",
         {},
         std::unexpected(std::string("TSA request timed out")),
         "PAdES timestamp: TSA request timed out — check the timestamp URL and network connection"},
        {"not a token", {}, Bytes{0x30, 0x03, 0x02, 0x01, 0x01}, "PAdES timestamp: bad TSA response: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Collects each digest the builder sends, to show both how often the authority was asked
        // and what it was asked to stamp.
        std::vector<Bytes> requested;
        // The first callable decides whether the URL may be used, the second makes the request.
        // Both capture the case and the list by reference, which holds because the authority lives
        // no longer than one turn of the loop.
        TimestampAuthority authority{[&](std::string_view url) {
                                         EXPECT_EQ(url, "https://tsa.example/");
                                         return c.url_rule;
                                     },
                                     [&](std::string_view, std::span<const std::uint8_t> digest) {
                                         // The digest arrives as a view, so its bytes are copied
                                         // to remain readable after the call.
                                         requested.emplace_back(digest.begin(), digest.end());
                                         return c.reply;
                                     }};
        auto cms = build_signature_cms(content_, identity, when_, "https://tsa.example/", &authority);
        if (!c.error.empty()) {
            ASSERT_FALSE(cms);
            // Compared as a prefix, since the "not a token" message goes on with a detail after
            // the colon.
            EXPECT_TRUE(cms.error().starts_with(c.error)) << cms.error();
            // A refused URL must stop the build before any request leaves; in the other failing
            // cases the request is made exactly once and not repeated.
            EXPECT_EQ(requested.size(), c.url_rule ? 1u : 0u);
            continue;
        }
        ASSERT_TRUE(cms) << cms.error();
        EXPECT_TRUE(cms->timestamped);
        const SignerParts parts = signer_parts(cms->der);
        EXPECT_TRUE(parts.has_unsigned);
        ASSERT_EQ(requested.size(), 1u);
        // The stamped hash is that of the signature value, not of the content, so the token can
        // only be requested after signing.
        EXPECT_EQ(requested[0], kivora_base::sha256(parts.signature));
        EXPECT_NE(print(cms->der).find("id-smime-aa-timeStampToken"), std::string::npos);
        // The token does not change what the signature covers.
        auto ok =
            kivora_testing::run_tool_with("openssl", {"cms", "-verify", "-noverify", "-binary", "-inform",
                                                      "DER", "-in", write("ts.der", cms->der), "-content",
                                                      write("content.bin", content_), "-out", "/dev/null"});
        EXPECT_EQ(ok.exit_code, 0) << ok.err;
    }
}

// The hint at the end of the message depends on the timestamp settings: with no URL given, it says
// that none was requested, so the reader doesn't look for the cause there.
TEST_F(SignatureCmsTest, AnEmptyChainIsABuilderFailureWithItsHint) {
    const auto made = kivora_testing::make_test_identity("P-256");
    SigningIdentity identity = identity_of(made.cert_pem, made.key_pem);
    // Only the chain is emptied after a valid identity was loaded, so the rest of the identity
    // can't be the cause of the failure.
    identity.chain.clear();
    auto cms = build_signature_cms(content_, identity, when_, std::nullopt, nullptr);
    ASSERT_FALSE(cms);
    EXPECT_EQ(cms.error(),
              "build CMS signature: the certificate chain is empty — no timestamp was requested");
}

} // namespace
} // namespace signature_cms_test
