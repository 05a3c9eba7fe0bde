#pragma once
// The real window for the programs that drive the page through the command channel under Xvfb (the
// channel's test, the OCR language view's test and the channel's benchmark): a private data folder, the
// application with its managed states, the shell operations and commands, the channel and the web view,
// made in the order the program makes them. The data folder goes with the window.

#include "embedded_assets.hpp"
#include "gtk_shell.hpp"

#include "base/thread_pool.hpp"
#include "kivora_lib/app.hpp"
#include "kivora_lib/bridge.hpp"
#include "kivora_lib/shell_commands.hpp"
#include "kivora_lib/startup.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <unistd.h>

namespace kivora_shell_test {

class TestWindow {
public:
    // Makes the folder "<temp>/<name>-<pid>" the data home (XDG_DATA_HOME), lets prepare put what the
    // program should find there, then starts GTK and the application. Without a display or a web-view
    // profile folder it prints "cannot start: <reason>" and answers null.
    static std::unique_ptr<TestWindow>
    open(const std::string& name, int& argc, char**& argv,
         const std::function<void(const std::filesystem::path&)>& prepare = {}) {
        namespace fs = std::filesystem;
        fs::path home = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
        fs::create_directories(home);
        ::setenv("XDG_DATA_HOME", home.c_str(), 1);
        if (prepare) prepare(home);
        auto context = kivora_lib::build_app_context(kivora_lib::embedded_assets());
        auto profile = context
                           ? kivora_lib::secure_webview_profile_dir(*context)
                           : std::expected<fs::path, std::string>(std::unexpected(std::string("no context")));
        if (!profile || !gtk_init_check(&argc, &argv)) {
            std::cout << "cannot start: " << (profile ? "no display" : profile.error()) << std::endl;
            std::error_code ignored;
            fs::remove_all(home, ignored);
            return nullptr;
        }
        return std::unique_ptr<TestWindow>(new TestWindow(std::move(home), std::move(*context), *profile));
    }

    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;
    ~TestWindow() {
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }

    const std::filesystem::path& home() const { return home_; }
    kivora_lib::App& app() { return app_; }
    kivora_shell::GtkShell& shell() { return shell_; }
    // Where the page's commands go; register test bodies here before show().
    kivora_lib::Dispatcher& commands() { return commands_; }

    // Opens the channel and loads the page.
    void show() {
        bridge_.emplace(app_, commands_, operations_);
        shell_.build(app_, *bridge_);
    }

    // Runs until the shell exits, then stops the worker threads.
    void run() {
        shell_.run();
        pool_.shutdown();
    }

private:
    TestWindow(std::filesystem::path home, kivora_lib::AppContext context,
               const std::filesystem::path& profile)
        : home_(std::move(home)), shell_(profile), app_(std::move(context), shell_, pool_, {"kivora"}),
          operations_(app_, pool_), commands_(app_, pool_) {
        kivora_lib::register_managed_states(app_);
        kivora_lib::register_shell_operations(operations_);
        kivora_lib::register_shell_commands(commands_);
    }

    std::filesystem::path home_;
    kivora_base::ThreadPool pool_{3, 16}; // a command's calls may hold all workers but one
    kivora_shell::GtkShell shell_;
    kivora_lib::App app_;
    kivora_lib::Dispatcher operations_;
    kivora_lib::Dispatcher commands_;
    std::optional<kivora_lib::Bridge> bridge_;
};

} // namespace kivora_shell_test
