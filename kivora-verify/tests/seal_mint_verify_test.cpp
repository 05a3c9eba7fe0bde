// Minting checked by the shipping verifier and by independent oracles: OpenSSL's command line for the
// P-384 leg, and the two ML-DSA-87 implementations that did not sign for the ML-DSA leg.

#include "base/hex.hpp"
#include "base/sha2.hpp"
#include "kivora_seal/mldsa_b.hpp"
#include "kivora_seal/mldsa_c.hpp"
#include "kivora_seal/seal_v2/format.hpp"
#include "kivora_seal/seal_v2/json_sealer.hpp"
#include "kivora_seal/seal_v2/mint.hpp"
#include "kivora_verify/seal_verify.hpp"
#include "kivora_verify/v2/cbor.hpp"
#include "seal_fixture.hpp"
#include "testing/child_folder_fixture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <unistd.h>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace seal_mint_verify_test {

namespace {

namespace sv2 = kivora_seal::seal_v2;
using seal_fixture::Bytes;

// Adapts the verifier to the callback type that self_verify_minted_seal takes.
sv2::SealFileVerifier shipping_verifier() {
    return [](std::span<const std::uint8_t> bytes) { return kivora_verify::verify_sealed_file(bytes); };
}

// The core bytes of a sealed file's envelope.
Bytes core_of(std::span<const std::uint8_t> sealed) {
    const auto envelope = *kivora_verify::v2::decode_cbor(seal_fixture::envelope_of(sealed));
    const auto core = *(*envelope.if_map())[0].value.if_bytes();
    // Copied out because the decoded envelope is local to this function.
    return Bytes(core.begin(), core.end());
}

TEST(SealMintVerify, MintedRegionLayoutAndSelfVerification) {
    // Built with the same default body size as the sealed file, so it serves as the picture of the
    // document before minting.
    const auto doc = seal_fixture::unminted_pdf();
    const auto sealed = seal_fixture::sealed_pdf();
    EXPECT_TRUE(sv2::self_verify_minted_seal(sealed, shipping_verifier()));

    const auto region = std::span(sealed).subspan(doc.region_offset, sv2::kWrittenRegionLength);
    // The explicit length 8 keeps the trailing null in the expected string; without it the literal
    // would end after seven characters.
    EXPECT_EQ(std::string(region.begin(), region.begin() + 8), std::string("KVSEAL2\0", 8));
    const auto envelope = seal_fixture::envelope_of(sealed);
    // Comparing addresses shows that envelope_of returns a view into the sealed file, starting
    // right after the 8-byte mark and the 4-byte length.
    EXPECT_EQ(envelope.data(), region.data() + 12);
    const std::size_t length = (std::size_t{region[8]} << 24) | (std::size_t{region[9]} << 16) |
                               (std::size_t{region[10]} << 8) | region[11];
    EXPECT_EQ(length, envelope.size());
    // What the envelope leaves free must be zero up to the region's end. An envelope of 7000
    // bytes, for example, would leave 16384 - 12 - 7000 = 9372 such bytes.
    EXPECT_TRUE(std::all_of(region.begin() + 12 + static_cast<std::ptrdiff_t>(length), region.end(),
                            [](std::uint8_t b) { return b == 0; }));
    // Only the region's length and envelope bytes changed.
    EXPECT_TRUE(std::equal(sealed.begin(),
                           sealed.begin() + static_cast<std::ptrdiff_t>(doc.region_offset) + 8,
                           doc.bytes.begin()));
    // The region length is spelled out here instead of taken from kWrittenRegionLength, so a
    // change of that constant shows up as a failure.
    const auto tail = "\n%%KIVORA-SEAL v2 " + std::to_string(doc.region_offset) + " 16384\n";
    EXPECT_EQ(std::string(sealed.end() - static_cast<std::ptrdiff_t>(tail.size()), sealed.end()), tail);
}

// Same document and same keys, so the cores must match byte for byte. The P-384 signature is
// expected to repeat as well, while ML-DSA signing is expected to differ from run to run, and both
// files must still verify.
TEST(SealMintVerify, MintingTwiceKeepsCoreAndP384ButNotMlDsa) {
    const auto first = seal_fixture::sealed_pdf();
    const auto second = seal_fixture::sealed_pdf();
    EXPECT_EQ(core_of(first), core_of(second));
    EXPECT_EQ(seal_fixture::leg_signature_of(first, 1), seal_fixture::leg_signature_of(second, 1));
    EXPECT_NE(seal_fixture::leg_signature_of(first, 2), seal_fixture::leg_signature_of(second, 2));
    EXPECT_TRUE(sv2::self_verify_minted_seal(first, shipping_verifier()));
    EXPECT_TRUE(sv2::self_verify_minted_seal(second, shipping_verifier()));
}

TEST(SealMintVerify, ReportBindingIsSha384OfTheReport) {
    auto doc = seal_fixture::unminted_pdf();
    // A named variable, because the request holds only a span over it and the expected hash is
    // computed from it again below.
    const Bytes report = seal_fixture::to_bytes(R"({"schema":"kivora.audit/v2"})");
    const sv2::MintRequest request{doc.bytes,
                                   doc.sealed_len,
                                   doc.region_offset,
                                   std::nullopt,
                                   std::span<const std::uint8_t>(report),
                                   seal_fixture::keys(),
                                   false,
                                   sv2::SealSubject::CheckReport};
    ASSERT_TRUE(sv2::mint_seal_v2(request));
    const auto outcome = kivora_verify::verify_sealed_file(doc.bytes);
    // std::get throws if the outcome holds another alternative, so a file not recognised as a v2
    // seal fails the test here.
    const auto& result = std::get<sv2::V2Seal>(outcome).report;
    EXPECT_EQ(result.state, sv2::SealV2State::Valid);
    // The binding is compared as lower-case hex: 48 hash bytes make 96 digits.
    EXPECT_EQ(result.report_binding_hex, kivora_base::hex_lower(kivora_base::sha384(report)));
}

TEST(SealMintVerify, MlDsaLegVerifiesWithTheImplementationsThatDidNotSign) {
    const auto sealed = seal_fixture::sealed_pdf();
    const auto message = seal_fixture::signed_message_of(sealed);
    // Not const, as one bit of it is flipped further down.
    auto signature = seal_fixture::leg_signature_of(sealed, 2);
    const auto& key = seal_fixture::keys().mldsa_public_key;
    const auto context = sv2::mldsa_context(false);
    EXPECT_TRUE(kivora_seal::mldsa_b::verify(key, message, context, signature));
    EXPECT_TRUE(kivora_seal::mldsa_c::verify(key, message, context, signature));
    // The JSON context does not verify a PDF seal's signature.
    EXPECT_FALSE(kivora_seal::mldsa_c::verify(key, message, sv2::mldsa_context(true), signature));
    // Flips a single bit well inside the 4627-byte signature. Key, message and context stay as
    // they were in the passing checks above, so the rejection can only come from this change.
    signature[100] ^= 0x10;
    EXPECT_FALSE(kivora_seal::mldsa_b::verify(key, message, context, signature));
    EXPECT_FALSE(kivora_seal::mldsa_c::verify(key, message, context, signature));
}

// Gives a test a folder for its files and a way to run the openssl program, which has to be found
// through PATH.
class SealOpensslOracle : public kivora_testing::ChildFolderTest {
protected:
    SealOpensslOracle() : ChildFolderTest("kivora-seal-oracle") {}

