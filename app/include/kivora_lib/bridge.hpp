#pragma once
// The command channel's single entry: every invocation from a page passes the allowed-command lists of
// the application context, then goes to the command dispatcher (application commands) or to the shell's
// own operations (names beginning "shell:"), and is answered exactly once:
//   - a call from a page or frame that is not the program's own top-level page, from a window other
//     than `main`, or of a shell operation outside the permission table or not served by this build:
//     "Command <name> not allowed by ACL";
//   - a name nobody serves: "Command <name> not found".

#include "kivora_lib/dispatcher.hpp"

namespace kivora_lib {

inline constexpr std::string_view shell_operation_prefix = "shell:";

class Bridge {
public:
    Bridge(App& app, Dispatcher& commands, Dispatcher& shell_operations)
        : app_(app), commands_(commands), shell_operations_(shell_operations) {}

    void handle(Invocation invocation);

private:
    App& app_;
    Dispatcher& commands_;
    Dispatcher& shell_operations_;
};

} // namespace kivora_lib
