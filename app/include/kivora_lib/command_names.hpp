#pragma once
// The complete table of the front end's commands: every name the dispatcher can ever serve, with whether
// it runs on the main thread or as a task, and whether it answers raw bytes. A command is served once its
// subsystem registers its body; until then its name is answered like any unknown name.

#include <optional>
#include <span>
#include <string_view>

namespace kivora_lib {

enum class CommandRun { sync, async };

struct CommandName {
    std::string_view name;
    CommandRun run;
    bool answers_bytes;
};

// The commands, in table order.
std::span<const CommandName> command_names();

// The table row of name (exact, case-sensitive), or nothing.
std::optional<CommandName> find_command_name(std::string_view name);

} // namespace kivora_lib
