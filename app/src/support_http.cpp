/*
 * Posts JSON to an https address with libcurl and returns the status and body, also as the
 * "shell:http.fetch" operation. The operation reads its arguments, lets https_url_on_host compare
 * the address with the host from the app's context, and then blocks in https_post_json. During the
 * transfer libcurl feeds on_body, which gathers the answer in a Sink on the caller's stack.
 * https_post_json limits the scheme but not the host, so code that needs a fixed host has to test
 * the address before calling it.
 */
#include "kivora_lib/support_http.hpp"

#include "kivora_lib/app.hpp"
#include "kivora_lib/app_context.hpp"

#include <curl/curl.h>

#include <memory>

namespace kivora_lib {

using kivora_base::JsonValue;

namespace {

struct CurlUrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Shared by https_post_json and on_body through CURLOPT_WRITEDATA; too_large tells a refused
// answer from other write errors.
struct Sink {
    std::string body;
    std::size_t max = 0;
    bool too_large = false;
};

// libcurl may deliver one answer in many pieces, so the limit applies to the running sum. With max
// 10 and 8 bytes held, a piece of 2 is kept, while a piece of 3 is dropped whole.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    if (sink->body.size() + n > sink->max) {
        sink->too_large = true;
        return 0; // ends the transfer
    }
    sink->body.append(data, n);
    return n;
}

// The URL part as text, or empty when absent.
std::string url_part(CURLU* u, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(u, part, &text, 0) != CURLUE_OK || text == nullptr) return "";
    std::string out(text);
    // curl_url_get allocated this text, so it has to go back through curl_free once copied.
    curl_free(text);
    return out;
}

} // namespace

bool https_url_on_host(std::string_view url, std::string_view host) {
    std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_url());
    if (!u) return false;
    const std::string text(url);
    if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
    return url_part(u.get(), CURLUPART_SCHEME) == "https" && url_part(u.get(), CURLUPART_HOST) == host &&
           url_part(u.get(), CURLUPART_PORT).empty() && url_part(u.get(), CURLUPART_USER).empty() &&
           url_part(u.get(), CURLUPART_PASSWORD).empty();
}

std::expected<HttpAnswer, std::string> https_post_json(std::string_view url, std::string_view body,
                                                       const HttpsPostLimits& limits) {
    if (body.size() > limits.max_request) return std::unexpected(std::string("the request is too large"));
    std::unique_ptr<CURL, CurlDeleter> easy(curl_easy_init());
    if (!easy) return std::unexpected(std::string("http client: cannot create the client"));
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    // A header name with nothing after the colon makes libcurl leave that header out, so a larger
    // body is not held back to wait for a 100 reply.
    if (headers != nullptr) headers = curl_slist_append(headers, "Expect:");
    std::unique_ptr<curl_slist, ListDeleter> header_list(headers);
    if (!header_list) return std::unexpected(std::string("http client: cannot build the request headers"));
    const std::string url_text(url);
    Sink sink;
    sink.max = limits.max_answer;
    CURL* e = easy.get();
    // CURLOPT_POSTFIELDS keeps only the pointer, so body must stay valid until curl_easy_perform
    // returns, and its size is given because a view need not end in a zero byte. Redirects are not
    // followed: a 302 comes back as the answer itself. The first refused option ends the chain,
    // and nothing is sent.
    bool set = curl_easy_setopt(e, CURLOPT_URL, url_text.c_str()) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, limits.connect_seconds) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_TIMEOUT, limits.total_seconds) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_POST, 1L) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size())) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list.get()) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink) == CURLE_OK;
    // With no ca_file, libcurl keeps its default certificate store.
    if (set && !limits.ca_file.empty())
        set = curl_easy_setopt(e, CURLOPT_CAINFO, limits.ca_file.c_str()) == CURLE_OK;
    if (!set) return std::unexpected(std::string("http client: cannot configure the request"));
    CURLcode done = curl_easy_perform(e);
    // Tested before done: a stop by on_body reaches done only as a general write error, which
    // would hide the real reason.
    if (sink.too_large) return std::unexpected(std::string("the answer is too large"));
    if (done != CURLE_OK) return std::unexpected(std::string("http client: ") + curl_easy_strerror(done));
    // A 404 or 500 is still an answer and is returned with its status; errors stand for exchanges
    // that did not complete.
    HttpAnswer answer;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &answer.status);
    answer.body = std::move(sink.body);
    return answer;
}

void register_http_operation(Dispatcher& operations) {
    operations.register_operation(
        "shell:http.fetch", CommandRun::async, [](CommandCall& call) -> CommandResult {
            auto url = call.args.text("url");
            if (!url) return std::unexpected(url.error());
            auto body = call.args.text("body");
            if (!body) return std::unexpected(body.error());
            if (!https_url_on_host(*url, call.app.context().access.http_client_host))
                return std::unexpected(
                    call.args.refusal("url", "only https addresses on the product's site"));
            auto answer = https_post_json(*url, *body);
            if (!answer) return std::unexpected(answer.error());
            JsonValue out = JsonValue::object();
            out.add_member("status", JsonValue(kivora_base::JsonNumber::from_signed(answer->status)));
            out.add_member("body", JsonValue(std::move(answer->body)));
            return out;
        });
}

} // namespace kivora_lib
