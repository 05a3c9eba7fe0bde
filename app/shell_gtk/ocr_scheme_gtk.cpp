#include "ocr_scheme_gtk.hpp"

#include "kivora_lib/ocr_languages.hpp"
#include "kivora_lib/ocr_scheme.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <future>
#include <memory>
#include <string>

namespace kivora_shell {

namespace {

// An answer on its way back to the main thread, where WebKit objects may be touched.
struct PendingOcrAnswer {
    WebKitURISchemeRequest* request;
    kivora_lib::OcrResponse response;
};

gboolean finish_ocr_request(gpointer data) {
    std::unique_ptr<PendingOcrAnswer> pending(static_cast<PendingOcrAnswer*>(data));
    auto& response = pending->response;
    // The body goes to the web view as it is, without a copy.
    auto* body = new std::vector<std::uint8_t>(std::move(response.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(),
        [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* answer =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
        if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(answer, value.c_str());
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(answer, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(pending->request, answer);
    g_object_unref(answer);
    g_object_unref(stream);
    g_bytes_unref(bytes);
    g_object_unref(pending->request);
    return G_SOURCE_REMOVE;
}

void on_ocr_request(WebKitURISchemeRequest* request, gpointer user_data) {
    auto* app = static_cast<kivora_lib::App*>(user_data);
    kivora_lib::OcrRequest parsed;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    parsed.method = method != nullptr ? method : "";
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    parsed.path = kivora_lib::ocr_request_path(uri != nullptr ? uri : "");
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request))
        if (const char* origin = soup_message_headers_get_one(headers, "Origin")) parsed.origin = origin;
    g_object_ref(request);
    kivora_lib::spawn_ocr_request_thread(
        [app, parsed = std::move(parsed)] {
            auto dir = kivora_lib::ocr_languages::ocr_languages_dir(app->context());
            return kivora_lib::serve_ocr_language(parsed, dir, app->context().assets);
        },
        [request](kivora_lib::OcrResponse response) {
            g_idle_add(finish_ocr_request, new PendingOcrAnswer{request, std::move(response)});
        });
}

struct DialogJob {
    GtkWindow* parent;
    std::promise<std::expected<std::optional<std::filesystem::path>, std::string>> chosen;
};

gboolean run_language_dialog(gpointer data) {
    std::unique_ptr<std::shared_ptr<DialogJob>> held(static_cast<std::shared_ptr<DialogJob>*>(data));
    DialogJob* job = held->get();
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(nullptr, job->parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "OCR language file");
    gtk_file_filter_add_pattern(filter, "*.traineddata");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter); // takes the filter
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    std::expected<std::optional<std::filesystem::path>, std::string> result =
        std::optional<std::filesystem::path>();
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        if (name != nullptr)
            result = std::optional<std::filesystem::path>(std::filesystem::path(name));
        else
            result = std::unexpected(std::string("the chosen file is not a local file"));
        g_free(name);
    }
    g_object_unref(dialog);
    job->chosen.set_value(std::move(result));
    return G_SOURCE_REMOVE;
}

} // namespace

void register_ocr_scheme(WebKitWebContext* context, kivora_lib::App& app) {
    const std::string scheme(kivora_lib::ocr_scheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_ocr_request, &app, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void register_ocr_language_dialog(kivora_lib::App& app, GtkWindow* parent) {
    app.states().manage<kivora_lib::ocr_languages::OcrLanguageFileDialog>(
        kivora_lib::ocr_languages::OcrLanguageFileDialog{
            [parent]() -> std::expected<std::optional<std::filesystem::path>, std::string> {
                // Called on a worker: the dialog runs on the main thread while this thread waits.
                auto job = std::make_shared<DialogJob>();
                job->parent = parent;
                auto answer = job->chosen.get_future();
                g_idle_add(run_language_dialog, new std::shared_ptr<DialogJob>(job));
                return answer.get();
            }});
}

} // namespace kivora_shell
