#pragma once
// The application menu: the fixed table of the seven menus, the state of the items that follow the front
// end (document items, tools, panels and the Open Recent submenu), `menu_sync`, and the handling of a
// chosen item. The desktop toolkit builds the native items through MenuBuilder; everything here is
// independent of it.

#include "base/json.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivora_lib {

class App;
class Dispatcher;

namespace app_menu {

enum class EntryKind {
    plain,          // enabled from the start
    doc,            // only with an open document: starts disabled, follows menu_sync
    tool,           // check item, starts disabled; tool_cursor starts checked
    panel,          // check item, starts disabled and unchecked; checked while its panel is shown
    separator,      //
    standard,       // carried out by the desktop shell itself
    recent_submenu, // "Open Recent", filled from the recent list
};

// The actions the desktop shell supplies itself.
enum class StandardAction { none, close_window, cut, copy, paste, full_screen, minimize, maximize };

struct MenuEntry {
    EntryKind kind;
    std::string_view id;
    std::string_view label;       // empty: the shell's own label of a standard item
    std::string_view accelerator; // the shell's notation ("CmdOrCtrl+Shift+G"); empty: none
    StandardAction action = StandardAction::none;
};

struct MenuDefinition {
    std::string_view title;
    std::span<const MenuEntry> entries;
};

// File, Edit, View, Tools, Pages, Window, Help, each with its items in order.
std::span<const MenuDefinition> menu_bar();

// A native check or plain item the state switches.
class MenuItemControl {
public:
    virtual ~MenuItemControl() = default;
    virtual void set_enabled(bool enabled) = 0;
    // Sets the check mark without the item reporting a choice.
    virtual void set_checked(bool checked) = 0;
};

// One item of the Open Recent submenu as it is built: an item with an id, or a separator (empty id).
struct RecentMenuItem {
    std::string id;
    std::string label;
    bool enabled = true;
    bool separator = false;
    friend bool operator==(const RecentMenuItem&, const RecentMenuItem&) = default;
};

// The native Open Recent submenu.
class RecentMenuControl {
public:
    virtual ~RecentMenuControl() = default;
    // Removes every item and appends items in order; the first failure stops the appending.
    virtual std::expected<void, std::string> replace(const std::vector<RecentMenuItem>& items) = 0;
};

// What the toolkit provides to build the bar. Items report a choice by calling on_menu_event with their id.
class MenuBuilder {
public:
    virtual ~MenuBuilder() = default;
    virtual std::expected<void, std::string> begin_menu(std::string_view title) = 0;
    // A plain item (doc items are built disabled).
    virtual std::expected<std::shared_ptr<MenuItemControl>, std::string> add_item(const MenuEntry& entry,
                                                                                  bool enabled) = 0;
    // A check item, built disabled.
    virtual std::expected<std::shared_ptr<MenuItemControl>, std::string>
    add_check_item(const MenuEntry& entry, bool checked) = 0;
    virtual std::expected<void, std::string> add_separator() = 0;
    virtual std::expected<void, std::string> add_standard(const MenuEntry& entry) = 0;
    virtual std::expected<std::shared_ptr<RecentMenuControl>, std::string>
    add_recent_submenu(std::string_view label) = 0;
    virtual std::expected<void, std::string> end_menu() = 0;
};

// The managed state of the menu (one lock over all of it).
struct MenuState {
    std::vector<std::shared_ptr<MenuItemControl>> doc_items;
    std::vector<std::pair<std::string, std::shared_ptr<MenuItemControl>>> tool_items;
    std::vector<std::pair<std::string, std::shared_ptr<MenuItemControl>>> panel_items;
    std::shared_ptr<RecentMenuControl> open_recent_menu;
};

// Builds the seven menus through builder, in table order, and registers MenuState with app. The first
// failure of the builder is answered and nothing is registered.
std::expected<void, std::string> build_app_menu(App& app, MenuBuilder& builder);

// The name a panel item goes by in menu_sync's panels: its id without "panel_", or the whole id of an item
// named otherwise (the sign panel's "sign_pades").
std::string_view panel_name(std::string_view id);

// Enables or disables every doc item, tool and panel; checks the tool "tool_<tool>" only, and the panels
// whose name maps to true in panels.
void menu_sync(MenuState& state, bool document_open, std::string_view tool,
               const kivora_base::JsonValue& panels);

// A chosen item: "recent_clear" clears the recent list, "recent_<n>" reopens entry n, anything else is
// emitted to the window "main" as the event `menu` with the id as payload.
void on_menu_event(App& app, std::string_view id);

// The number of "recent_<n>": an optional "+", then digits only, within 64 bits.
std::optional<std::uint64_t> recent_item_index(std::string_view id);

// The command menu_sync.
void register_menu_commands(Dispatcher& commands);

} // namespace app_menu
} // namespace kivora_lib
