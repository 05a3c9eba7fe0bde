/*
 * Delivers a command's result at most once, and turns argument text into a JSON object within
 * fixed limits on bytes and values.
 */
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
    // exchange sets the flag and returns its old value in one atomic step. Of two threads
    // resolving at once, one reads false and delivers; the other reads true and its result is
    // dropped.
    if (!shared_ || shared_->answered.exchange(true)) return;
    if (shared_->deliver) shared_->deliver(std::move(result));
}

bool Resolver::answered() const {
    return shared_ && shared_->answered.load();
}

} // namespace kivora_lib

namespace kivora_lib {

std::expected<kivora_base::JsonValue, std::string> parse_command_arguments(std::string_view text) {
    if (text.size() > max_command_json_bytes) return std::unexpected(std::string(oversized_message_text));
    kivora_base::JsonReadOptions options;
    options.max_values = max_command_json_values;
    auto parsed = kivora_base::parse_json(text, options);
    if (!parsed) {
        // The value limit is recognised by the parser's message text, so the two wordings must
        // stay equal. If they part, an oversized document is reported as malformed.
        if (parsed.error().message == "too many values")
            return std::unexpected(std::string(oversized_message_text));
        return std::unexpected(std::string(malformed_message_text));
    }
    if (!parsed->is_object()) return std::unexpected(std::string(malformed_message_text));
    return std::move(*parsed);
}

} // namespace kivora_lib
