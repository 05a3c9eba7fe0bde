// The keystore over the Secret Service (libsecret).
#include "platform/keystore.hpp"
#include "platform/secret_service_errors.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include "gerror_text.hpp"

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kivora_platform {

// Decides by error domain and code first, then by the D-Bus name of a remote error. A null error
// is no refusal. The error is only read and stays the caller's.
bool secret_service_refuses_access(const GError* error) {
    if (error == nullptr) return false;
    if (error->domain == SECRET_ERROR) return error->code == SECRET_ERROR_IS_LOCKED;
    if (error->domain == G_DBUS_ERROR)
        return error->code == G_DBUS_ERROR_ACCESS_DENIED || error->code == G_DBUS_ERROR_AUTH_FAILED;
    // Other G_IO_ERROR codes go on to the name check, because GDBus reports an unmapped remote
    // error as G_IO_ERROR_DBUS_ERROR.
    if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_PERMISSION_DENIED) return true;
    // A remote error that GDBus maps to no domain keeps its D-Bus name in the message.
    gchar* remote = g_dbus_error_get_remote_error(error);
    if (remote == nullptr) return false;
    static constexpr std::array<std::string_view, 5> refusals = {
        "org.freedesktop.DBus.Error.AccessDenied", "org.freedesktop.DBus.Error.AuthFailed",
        "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired",
        "org.freedesktop.Secret.Error.IsLocked", "org.freedesktop.portal.Error.NotAllowed"};
    // This view points into remote, so the loop must finish before g_free; it has no early return
    // that would skip the free.
    const std::string_view name(remote);
    bool refused = false;
    for (std::string_view refusal : refusals)
        refused = refused || name == refusal;
    g_free(remote);
    return refused;
}

// The refusal is decided before take_error is given the error, which is not touched again
// afterwards. A refused call gets the same kKeystoreAccessRefused prefix as a locked entry in
// absent_or_locked, so callers can recognise both alike.
std::string secret_service_error_text(GError* error, std::string_view fallback) {
    const bool refused = secret_service_refuses_access(error);
    std::string text = take_error(error, fallback);
    return refused ? std::string(kKeystoreAccessRefused) + text : text;
}

namespace {

// How long one call may wait for the Secret Service, a prompt to unlock the keyring included: then it is
// cancelled and fails, so that no caller waits for ever on a prompt nobody answers.
constexpr std::chrono::seconds keystore_call_limit{120};

// A cancellable that cancels itself once limit has passed, unless the call ended first.
class CancelAfter {
public:
    // The thread starts in the constructor body, when the mutex, the condition and done_ are
    // already initialised. wait_for returns false only if the limit passed with done_ still false,
    // so a call that ended in time is never cancelled.
    explicit CancelAfter(std::chrono::seconds limit) : cancellable_(g_cancellable_new()) {
        watchdog_ = std::thread([this, limit] {
            std::unique_lock lock(mutex_);
            if (!ended_.wait_for(lock, limit, [this] { return done_; })) g_cancellable_cancel(cancellable_);
        });
    }
    // The watchdog holds this object's address, so the object must not be copied or moved.
    CancelAfter(const CancelAfter&) = delete;
    CancelAfter& operator=(const CancelAfter&) = delete;
    // The lock is dropped before the join, because the watchdog needs the mutex to leave its wait;
    // joining with it held would deadlock. The cancellable is released last, since the watchdog
    // may use it until it has ended.
    ~CancelAfter() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ended_.notify_all();
        watchdog_.join();
        g_object_unref(cancellable_);
    }
    // Borrowed: valid only while this object lives, so it must outlive the call that uses the
    // pointer.
    GCancellable* get() const { return cancellable_; }

private:
    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread watchdog_;
};

