#pragma once
// The front end's files, compiled into the program: a read-only map from the exact request path
// ("/index.html", "/assets/index-<hash>.js", ...) to the file's bytes, each stored Brotli-compressed (or as
// is, when compression would not make it smaller) and decompressed when it is served. Gzip entries are read
// too.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_lib {

enum class AssetEncoding : std::uint8_t { identity, gzip, brotli };

struct EmbeddedAsset {
    std::string_view path;       // begins with "/"
    const unsigned char* stored; // stored bytes
    std::size_t stored_size;
    std::size_t size; // bytes after decompression
    AssetEncoding encoding;
};

class AssetTable {
public:
    AssetTable() = default;
    explicit AssetTable(std::span<const EmbeddedAsset> entries) : entries_(entries) {}

    // The decompressed bytes of the entry with exactly this path, or nothing (no such path, or stored
    // bytes that do not decompress to the recorded size).
    std::optional<std::vector<std::uint8_t>> lookup(std::string_view path) const;
    bool contains(std::string_view path) const;
    std::vector<std::string> paths() const;
    std::size_t size() const { return entries_.size(); }

private:
    const EmbeddedAsset* find(std::string_view path) const;
    std::span<const EmbeddedAsset> entries_;
};

// The media type served for a path, from its extension ("application/octet-stream" when unknown).
std::string_view asset_content_type(std::string_view path);

// One answer of the app scheme.
struct AssetResponse {
    int status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::uint8_t> body;
};

// Serves path from the table: 200 with the bytes, its media type, the production content security policy,
// "X-Content-Type-Options: nosniff" and "Cache-Control: no-store"; 404 with an empty body when the path
// is not in the table. The query and fragment of a request are not part of the path.
AssetResponse serve_asset(const AssetTable& table, std::string_view path);

} // namespace kivora_lib
