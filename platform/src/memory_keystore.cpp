#include "platform/memory_keystore.hpp"

namespace kivora_platform {

std::expected<std::optional<kivora_base::SecureBytes>, std::string>
MemoryKeystore::read(std::string_view service, std::string_view user) {
    std::lock_guard lock(mutex_);
    calls_.push_back({"read", std::string(service), std::string(user)});
    if (!failure_.empty()) return std::unexpected(failure_);
    auto it = entries_.find({std::string(service), std::string(user)});
    if (it == entries_.end()) return std::optional<kivora_base::SecureBytes>{};
    return std::optional<kivora_base::SecureBytes>(it->second.clone());
}

std::expected<void, std::string> MemoryKeystore::write(std::string_view service, std::string_view user,
                                                       std::span<const std::uint8_t> secret) {
    std::lock_guard lock(mutex_);
    calls_.push_back({"write", std::string(service), std::string(user)});
    if (!failure_.empty()) return std::unexpected(failure_);
    entries_.insert_or_assign({std::string(service), std::string(user)}, kivora_base::SecureBytes(secret));
    return {};
}

std::expected<bool, std::string> MemoryKeystore::remove(std::string_view service, std::string_view user) {
    std::lock_guard lock(mutex_);
    calls_.push_back({"remove", std::string(service), std::string(user)});
    if (!failure_.empty()) return std::unexpected(failure_);
    entries_.erase({std::string(service), std::string(user)});
    return true;
}

void MemoryKeystore::fail_with(std::string text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
}

std::vector<MemoryKeystore::Call> MemoryKeystore::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

bool MemoryKeystore::contains(std::string_view service, std::string_view user) const {
    std::lock_guard lock(mutex_);
    return entries_.contains({std::string(service), std::string(user)});
}

} // namespace kivora_platform
