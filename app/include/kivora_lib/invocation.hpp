#pragma once
// One call of the front end: the command name, its payload, the calling window and the resolver that
// answers it exactly once.

#include "base/json.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kivora_lib {

using Bytes = std::vector<std::uint8_t>;

// The command channel's bounds on what it parses. A parsed JSON value costs many times its text, so the
// JSON part of a message is small and its values are counted; documents and other bytes travel beside it
// as binary attachments, which are never parsed.
// The page's command channel: a POST to this path of the program's own origin. The headers carry
// X-Kivora-Command (the name), X-Kivora-Token (this run's channel token) and X-Kivora-Lengths (the lengths
// of the body's parts, "<json>,<bytes>,..."); the body is the JSON text of the arguments followed by the
// byte arguments, which the JSON names as {"__kivora_bytes__": i}.
inline constexpr std::string_view channel_path = "/__kivora/ipc";
// The page scripts' encoder of a call's arguments (JavaScript, for a function body indented by two
// spaces): encode(value, depth, bytes) answers value with every Uint8Array in it replaced by
// {"__kivora_bytes__": i}, the array pushed onto bytes as its i-th part, and throws below 64 levels.
inline constexpr std::string_view page_arguments_encoder_js = R"JS(function encode(value, depth, bytes) {
    if (depth > 64) throw new Error("arguments nested too deeply");
    if (value instanceof Uint8Array) {
      bytes.push(value);
      return { __kivora_bytes__: bytes.length - 1 };
    }
    if (Array.isArray(value)) return value.map((v) => encode(v, depth + 1, bytes));
    if (value !== null && typeof value === "object") {
      const out = {};
      for (const key of Object.keys(value)) out[key] = encode(value[key], depth + 1, bytes);
      return out;
    }
    return value;
  })JS";
// Byte arguments and answers larger than this travel in pieces of this size, each its own request.
inline constexpr std::size_t channel_piece_bytes = std::size_t{4} << 20;
// A call's JSON argument text longer than this goes ahead in pieces of this size, as large byte arguments
// do, so that the web view's copy of a request body stays small.
inline constexpr std::size_t channel_text_piece_bytes = std::size_t{128} << 10;
inline constexpr std::size_t max_command_name_bytes = 128;
inline constexpr std::size_t max_command_json_bytes = std::size_t{16} << 20;
inline constexpr std::size_t max_command_json_values = std::size_t{1} << 18;
inline constexpr std::size_t max_command_attachments = 16;
inline constexpr std::string_view oversized_message_text =
    "the command channel received a message that is too large";
inline constexpr std::string_view malformed_message_text = "the command channel received a malformed message";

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
    // Byte arguments that travelled beside the JSON payload; the payload names attachment i as
    // {"__kivora_bytes__": i}. Each is handed to the body once (moved out when its argument is read).
    std::shared_ptr<std::vector<Bytes>> attachments{};
    // When the call reached the program: a click or key press is judged fresh against this moment, not
    // against when a worker gets to the call.
    std::chrono::steady_clock::time_point received_at = std::chrono::steady_clock::now();
};

// A message's JSON arguments, parsed within the channel's bounds: at most max_command_json_bytes of text
// and max_command_json_values values, and an object. Refusals: oversized_message_text, or
// malformed_message_text.
std::expected<kivora_base::JsonValue, std::string> parse_command_arguments(std::string_view text);

} // namespace kivora_lib
