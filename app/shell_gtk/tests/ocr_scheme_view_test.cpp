// The kivora-ocr scheme in the real web view, under Xvfb: a real German language file (Debian's
// tesseract-ocr-deu) is reviewed, confirmed and listed through the command channel, fetched over the
// scheme from the page and from a Web Worker (its SHA-256 compared with the file's), and removed; English
// comes from the compiled-in assets.
#include "test_window.hpp"

#include "kivora_lib/ocr_languages.hpp"
#include "kivora_lib/shell_commands.hpp"
#include "kivora_lib/startup.hpp"
#include "kivora_lib/user_actions.hpp"
#include "saprel/digest.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <unistd.h>

using kivora_base::JsonValue;
namespace fs = std::filesystem;

namespace {

// Where this file is absent, main reports the test as skipped and returns 0, so the machine's
// missing package does not count as a failure.
const fs::path real_deu = "/usr/share/tesseract-ocr/5/tessdata/deu.traineddata";

// The web view runs this text as the body of an async function, which is why await and return
// stand at its top level. The order matters: the confirmation passes on the hash the review
// answered, the fetches need the language stored, and the 404 and the empty list are looked for
// only after the removal. The answer is one JSON text, so on_checks_done has a single string to
// read.
constexpr const char* page_checks = R"JS(
  const k = window.__KIVORA__;
  const r = {};
  const hex = async (buf) => Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", buf)))
      .map((b) => b.toString(16).padStart(2, "0")).join("");
  r.review = await k.invoke("ocr_language_pick_and_review", {});
  r.added = await k.invoke("ocr_language_confirm_add", { sha256: r.review.sha256 });
  r.list = await k.invoke("ocr_languages_list", {});
  const page = await fetch("kivora-ocr://localhost/deu.traineddata");
  r.pageStatus = page.status;
  r.pageCache = page.headers.get("cache-control");
  r.pageSha = await hex(await page.arrayBuffer());
  const gz = await fetch("kivora-ocr://localhost/deu.traineddata.gz?x=1");
  r.gzSha = await hex(await gz.arrayBuffer());
  const eng = await fetch("kivora-ocr://localhost/eng.traineddata.gz");
  r.engStatus = eng.status;
  const engBytes = new Uint8Array(await eng.arrayBuffer());
  r.engGzip = engBytes.length > 1000 && engBytes[0] === 0x1f && engBytes[1] === 0x8b;
  try { r.postStatus = (await fetch("kivora-ocr://localhost/deu.traineddata", { method: "POST", body: "x" })).status; }
  catch (e) { r.postStatus = "refused: " + e; }
  const source = `onmessage = async (e) => {
    try {
      const res = await fetch(e.data);
      const d = await crypto.subtle.digest("SHA-256", await res.arrayBuffer());
      postMessage({ status: res.status,
                    sha: Array.from(new Uint8Array(d)).map((b) => b.toString(16).padStart(2, "0")).join("") });
    } catch (err) { postMessage({ error: String(err) }); }
  };`;
  const worker = new Worker(URL.createObjectURL(new Blob([source], { type: "text/javascript" })));
  r.worker = await new Promise((resolve) => {
    worker.onmessage = (e) => resolve(e.data);
    worker.onerror = (e) => resolve({ error: e.message || "worker error" });
    worker.postMessage("kivora-ocr://localhost/deu.traineddata");
  });
  worker.terminate();
  r.removed = await k.invoke("ocr_language_remove", { code: "deu" });
  r.goneStatus = (await fetch("kivora-ocr://localhost/deu.traineddata")).status;
  r.listAfter = await k.invoke("ocr_languages_list", {});
  return JSON.stringify(r);
)JS";

int failures = 0;
int passes = 0;
// main fills this from the installed file before the main loop runs; on_checks_done compares with
// it the hashes from the review, the confirmation, both page fetches and the worker.
std::string expected_sha;

// A failed check is counted and printed but stops nothing, so one run reports each check that
// fails.
void expect(bool ok, const std::string& what) {
    if (ok) {
        ++passes;
    } else {
        ++failures;
        std::cout << "FAILED: " << what << std::endl;
    }
}

// The state handed to the signal handler and the script callback as their user data. It owns
// neither pointer and lives on main's stack, so it has to outlast the main loop.
struct Run {
    kivora_shell::GtkShell* shell;
    kivora_lib::App* app;
    bool started = false;
};

