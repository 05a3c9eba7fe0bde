// The shell's HTTP client for the support form, against a local HTTPS server whose authority the test
// trusts: answers are returned as they come (a redirect is not followed), only https goes out, and the
// operation's scope is the product's own host.
#include "kivora_lib/support_http.hpp"

#include "testing/child_folder_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using kivora_lib::https_post_json;
using kivora_lib::HttpsPostLimits;

class SupportHttps : public kivora_testing::ChildFolderTest {
protected:
    SupportHttps() : ChildFolderTest("kivora-support-https") {}

    void SetUp() override {
        ChildFolderTest::SetUp();
        const std::string script = std::string(KIVORA_SOURCE_DIR) + "/app/tests/support_https_server.py";
        std::vector<std::string> args{"python3", script, at(""), at("port")};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ), 0);
        for (int i = 0; i < 400 && !std::filesystem::exists(at("port")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        port_ = read_text(at("port"));
        ASSERT_FALSE(port_.empty()) << "the HTTPS server did not start";
        limits_.ca_file = at("ca.pem");
    }
    void TearDown() override {
        if (pid_ != 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        ChildFolderTest::TearDown();
    }
    std::string url(std::string_view path) const { return "https://127.0.0.1:" + port_ + std::string(path); }

    pid_t pid_ = 0;
    std::string port_;
    HttpsPostLimits limits_;
};

TEST_F(SupportHttps, AnswersStatusAndBodyAsTheyCame) {
    const std::string message = R"({"subject":"Hi","message":"Help","version":"5.5.0","os":"UA"})";
    struct Case {
        const char* path;
        long status;
        const char* body;
    } cases[] = {
        {"/ok", 200, R"({"ok":true})"},
        {"/fail", 500, R"({"ok":true})"},
        {"/text", 200, "<html>maintenance</html>"},
        {"/redirect", 302, ""}, // not followed
    };
    for (const Case& c : cases) {
        auto answer = https_post_json(url(c.path), message, limits_);
        ASSERT_TRUE(answer.has_value()) << c.path << ": " << answer.error();
        EXPECT_EQ(answer->status, c.status) << c.path;
        EXPECT_EQ(answer->body, c.body) << c.path;
        EXPECT_EQ(read_text(at("last.body")), message) << c.path;
        EXPECT_EQ(read_text(at("last.type")), "application/json") << c.path;
    }
}

TEST_F(SupportHttps, RefusesWhatItMustNotSendOrKeep) {
    // Without the test authority the server's certificate is not trusted.
    auto untrusted = https_post_json(url("/ok"), "{}", HttpsPostLimits{});
    ASSERT_FALSE(untrusted.has_value());
    EXPECT_TRUE(untrusted.error().starts_with("http client: ")) << untrusted.error();
    // Plain http never goes out.
    auto plain = https_post_json("http://127.0.0.1:" + port_ + "/ok", "{}", limits_);
    ASSERT_FALSE(plain.has_value());
    EXPECT_TRUE(plain.error().starts_with("http client: ")) << plain.error();
    // Answers and requests are bounded.
    auto big = https_post_json(url("/big"), "{}", limits_);
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(big.error(), "the answer is too large");
    auto huge = https_post_json(url("/ok"), std::string(20000, 'x'), limits_);
    ASSERT_FALSE(huge.has_value());
    EXPECT_EQ(huge.error(), "the request is too large");
}

TEST(SupportHttpScope, OnlyHttpsAddressesOnTheProductsHost) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://kivora.app/api/support", true},
        {"https://kivora.app", true},
        {"http://kivora.app/api/support", false},
        {"https://kivora.app.evil.example/", false},
        {"https://evil.example/?kivora.app", false},
        {"https://user@kivora.app/", false},
        {"https://kivora.app:8443/", false},
        {"https://KIVORA.APP/", false},
        {"ftp://kivora.app/", false},
        {"not a url", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kivora_lib::https_url_on_host(c.url, "kivora.app"), c.allowed) << c.url;
}

} // namespace
