#pragma once
// A keystore held in memory, for tests: it records every call and can be told to fail.

#include "platform/keystore.hpp"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kivora_platform {

class MemoryKeystore final : public Keystore {
public:
    std::expected<std::optional<kivora_base::SecureBytes>, std::string> read(std::string_view service,
                                                                             std::string_view user) override;
    std::expected<void, std::string> write(std::string_view service, std::string_view user,
                                           std::span<const std::uint8_t> secret) override;
    std::expected<bool, std::string> remove(std::string_view service, std::string_view user) override;

    // Every later call fails with this text (empty text: calls succeed again).
    void fail_with(std::string text);
    // The (operation, service, user) of every call so far, operation "read", "write" or "remove".
    struct Call {
        std::string operation, service, user;
        friend bool operator==(const Call&, const Call&) = default;
    };
    std::vector<Call> calls() const;
    bool contains(std::string_view service, std::string_view user) const;

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, kivora_base::SecureBytes> entries_;
    std::vector<Call> calls_;
    std::string failure_;
};

} // namespace kivora_platform
