/*
 * Finds embedded assets by exact path, decodes them and wraps the result in a response with
 * status, content type and headers. serve_asset calls lookup, which finds the entry and picks the
 * decoder by its encoding. Data that does not decode to exactly the recorded size is treated like
 * a missing asset, so the caller gets a 404 and never partial bytes.
 */
#include "kivora_lib/asset_table.hpp"

#include "kivora_lib/app_context.hpp"

#include <brotli/decode.h>
#include <limits>
#include <zlib.h>

namespace kivora_lib {
namespace {

// Inflates a gzip member into exactly expected bytes; nothing on any fault or size mismatch.
std::optional<std::vector<std::uint8_t>> gunzip_exact(const unsigned char* data, std::size_t size,
                                                      std::size_t expected) {
    // zlib counts in uInt; without this test the casts below could cut a larger size short.
    if (size > std::numeric_limits<uInt>::max() || expected > std::numeric_limits<uInt>::max())
        return std::nullopt;
    std::vector<std::uint8_t> out(expected);
    z_stream zs{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of the zlib
    // format.
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = static_cast<uInt>(size);
    unsigned char spare = 0;
    // zlib refuses a null output pointer, which an empty vector may give. The spare byte supplies
    // a valid address and is not written, since avail_out is 0.
    zs.next_out = expected > 0 ? out.data() : &spare;
    zs.avail_out = expected > 0 ? static_cast<uInt>(expected) : 0;
    int rc = inflate(&zs, Z_FINISH);
    // A longer stream runs out of room and does not reach Z_STREAM_END, a shorter one misses the
    // total, and bytes after the first member leave avail_in above 0.
    bool ok = rc == Z_STREAM_END && zs.total_out == expected && zs.avail_in == 0;
    inflateEnd(&zs);
    if (!ok) return std::nullopt;
    return out;
}

// Decodes a Brotli stream into exactly expected bytes; nothing on any fault, on a stream that would produce
// more, or on one that ends short.
std::optional<std::vector<std::uint8_t>> unbrotli_exact(const unsigned char* data, std::size_t size,
                                                        std::size_t expected) {
    std::vector<std::uint8_t> out(expected + 1); // one spare byte shows a stream that is too long
    // Passed in as the room available and set to the bytes written. With expected 10 the room is
    // 11: an 11-byte result decodes but fails the comparison, and a 12-byte one does not fit.
    std::size_t produced = out.size();
    if (BrotliDecoderDecompress(size, data, &produced, out.data()) != BROTLI_DECODER_RESULT_SUCCESS ||
        produced != expected)
        return std::nullopt;
    out.resize(expected);
    return out;
}

} // namespace

// The pointer leads into the table's own entries and is valid only as long as they are.
const EmbeddedAsset* AssetTable::find(std::string_view path) const {
    for (const auto& e : entries_)
        if (e.path == path) return &e;
    return nullptr;
}

bool AssetTable::contains(std::string_view path) const {
    return find(path) != nullptr;
}

std::vector<std::string> AssetTable::paths() const {
    std::vector<std::string> out;
    for (const auto& e : entries_)
        out.emplace_back(e.path);
    return out;
}

std::optional<std::vector<std::uint8_t>> AssetTable::lookup(std::string_view path) const {
    const EmbeddedAsset* e = find(path);
    if (e == nullptr) return std::nullopt;
    try {
        if (e->encoding == AssetEncoding::identity) {
            // Identity data is copied as stored, so both recorded sizes must agree.
            if (e->stored_size != e->size) return std::nullopt;
            return std::vector<std::uint8_t>(e->stored, e->stored + e->stored_size);
        }
        if (e->encoding == AssetEncoding::brotli) return unbrotli_exact(e->stored, e->stored_size, e->size);
        // Every encoding other than identity and Brotli ends up here, so a new one needs its own
        // branch above.
        return gunzip_exact(e->stored, e->stored_size, e->size);
    } catch (...) { // allocation failure: the asset cannot be served
        return std::nullopt;
    }
}

// Only the ending counts, so "a.js.gz" is a plain byte stream. serve_asset forbids content
// sniffing, so a script type with no entry here would not be run as a script.
std::string_view asset_content_type(std::string_view path) {
    struct Kind {
        std::string_view suffix, type;
    };
    static constexpr Kind kinds[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".wasm", "application/wasm"},
        {".ttf", "font/ttf"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".txt", "text/plain; charset=utf-8"},
        {".gz", "application/octet-stream"},
    };
    for (const auto& k : kinds)
        if (path.ends_with(k.suffix)) return k.type;
    return "application/octet-stream";
}

// A 404 has an empty body and no content security policy; the two headers set first go on both
// kinds of response.
AssetResponse serve_asset(const AssetTable& table, std::string_view path) {
    AssetResponse response;
    response.headers = {{"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-store"}};
    auto bytes = table.lookup(path);
    if (!bytes) {
        response.status = 404;
        response.content_type = "text/plain; charset=utf-8";
        return response;
    }
    response.content_type = std::string(asset_content_type(path));
    response.headers.emplace_back("Content-Security-Policy", std::string(production_content_security_policy));
    response.body = std::move(*bytes);
    return response;
}

} // namespace kivora_lib
