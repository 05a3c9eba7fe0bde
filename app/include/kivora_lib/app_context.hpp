#pragma once
// The application context: the fixed configuration the program carries compiled in and hands to the
// desktop shell at start-up (product information, the window `main`, the content security policies, the
// permission lists of the shell's own operations, the update configuration and the front end's asset
// table). Nothing in it is read from disk or from the environment.

#include "kivora_lib/asset_table.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_lib {

// The policy applied to every document the window loads from the asset table.
inline constexpr std::string_view production_content_security_policy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; worker-src 'self' blob:; "
    "connect-src 'self' ipc: kivora-ocr:; object-src 'none'; frame-src 'none'; child-src 'none'; "
    "base-uri 'self'; frame-ancestors 'none'";

#ifndef NDEBUG
// Development only: the policy and the address of the local development server. Neither exists in a
// release build, so a release program can never load its page from a loopback port.
inline constexpr std::string_view development_content_security_policy =
    "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; worker-src 'self' blob:; "
    "connect-src 'self' ws: http://localhost:* ipc: kivora-ocr:; object-src 'none'; frame-src 'none'; "
    "child-src 'none'";
inline constexpr std::string_view development_server_url = "http://localhost:1420";
#endif

struct SemanticVersion {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string text() const;
    friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// "MAJOR.MINOR.PATCH" with numbers without leading zeros; anything else (pre-release and build parts
// included) is refused.
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

// The product's reverse-domain identifier (ProductInfo::identifier), for the steps that run before the
// context exists (the keystore purge switch).
inline constexpr std::string_view product_identifier = "app.kivora";

struct ProductInfo {
    std::string product_name; // also the window title and the page title
    SemanticVersion version;
    std::string description;
    std::string package_name;
    std::string identifier; // reverse-domain; names the private web-view profile folder and data folders
};

struct WindowConfig {
    std::string label;   // "main"
    std::string content; // the page in the asset table
    std::string title;
    int width = 0, height = 0;         // initial inner size, logical pixels
    int min_width = 0, min_height = 0; // minimum inner size
    bool resizable = true;
    bool accepts_dropped_files = true;
};

// Which shell operations the window may call, and the address scopes of the scoped ones.
struct AccessPolicy {
    std::string window_label;                     // the only window that may call anything
    std::vector<std::string> shell_operations;    // exact names, "<area>.<operation>"
    std::vector<std::string> opener_url_prefixes; // addresses the opener may hand to the system
    std::string http_client_host;                 // https only, any path on this host
};

struct UpdateConfig {
    std::string endpoint;
    // Empty: no update service on this platform (the program is updated by its package manager).
    std::string public_key;
};

struct AppContext {
    ProductInfo product;
    WindowConfig window;
    AccessPolicy access;
    UpdateConfig updates;
    const AssetTable* assets = nullptr; // lives for the whole process

    bool shell_operation_allowed(std::string_view window_label, std::string_view operation) const;
    bool opener_url_allowed(std::string_view url) const;
};

// Names of the shell operations the window `main` may call (the permission table), in table order.
const std::vector<std::string>& allowed_shell_operations();

// Builds the context around the compiled-in asset table. Fails when the table has no page
// "/index.html" or the version text does not parse.
std::expected<AppContext, std::string> build_app_context(const AssetTable& assets);

} // namespace kivora_lib
