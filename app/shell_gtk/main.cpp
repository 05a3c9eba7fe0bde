// The process entry of the desktop program.
#include "embedded_assets.hpp"
#include "gtk_shell.hpp"

#include "kivora_lib/bridge.hpp"
#include "kivora_lib/check_commands.hpp"
#include "kivora_lib/production/commands.hpp"
#include "kivora_lib/production/output_attachments.hpp"
#include "kivora_lib/production/privilege_log.hpp"
#include "kivora_lib/proposals/presence.hpp"
#include "kivora_lib/redaction_commands.hpp"
#include "kivora_lib/shell_commands.hpp"
#include "kivora_lib/signing_key_commands.hpp"
#include "kivora_lib/startup.hpp"
#include "platform/data_folders.hpp"
#include "platform/keystore.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <thread>

int main(int argc, char** argv) {
    kivora_lib::set_allocator_thresholds();
    std::vector<std::string> args(argv, argv + argc);

    // 1. The purge switch: remove the keystore entries and the signing key files, nothing else; a removal
    // that failed is an exit code an uninstaller can see.
    if (kivora_lib::has_purge_switch(args)) {
        auto keystore = kivora_platform::make_secret_service_keystore();
        if (!keystore || !kivora_lib::purge_keystore(
                             *keystore, kivora_platform::app_data_dir(kivora_lib::product_identifier))) {
            std::cerr << "kivora: the keystore entries could not all be removed" << std::endl;
            return 1;
        }
        return 0;
    }

    // 2. The application context, built on its own thread.
    auto context = kivora_lib::build_context_on_thread(
        [] { return kivora_lib::build_app_context(kivora_lib::embedded_assets()); });
    if (!context) {
        if (context.error().kind == kivora_lib::ContextFailure::Kind::thread_start) {
            std::cerr << context.error().text << std::endl;
            return 1;
        }
        std::cerr << "kivora: the generated context failed during its creation: " << context.error().text
                  << std::endl;
        return 101;
    }

    // 3. The private, owner-only web-view profile folder.
    auto profile = kivora_lib::secure_webview_profile_dir(*context);
    if (!profile) {
        std::cerr << kivora_lib::profile_stderr_line(profile.error()) << std::endl;
        std::cerr << kivora_lib::profile_stop_message(profile.error()) << std::endl;
        return 1;
    }
    kivora_lib::set_webview2_user_data_folder(*profile);

    if (!gtk_init_check(&argc, &argv)) {
        std::cerr << "kivora: the application cannot be built: no display available" << std::endl;
        return 1;
    }

    // 4. Shell assembly: services, managed states, the setup hook and the dispatcher, then the window.
    // At least three: the calls of one command may hold all workers but one (see Dispatcher), and two of
    // one command may run side by side.
    std::size_t workers = std::max(3u, std::thread::hardware_concurrency());
    std::unique_ptr<kivora_base::ThreadPool> shared_pool;
    try {
        shared_pool = std::make_unique<kivora_base::ThreadPool>(workers, 256);
    } catch (const std::exception& e) {
        std::cerr << "kivora: the application cannot be built: the task pool could not start: " << e.what()
                  << std::endl;
        return 1;
    }
    kivora_base::ThreadPool& pool = *shared_pool;
    kivora_shell::GtkShell shell(*profile);
    kivora_lib::App app(std::move(*context), shell, pool, args);
    kivora_lib::Dispatcher operations(app, pool);
    kivora_lib::register_shell_operations(operations);
    kivora_shell::GtkShell::register_operations(operations);
    kivora_lib::register_managed_states(app);
    auto keystore = kivora_platform::make_secret_service_keystore(); // outlives the dispatcher
    kivora_lib::Dispatcher commands(app, pool);
    kivora_lib::register_shell_commands(commands);
    kivora_lib::register_signing_key_commands(commands, *keystore);
    kivora_lib::register_redaction_commands(commands, *keystore);
    kivora_lib::production::register_production_commands(commands, *keystore);
    kivora_lib::production::register_output_attachment_command(commands);
    kivora_lib::production::register_privilege_log_command(commands);
    kivora_lib::check::register_check_commands(commands, *keystore);
    kivora_lib::Bridge bridge(app, commands, operations);
    shell.build(app, bridge);
    kivora_lib::setup_app(app);
    kivora_lib::proposals::start_presence(app); // stopped, and its record deleted, by the exit tidy-up

    // 5. The event loop, until an exit goes ahead.
    int code = shell.run();
    // The window is gone: calls that have not started are dropped, not run for nobody.
    commands.close();
    operations.close();
    pool.shutdown();
    return code;
}
