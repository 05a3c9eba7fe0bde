/*
 * Builds the application's fixed description (product, window, access rules, update address,
 * assets) and answers two questions from it: may a window run a shell operation, and may a URL go
 * to the system opener. build_app_context fills one AppContext from constants and fails as a whole
 * when the version does not parse or the asset table lacks the start page. Both checks read only
 * the access policy held in that context and refuse whatever no entry matches. The context points
 * at the asset table instead of copying it, so the table must outlive the context.
 */
#include "kivora_lib/app_context.hpp"

#include <charconv>

namespace kivora_lib {

// Gives back exactly the text parse_semantic_version accepted, because the parser refuses leading
// zeros: "5.5.0" prints as 5.5.0 again.
std::string SemanticVersion::text() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

// Eats the text from the left, one number per round. Suffixes are refused: "1.2.3-rc" leaves "-rc"
// after the third number and fails the final check for leftover text.
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
    SemanticVersion v;
    // The order here is the order in the text, so round i of the loop fills the matching field.
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    std::string_view rest = text;
    for (int i = 0; i < 3; ++i) {
        std::size_t end = 0;
        while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9')
            ++end;
        // Refuses a part without digits, as in "1..2", and a leading zero, as in "01"; a lone "0"
        // has end == 1 and passes.
        if (end == 0 || (end > 1 && rest[0] == '0'))
            return std::unexpected("invalid version \"" + std::string(text) + "\"");
        // The part holds digits only by now, so what can still fail is a number too big for 64
        // bits, such as 18446744073709551616.
        auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + end, *parts[i]);
        if (ec != std::errc() || ptr != rest.data() + end)
            return std::unexpected("invalid version \"" + std::string(text) + "\"");
        rest.remove_prefix(end);
        // Only the first two numbers need a dot after them. "1.2" is refused here because nothing
        // is left; "1.2." gets past and fails in the next round for want of digits.
        if (i < 2) {
            if (rest.empty() || rest[0] != '.')
                return std::unexpected("invalid version \"" + std::string(text) + "\"");
            rest.remove_prefix(1);
        }
    }
    if (!rest.empty()) return std::unexpected("invalid version \"" + std::string(text) + "\"");
    return v;
}

const std::vector<std::string>& allowed_shell_operations() {
    // Built once, on the first call, and kept for the whole run, so the returned reference stays
    // valid.
    static const std::vector<std::string> operations = {
        // application information
        "app.version",
        "app.name",
        "app.identifier",
        "app.shell_version",
        "app.package_type",
        "app.supports_multiple_windows",
        "app.register_listener",
        "app.remove_listener",
        // events
        "event.listen",
        "event.unlisten",
        "event.emit",
        "event.emit_to",
        // native dialogs
        "dialog.message",
        "dialog.open",
        "dialog.save",
        // opening with the system (address scope below)
        "opener.open_url",
        "opener.reveal_item_in_dir",
        // process
        "process.exit",
        "process.restart",
        // update service
        "updater.check",
        "updater.download",
        "updater.install",
        "updater.download_and_install",
        // HTTP client (host scope below)
        "http.fetch",
        "http.fetch_read_body",
        "http.fetch_cancel",
        "http.fetch_cancel_body",
        // paths
        "path.basename",
        "path.dirname",
        "path.extname",
        "path.is_absolute",
        "path.join",
        "path.normalize",
        "path.resolve",
        "path.resolve_directory",
        // windows: reading properties, destroy, toggle maximised
        "window.inner_position",
        "window.outer_position",
        "window.inner_size",
        "window.outer_size",
        "window.current_monitor",
        "window.primary_monitor",
        "window.monitor_from_point",
        "window.available_monitors",
        "window.cursor_position",
        "window.scale_factor",
        "window.theme",
        "window.title",
        "window.is_fullscreen",
        "window.is_minimized",
        "window.is_maximized",
        "window.is_focused",
        "window.is_decorated",
        "window.is_resizable",
        "window.is_maximizable",
        "window.is_minimizable",
        "window.is_closable",
        "window.is_visible",
        "window.is_enabled",
        "window.is_always_on_top",
        "window.destroy",
        "window.toggle_maximize",
        // web views
        "webview.get_all_webviews",
        "webview.webview_position",
        "webview.webview_size",
        "webview.internal_toggle_devtools",
        // menus, tray, images, resources
        "menu.new",
        "menu.append",
        "menu.prepend",
        "menu.insert",
        "menu.remove",
        "menu.remove_at",
        "menu.items",
        "menu.get",
        "menu.popup",
        "menu.create_default",
        "menu.set_as_app_menu",
        "menu.set_as_window_menu",
        "menu.text",
        "menu.set_text",
        "menu.is_enabled",
        "menu.set_enabled",
        "menu.set_accelerator",
        "menu.is_checked",
        "menu.set_checked",
        "menu.set_icon",
        "tray.new",
        "tray.get_by_id",
        "tray.remove_by_id",
        "tray.set_icon",
        "tray.set_menu",
        "tray.set_tooltip",
        "tray.set_title",
        "tray.set_visible",
        "tray.set_temp_dir_path",
        "tray.set_icon_as_template",
        "tray.set_show_menu_on_left_click",
        "image.new",
        "image.from_bytes",
        "image.from_path",
        "image.rgba",
        "image.size",
        "resources.close",
    };
    return operations;
}

