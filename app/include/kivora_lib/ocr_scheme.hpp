#pragma once
// The kivora-ocr scheme: how the text recogniser in the web view fetches language data. Read-only, GET
// only, never lists anything, every answer marked not to be stored. English comes from the front end's
// compiled-in assets ("/ocr/eng.traineddata.gz", gzip content served as is); every other language from
// the OCR language store, re-verified against the manifest on every request.
//
// This is the request -> response function; the desktop shell runs it on a thread of its own per request
// and hands the answer back to the web view.

#include "kivora_lib/app_context.hpp"
#include "kivora_lib/asset_table.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivora_lib {

inline constexpr std::string_view ocr_scheme = "kivora-ocr";
inline constexpr std::string_view builtin_eng_asset_path = "/ocr/eng.traineddata.gz";

// The origins whose pages may read the answers (Access-Control-Allow-Origin), compared byte for byte: the
// app scheme's; in debug builds also the development server (a release program carries no
// development-server address at all). The local host names another platform's web view uses are no
// origin of this program's page.
inline constexpr std::string_view allowed_ocr_origins[] = {
    "kivora://localhost",
#ifndef NDEBUG
    development_server_url,
#endif
};

struct OcrRequest {
    std::string method;
    std::string path;                  // the URI's path, without the query, not decoded
    std::optional<std::string> origin; // the "origin" header, when present
};

struct OcrResponse {
    int status = 500;
    std::vector<std::pair<std::string, std::string>> headers; // in order
    std::vector<std::uint8_t> body;
};

// The English data: the asset's content, or nothing when the table has no such asset.
std::optional<std::vector<std::uint8_t>> builtin_eng_traineddata(const AssetTable* assets);

// Builds the answer (see the scheme's rules above); store_dir is the OCR language store folder or the
// reason it could not be named. Never throws: any failure to build the answer gives status 500 with no
// headers and an empty body.
OcrResponse serve_ocr_language(const OcrRequest& request,
                               const std::expected<std::filesystem::path, std::string>& store_dir,
                               const AssetTable* assets) noexcept;

// At most this many requests are built at once; one more is answered 503 with "Retry-After: 1" at once.
inline constexpr std::size_t max_ocr_request_threads = 4;

// Runs build on a new detached thread with a 2 MiB stack and hands its answer to respond, exactly once,
// from that thread. A build that throws answers status 500 (no headers, empty body); so does a thread that
// cannot be started, and respond then runs on the calling thread, as it does for the 503 past the limit.
// Nobody joins the thread.
void spawn_ocr_request_thread(std::function<OcrResponse()> build, std::function<void(OcrResponse)> respond);

// The path of a request URI as the scheme reads it: after "<scheme>://<host>", up to "?" or "#".
std::string ocr_request_path(std::string_view uri);

} // namespace kivora_lib
