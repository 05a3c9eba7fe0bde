// verify_signature through the real dispatcher: a file signed by `openssl cms -sign` (the inspection
// tests' fixture script), the same file with its signature broken, and an unsigned file.

#include "kivora_lib/usage_log.hpp"
#include "kivora_lib/verify_commands.hpp"
#include "kivora_verify/signature/inventories.hpp"
#include "redaction_commands_fixture.hpp"
#include "testing/tool_run.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

using kivora_base::JsonValue;
using redaction_commands_fixture::bytes_arg;

class VerifySignature : public redaction_commands_fixture::RedactionCommandsTest {
protected:
    VerifySignature() { kivora_lib::register_verify_commands(commands); }

    std::string fixture(const std::string& name) {
        std::ifstream in(dir_ / "fixtures" / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    kivora_lib::CommandResult verify(const std::string& pdf) {
        JsonValue a = JsonValue::object();
        a.add_member("pdf", bytes_arg(pdf));
        return invoke("verify_signature", std::move(a));
    }
};

std::vector<std::string> keys_of(const JsonValue& object) {
    std::vector<std::string> keys;
    for (const auto& member : object.as_object())
        keys.push_back(member.key);
    return keys;
}

TEST_F(VerifySignature, SignedBrokenAndUnsignedFiles) {
    std::filesystem::create_directories(dir_ / "fixtures");
    const std::filesystem::path script =
        std::filesystem::path(KIVORA_SOURCE_DIR) / "kivora-verify/tests/signature/make_signature_fixtures.py";
    const auto made =
        kivora_testing::run_tool_with("python3", {script.string(), (dir_ / "fixtures").string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;

    auto good = verify(fixture("signed_p256.pdf"));
    ASSERT_TRUE(good.has_value()) << good.error();
    const JsonValue& v = std::get<JsonValue>(*good);
    EXPECT_EQ(keys_of(v),
              (std::vector<std::string>{"found_signature", "signature_valid", "message_digest_valid",
                                        "content_verified", "signer_common_name", "certificate_expired",
                                        "algorithm_weak", "has_timestamp", "trusted", "warnings"}));
    EXPECT_TRUE(v.find("trusted")->as_bool());
    EXPECT_EQ(v.find("signer_common_name")->as_string(), "Test Signer p256");
    // The trust caveat is always carried beside a trusted answer.
    bool caveat = false;
    for (const JsonValue& w : v.find("warnings")->as_array())
        caveat |= w.as_string().find("self-asserted claim") != std::string::npos;
    EXPECT_TRUE(caveat);

    std::string broken = fixture("signed_p256.pdf");
    broken[broken.find("Signed page")] = 'Z';
    auto bad = verify(broken);
    ASSERT_TRUE(bad.has_value()) << bad.error();
    EXPECT_FALSE(std::get<JsonValue>(*bad).find("message_digest_valid")->as_bool());
    EXPECT_FALSE(std::get<JsonValue>(*bad).find("trusted")->as_bool());

    auto none = verify(fixture("unsigned.pdf"));
    ASSERT_TRUE(none.has_value()) << none.error();
    EXPECT_FALSE(std::get<JsonValue>(*none).find("found_signature")->as_bool());
    EXPECT_TRUE(std::get<JsonValue>(*none).find("signer_common_name")->is_null());

    auto refused = verify(fixture("signed_rsa_appended.pdf"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("this signature covers only ")) << refused.error();

    // Nothing is left on disk and no usage event is recorded.
    auto base = kivora_platform::private_temp_base_dir(redaction_core::engine::kEngineTempFolderId);
    ASSERT_TRUE(base.has_value());
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(*base, ec))
        EXPECT_FALSE(entry.path().filename().string().starts_with(
            std::string(kivora_verify::signature::kSigDiscoverFolderPrefix) + std::to_string(::getpid())));
    std::ifstream log(kivora_lib::funnel_log_path());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()), "");
}

} // namespace
