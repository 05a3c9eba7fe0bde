#include "kivora_lib/invocation.hpp"

#include <atomic>

namespace kivora_lib {

struct Resolver::Shared {
    std::function<void(CommandResult)> deliver;
    std::atomic<bool> answered{false};
};

Resolver::Resolver(std::function<void(CommandResult)> deliver) : shared_(std::make_shared<Shared>()) {
    shared_->deliver = std::move(deliver);
}

void Resolver::resolve(CommandResult result) const {
    if (!shared_ || shared_->answered.exchange(true)) return;
    if (shared_->deliver) shared_->deliver(std::move(result));
}

bool Resolver::answered() const {
    return shared_ && shared_->answered.load();
}

} // namespace kivora_lib