    void write(const std::string& name, std::span<const std::uint8_t> bytes) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before openssl reads it.
        std::ofstream(dir_ / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // Runs openssl with the arguments (no shell) and answers its exit status.
    int openssl(std::vector<std::string> args) {
        // By convention the first argument is the program's own name. It is inserted before any
        // pointer is collected, because the insertion may move the strings that argv points into.
        args.insert(args.begin(), "openssl");
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        // posix_spawnp finds the end of the argument list by this null pointer.
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Discards standard output only; messages on standard error still reach the test log.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int spawned = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // With no child started there is no pid to wait for. The -1 here, and for a child that did
        // not exit normally, stays apart from openssl's own 0 and 1.
        if (spawned != 0) return -1;
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// DER of a non-negative big-endian integer.
void der_integer(Bytes& out, std::span<const std::uint8_t> value) {
    // DER wants the shortest form, so leading zeros go, but the last byte is kept: a value of zero
    // becomes 02 01 00. The input must not be empty.
    std::size_t skip = 0;
    while (skip + 1 < value.size() && value[skip] == 0)
        ++skip;
    Bytes content(value.begin() + static_cast<std::ptrdiff_t>(skip), value.end());
    // A set top bit would make the number negative, so a zero byte goes in front: 00 80 becomes 02
    // 02 00 80, while 00 7F becomes 02 01 7F.
    if (content[0] & 0x80) content.insert(content.begin(), 0);
    out.push_back(0x02);
    // One length byte is enough below 128; a 48-byte value needs at most 49.
    out.push_back(static_cast<std::uint8_t>(content.size()));
    out.insert(out.end(), content.begin(), content.end());
}

TEST_F(SealOpensslOracle, P384LegVerifiesWithOpensslDgst) {
    auto sealed = seal_fixture::sealed_pdf();
    const auto message = seal_fixture::signed_message_of(sealed);
    const auto raw = seal_fixture::leg_signature_of(sealed, 1);
    // The raw signature is r and s, 48 bytes each. The assertion stops the test before the slices
    // below could run past a shorter one.
    ASSERT_EQ(raw.size(), 96u);
    Bytes body;
    der_integer(body, std::span(raw).first(48));
    der_integer(body, std::span(raw).subspan(48));
    // OpenSSL expects the two integers in a DER sequence. Each takes at most 2 + 49 bytes, so the
    // body is at most 102 and its length fits in one byte.
    Bytes signature = {0x30, static_cast<std::uint8_t>(body.size())};
    signature.insert(signature.end(), body.begin(), body.end());
    // SubjectPublicKeyInfo: id-ecPublicKey, secp384r1, the compressed point.
    Bytes spki = *kivora_base::hex_decode("3046301006072a8648ce3d020106052b81040022033200");
    const auto& key = seal_fixture::keys().p384_public_key;
    // The prefix contains fixed lengths, so the key appended to it must have the size they
    // announce.
    spki.insert(spki.end(), key.begin(), key.end());
    // The message is written unhashed, as openssl dgst computes the SHA-384 itself.
    write("message.bin", message);
    write("signature.der", signature);
    write("key.der", spki);
    const auto path = [&](const char* name) { return (dir_ / name).string(); };
    EXPECT_EQ(openssl({"dgst", "-sha384", "-keyform", "DER", "-verify", path("key.der"), "-signature",
                       path("signature.der"), path("message.bin")}),
              0);
    // The oracle does reject: a message with one more byte.
    auto longer = message;
    longer.push_back(0);
    write("longer.bin", longer);
    // Expects exactly 1, not just any failure, so that an openssl that could not be started (-1)
    // does not count as a rejection.
    EXPECT_EQ(openssl({"dgst", "-sha384", "-keyform", "DER", "-verify", path("key.der"), "-signature",
                       path("signature.der"), path("longer.bin")}),
              1);
}

} // namespace

namespace {

TEST(JsonSealerTest, SealsBothSubjectsAndNamesItsKeys) {
    auto keys = kivora_seal::seal_v2::one_time_seal_keys();
    ASSERT_TRUE(keys);
    // Read before the keys are moved into the sealer, since they must not be used here afterwards.
    const auto expected_fingerprint = kivora_seal::seal_v2::seal_key_fingerprint_hex(*keys);
    // The second argument is what one_time() reports below. The callback passes the subject on, so
    // a seal is checked for the subject it was made for.
    const kivora_seal::seal_v2::JsonSealer sealer(
        std::move(*keys), true, [](std::span<const std::uint8_t> b, kivora_verify::SealSubject s) {
            return kivora_verify::verify_json_seal(b, s);
        });
    EXPECT_TRUE(sealer.one_time());
    EXPECT_EQ(kivora_base::hex_lower(sealer.seal_key_fingerprint()), expected_fingerprint);
    const auto text = seal_fixture::to_bytes(R"({"manifest":[]})");
    const auto manifest = sealer.seal(text, 2);
    ASSERT_TRUE(manifest) << manifest.error();
    // The sealed result must begin with the original text unchanged.
    EXPECT_TRUE(std::equal(text.begin(), text.end(), manifest->begin()));
    // The seal made with 2 has to verify as a ProductionManifest, and the one from
    // seal_check_report further down as a CheckReport.
    const auto report =
        kivora_verify::verify_json_seal(*manifest, kivora_verify::SealSubject::ProductionManifest);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->state, kivora_verify::SealV2State::Valid);
    EXPECT_EQ(report->fingerprint_hex, expected_fingerprint);
    const auto check = sealer.seal_check_report(text);
    ASSERT_TRUE(check);
    EXPECT_EQ(kivora_verify::verify_json_seal(*check, kivora_verify::SealSubject::CheckReport)->state,
              kivora_verify::SealV2State::Valid);
    // Empty input is refused with an error. The whole text is compared, so rewording the message
    // breaks this test.
    EXPECT_EQ(sealer.seal({}, 1).error(), "Report(\"an empty JSON sidecar\")");
}

} // namespace

} // namespace seal_mint_verify_test