// With SECRET_SCHEMA_NONE the schema name takes part in matching, so changing it or an attribute
// name would hide entries already stored. The null name ends the attribute list.
const SecretSchema* kivora_schema() {
    static const SecretSchema schema = {"app.kivora.Credential",
                                        SECRET_SCHEMA_NONE,
                                        {
                                            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        },
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

// Holds no state: each call has its own cancellable and time limit, and finds its entry by the
// service and user attributes. libsecret takes these as C strings in a list ended by nullptr, so
// the string views are first copied to get a terminator.
class SecretServiceKeystore final : public Keystore {
    // A lookup finds nothing both when there is no entry and when the entry stayed locked because the user
    // declined to unlock it (a dismissed prompt gives no error). A search that unlocks nothing and asks no
    // one tells the two apart.
    static std::expected<std::optional<kivora_base::SecureBytes>, std::string>
    absent_or_locked(const std::string& service, const std::string& user) {
        GError* error = nullptr;
        CancelAfter bound(keystore_call_limit);
        GList* found = secret_password_search_sync(kivora_schema(), SECRET_SEARCH_ALL, bound.get(), &error,
                                                   "service", service.c_str(), "user", user.c_str(), nullptr);
        if (error != nullptr)
            return std::unexpected(secret_service_error_text(error, "keystore lookup failed"));
        bool locked = false;
        // One locked match is enough to report a refusal, even if others are unlocked.
        for (GList* entry = found; entry != nullptr; entry = entry->next)
            locked =
                locked || (SECRET_IS_ITEM(entry->data) && secret_item_get_locked(SECRET_ITEM(entry->data)));
        g_list_free_full(found, g_object_unref);
        if (locked)
            return std::unexpected(std::string(kKeystoreAccessRefused) +
                                   "the keyring that holds the entry is locked and was not unlocked");
        return std::optional<kivora_base::SecureBytes>{};
    }

public:
    // Gives the secret, an empty optional when no entry exists, or an error; a locked entry counts
    // as an error, not as absent.
    std::expected<std::optional<kivora_base::SecureBytes>, std::string> read(std::string_view service,
                                                                             std::string_view user) override {
        std::string s(service), u(user);
        GError* error = nullptr;
        CancelAfter bound(keystore_call_limit);
        SecretValue* value = secret_password_lookup_binary_sync(
            kivora_schema(), bound.get(), &error, "service", s.c_str(), "user", u.c_str(), nullptr);
        if (error != nullptr)
            return std::unexpected(secret_service_error_text(error, "keystore lookup failed"));
        // The second search has a limit of its own, so one read can wait up to about 240 seconds,
        // twice the 120 of a single call.
        if (value == nullptr) return absent_or_locked(s, u);
        gsize length = 0;
        const gchar* data = secret_value_get(value, &length);
        // data points into value, so value is released only after the secret has been built from
        // it.
        kivora_base::SecureBytes secret(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), length));
        secret_value_unref(value);
        return std::optional<kivora_base::SecureBytes>(std::move(secret));
    }

    // An entry with the same attributes is updated, not duplicated. The label is only for people
    // looking at the keyring: service "sync" and user "main" show as "Kivora: sync (main)".
    std::expected<void, std::string> write(std::string_view service, std::string_view user,
                                           std::span<const std::uint8_t> secret) override {
        std::string s(service), u(user);
        std::string label = "Kivora: " + s + " (" + u + ")";
        SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                              static_cast<gssize>(secret.size()), "application/octet-stream");
        GError* error = nullptr;
        CancelAfter bound(keystore_call_limit);
        gboolean stored = secret_password_store_binary_sync(kivora_schema(), SECRET_COLLECTION_DEFAULT,
                                                            label.c_str(), value, bound.get(), &error,
                                                            "service", s.c_str(), "user", u.c_str(), nullptr);
        // Released before the results are checked, so that every return below is free of it.
        secret_value_unref(value);
        if (error != nullptr)
            return std::unexpected(secret_service_error_text(error, "keystore store failed"));
        if (!stored) return std::unexpected(std::string("keystore store failed"));
        return {};
    }

    // Only an error counts as failure. The clear call returns false without an error when nothing
    // matched, so its result is not used and removing an absent entry succeeds.
    std::expected<bool, std::string> remove(std::string_view service, std::string_view user) override {
        std::string s(service), u(user);
        GError* error = nullptr;
        CancelAfter bound(keystore_call_limit);
        secret_password_clear_sync(kivora_schema(), bound.get(), &error, "service", s.c_str(), "user",
                                   u.c_str(), nullptr);
        if (error != nullptr)
            return std::unexpected(secret_service_error_text(error, "keystore delete failed"));
        return true; // removed, or there was nothing to remove
    }
};

} // namespace

// Does not contact the Secret Service: an unreachable one shows up as an error from the first
// read, write or remove.
std::unique_ptr<Keystore> make_secret_service_keystore() {
    return std::make_unique<SecretServiceKeystore>();
}

} // namespace kivora_platform
