// The keystore over the Secret Service (libsecret).
#include "platform/keystore.hpp"

#include <libsecret/secret.h>

#include "gerror_text.hpp"

namespace kivora_platform {
namespace {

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

class SecretServiceKeystore final : public Keystore {
public:
    std::expected<std::optional<kivora_base::SecureBytes>, std::string> read(std::string_view service,
                                                                             std::string_view user) override {
        std::string s(service), u(user);
        GError* error = nullptr;
        SecretValue* value = secret_password_lookup_binary_sync(kivora_schema(), nullptr, &error, "service",
                                                                s.c_str(), "user", u.c_str(), nullptr);
        if (error != nullptr) return std::unexpected(take_error(error, "keystore lookup failed"));
        if (value == nullptr) return std::optional<kivora_base::SecureBytes>{};
        gsize length = 0;
        const gchar* data = secret_value_get(value, &length);
        kivora_base::SecureBytes secret(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), length));
        secret_value_unref(value);
        return std::optional<kivora_base::SecureBytes>(std::move(secret));
    }

    std::expected<void, std::string> write(std::string_view service, std::string_view user,
                                           std::span<const std::uint8_t> secret) override {
        std::string s(service), u(user);
        std::string label = "Kivora: " + s + " (" + u + ")";
        SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                              static_cast<gssize>(secret.size()), "application/octet-stream");
        GError* error = nullptr;
        gboolean stored = secret_password_store_binary_sync(kivora_schema(), SECRET_COLLECTION_DEFAULT,
                                                            label.c_str(), value, nullptr, &error, "service",
                                                            s.c_str(), "user", u.c_str(), nullptr);
        secret_value_unref(value);
        if (error != nullptr) return std::unexpected(take_error(error, "keystore store failed"));
        if (!stored) return std::unexpected(std::string("keystore store failed"));
        return {};
    }

    std::expected<bool, std::string> remove(std::string_view service, std::string_view user) override {
        std::string s(service), u(user);
        GError* error = nullptr;
        secret_password_clear_sync(kivora_schema(), nullptr, &error, "service", s.c_str(), "user", u.c_str(),
                                   nullptr);
        if (error != nullptr) return std::unexpected(take_error(error, "keystore delete failed"));
        return true; // removed, or there was nothing to remove
    }
};

} // namespace

std::unique_ptr<Keystore> make_secret_service_keystore() {
    return std::make_unique<SecretServiceKeystore>();
}

} // namespace kivora_platform
