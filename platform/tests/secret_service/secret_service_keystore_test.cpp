// The Secret Service keystore against a real gnome-keyring-daemon. Runs only when
// KIVORA_SECRET_SERVICE_TEST=1 (set by platform/tests/secret_service_session.sh, which starts a private
// D-Bus session with an unlocked keyring); skipped otherwise.
#include "platform/keystore.hpp"

#include <libsecret/secret.h>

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

// A keyring locked again after the entry was stored: the unlock that the lookup asks for is not granted (no
// one answers the prompt in this session), so the entry is unreachable, which is a refusal of access and not
// an absent entry.
TEST(SecretServiceKeystore, ALockedKeyringThatStaysLockedRefusesAccess) {
    const char* enabled = std::getenv("KIVORA_SECRET_SERVICE_TEST");
    if (enabled == nullptr || std::string_view(enabled) != "1")
        GTEST_SKIP() << "needs a private Secret Service";
    auto keystore = make_secret_service_keystore();
    const std::uint8_t secret[] = {0x01, 0x02};
    ASSERT_TRUE(keystore->write("app.kivora.test", "locked", secret).has_value());
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_NE(service, nullptr) << (error != nullptr ? error->message : "");
    GList* collections = secret_service_get_collections(service);
    GList* locked = nullptr;
    ASSERT_GE(secret_service_lock_sync(service, collections, nullptr, &locked, &error), 1)
        << (error != nullptr ? error->message : "");
    g_list_free_full(locked, g_object_unref);
    auto read = keystore->read("app.kivora.test", "locked");
    ASSERT_FALSE(read.has_value()) << "a locked entry read as " << (read->has_value() ? "found" : "absent");
    EXPECT_TRUE(keystore_access_refused(read.error())) << read.error();
    g_list_free_full(collections, g_object_unref);
    g_object_unref(service);
}

} // namespace
