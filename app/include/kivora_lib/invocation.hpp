#pragma once
// One call of the front end: the command name, its payload, the calling window and the resolver that
// answers it exactly once.

#include "base/json.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace kivora_lib {

using Bytes = std::vector<std::uint8_t>;

// What a command answers: a JSON value (null for "nothing") or raw bytes.
using CommandAnswer = std::variant<kivora_base::JsonValue, Bytes>;
// A command's answer, or its rejection text.
using CommandResult = std::expected<CommandAnswer, std::string>;

// The invocation's body: a JSON object of keyed arguments, or raw bytes.
using InvokePayload = std::variant<kivora_base::JsonValue, Bytes>;

// Answers an invocation once. Copies share the same once-only state: only the first answer is delivered,
// later ones are dropped. The callback may be run on any thread; the shell that created it marshals the
// answer to where it belongs.
class Resolver {
public:
    Resolver() = default;
    explicit Resolver(std::function<void(CommandResult)> deliver);

    void resolve(CommandResult result) const;
    void resolve_json(kivora_base::JsonValue value) const { resolve(CommandAnswer(std::move(value))); }
    void resolve_bytes(Bytes bytes) const { resolve(CommandAnswer(std::move(bytes))); }
    void reject(std::string text) const { resolve(std::unexpected(std::move(text))); }
    bool answered() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

struct Invocation {
    std::string name;
    InvokePayload payload;
    std::string window_label;
    // False when the call did not come from the program's own page (another origin or a navigated page).
    bool trusted_origin = true;
    Resolver resolver;
};

} // namespace kivora_lib
