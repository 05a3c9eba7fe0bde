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

// The largest message the command channel reads: a largest bytes argument in base64, with room for the
// rest of the call. Anything longer is refused before it is parsed.
inline constexpr std::size_t max_command_message_bytes = (std::size_t{1} << 30) / 3 * 4 + (std::size_t{1} << 20);
inline constexpr std::string_view oversized_message_text = "the command channel received a message that is too large";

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
    // True only when the shell has established that the call came from the program's own page in the
    // window's top-level frame. Every carrier must decide it; anything it did not decide is untrusted.
    bool trusted_origin = false;
    Resolver resolver;
};

} // namespace kivora_lib
