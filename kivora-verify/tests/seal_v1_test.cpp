#include "kivora_seal/seal_v1.hpp"
#include "kivora_verify/v1.hpp"

#include "base/hex.hpp"
#include "testing/bytes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace seal_v1_test {

namespace {

using kivora_testing::bytes_of;
using kivora_testing::hex;
using kivora_testing::text_of;

using kivora_seal::append_seal_v1;
using kivora_seal::key_fingerprint;
using kivora_verify::v1::has_seal_v1_line;
using kivora_verify::v1::verify_seal_v1;
using Bytes = std::vector<std::uint8_t>;

// RFC 8032 section 7.1, test 1.
const Bytes kSecret = hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
const Bytes kPublic = hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
constexpr std::string_view kEmptySignature =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
    "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b";
constexpr std::string_view kPublicHex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

class SealV1 : public ::testing::Test {
protected:
    Bytes sealed(std::string_view content) {
        return append_seal_v1(bytes_of(content), kSecret, kPublic).value();
    }
};

TEST_F(SealV1, AppendsTheRfc8032SignatureAsOneLine) {
    const Bytes out = sealed("");
    EXPECT_EQ(out.size(), kivora_seal::kSealV1LineLength);
    EXPECT_EQ(text_of(out),
              "\n%%KIVORA-SEAL v1 " + std::string(kPublicHex) + " " + std::string(kEmptySignature) + "\n");
    EXPECT_EQ(kivora_seal::ed25519_public_key(kSecret).value(), kPublic);
}

TEST_F(SealV1, RefusesAPublicKeyThatIsNotTheSecretsOwn) {
    Bytes other = kPublic;
    other[0] ^= 1;
    EXPECT_FALSE(append_seal_v1(bytes_of("x"), kSecret, other).has_value());
    EXPECT_FALSE(append_seal_v1(bytes_of("x"), Bytes(31), kPublic).has_value());
}

TEST_F(SealV1, UntouchedFileVerifiesAndAnyChangedByteDoesNot) {
    const Bytes out = sealed("%PDF-1.7 body");
    const auto report = verify_seal_v1(out);
    ASSERT_TRUE(report.has_value());
    EXPECT_TRUE(report->valid);
    EXPECT_EQ(report->public_key_hex, kPublicHex);
    EXPECT_EQ(report->fingerprint, key_fingerprint(kPublic));
    EXPECT_TRUE(has_seal_v1_line(out));
    for (std::size_t i = 0; i < 13; ++i) {
        Bytes changed = out;
        changed[i] ^= 0x01;
        const auto r = verify_seal_v1(changed);
        ASSERT_TRUE(r.has_value());
        EXPECT_FALSE(r->valid) << i;
        EXPECT_EQ(r->public_key_hex, kPublicHex);
        EXPECT_EQ(r->fingerprint, report->fingerprint);
    }
}

TEST_F(SealV1, LenientSpellingsOfTheLineVerifyTheSameWay) {
    const std::string body = "content";
    std::string line = text_of(sealed(body)).substr(body.size());
    std::string upper = line;
    std::transform(upper.begin() + 18, upper.end(), upper.begin() + 18,
                   [](char c) { return std::toupper(c); });
    std::string spaced =
        "\n%%KIVORA-SEAL v1 \t " + line.substr(18, 64) + "   " + line.substr(83, 128) + " \t\n";
    const std::string variants[] = {
        line,
        upper,
        line.substr(0, line.size() - 1) + "\r\n",
        line.substr(0, line.size() - 1),
        spaced,
        // Any Unicode white space separates the words (ideographic, no-break, em and math spaces).
        "\n%%KIVORA-SEAL v1 \u3000" + line.substr(18, 64) + "\u00a0\u2003" + line.substr(83, 128) +
            "\u205f\n",
    };
    for (const auto& v : variants) {
        const Bytes file = bytes_of(body + v);
        const auto report = verify_seal_v1(file);
        ASSERT_TRUE(report.has_value()) << v;
        EXPECT_TRUE(report->valid) << v;
        EXPECT_TRUE(has_seal_v1_line(file));
    }
    const auto upper_report = verify_seal_v1(bytes_of(body + upper));
    EXPECT_EQ(upper_report->public_key_hex, upper.substr(18, 64));
    EXPECT_EQ(upper_report->fingerprint, key_fingerprint(kPublic));
}

TEST_F(SealV1, ContentAfterTheLineGivesAnEmptyInvalidReport) {
    for (std::string_view tail : {"x", "\n", "\r\n\r\n", " "}) {
        Bytes file = sealed("body");
        file.insert(file.end(), tail.begin(), tail.end());
        const auto report = verify_seal_v1(file);
        ASSERT_TRUE(report.has_value()) << tail;
        EXPECT_EQ(*report, kivora_seal::SealV1Report{});
        // The words are well formed, so the file still counts as v1-sealed.
        EXPECT_TRUE(has_seal_v1_line(file));
    }
}

// A PDF reader ends the comment at a lone CR: what follows it (here an object) is file syntax the
// signature does not cover, so the line does not end the file.
TEST_F(SealV1, ALoneCarriageReturnEndsTheLine) {
    for (std::string_view inside : {"\rx", "\r1 0 obj\r<< >>\rendobj", "\r\r", " \r extra"}) {
        Bytes file = sealed("body");
        file.pop_back();
        file.insert(file.end(), inside.begin(), inside.end());
        file.push_back('\n');
        const auto report = verify_seal_v1(file);
        ASSERT_TRUE(report.has_value()) << inside;
        EXPECT_EQ(*report, kivora_seal::SealV1Report{}) << inside;
        EXPECT_TRUE(has_seal_v1_line(file));
    }
}

TEST_F(SealV1, UnreadableLines) {
    const std::string key(kPublicHex);
    const std::string sig(kEmptySignature);
    struct Case {
        std::string file;
        bool has_line;
    };
    const Case cases[] = {
        {"no marker at all", false},
        {"x\n%%KIVORA-SEAL v1 ", false},             // empty rest
        {"x\n%%KIVORA-SEAL v1 \n", false},           // empty line
        {"x\n%%KIVORA-SEAL v1 " + key + "\n", true}, // key only, ends the file
        {"x\n%%KIVORA-SEAL v1 " + key.substr(1) + " " + sig + "\n", true},
        {"x\n%%KIVORA-SEAL v1 " + key + " " + sig.substr(2) + "\n", true},
        {"x\n%%KIVORA-SEAL v1 " + key + "zz " + sig + "\n", true},
        {"x\n%%KIVORA-SEAL v1 " + key + " " + sig + " startxref 9 %%EOF\n", true}, // a third word
        {"x\n%%KIVORA-SEAL v1 \xff\xfe " + sig + "\n", false},                     // not UTF-8
        {"x\n%%KIVORA-SEAL v1 " + key + "\xc0\xa0" + sig + "\n", false},           // an overlong space
        {"x\n%%KIVORA-SEAL v1 " + key + "\xed\xa0\x80" + sig + "\n", false},       // a surrogate
        {"x\n%%KIVORA-SEAL v1 " + key + "\xf4\x90\x80\x80" + sig + "\n", false},   // above U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(verify_seal_v1(bytes_of(c.file)).has_value()) << c.file;
        EXPECT_EQ(has_seal_v1_line(bytes_of(c.file)), c.has_line) << c.file;
    }
    // Content after a key-only line: the report says so before the words are read, and the file does
    // not count as v1-sealed.
    const Bytes key_only = bytes_of("x\n%%KIVORA-SEAL v1 " + key + "\nmore");
    EXPECT_EQ(verify_seal_v1(key_only), kivora_seal::SealV1Report{});
    EXPECT_FALSE(has_seal_v1_line(key_only));
}

TEST_F(SealV1, AKeyThatIsNotACurvePointIsReportedInvalid) {
    const std::string bad_key = "02" + std::string(62, '0');
    const std::string file = "x\n%%KIVORA-SEAL v1 " + bad_key + " " + std::string(kEmptySignature) + "\n";
    const auto report = verify_seal_v1(bytes_of(file));
    ASSERT_TRUE(report.has_value());
    EXPECT_FALSE(report->valid);
    EXPECT_EQ(report->public_key_hex, bad_key);
    EXPECT_EQ(report->fingerprint, key_fingerprint(hex(bad_key)));
    EXPECT_TRUE(has_seal_v1_line(bytes_of(file)));
    // With content after the line, only a curve point keeps the file counted as v1-sealed.
    EXPECT_FALSE(has_seal_v1_line(bytes_of(file + "tail")));
}

TEST_F(SealV1, OnlyTheLastLineIsReadAndItCoversTheEarlierOne) {
    const Bytes first = sealed("document");
    const Bytes second = append_seal_v1(first, kSecret, kPublic).value();
    const auto report = verify_seal_v1(second);
    ASSERT_TRUE(report.has_value());
    EXPECT_TRUE(report->valid);
    Bytes tampered = second;
    tampered[20] ^= 0x01; // inside the first line's key
    EXPECT_FALSE(verify_seal_v1(tampered)->valid);
}

TEST(KeyFingerprint, IsTheFirstHalfOfSha256InColonGroups) {
    // SHA-256 of 32 zero bytes: 66687aadf862bd776c8fc18b8e9f8e20089714856ee233b3902a591d0d5f2925.
    EXPECT_EQ(key_fingerprint(Bytes(32)), "66:68:7a:ad:f8:62:bd:77:6c:8f:c1:8b:8e:9f:8e:20");
}

} // namespace

} // namespace seal_v1_test