// The operation is compared whole and case-sensitively, without the prefix that the bridge strips
// first. A wrong window label refuses even a listed operation.
bool AppContext::shell_operation_allowed(std::string_view window_label, std::string_view operation) const {
    if (window_label != access.window_label) return false;
    for (const auto& op : access.shell_operations)
        if (op == operation) return true;
    return false;
}

namespace {

// Spelled-out ASCII ranges keep the result independent of the locale and refuse non-ASCII bytes.
// Empty text gives true, so callers test for emptiness themselves.
bool all_of_chars(std::string_view text, std::string_view extra) {
    for (char c : text) {
        bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alnum && extra.find(c) == std::string_view::npos) return false;
    }
    return true;
}

// "mailto:" followed by one plain address and nothing else. Mail clients act on query parts (attach=,
// body=), on several recipients and on percent-escapes of those, so none of them may pass.
bool plain_mail_address(std::string_view address) {
    std::size_t at = address.find('@');
    // Exactly one '@' may occur; a second one could bring in another recipient.
    if (at == std::string_view::npos || address.find('@', at + 1) != std::string_view::npos) return false;
    std::string_view local = address.substr(0, at), domain = address.substr(at + 1);
    return !local.empty() && !domain.empty() && all_of_chars(local, "._+-") && all_of_chars(domain, ".-") &&
           domain.front() != '.' && domain.back() != '.' && domain.find('.') != std::string_view::npos;
}

// "tel:" followed by a telephone number only.
bool plain_telephone_number(std::string_view number) {
    // The digit test is needed because the permitted punctuation alone, such as "()", would
    // otherwise pass.
    return !number.empty() && number.find_first_of("0123456789") != std::string_view::npos &&
           number.find_first_not_of("0123456789+-.() ") == std::string_view::npos;
}

} // namespace

bool AppContext::opener_url_allowed(std::string_view url) const {
    for (const auto& prefix : access.opener_url_prefixes) {
        // A URL shorter than the prefix just yields a shorter piece, which compares unequal.
        if (url.substr(0, prefix.size()) != prefix) continue;
        std::string_view rest = url.substr(prefix.size());
        if (prefix == "mailto:") return plain_mail_address(rest);
        if (prefix == "tel:") return plain_telephone_number(rest);
        return true;
    }
    return false;
}

std::expected<AppContext, std::string> build_app_context(const AssetTable& assets) {
    AppContext ctx;
    auto version = parse_semantic_version("5.5.0");
    if (!version) return std::unexpected(version.error());
    // These braced values go to the members by position, here and below, so reordering the members
    // of a struct changes what each value means.
    ctx.product = ProductInfo{"Kivora", *version, "Local-only desktop PDF editor with verifiable redaction.",
                              "kivora", std::string(product_identifier)};
    ctx.window = WindowConfig{"main", "index.html", "Kivora", 1200, 820, 720, 540, true, true};
    // The label must stay equal to the one in the window configuration, since calls are accepted
    // only from a window that carries it.
    ctx.access = AccessPolicy{
        "main", allowed_shell_operations(), {"mailto:", "tel:", "http://", "https://"}, "kivora.app"};
    ctx.updates = UpdateConfig{"https://updates.kivora.app/stable/latest.json", ""};
    // Table paths start with a slash, while the window configuration names the same page without
    // one.
    if (!assets.contains("/index.html"))
        return std::unexpected(std::string("the asset table has no /index.html"));
    ctx.assets = &assets;
    return ctx;
}

} // namespace kivora_lib
