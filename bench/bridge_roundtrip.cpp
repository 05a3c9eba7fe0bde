// The desktop shell's command channel under load, in the real window (run under Xvfb):
//   xvfb-run -a build/release/app/shell_gtk/kivora_bridge_bench
// The page sends a 50 MB byte argument that the command answers back as bytes, and a 1 MB JSON text
// argument that it answers back as text. For each round trip it prints the time and the growth of the
// program's peak resident memory (the UI process: the window, the command channel and the command) over
// what it held just before, against the payload's size.
#include "peak_memory.hpp"
#include "test_window.hpp"

#include "kivora_lib/shell_commands.hpp"
#include "kivora_lib/startup.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <unistd.h>

using kivora_base::JsonValue;
namespace fs = std::filesystem;

namespace {

constexpr const char* page_script = R"JS(
  const k = window.__KIVORA__;
  const out = {};
  const size = 50 * 1000 * 1000;
  const big = new Uint8Array(size);
  for (let i = 0; i < size; i += 4096) big[i] = i & 255;
  await k.invoke("path_exists", { path: "reset" });
  let start = performance.now();
  const back = new Uint8Array(await k.invoke("decrypt_pdf", { input: big, password: "" }));
  out.bytesMs = performance.now() - start;
  out.bytesPeakMiB = await k.invoke("path_exists", { path: "peak" });
  out.bytesEqual = back.length === size && back[4096] === big[4096] && back[size - 1] === big[size - 1];
  const text = "x".repeat(1000 * 1000);
  await k.invoke("path_exists", { path: "reset" });
  start = performance.now();
  const echoed = await k.invoke("write_review_session", { key: "k", contents: text });
  out.jsonMs = performance.now() - start;
  out.jsonPeakMiB = await k.invoke("path_exists", { path: "peak" });
  out.jsonEqual = echoed === text;
  return JSON.stringify(out);
)JS";

struct Run {
    kivora_shell::GtkShell* shell;
    bool started = false;
    int status = 1;
};

void on_done(GObject* view, GAsyncResult* result, gpointer data) {
    auto* run = static_cast<Run*>(data);
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value == nullptr) {
        std::cout << "the page failed: " << (error ? error->message : "?") << std::endl;
    } else {
        char* text = jsc_value_to_string(value);
        auto parsed = kivora_base::parse_json(text ? text : "");
        g_free(text);
        g_object_unref(value);
        if (parsed) {
            auto num = [&](const char* key) { return parsed->find(key)->as_number().as_double(); };
            auto yes = [&](const char* key) { return parsed->find(key)->as_bool(); };
            std::printf(
                "50 MB bytes argument, answered as bytes: %.0f ms, UI peak +%.1f MiB (%.2fx the payload), "
                "round trip %s\n",
                num("bytesMs"), num("bytesPeakMiB"), num("bytesPeakMiB") * 1048576.0 / 50e6,
                yes("bytesEqual") ? "exact" : "DIFFERS");
            std::printf(
                "1 MB JSON text argument, answered as text: %.0f ms, UI peak +%.1f MiB (%.2fx the payload), "
                "round trip %s\n",
                num("jsonMs"), num("jsonPeakMiB"), num("jsonPeakMiB") * 1048576.0 / 1e6,
                yes("jsonEqual") ? "exact" : "DIFFERS");
            run->status = yes("bytesEqual") && yes("jsonEqual") ? 0 : 1;
        }
    }
    if (error) g_error_free(error);
    run->shell->exit_with(0);
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* run = static_cast<Run*>(data);
    if (event != WEBKIT_LOAD_FINISHED || run->started) return;
    run->started = true;
    webkit_web_view_call_async_javascript_function(view, page_script, -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_done, run);
}

} // namespace

int main(int argc, char** argv) {
    auto window = kivora_shell_test::TestWindow::open("kivora-bridge-bench", argc, argv);
    if (!window) return 1;
    kivora_lib::Dispatcher& commands = window->commands();
    // Echo bodies under command names: bytes back as bytes, text back as text.
    commands.register_command("decrypt_pdf", kivora_lib::CommandRun::sync,
                              [](kivora_lib::CommandCall& c) -> kivora_lib::CommandResult {
                                  auto input = c.args.bytes("input");
                                  if (!input) return std::unexpected(input.error());
                                  return kivora_lib::CommandAnswer(std::move(*input));
                              });
    commands.register_command("write_review_session", kivora_lib::CommandRun::sync,
                              [](kivora_lib::CommandCall& c) -> kivora_lib::CommandResult {
                                  auto contents = c.args.text("contents");
                                  if (!contents) return std::unexpected(contents.error());
                                  return JsonValue(std::move(*contents));
                              });
    commands.register_command("path_exists", kivora_lib::CommandRun::sync,
                              [](kivora_lib::CommandCall& c) -> kivora_lib::CommandResult {
                                  auto what = c.args.text("path");
                                  if (!what) return std::unexpected(what.error());
                                  return JsonValue(kivora_shell_test::peak_growth_mib(*what == "reset"));
                              });
    window->show();
    Run run{&window->shell()};
    g_signal_connect(window->shell().web_view(), "load-changed", G_CALLBACK(on_load), &run);
    window->run();
    return run.status;
}
