#include "platform/opener.hpp"

#include <gio/gio.h>

#include <array>

#include "gerror_text.hpp"

namespace kivora_platform {
namespace {

class GioOpener final : public Opener {
public:
    std::expected<void, std::string> open_file(const std::string& path,
                                               const std::string& content_type) override {
        GAppInfo* app = g_app_info_get_default_for_type(content_type.c_str(), FALSE);
        if (!app) return std::unexpected("no application is set to open files of type " + content_type);
        GFile* file = g_file_new_for_path(path.c_str());
        GList* files = g_list_append(nullptr, file);
        GError* error = nullptr;
        gboolean launched = g_app_info_launch(app, files, nullptr, &error);
        g_list_free(files);
        g_object_unref(file);
        g_object_unref(app);
        if (!launched) return std::unexpected(take_error(error, "the application could not be started"));
        return {};
    }

    std::expected<void, std::string> show_item(const std::string& path) override {
        return show_item_in_file_manager(path);
    }

    std::expected<void, std::string> reveal_folder(const std::string& path) override {
        GFile* folder = g_file_new_for_path(path.c_str());
        char* uri = g_file_get_uri(folder);
        g_object_unref(folder);
        GError* error = nullptr;
        gboolean launched = g_app_info_launch_default_for_uri(uri, nullptr, &error);
        g_free(uri);
        if (!launched) return std::unexpected(take_error(error, "the file manager could not be started"));
        return {};
    }
};

} // namespace

std::expected<void, std::string> Opener::reveal_item(const std::string& path) {
    if (show_item(path)) return {};
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return reveal_folder(folder);
}

std::expected<void, std::string> Opener::show_item(const std::string&) {
    return std::unexpected(std::string("no file manager to ask"));
}

std::expected<void, std::string> show_item_in_file_manager(const std::string& path) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) return std::unexpected(take_error(error, "no session bus"));
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri);
    // The file manager may be started by the bus to answer; it is given a few seconds.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        &error);
    g_free(uri);
    g_object_unref(bus);
    if (reply == nullptr) return std::unexpected(take_error(error, "the file manager did not answer"));
    g_variant_unref(reply);
    return {};
}

std::shared_ptr<Opener> desktop_opener() {
    return std::make_shared<GioOpener>();
}

std::string guess_content_type(std::string_view name, std::span<const std::uint8_t> head) {
    std::string file_name(name);
    gboolean uncertain = FALSE;
    char* type = g_content_type_guess(file_name.c_str(), head.data(), head.size(), &uncertain);
    std::string text = type ? type : "application/octet-stream";
    g_free(type);
    return text;
}

bool content_type_runs(const std::string& content_type) {
    static constexpr std::array<const char*, 3> running = {
        "application/x-executable", "application/x-desktop", "application/x-shellscript"};
    for (const char* kind : running)
        if (g_content_type_equals(content_type.c_str(), kind)) return true;
    return false;
}

} // namespace kivora_platform
