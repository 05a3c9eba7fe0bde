#pragma once
// The user's keystore: secrets filed under a (service, user) pair.
//
// On Linux the keystore is the Secret Service (libsecret, usually gnome-keyring) with a schema whose two
// attributes are "service" and "user". Tests use MemoryKeystore (memory_keystore.hpp). Secrets are handed
// out in wiping buffers. "Persist to the local machine" has no meaning here: the Secret Service keeps what
// it stores.

#include "base/secure_buffer.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kivora_platform {

// A keystore's error text begins with this when the user or a policy refused this program access to the
// keystore (a locked keyring the user did not unlock, a dismissed prompt, a D-Bus access denial); every
// other failure has another text.
inline constexpr std::string_view kKeystoreAccessRefused = "access refused: ";
inline bool keystore_access_refused(std::string_view error) {
    return error.starts_with(kKeystoreAccessRefused);
}

class Keystore {
public:
    virtual ~Keystore() = default;

    // The secret stored under (service, user), nothing when there is none, or the keystore's error text.
    virtual std::expected<std::optional<kivora_base::SecureBytes>, std::string>
    read(std::string_view service, std::string_view user) = 0;
    // Stores (or replaces) the secret under (service, user).
    virtual std::expected<void, std::string> write(std::string_view service, std::string_view user,
                                                   std::span<const std::uint8_t> secret) = 0;
    // Removes the entry; true when it was removed or did not exist.
    virtual std::expected<bool, std::string> remove(std::string_view service, std::string_view user) = 0;
};

// The Secret Service keystore of the user's session (libsecret). Its calls fail with the service's error
// text when no Secret Service is reachable.
std::unique_ptr<Keystore> make_secret_service_keystore();

} // namespace kivora_platform
