// Signing a finished PDF with the imported identity: the seal the signed copy ends up with, the warnings
// that say why, the timestamp from the stub authority, and the refusals before any signing.
#include "kivora_lib/signing_commands.hpp"
#include "kivora_lib/timestamp_request.hpp"

#include "kivora_seal/attachments.hpp"
#include "kivora_seal/seal_v2/keys.hpp"
#include "kivora_verify/seal_verify.hpp"
#include "kivora_verify/signature/inspection.hpp"
#include "platform/memory_keystore.hpp"
#include "stub_tsa_process.hpp"
#include "testing/pdf_builder.hpp"
#include "testing/signing_fixture.hpp"
#include "testing/tool_run.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace signing_commands_test {
namespace {

using namespace kivora_lib;
namespace signing = redaction_core::signing;
namespace sv2 = kivora_seal::seal_v2;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

signing::SigningIdentity identity_of(const kivora_testing::TestIdentity& made) {
    auto identity = signing::signing_identity_from_pem(made.cert_pem, bytes_of(made.key_pem));
    EXPECT_TRUE(identity) << (identity ? "" : identity.error());
    return identity ? std::move(*identity) : signing::SigningIdentity{};
}

// The stub authority runs for the whole suite, so the folder is made here rather than by the child-process
// fixture (which requires every child to be reaped after each test).
class SigningCommands : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kivora-signing-commands-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    static void SetUpTestSuite() {
        identity_ = new signing::SigningIdentity(identity_of(kivora_testing::make_test_identity("P-256")));
        stub_.start();
    }
    static void TearDownTestSuite() {
        stub_.stop();
        delete identity_;
    }
    std::expected<SignedCopy, std::string> sign(const Bytes& pdf, std::optional<std::string_view> url = {}) {
        return sign_for_publishing(keystore_, dir_ / "data", *identity_, pdf, url,
                                   std::chrono::system_clock::now());
    }
    static Bytes plain_pdf() { return bytes_of(kivora_testing::one_page_pdf("BT ET")); }

    std::filesystem::path dir_;
    kivora_platform::MemoryKeystore keystore_;
    static inline signing::SigningIdentity* identity_ = nullptr;
    static inline kivora_test::StubTsaProcess stub_;
};

TEST_F(SigningCommands, APlainDocumentIsSignedAndSealedByThisInstallation) {
    auto copy = sign(plain_pdf());
    ASSERT_TRUE(copy) << copy.error();
    EXPECT_TRUE(copy->document.warnings.empty());
    EXPECT_EQ(copy->document.key_algorithm, "Ecdsa(Secp256r1)");
    ASSERT_TRUE(copy->expectation.seal_key);
    EXPECT_FALSE(copy->expectation.report);
    const auto outcome = kivora_verify::verify_sealed_file(copy->document.bytes);
    const auto* v2 = std::get_if<sv2::V2Seal>(&outcome);
    ASSERT_NE(v2, nullptr);
    EXPECT_EQ(v2->report.state, sv2::SealV2State::Valid);
    EXPECT_EQ(v2->report.fingerprint_hex, *copy->expectation.seal_key);
    auto seen = kivora_verify::signature::inspect_pades_signature(copy->document.bytes);
    ASSERT_TRUE(seen) << seen.error();
    EXPECT_TRUE(seen->content_verified);
}

TEST_F(SigningCommands, AReportWhoseSealNoLongerHoldsIsRemovedFirst) {
    // A report whose file carries no seal at all.
    auto attached =
        kivora_seal::attach_file_to_pdf(plain_pdf(), kivora_seal::kAuditAttachmentName, "application/json",
                                        "", bytes_of("{\"signature\":{\"public_key\":\"abc\"}}"));
    ASSERT_TRUE(attached);
    auto copy = sign(attached->bytes);
    ASSERT_TRUE(copy) << copy.error();
    EXPECT_EQ(copy->document.warnings, std::vector<std::string>{std::string(kStaleReportRemoved)});
    EXPECT_TRUE(copy->expectation.seal_key);
    EXPECT_FALSE(kivora_seal::find_audit_attachment(copy->document.bytes));
}

TEST_F(SigningCommands, RefusalsBeforeSigning) {
    const std::string plain_path = (dir_ / "plain.pdf").string();
    const Bytes plain = plain_pdf();
    std::ofstream(plain_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(plain.data()), static_cast<std::streamsize>(plain.size()));
    const std::string locked_path = (dir_ / "locked.pdf").string();
    auto run =
        kivora_testing::run_tool_with("qpdf", {"--encrypt", "u", "o", "256", "--", plain_path, locked_path});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::ifstream in(locked_path, std::ios::binary);
    const Bytes locked((std::istreambuf_iterator<char>(in)), {});
    auto encrypted = sign(locked);
    ASSERT_FALSE(encrypted);
    EXPECT_EQ(encrypted.error(), kPasswordProtectedSigning);

    auto refused_url = sign(plain, "http://10.0.0.1/");
    ASSERT_FALSE(refused_url);
    auto rule = check_tsa_url("http://10.0.0.1/");
    ASSERT_FALSE(rule);
    EXPECT_EQ(refused_url.error(), rule.error());
}

TEST_F(SigningCommands, ATimestampFromTheAuthorityIsEmbedded) {
    ASSERT_FALSE(stub_.port().empty()) << "the stub authority did not start";
    const std::string url = stub_.url("good");
    auto copy = sign(plain_pdf(), url);
    ASSERT_TRUE(copy) << copy.error();
    EXPECT_TRUE(copy->document.timestamped);
    auto seen = kivora_verify::signature::inspect_pades_signature(copy->document.bytes);
    ASSERT_TRUE(seen) << seen.error();
    EXPECT_TRUE(seen->content_verified);
    EXPECT_TRUE(seen->has_timestamp);

    auto silent = sign(plain_pdf(), std::string_view("http://127.0.0.1:9/"));
    ASSERT_FALSE(silent);
    EXPECT_TRUE(silent.error().starts_with("PAdES timestamp: ")) << silent.error();
    EXPECT_TRUE(silent.error().ends_with(" — check the timestamp URL and network connection"))
        << silent.error();
}

} // namespace
} // namespace signing_commands_test
