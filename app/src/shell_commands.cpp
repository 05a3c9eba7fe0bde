#include "kivora_lib/shell_commands.hpp"

#include "kivora_lib/app.hpp"
#include "kivora_lib/app_menu.hpp"
#include "kivora_lib/file_commands.hpp"
#include "kivora_lib/file_pickers.hpp"
#include "kivora_lib/matter_profiles/profile_commands.hpp"
#include "kivora_lib/matter_profiles/term_regex_find.hpp"
#include "kivora_lib/message_box.hpp"
#include "kivora_lib/ocr_languages.hpp"
#include "kivora_lib/print_commands.hpp"
#include "kivora_lib/process_flags.hpp"
#include "kivora_lib/proposals/proposal_commands.hpp"
#include "kivora_lib/recent_files.hpp"
#include "kivora_lib/review_store.hpp"
#include "kivora_lib/support_http.hpp"
#include "kivora_lib/timestamp_commands.hpp"
#include "kivora_lib/verify_commands.hpp"
#include "kivora_lib/write_file_bytes.hpp"

#include <climits>

namespace kivora_lib {

using kivora_base::JsonValue;

void register_shell_commands(Dispatcher& commands) {
    commands.register_command("set_unsaved_state", CommandRun::sync, [](CommandCall& call) -> CommandResult {
        auto unsaved = call.args.boolean("unsaved");
        if (!unsaved) return std::unexpected(unsaved.error());
        process_flags().unsaved_work.exchange(*unsaved);
        return JsonValue(nullptr);
    });
    register_print_commands(commands);
    register_file_commands(commands);
    register_write_file_bytes(commands);
    app_menu::register_menu_commands(commands);
    recent_files::register_recent_commands(commands);
    register_file_picker_commands(commands);
    register_review_store_commands(commands);
    ocr_languages::register_ocr_language_commands(commands);
    register_timestamp_commands(commands);
    register_verify_commands(commands);
    matter_profiles::register_matter_profile_commands(commands);
    matter_profiles::register_term_regex_command(commands);
    proposals::register_proposal_commands(commands);
}

void register_shell_operations(Dispatcher& operations) {
    operations.register_operation("shell:app.version", CommandRun::sync,
                                  [](CommandCall& call) -> CommandResult {
                                      return JsonValue(call.app.context().product.version.text());
                                  });
    operations.register_operation("shell:app.name", CommandRun::sync, [](CommandCall& call) -> CommandResult {
        return JsonValue(call.app.context().product.product_name);
    });
    operations.register_operation(
        "shell:app.identifier", CommandRun::sync,
        [](CommandCall& call) -> CommandResult { return JsonValue(call.app.context().product.identifier); });
    operations.register_operation(
        "shell:process.exit", CommandRun::sync, [](CommandCall& call) -> CommandResult {
            auto code = call.args.index("code");
            if (!code) return std::unexpected(code.error());
            if (*code > static_cast<std::uint64_t>(INT_MAX))
                return std::unexpected(call.args.refusal("code", "exit code out of range"));
            call.app.request_exit(static_cast<int>(*code));
            return JsonValue(nullptr);
        });
    register_message_box_operation(operations);
    register_reveal_operation(operations);
    register_http_operation(operations);
    // There is no update service on Linux: the package manager updates the program.
    operations.register_operation("shell:updater.check", CommandRun::sync,
                                  [](CommandCall&) -> CommandResult { return JsonValue(nullptr); });
}

} // namespace kivora_lib
