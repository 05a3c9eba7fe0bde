#include "kivora_lib/recent_files.hpp"

#include "base/case_mapping.hpp"
#include "base/json.hpp"
#include "base/json_writer.hpp"
#include "base/utf.hpp"
#include "kivora_lib/app.hpp"
#include "kivora_lib/data_files.hpp"
#include "kivora_lib/dispatcher.hpp"
#include "kivora_lib/path_gates.hpp"
#include "kivora_lib/startup.hpp"
#include "kivora_lib/user_actions.hpp"
#include "platform/private_file.hpp"
#include "platform/regular_file.hpp"

#include <algorithm>
#include <iostream>
#include <sys/stat.h>

namespace kivora_lib::recent_files {

namespace fs = std::filesystem;
using kivora_base::JsonValue;

namespace {

// The recent list file is small; anything much larger is not one.
constexpr std::size_t max_recent_file_bytes = 1u << 20;

} // namespace

bool is_regular_file(std::string_view path) {
    std::string name(path);
    if (name.empty() || name.find('\0') != std::string::npos) return false;
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

std::shared_ptr<Guarded<RecentFiles>> recent_state(App& app) {
    return app.states().get<RecentFiles>();
}

// Approves path for reading; a refusal goes to standard error as its text alone.
std::optional<std::string> approve(App& app, std::string_view path) {
    ApprovedReadPaths* read = approved_read_paths(app);
    if (read == nullptr) {
        std::cerr << "approved-read-paths state is not registered" << std::endl;
        return std::nullopt;
    }
    auto approved = approve_open_path(*read, path);
    if (!approved) {
        std::cerr << approved.error() << std::endl;
        return std::nullopt;
    }
    return std::move(*approved);
}

} // namespace

std::vector<std::string> parse_recent_list(std::string_view text) {
    auto parsed = kivora_base::parse_json(text);
    if (!parsed || !parsed->is_array()) return {};
    std::vector<std::string> entries;
    for (const JsonValue& item : parsed->as_array()) {
        if (!item.is_string()) return {};
        if (entries.size() < max_recent_entries) entries.push_back(item.as_string());
    }
    return entries;
}

std::vector<std::string> load_recent_list(const fs::path& file) {
    auto opened = kivora_platform::open_regular_file(file.string());
    if (!opened) return {};
    auto bytes = kivora_platform::read_whole_file(*opened, max_recent_file_bytes);
    if (!bytes) return {};
    return parse_recent_list(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

std::string recent_list_json(const std::vector<std::string>& entries) {
    JsonValue list = JsonValue::array();
    for (const std::string& entry : entries)
        list.push_back(JsonValue(entry));
    return kivora_base::write_json_compact(list);
}

std::expected<void, std::string> write_recent_list(const fs::path& file,
                                                   const std::vector<std::string>& list) {
    std::string json = recent_list_json(list);
    return kivora_platform::replace_private_file(
        file, std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

std::string entry_label(std::string_view path) {
    // The last component, as the path's own parts: trailing separators and "." parts do not count, and a
    // path ending in ".." has no file name.
    std::string_view rest = path;
    while (true) {
        while (!rest.empty() && rest.back() == '/')
            rest.remove_suffix(1);
        auto slash = rest.rfind('/');
        std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
        if (last == "." && slash != std::string_view::npos) {
            rest = rest.substr(0, slash);
            continue;
        }
        if (last.empty() || last == "." || last == "..") return kivora_base::utf8_lossy(path);
        return kivora_base::utf8_lossy(last);
    }
}

std::vector<app_menu::RecentMenuItem> recent_menu_items(const std::vector<std::string>& list) {
    std::vector<app_menu::RecentMenuItem> items;
    for (std::size_t i = 0; i < list.size(); ++i)
        items.push_back({"recent_" + std::to_string(i), entry_label(list[i]), true, false});
    if (!list.empty()) items.push_back({"", "", true, true});
    items.push_back({"recent_clear", "Clear Menu", !list.empty(), false});
    return items;
}

void register_recent_files(App& app, std::optional<fs::path> file, std::vector<std::string> entries) {
    app.states().manage<RecentFiles>(RecentFiles{std::move(file), std::move(entries)});
}

void persist_recent(App& app, const std::vector<std::string>& list) {
    auto state = recent_state(app);
    if (!state) return;
    auto file = state->with([](RecentFiles& r) { return r.file; });
    if (!file) return;
    if (auto written = write_recent_list(*file, list); !written)
        std::cerr << "recent-files: could not persist list: " << written.error() << std::endl;
}

std::optional<std::vector<std::string>> push_recent(App& app, std::string_view path) {
    auto state = recent_state(app);
    if (!state) return std::nullopt;
    auto list = state->with([&](RecentFiles& r) {
        std::erase(r.entries, path);
        r.entries.insert(r.entries.begin(), std::string(path));
        if (r.entries.size() > max_recent_entries) r.entries.resize(max_recent_entries);
        return r.entries;
    });
    persist_recent(app, list);
    return list;
}

std::vector<std::string> recent_snapshot(App& app) {
    auto state = recent_state(app);
    if (!state) return {};
    return state->with([](RecentFiles& r) { return r.entries; });
}

void rebuild_recent_menu(App& app, const std::vector<std::string>& list) {
    auto menu = app.states().get<app_menu::MenuState>();
    if (!menu) return;
    auto items = recent_menu_items(list);
    menu->with([&](app_menu::MenuState& m) {
        if (!m.open_recent_menu) return;
        if (auto replaced = m.open_recent_menu->replace(items); !replaced)
            std::cerr << "failed to rebuild Open Recent menu: " << replaced.error() << std::endl;
    });
}

void record_recent_file(App& app, std::string_view path) {
    if (auto list = push_recent(app, path)) rebuild_recent_menu(app, *list);
}

void clear_recent(App& app) {
    auto state = recent_state(app);
    if (!state) return;
    state->with([](RecentFiles& r) { r.entries.clear(); });
    persist_recent(app, {});
    rebuild_recent_menu(app, {});
}

void open_recent_entry(App& app, std::uint64_t index) {
    auto list = recent_snapshot(app);
    if (index >= list.size()) return;
    const std::string entry = list[static_cast<std::size_t>(index)];
    if (is_regular_file(entry)) {
        auto approved = approve(app, entry);
        if (!approved) return;
        if (auto updated = push_recent(app, *approved)) rebuild_recent_menu(app, *updated);
        deliver_open_document(app, *approved);
        return;
    }
    // The file is gone (or is no file): the entry leaves the list without a word.
    auto state = recent_state(app);
    if (!state) return;
    auto updated = state->with([&](RecentFiles& r) {
        std::erase(r.entries, entry);
        return r.entries;
    });
    persist_recent(app, updated);
    rebuild_recent_menu(app, updated);
}

bool queue_pending_open_path(App& app, std::string_view path) {
    auto pending = app.states().get<PendingOpenPaths>();
    if (!pending) return false;
    return pending->with([&](PendingOpenPaths& p) {
        if (p.taken) return false;
        p.queue.emplace_back(path);
        return true;
    });
}

void deliver_open_document(App& app, std::string_view path) {
    if (queue_pending_open_path(app, path)) return;
    if (auto sent = app.events().emit("main", "open-document", JsonValue(path)); !sent)
        std::cerr << "failed to emit open-document event: " << sent.error() << std::endl;
}

std::vector<std::string> take_pending_open_paths(App& app) {
    auto pending = app.states().get<PendingOpenPaths>();
    if (!pending) return {};
    return pending->with([](PendingOpenPaths& p) {
        p.taken = true;
        return std::exchange(p.queue, {});
    });
}

std::vector<std::string> list_recent_file_names(App& app) {
    std::vector<std::string> names;
    for (const std::string& entry : recent_snapshot(app))
        names.push_back(entry_label(entry));
    return names;
}

std::string_view file_extension(std::string_view path) {
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

bool has_document_extension(std::string_view path) {
    const std::string_view ext = file_extension(path);
    return kivora_base::ascii_iequals(ext, "pdf") || kivora_base::ascii_iequals(ext, "eml");
}

void on_files_dropped(App& app, const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        if (!has_document_extension(path) || !is_regular_file(path)) continue;
        auto approved = approve(app, path);
        if (!approved) continue;
        record_recent_file(app, *approved);
        deliver_open_document(app, *approved);
    }
}

void setup_open_documents(App& app) {
    // 1. The recent list, from the application data folder (KIVORA_DATA_DIR does not move it).
    std::optional<fs::path> file;
    if (auto folder = app_data_folder(app.context())) file = *folder / std::string(recent_file_name);
    std::vector<std::string> entries = file ? load_recent_list(*file) : std::vector<std::string>{};
    register_recent_files(app, file, std::move(entries));

    // 2. Paths queued before start-up enter the list; the queue itself stays as it is.
    std::vector<std::string> queued;
    if (auto pending = app.states().get<PendingOpenPaths>())
        queued = pending->with([](PendingOpenPaths& p) { return p.queue; });
    for (const std::string& path : queued)
        push_recent(app, path);

    // 3. Open Recent.
    rebuild_recent_menu(app, recent_snapshot(app));

    // 4. Documents named on the command line.
    for (const std::string& argument : document_arguments(app.args())) {
        auto approved = approve(app, argument);
        if (!approved) continue;
        record_recent_file(app, *approved);
        if (!queue_pending_open_path(app, *approved))
            std::cerr << "pending-open-paths: " << *approved << " could not be queued" << std::endl;
    }
}

namespace {

JsonValue text_array(const std::vector<std::string>& texts) {
    JsonValue out = JsonValue::array();
    for (const std::string& t : texts)
        out.push_back(JsonValue(t));
    return out;
}

} // namespace

void register_recent_commands(Dispatcher& commands) {
    commands.register_command(
        "take_pending_open_paths", CommandRun::sync,
        [](CommandCall& call) -> CommandResult { return text_array(take_pending_open_paths(call.app)); });
    commands.register_command(
        "list_recent_file_names", CommandRun::sync,
        [](CommandCall& call) -> CommandResult { return text_array(list_recent_file_names(call.app)); });
    commands.register_command("open_recent_file", CommandRun::sync, [](CommandCall& call) -> CommandResult {
        auto index = call.args.index("index");
        if (!index) return std::unexpected(index.error());
        // The page may reopen an earlier session's document only for the user's own choice of it.
        if (!take_user_action(call.app, call.received_at)) return std::unexpected(std::string(no_user_action_refusal));
        open_recent_entry(call.app, *index);
        return JsonValue(nullptr);
    });
}

} // namespace kivora_lib::recent_files
