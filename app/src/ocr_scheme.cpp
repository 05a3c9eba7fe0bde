/*
 * Answers requests for OCR language files with an HTTP-like status, headers and body, and runs
 * such work on detached threads. A request path is reduced to a language code, which selects
 * either the built-in English asset or a file from the store that must pass verification first.
 * The thread launcher knows nothing of languages: it takes one callback that builds the answer and
 * one that delivers it, and a shared atomic counter limits how many answers are being built at
 * once.
 */
#include "kivora_lib/ocr_scheme.hpp"

#include "kivora_lib/ocr_languages.hpp"

#include <atomic>
#include <memory>
#include <pthread.h>

namespace kivora_lib {

namespace {

// Control characters such as CR and LF fail, as do bytes from 0x80 up, so UTF-8 text beyond ASCII
// is refused. Empty text passes.
bool visible_ascii_or_tab(std::string_view text) {
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
    }
    return true;
}

struct Served {
    int status;
    std::vector<std::uint8_t> body;
};

Served serve_body(const OcrRequest& request,
                  const std::expected<std::filesystem::path, std::string>& store_dir,
                  const AssetTable* assets) {
    // Checked before anything else, so without a store directory even the built-in English file is
    // answered with 500.
    if (!store_dir) return {500, {}};
    if (request.method != "GET") return {405, {}};
    std::string_view name = request.path;
    if (!name.empty() && name.front() == '/') name.remove_prefix(1);
    std::string_view code;
    // The suffixes are 15 and 12 characters long: "/deu.traineddata.gz" loses its slash, then 15
    // of its 18 characters, leaving "deu". Both spellings lead to the same bytes.
    if (name.ends_with(".traineddata.gz") && name.size() > 14)
        code = name.substr(0, name.size() - 15);
    else if (name.ends_with(".traineddata") && name.size() > 11)
        code = name.substr(0, name.size() - 12);
    else
        return {404, {}};
    if (code == "eng") {
        auto eng = builtin_eng_traineddata(assets);
        if (!eng) return {404, {}};
        return {200, std::move(*eng)};
    }
    // The code must pass this check before the manifest is read or searched.
    if (!ocr_languages::is_language_code(code)) return {404, {}};
    auto entries = ocr_languages::read_ocr_manifest(*store_dir);
    if (!entries) return {500, {}};
    const ocr_languages::Entry* entry = ocr_languages::find_language_entry(*entries, code);
    if (entry == nullptr) return {404, {}};
    auto bytes = ocr_languages::verify_added_language_file(*store_dir, *entry);
    // 409 sets a listed file that fails verification apart from a language that is not listed,
    // which gets 404.
    if (!bytes) return {409, {}};
    return {200, std::move(*bytes)};
}

} // namespace

std::optional<std::vector<std::uint8_t>> builtin_eng_traineddata(const AssetTable* assets) {
    if (assets == nullptr) return std::nullopt;
    return assets->lookup(builtin_eng_asset_path);
}

OcrResponse serve_ocr_language(const OcrRequest& request,
                               const std::expected<std::filesystem::path, std::string>& store_dir,
                               const AssetTable* assets) noexcept {
    try {
        std::optional<std::string> origin;
        if (request.origin && visible_ascii_or_tab(*request.origin)) origin = request.origin;
        Served served = serve_body(request, store_dir, assets);
        OcrResponse response;
        response.status = served.status;
        response.headers = {{"Content-Type", "application/octet-stream"},
                            {"Cache-Control", "no-store"},
                            {"X-Content-Type-Options", "nosniff"}};
        // The origin is echoed only on an exact match with an allowed entry. Any other origin
        // still gets the same status and body, just without this header.
        if (origin)
            for (std::string_view allowed : allowed_ocr_origins)
                if (*origin == allowed) response.headers.emplace_back("Access-Control-Allow-Origin", *origin);
        if (served.status == 200) response.body = std::move(served.body);
        return response;
    } catch (...) {
        return OcrResponse{500, {}, {}};
    }
}

namespace {

struct RequestJob {
    std::function<OcrResponse()> build;
    std::function<void(OcrResponse)> respond;
};

// Turns an exception from build into a 500, so the caller always gets past this call and gives its
// place back.
OcrResponse build_guarded(RequestJob& job) noexcept {
    try {
        return job.build();
    } catch (...) {
        return OcrResponse{500, {}, {}};
    }
}

// Counts places taken for building answers. A place is taken before the limit is tested, so each
// refusal or failed start must return it.
std::atomic<int> request_threads{0};

void* request_thread_main(void* arg) {
    std::unique_ptr<RequestJob> job(static_cast<RequestJob*>(arg));
    OcrResponse response = build_guarded(*job);
    // The place is free once the answer is built; the answer itself is handed on.
    request_threads.fetch_sub(1);
    try {
        job->respond(std::move(response));
    } catch (...) { // an exception leaving the thread would end the process
    }
    return nullptr;
}

} // namespace

// Each path calls respond once: on the new thread after build, or on the calling thread with 503
// when full and 500 when no thread could be started. Both callbacks may outlive this call, so
// whatever they capture must too.
void spawn_ocr_request_thread(std::function<OcrResponse()> build, std::function<void(OcrResponse)> respond) {
    auto job = std::make_unique<RequestJob>(RequestJob{std::move(build), std::move(respond)});
    // A page that asks for many files at once is answered "busy" past the limit instead of holding a copy
    // of a language file per request.
    if (request_threads.fetch_add(1) >= static_cast<int>(max_ocr_request_threads)) {
        request_threads.fetch_sub(1);
        try {
            job->respond(OcrResponse{503, {{"Retry-After", "1"}}, {}});
        } catch (...) {
        }
        return;
    }
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
        rc = pthread_attr_setstacksize(&attr, std::size_t{2} << 20);
        if (rc == 0) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t thread{};
        // The thread gets a bare pointer while job keeps ownership, so a failed start still has
        // respond at hand below.
        if (rc == 0) rc = pthread_create(&thread, &attr, &request_thread_main, job.get());
        pthread_attr_destroy(&attr);
    }
    // The thread may already have deleted the job by now; release() only drops the pointer and
    // does not touch the object.
    if (rc == 0) {
        (void)job.release(); // the thread owns it now
        return;
    }
    request_threads.fetch_sub(1);
    try {
        job->respond(OcrResponse{500, {}, {}});
    } catch (...) {
    }
}

std::string ocr_request_path(std::string_view uri) {
    auto scheme_end = uri.find("://");
    std::string_view rest = scheme_end == std::string_view::npos ? uri : uri.substr(scheme_end + 3);
    auto slash = rest.find('/');
    if (scheme_end != std::string_view::npos)
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    auto end = rest.find_first_of("?#");
    return std::string(rest.substr(0, end));
}

} // namespace kivora_lib
