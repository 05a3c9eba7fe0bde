// The Secret Service keystore's error texts: which libsecret and D-Bus errors say that the user or a policy
// refused access (the seal key then reports access denied), and which are any other failure.
#include "platform/keystore.hpp"
#include "platform/secret_service_errors.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace secret_service_errors_test {

using namespace kivora_platform;

namespace {

TEST(SecretServiceErrors, RefusalsOfAccessAreMarkedAndEveryOtherErrorKeepsItsText) {
    (void)SECRET_ERROR; // registers libsecret's D-Bus error names, as the keystore's first call does
    struct Row {
        const char* what;
        std::function<GError*()> make;
        bool refused;
    };
    const Row rows[] = {
        {"locked keyring or item (unlock declined)",
         [] {
             return g_error_new_literal(SECRET_ERROR, SECRET_ERROR_IS_LOCKED,
                                        "Cannot create an item in a locked collection");
         },
         true},
        {"D-Bus AccessDenied by name",
         [] { return g_dbus_error_new_for_dbus_error("org.freedesktop.DBus.Error.AccessDenied", "denied"); },
         true},
        {"D-Bus AuthFailed", [] { return g_error_new_literal(G_DBUS_ERROR, G_DBUS_ERROR_AUTH_FAILED, "no"); },
         true},
        {"interaction needed but not allowed",
         [] {
             return g_dbus_error_new_for_dbus_error(
                 "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired", "no");
         },
         true},
        {"Secret Service IsLocked by name",
         [] { return g_dbus_error_new_for_dbus_error("org.freedesktop.Secret.Error.IsLocked", "locked"); },
         true},
        {"portal that did not allow the call",
         [] { return g_dbus_error_new_for_dbus_error("org.freedesktop.portal.Error.NotAllowed", "no"); },
         true},
        {"permission denied",
         [] { return g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "Permission denied"); },
         true},
        {"no Secret Service on the bus",
         [] {
             return g_dbus_error_new_for_dbus_error("org.freedesktop.DBus.Error.ServiceUnknown",
                                                    "The name is not activatable");
         },
         false},
        {"no reply", [] { return g_error_new_literal(G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY, "timeout"); },
         false},
        {"no such object",
         [] { return g_error_new_literal(SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT, "No such secret item"); },
         false},
        {"protocol error",
         [] { return g_error_new_literal(SECRET_ERROR, SECRET_ERROR_PROTOCOL, "bad reply"); }, false},
        {"an unmapped remote error",
         [] { return g_dbus_error_new_for_dbus_error("org.example.Error.Broken", "broken"); }, false},
        {"cancelled",
         [] { return g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "Operation was cancelled"); },
         false},
    };
    for (const Row& row : rows) {
        GError* error = row.make();
        ASSERT_NE(error, nullptr) << row.what;
        const std::string message = error->message;
        EXPECT_EQ(secret_service_refuses_access(error), row.refused) << row.what;
        const std::string text = secret_service_error_text(error, "keystore lookup failed");
        EXPECT_EQ(keystore_access_refused(text), row.refused) << row.what << ": " << text;
        EXPECT_EQ(text, row.refused ? std::string(kKeystoreAccessRefused) + message : message) << row.what;
    }
    EXPECT_FALSE(secret_service_refuses_access(nullptr));
    EXPECT_EQ(secret_service_error_text(nullptr, "keystore lookup failed"), "keystore lookup failed");
}

} // namespace

} // namespace secret_service_errors_test
