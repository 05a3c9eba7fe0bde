// The Secret Service keystore against a real gnome-keyring-daemon. Runs only when
// KIVORA_SECRET_SERVICE_TEST=1 (set by platform/tests/secret_service_session.sh, which starts a private
// D-Bus session with an unlocked keyring); skipped otherwise.
#include "platform/keystore.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

using namespace kivora_platform;

namespace {

TEST(SecretServiceKeystore, ReadWriteRemoveOnARealService) {
    const char* enabled = std::getenv("KIVORA_SECRET_SERVICE_TEST");
    if (enabled == nullptr || std::string_view(enabled) != "1")
        GTEST_SKIP() << "needs a private Secret Service";
    auto keystore = make_secret_service_keystore();
    const std::uint8_t secret[] = {0x00, 0xFF, 0x10, 0x80, 0x41}; // binary, not text
    ASSERT_TRUE(keystore->remove("app.kivora.test", "default").has_value());
    EXPECT_FALSE(keystore->read("app.kivora.test", "default").value().has_value());
    auto written = keystore->write("app.kivora.test", "default", secret);
    ASSERT_TRUE(written.has_value()) << written.error();
    auto read = keystore->read("app.kivora.test", "default");
    ASSERT_TRUE(read.has_value()) << read.error();
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ(std::vector<std::uint8_t>((*read)->begin(), (*read)->end()),
              std::vector<std::uint8_t>(std::begin(secret), std::end(secret)));
    EXPECT_FALSE(keystore->read("app.kivora.test", "other").value().has_value());
    EXPECT_TRUE(keystore->remove("app.kivora.test", "default").value());
    EXPECT_FALSE(keystore->read("app.kivora.test", "default").value().has_value());
}

} // namespace
