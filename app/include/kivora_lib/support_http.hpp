#pragma once
// The shell's HTTP client, used only by the support message form: one JSON POST over https to the
// product's own web site, no redirect followed, bounded in time and size.

#include "kivora_lib/dispatcher.hpp"

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace kivora_lib {

class AppContext;

struct HttpAnswer {
    long status = 0;
    std::string body;
};

struct HttpsPostLimits {
    long connect_seconds = 10;
    long total_seconds = 30;
    std::size_t max_request = 16 * 1024;
    std::size_t max_answer = 64 * 1024;
    // Test builds only: the certificate authority file to trust instead of the system's.
    std::string ca_file;
};

// POSTs body as application/json to url (https only; a redirect is answered as it came, never followed).
std::expected<HttpAnswer, std::string> https_post_json(std::string_view url, std::string_view body,
                                                       const HttpsPostLimits& limits = {});

// Whether url is an https address on host (exactly that host, default port, no user part).
bool https_url_on_host(std::string_view url, std::string_view host);

// The shell operation shell:http.fetch {url, body}: answers {status, body} (asynchronous).
void register_http_operation(Dispatcher& operations);

} // namespace kivora_lib
