#include "kivora_lib/timestamp_request.hpp"

#include "base/hex.hpp"
#include "base/json_writer.hpp"
#include "kivora_lib/message_box.hpp"
#include "kivora_lib/timestamp_commands.hpp"
#include "kivora_lib/user_actions.hpp"
#include "test_support.hpp"

#include "stub_tsa_process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <mutex>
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
        EXPECT_EQ(confirm_timestamp_server(t.app, url), false) << url;
        ASSERT_EQ(boxes->messages.size(), 1u) << url;
        EXPECT_NE(boxes->messages[0].find("\n\n" + std::string(host) + "\n\n"), std::string::npos)
            << boxes->messages[0];
    }
    EXPECT_FALSE(tsa_url_host("http://10.0.0.1/").has_value());
}

// A box that stays open until the test answers it.
struct HeldBoxes final : MessageBoxService {
    std::optional<std::string> show(const MessageBoxRequest& request) override {
        std::unique_lock lock(mutex);
        titles.push_back(request.title);
        changed.notify_all();
        changed.wait(lock, [&] { return answer.has_value(); });
        std::string pressed = *answer;
        answer.reset();
        return pressed;
    }
    void wait_for_boxes(std::size_t n) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return titles.size() >= n; });
    }
    void press(std::string label) {
        std::lock_guard lock(mutex);
        answer = std::move(label);
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> titles;
    std::optional<std::string> answer;
};

// The box about a new timestamp server opens only for a press of the user's own, spent on it, never from a
// command that would send the request, and waits without holding a worker of the command pool.
TEST(TimestampServerBox, OpensOnlyForAPressOfItsOwnAndHoldsNoWorker) {
    kivora_test::TestApp t;
    register_user_actions(t.app);
    auto boxes = std::make_shared<HeldBoxes>();
    t.app.states().manage<MessageBoxServiceState>(MessageBoxServiceState{boxes});
    Dispatcher commands(t.app, t.pool);
    register_timestamp_commands(commands);
    // Two commands of the pool, each call answering whether all the pool's workers ran calls at once.
    std::mutex running_mutex;
    std::condition_variable running_changed;
    std::size_t running = 0;
    const std::size_t workers = t.pool.thread_count();
    const CommandBody all_at_once = [&](CommandCall&) -> CommandResult {
        std::unique_lock lock(running_mutex);
        ++running;
        running_changed.notify_all();
        return JsonValue(
            running_changed.wait_for(lock, std::chrono::seconds(10), [&] { return running >= workers; }));
    };
    ASSERT_TRUE(commands.register_command("verify_audit", CommandRun::async, all_at_once));
    ASSERT_TRUE(commands.register_command("verify_signature", CommandRun::async, all_at_once));
    const std::string url = "https://tsa.example.org/tsr";
    JsonValue args = JsonValue::object();
    args.add_member("url", JsonValue(url));
    const std::string refused = "timestamp refused: the timestamp server " + url + " was not confirmed";

    // What would send the request asks nothing: it refuses a server not confirmed.
    note_user_action(t.app);
    EXPECT_EQ(timestamp_server_confirmed(t.app, url).error(), refused);
    EXPECT_TRUE(boxes->titles.empty());
    // Without a press, the page's call opens no box.
    take_user_action(t.app);
    EXPECT_EQ(kivora_test::command_answer(commands, "confirm_timestamp_server", args),
              std::string(no_user_action_refusal));
    EXPECT_TRUE(boxes->titles.empty());
    // The default server needs no box.
    JsonValue default_args = JsonValue::object();
    default_args.add_member("url", JsonValue(std::string(default_timestamp_server)));
    EXPECT_EQ(kivora_test::command_answer(commands, "confirm_timestamp_server", default_args), "ok:true");

    // A press: the box opens and stays open while every worker of the pool serves other commands.
    note_user_action(t.app);
    kivora_test::AnswerBox asked;
    ASSERT_TRUE(commands.invoke_handler(
        Invocation{"confirm_timestamp_server", args, "main", true, asked.resolver()}));
    boxes->wait_for_boxes(1);
    ASSERT_EQ(boxes->titles, std::vector<std::string>{"Use this timestamp server?"});
    std::vector<std::unique_ptr<kivora_test::AnswerBox>> others;
    for (std::size_t i = 0; i < workers; ++i) {
        others.push_back(std::make_unique<kivora_test::AnswerBox>());
        commands.invoke_handler(Invocation{i % 2 ? "verify_audit" : "verify_signature", JsonValue::object(),
                                           "main", true, others.back()->resolver()});
    }
    for (auto& other : others) {
        const CommandResult ran = other->wait();
        ASSERT_TRUE(ran.has_value()) << ran.error();
        EXPECT_EQ(kivora_base::write_json_compact(std::get<JsonValue>(*ran)), "true")
            << "a worker of the pool was held while the box waited";
    }
    // One question at a time.
    note_user_action(t.app);
    EXPECT_EQ(kivora_test::command_answer(commands, "confirm_timestamp_server", args),
              "the command confirm_timestamp_server was refused: " + std::string(question_open_refusal));
    EXPECT_FALSE(asked.has_answer());
    boxes->press("Use this server");
    const CommandResult answer = asked.wait();
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(kivora_base::write_json_compact(std::get<JsonValue>(*answer)), "true");
    // Confirmed for the session: the request may go, and nobody is asked again.
    EXPECT_TRUE(timestamp_server_confirmed(t.app, url).has_value());
    EXPECT_EQ(kivora_test::command_answer(commands, "confirm_timestamp_server", args), "ok:true");
    EXPECT_EQ(boxes->titles.size(), 1u);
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
