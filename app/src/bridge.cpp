#include "kivora_lib/bridge.hpp"

#include "kivora_lib/app.hpp"

namespace kivora_lib {

void Bridge::handle(Invocation invocation) {
    const AppContext& ctx = app_.context();
    std::string not_allowed = "Command " + invocation.name + " not allowed by ACL";
    if (!invocation.trusted_origin || invocation.window_label != ctx.access.window_label) {
        invocation.resolver.reject(std::move(not_allowed));
        return;
    }
    std::string name = invocation.name;
    Resolver resolver = invocation.resolver;
    if (std::string_view(name).starts_with(shell_operation_prefix)) {
        std::string_view operation = std::string_view(name).substr(shell_operation_prefix.size());
        // Only operations that are both in the permission table and served by this build are reachable:
        // the table's other names stay closed until something implements them.
        if (!ctx.shell_operation_allowed(invocation.window_label, operation) || !shell_operations_.has(name)) {
            resolver.reject(std::move(not_allowed));
            return;
        }
        shell_operations_.invoke_handler(std::move(invocation));
        return;
    }
    if (!commands_.invoke_handler(std::move(invocation))) resolver.reject("Command " + name + " not found");
}

} // namespace kivora_lib
