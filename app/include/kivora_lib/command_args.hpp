#pragma once
// The shell's argument reader: reads one keyed argument of an invocation at a time and answers either
// the value or the refusal text
//   "invalid args `<key>` for command `<name>`: <reason>"
// where the reason is "command <name> missing required key <key>" for an absent required key, the JSON
// reader's description of the mismatch for a value of the wrong kind ("invalid type: null, expected a
// string", "invalid value: integer `256`, expected u8"), or, for an invocation whose payload is raw bytes,
// "command <name> expected a value for key <key> but the IPC call used a bytes payload".
// Keys the command does not read are ignored. An optional argument that is absent or null is "none".
//
// Bytes arguments arrive either as JSON arrays of integers 0 to 255 or, from the page scripts, as binary
// attachments beside the JSON payload, named in it as {"__kivora_bytes__": <index>} (exactly that one
// member). Either way the body receives the same bytes. An attachment is handed over once: it is moved to
// the body that reads it, and a second read of it is refused.

#include "kivora_lib/invocation.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_lib {

// The largest bytes argument a command takes (the object layer's largest document).
inline constexpr std::size_t max_argument_bytes = std::size_t{1} << 30;

class ArgReader {
public:
    ArgReader(std::string_view command, const InvokePayload& payload,
              std::vector<Bytes>* attachments = nullptr)
        : command_(command), payload_(payload), attachments_(attachments) {}

    std::expected<std::string, std::string> text(std::string_view key) const;
    std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
    // A file-system path: a text that is not empty and holds no NUL (which the system would cut the path
    // at, so that the path checked and the path opened would differ).
    std::expected<std::string, std::string> path(std::string_view key) const;
    std::expected<std::optional<std::string>, std::string> optional_path(std::string_view key) const;
    std::expected<bool, std::string> boolean(std::string_view key) const;
    std::expected<std::optional<bool>, std::string> optional_boolean(std::string_view key) const;
    std::expected<Bytes, std::string> bytes(std::string_view key) const;
    std::expected<std::optional<Bytes>, std::string> optional_bytes(std::string_view key) const;
    std::expected<std::vector<std::string>, std::string> list_of_texts(std::string_view key) const;
    std::expected<std::uint64_t, std::string> index(std::string_view key) const;
    // A record (an object) or a list of records (an array), handed to the owning code to decode; that code
    // words its own faults through refusal().
    std::expected<kivora_base::JsonValue, std::string> record(std::string_view key) const;
    std::expected<kivora_base::JsonValue, std::string> record_list(std::string_view key) const;
    // Any JSON value (required; null included); the owning code decodes it.
    std::expected<kivora_base::JsonValue, std::string> value(std::string_view key) const;
    // Any JSON value, none when absent or null; the owning code decodes it.
    std::expected<std::optional<kivora_base::JsonValue>, std::string> optional_value(std::string_view key) const;

    // "invalid args `<key>` for command `<name>`: <reason>"
    std::string refusal(std::string_view key, std::string_view reason) const;
    std::string_view command() const { return command_; }

private:
    // The value under key; an error for a bytes payload or (when required) an absent key.
    std::expected<const kivora_base::JsonValue*, std::string> lookup(std::string_view key,
                                                                     bool required) const;

    std::expected<Bytes, std::string> bytes_of(const kivora_base::JsonValue& value) const;

    std::string command_;
    const InvokePayload& payload_;
    std::vector<Bytes>* attachments_;
    mutable std::vector<bool> taken_;
};

} // namespace kivora_lib
