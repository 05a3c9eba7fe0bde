#include "kivora_lib/timestamp_request.hpp"

#include "base/hex.hpp"
#include "base/json_writer.hpp"
#include "kivora_lib/message_box.hpp"
#include "kivora_lib/timestamp_commands.hpp"
#include "test_support.hpp"

#include "stub_tsa_process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace timestamp_request_test {

using namespace kivora_lib;
using kivora_base::JsonValue;

namespace {

const std::string mitm = "TSA URL must use HTTPS (not HTTP); unencrypted timestamps are vulnerable to MITM";

TEST(TsaUrl, AcceptsHttpsAndLoopbackHttpOnly) {
    struct Case {
        const char* url;
        const char* refusal; // nullptr: accepted; a text ending in "*" is a prefix
    } cases[] = {
        {"https://tsa.example/", nullptr},
        {"HTTPS://tsa.example:8443/x?y", nullptr},
        {"http://LOCALHOST/", nullptr},
        {"http://localhost./", nullptr},
        {"http://127.5.6.7/", nullptr},
        {"http://127.0.0.1:8080/tsa", nullptr},
        {"http://[::1]/", nullptr},
        {"http://[::ffff:127.0.0.1]/", nullptr},
        {"http://[::2]/", mitm.c_str()},
        {"http://10.0.0.1/", mitm.c_str()},
        {"http://localhost.evil/", mitm.c_str()},
        {"http://localhostx/", mitm.c_str()},
        {"http://[::ffff:10.0.0.1]/", mitm.c_str()},
        {"ftp://x/", "TSA URL must use HTTPS, got scheme 'ftp'"},
        {"http://127.1/", "TSA URL does not parse: *"},
        {"http://2130706433/", "TSA URL does not parse: *"},
        {"http://0x7f.0.0.1/", "TSA URL does not parse: *"},
        {"not a url", "TSA URL does not parse: *"},
    };
    for (const Case& c : cases) {
        auto checked = check_tsa_url(c.url);
        if (c.refusal == nullptr) {
            EXPECT_TRUE(checked.has_value()) << c.url << ": " << checked.error();
            continue;
        }
        ASSERT_FALSE(checked.has_value()) << c.url;
        std::string_view want(c.refusal);
        if (want.ends_with('*'))
            EXPECT_TRUE(checked.error().starts_with(want.substr(0, want.size() - 1)))
                << c.url << ": " << checked.error();
        else
            EXPECT_EQ(checked.error(), want) << c.url;
    }
    EXPECT_EQ(http_reason_phrase(404), "Not Found");
    EXPECT_EQ(http_reason_phrase(299), "<unknown status code>");
}

// The stub authority on a free loopback port, for the whole suite.
class StubTsa : public ::testing::Test {
protected:
    static void SetUpTestSuite() { stub_.start(); }
    static void TearDownTestSuite() { stub_.stop(); }
    static std::string url(std::string_view mode) { return stub_.url(mode); }

    static inline kivora_test::StubTsaProcess stub_;
};

// The box that asks about a new server shows, on a line of its own, the host the request would go to: an
// address can put another name in front of it as user information.
TEST(TsaUrl, TheBoxNamesTheHostTheRequestGoesTo) {
    kivora_test::TestApp t;
    auto boxes = std::make_shared<kivora_test::PressingBoxes>();
    boxes->press = 1; // declined
    t.app.states().manage<MessageBoxServiceState>(MessageBoxServiceState{boxes});
    const std::pair<const char*, const char*> cases[] = {
        {"https://a.example:443@b.example/", "b.example"},
        {"https://tsa.example.org:8443/tsr", "tsa.example.org"},
        {"https://user:pw@c.example/x@y", "c.example"},
        {"http://127.0.0.1:8080/", "127.0.0.1"},
    };
    for (const auto& [url, host] : cases) {
        EXPECT_EQ(tsa_url_host(url).value_or("<refused>"), host) << url;
        boxes->messages.clear();
        EXPECT_FALSE(timestamp_server_confirmed(t.app, url).has_value()) << url;
        ASSERT_EQ(boxes->messages.size(), 1u) << url;
        EXPECT_NE(boxes->messages[0].find("\n\n" + std::string(host) + "\n\n"), std::string::npos)
            << boxes->messages[0];
    }
    EXPECT_FALSE(tsa_url_host("http://10.0.0.1/").has_value());
}

TEST_F(StubTsa, AnswersEveryReplyWithItsSentence) {
    ASSERT_FALSE(stub_.port().empty()) << "the stub authority did not start";
    const std::vector<std::uint8_t> digest = tsa_tokens::file("digest.bin");
    const TimestampRequestLimits quick{2, 2};
    struct Case {
        const char* mode;
        const char* failure; // nullptr: a reply
    } cases[] = {
        {"good", nullptr},
        {"params", nullptr},
        {"case", "bad TSA response (content type)"},
        {"302", "TSA returned HTTP 302 Found"},
        {"404", "TSA returned HTTP 404 Not Found"},
        {"status2", "TSA rejected the request"},
        {"notoken", "TSA nonce mismatch"},
        {"nonce", "TSA nonce mismatch"},
        {"silent", "TSA request timed out"},
        {"slowbody", "read TSA response: timed out"},
    };
    for (const Case& c : cases) {
        auto reply = request_timestamp(url(c.mode), digest, quick);
        if (c.failure == nullptr) {
            ASSERT_TRUE(reply.has_value()) << c.mode << ": " << reply.error();
            EXPECT_EQ(reply->status, 0);
            EXPECT_FALSE(reply->token_der.empty());
        } else {
            ASSERT_FALSE(reply.has_value()) << c.mode;
            EXPECT_EQ(reply.error(), c.failure) << c.mode;
        }
    }
    // Nothing listens on port 9 of the loopback host.
    auto refused = request_timestamp("http://127.0.0.1:9/", digest, quick);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("TSA request failed: ")) << refused.error();
}