// Compares the page's answer with what is expected and then ends the run. Both ways out call
// exit_with, since otherwise the loop would go on until the 60 s timer. The 0 passed there is not
// the test's result: main works that out from the failure count.
void on_checks_done(GObject* view, GAsyncResult* result, gpointer user_data) {
    auto* run = static_cast<Run*>(user_data);
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    // No value means the script threw or could not be run. The message is optional, so a missing
    // error prints as a question mark instead of being dereferenced.
    if (value == nullptr) {
        expect(false, std::string("page checks failed: ") + (error ? error->message : "?"));
        if (error) g_error_free(error);
        run->shell->exit_with(0);
        return;
    }
    // The text is a fresh allocation that belongs to the caller: it is copied into json before it
    // is freed, and the value's reference is dropped separately.
    char* text = jsc_value_to_string(value);
    std::string json = text ? text : "";
    g_free(text);
    g_object_unref(value);
    std::cout << json << std::endl;
    auto parsed = kivora_base::parse_json(json);
    expect(parsed.has_value(), "the page answered JSON");
    if (parsed) {
        // A null object, an absent key and a value of another type all give the same placeholder,
        // so a comparison simply fails and no check needs its own null test.
        auto text_at = [](const JsonValue* v, const char* key) {
            const JsonValue* m = v && v->is_object() ? v->find(key) : nullptr;
            return m && m->is_string() ? m->as_string() : std::string("<missing>");
        };
        // The -1 for an absent or non-numeric member cannot be mistaken for an HTTP status.
        auto number_at = [](const JsonValue* v, const char* key) -> long long {
            const JsonValue* m = v && v->is_object() ? v->find(key) : nullptr;
            return m && m->is_number() ? static_cast<long long>(m->as_number().as_double()) : -1;
        };
        const JsonValue* review = parsed->find("review");
        expect(text_at(review, "status") == "ready" && text_at(review, "code") == "deu" &&
                   text_at(review, "sha256") == expected_sha,
               "the real German file reviews as ready");
        expect(text_at(parsed->find("added"), "sha256") == expected_sha, "the confirmation stores it");
        const JsonValue* list = parsed->find("list");
        // The size is tested before element 0 is touched, so an empty list fails the check without
        // being indexed.
        expect(list && list->is_array() && list->as_array().size() == 1 &&
                   text_at(&list->as_array()[0], "code") == "deu",
               "the list names it");
        expect(number_at(&*parsed, "pageStatus") == 200, "the page fetches it over the scheme");
        expect(text_at(&*parsed, "pageCache") == "no-store", "marked not to be stored");
        expect(text_at(&*parsed, "pageSha") == expected_sha, "the page receives the stored bytes");
        expect(text_at(&*parsed, "gzSha") == expected_sha,
               "the .gz name with a query answers the same bytes");
        expect(number_at(&*parsed, "engStatus") == 200, "English is served");
        const JsonValue* gzip = parsed->find("engGzip");
        expect(gzip && gzip->is_bool() && gzip->as_bool(), "English is the compiled-in gzip data");
        const JsonValue* post = parsed->find("postStatus");
        // If the fetch threw, the page stored a text starting with "refused:" in this member. That
        // fails here: the scheme has to answer the POST with 405, not drop it.
        expect(post && post->is_number() && number_at(&*parsed, "postStatus") == 405, "a POST answers 405");
        const JsonValue* worker = parsed->find("worker");
        expect(number_at(worker, "status") == 200 && text_at(worker, "sha") == expected_sha,
               "a Web Worker fetches it over the scheme");
        // A member that is absent differs from one that is null: find gives no pointer for the
        // first, and only a JSON null passes.
        expect(parsed->find("removed") && parsed->find("removed")->is_null(), "the removal answers null");
        expect(number_at(&*parsed, "goneStatus") == 404, "a removed language is no longer served");
        const JsonValue* after = parsed->find("listAfter");
        expect(after && after->is_array() && after->as_array().empty(), "the list is empty again");
    }
    run->shell->exit_with(0);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer user_data) {
    auto* run = static_cast<Run*>(user_data);
    // The signal comes for several stages of a load and again for later loads. Only the finished
    // stage counts, and the started flag keeps a second load from running the checks twice.
    if (event != WEBKIT_LOAD_FINISHED || run->started) return;
    run->started = true;
    // The picker opens only for the user's own click or key press: the test stands in for that press.
    kivora_lib::note_user_action(*run->app);
    webkit_web_view_call_async_javascript_function(view, page_checks, -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_checks_done, run);
}

} // namespace

int main(int argc, char** argv) {
    if (!fs::exists(real_deu)) {
        std::cout << "skipped: " << real_deu << " is not installed (Debian package tesseract-ocr-deu)"
                  << std::endl;
        return 0;
    }
    // The callback gets the test's home folder, puts a copy of the language file in it and points
    // KIVORA_DATA_DIR at a folder there, so the language is not stored in the user's own data.
    auto window =
        kivora_shell_test::TestWindow::open("kivora-ocr-view-test", argc, argv, [](const fs::path& home) {
            fs::create_directories(home / "picked");
            fs::copy_file(real_deu, home / "picked" / "deu.traineddata");
            ::setenv("KIVORA_DATA_DIR", (home / "data").c_str(), 1);
        });
    if (!window) {
        std::cout << "0 passed, 1 failed" << std::endl;
        return 1;
    }
    {
        // Read in binary from the installed original, not from the copy, so a damaged copy would
        // show as a differing hash.
        std::ifstream in(real_deu, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        expected_sha = saprel::sha256_hex(std::string_view(bytes));
    }
    // The dialog answers the copied German file (the real dialog needs a person).
    fs::path picked = window->home() / "picked" / "deu.traineddata";
    // The lambda holds its own copy of the path, so it does not depend on main's variable. It is
    // put in place before the window is shown, and so before the page asks for a file.
    window->app().states().manage<kivora_lib::ocr_languages::OcrLanguageFileDialog>(
        kivora_lib::ocr_languages::OcrLanguageFileDialog{
            [picked]() -> std::expected<std::optional<fs::path>, std::string> {
                return std::optional(picked);
            }});
    window->show();
    Run run{&window->shell(), &window->app()};
    g_signal_connect(window->shell().web_view(), "load-changed", G_CALLBACK(on_load_changed), &run);
    // The limit for a page that never answers: the failure is counted before the loop is ended, so
    // the run cannot pass by running out of time. A lambda handed to GLib as a plain function
    // pointer cannot capture, so the shell comes in through data.
    g_timeout_add_seconds(
        60,
        [](gpointer data) -> gboolean {
            expect(false, "the page checks did not finish within 60 s");
            static_cast<kivora_shell::GtkShell*>(data)->exit_with(0);
            return G_SOURCE_REMOVE;
        },
        &window->shell());
    window->run();
    // Destroyed here and not at the end of main, because run is declared later than window and
    // would otherwise be gone first, while the view's signal handler still holds its address.
    window.reset();
    std::cout << passes << " passed, " << failures << " failed" << std::endl;
    return failures == 0 ? 0 : 1;
}
