#include "kivora_lib/app_context.hpp"
#include "kivora_lib/shell_commands.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace update_service_test {

using namespace kivora_lib;
using kivora_base::JsonValue;

// The update service of this platform answers "no update" and contacts nothing, not even the feed it is
// configured with: a listener named as the feed sees no connection.
TEST(UpdateService, AnswersNoUpdateWithoutContactingTheFeed) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);

    auto context = build_app_context(kivora_test::test_assets()).value();
    context.updates.endpoint = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/latest.json";
    kivora_test::RecordingEvents events;
    kivora_base::ThreadPool pool{2, 16};
    App app(std::move(context), events, pool, {"kivora"});
    Dispatcher operations(app, pool);
    register_shell_operations(operations);
    for (int round = 0; round < 2; ++round) {
        kivora_test::AnswerBox box;
        ASSERT_TRUE(operations.invoke_handler(
            Invocation{"shell:updater.check", JsonValue::object(), "main", true, box.resolver()}));
        CommandResult answer = box.wait();
        ASSERT_TRUE(answer.has_value());
        EXPECT_TRUE(std::get<JsonValue>(*answer).is_null());
    }
    // A connection attempt would be waiting in the listener's queue by now: the check answered after it.
    pollfd waiting{listener, POLLIN, 0};
    EXPECT_EQ(::poll(&waiting, 1, 0), 0);
    ::close(listener);
}

} // namespace update_service_test