int run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

TEST_F(StubTsa, TheRequestAndTokenPassOpensslsOwnChecks) {
    ASSERT_FALSE(stub_.port().empty()) << "the stub authority did not start";
    const std::vector<std::uint8_t> digest = tsa_tokens::file("digest.bin");
    auto reply = request_timestamp(url("good"), digest);
    ASSERT_TRUE(reply.has_value()) << reply.error();
    const std::string folder = tsa_tokens::folder();
    {
        std::FILE* out = std::fopen((folder + "/ours.der").c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(reply->token_der.data(), 1, reply->token_der.size(), out);
        std::fclose(out);
    }
    EXPECT_EQ(tsa_tokens::text("last.type"), "application/timestamp-query");
    // The request as openssl reads it: version 1, SHA-256 with an explicit NULL, the digest, a nonce, certReq
    // TRUE.
    FILE* pipe = ::popen(("openssl asn1parse -inform DER -in '" + folder + "/last.tsq'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string parsed;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        parsed += buffer;
    ::pclose(pipe);
    for (const char* part : {"INTEGER           :01", "OBJECT            :sha256", "NULL",
                             "[HEX DUMP]:", "BOOLEAN           :255"})
        EXPECT_NE(parsed.find(part), std::string::npos) << part << "\n" << parsed;
    EXPECT_EQ(run("openssl ts -query -in '" + folder +
                  "/last.tsq' -text 2>/dev/null | grep -q 'Certificate required: yes'"),
              0);
    std::string hex;
    for (std::uint8_t b : digest) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    EXPECT_EQ(run("openssl ts -verify -token_in -in '" + folder + "/ours.der' -digest " + hex + " -CAfile '" +
                  folder + "/root.pem' -untrusted '" + folder + "/chain.pem'"),
              0);
}

TEST_F(StubTsa, AnAnchorObtainedFromTheStubVerifiesThroughTheCommand) {
    ASSERT_FALSE(stub_.port().empty()) << "the stub authority did not start";
    const std::string leaf = kivora_base::hex_lower(tsa_tokens::file("digest.bin"));
    kivora_verify::timestamp::TokenCheckOptions test_roots;
    const std::string roots = tsa_tokens::text("root.pem");
    test_roots.roots_pem = roots;
    auto anchored = anchor_leaf_digest(leaf, url("good"), "2026-01-02T03:04:05Z", {2, 2}, test_roots);
    EXPECT_TRUE(anchored.anchored);
    EXPECT_TRUE(anchored.verified_at_generation &&
                anchored.verified_at_generation->chain_validated_to_pinned_root);
    auto silent = anchor_leaf_digest(leaf, url("silent"), "unknown", {1, 1});
    EXPECT_FALSE(silent.anchored);
    EXPECT_EQ(silent.error, "TSA request timed out");
    EXPECT_EQ(silent.leaf_digest, silent.anchored_root);
    EXPECT_FALSE(silent.token_der_base64 || silent.tst_gen_time || silent.tsa.policy_oid ||
                 silent.verified_at_generation);
    EXPECT_EQ(anchor_leaf_digest(leaf, "http://10.0.0.1/", "unknown").error, mitm);
    EXPECT_EQ(anchor_leaf_digest("ABC", url("good"), "unknown").error,
              "internal: leaf digest is not a 32-byte hex SHA-256");

    // The command, with the compiled roots: valid, the chain reported false.
    kivora_test::TestApp t;
    Dispatcher commands(t.app, t.pool);
    register_timestamp_commands(commands);
    JsonValue pdf = JsonValue::array();
    for (std::uint8_t b : tsa_tokens::file("payload.bin"))
        pdf.push_back(JsonValue(static_cast<unsigned>(b)));
    JsonValue payload = JsonValue::object();
    payload.add_member("pdf", pdf);
    payload.add_member("anchorJson", *anchored.serialize());
    kivora_test::AnswerBox box;
    ASSERT_TRUE(commands.invoke_handler(Invocation{"verify_anchor", payload, "main", true, box.resolver()}));
    CommandResult answer = box.wait();
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const JsonValue& record = std::get<JsonValue>(*answer);
    const std::string compact = kivora_base::write_json_compact(record);
    ASSERT_NE(record.find("anchor_valid"), nullptr) << compact;
    EXPECT_TRUE(record.find("anchor_valid")->as_bool()) << compact;
    EXPECT_FALSE(record.find("chain_validated_to_pinned_root")->as_bool()) << compact;
    EXPECT_EQ(record.find("tsa_url")->as_string(), url("good"));
}

} // namespace

} // namespace timestamp_request_test
