/*
 * Holds the menu bar as constant tables, builds the native menu from them, keeps its items in step
 * with the page and passes choices on. build_app_menu walks the tables once and stores the handles
 * of changeable items as MenuState in the app's states; the menu_sync command later fetches that
 * state to enable and check them. on_menu_event handles the recent-file entries itself and sends
 * other ids to the page as "menu" events. The ids are therefore shared with the page, and their
 * prefixes carry meaning.
 */
#include "kivora_lib/app_menu.hpp"

#include "base/json_record.hpp"
#include "kivora_lib/app.hpp"
#include "kivora_lib/dispatcher.hpp"
#include "kivora_lib/recent_files.hpp"
#include "kivora_lib/user_actions.hpp"

#include <charconv>
#include <iostream>

namespace kivora_lib::app_menu {
namespace {

using K = EntryKind;
using A = StandardAction;

// The kind decides how an entry is built and whether it changes later: doc entries follow whether
// a document is open, while plain, standard and separator entries are left alone after building.
constexpr MenuEntry file_menu[] = {
    {K::plain, "open", "Open\u2026", "CmdOrCtrl+O"},
    {K::recent_submenu, "", "Open Recent", ""},
    {K::separator, "", "", ""},
    {K::standard, "", "Close", "", A::close_window},
    {K::doc, "save", "Save\u2026", "CmdOrCtrl+S"},
    {K::doc, "export_png", "Export as PNG\u2026", ""},
    {K::separator, "", "", ""},
    {K::plain, "verify", "Check a Redacted PDF\u2026", ""},
    {K::separator, "", "", ""},
    {K::doc, "print", "Print\u2026", "CmdOrCtrl+P"},
    {K::separator, "", "", ""},
    {K::plain, "quit", "Exit", "Alt+F4"},
};

// Cut, copy and paste are standard actions without an id, and no handle is kept for them, so
// menu_sync does not touch them. Select All is a doc entry and reaches the page as an event.
constexpr MenuEntry edit_menu[] = {
    {K::doc, "undo", "Undo", ""},
    {K::doc, "redo", "Redo", ""},
    {K::separator, "", "", ""},
    {K::standard, "", "", "", A::cut},
    {K::standard, "", "", "", A::copy},
    {K::standard, "", "", "", A::paste},
    {K::doc, "select_all", "Select All Text", ""},
    {K::separator, "", "", ""},
    {K::doc, "find", "Find\u2026", "CmdOrCtrl+F"},
    {K::doc, "find_next", "Find Next", "CmdOrCtrl+G"},
    {K::doc, "find_prev", "Find Previous", "CmdOrCtrl+Shift+G"},
    {K::separator, "", "", ""},
    {K::plain, "settings", "Preferences\u2026", "CmdOrCtrl+,"},
    {K::plain, "proposals", "Proposals from your AI\u2026", ""},
};

// A panel's id without "panel_" is the key looked up in the page's map, so "panel_outline" needs
// the key "outline". Renaming an id here breaks its check mark unless the page changes too.
constexpr MenuEntry view_menu[] = {
    {K::panel, "panel_thumbnails", "Page Thumbnails", "Alt+CmdOrCtrl+1"},
    {K::panel, "panel_outline", "Outline", "Alt+CmdOrCtrl+2"},
    {K::panel, "panel_form", "Form Fields", "Alt+CmdOrCtrl+3"},
    {K::panel, "panel_comments", "Comments", "Alt+CmdOrCtrl+4"},
    {K::separator, "", "", ""},
    {K::doc, "zoom_in", "Zoom In", "CmdOrCtrl+="},
    {K::doc, "zoom_out", "Zoom Out", "CmdOrCtrl+-"},
    {K::doc, "zoom_actual", "Actual Size", "CmdOrCtrl+0"},
    {K::doc, "zoom_fit", "Zoom to Fit", "CmdOrCtrl+Shift+0"},
    {K::doc, "zoom_fit_width", "Zoom to Width", "Alt+CmdOrCtrl+0"},
    {K::separator, "", "", ""},
    {K::standard, "", "", "", A::full_screen},
};

// Each tool id is "tool_" plus the name the page sends for the active tool. The signing entry is
// of the panel kind but has no "panel_" prefix, so its whole id serves as its key.
constexpr MenuEntry tools_menu[] = {
    {K::tool, "tool_cursor", "Cursor", "CmdOrCtrl+1"},
    {K::tool, "tool_redact", "Redact", "CmdOrCtrl+2"},
    {K::tool, "tool_highlight", "Highlight", "CmdOrCtrl+3"},
    {K::tool, "tool_ink", "Ink", "CmdOrCtrl+4"},
    {K::tool, "tool_note", "Note", "CmdOrCtrl+5"},
    {K::tool, "tool_text", "Text", "CmdOrCtrl+6"},
    {K::tool, "tool_shape", "Shape", "CmdOrCtrl+7"},
    {K::tool, "tool_signature", "Sign", "CmdOrCtrl+8"},
    {K::tool, "tool_measure", "Measure", "CmdOrCtrl+9"},
    {K::tool, "tool_stamp", "Stamp", ""},
    {K::separator, "", "", ""},
    {K::doc, "detect_pii", "Detect Personal Information\u2026", ""},
    {K::separator, "", "", ""},
    {K::panel, "sign_pades", "Sign Document (PAdES)\u2026", ""}, // checked while the sign panel is open
};

constexpr MenuEntry pages_menu[] = {
    {K::doc, "page_rotate_left", "Rotate Page Left", ""},
    {K::doc, "page_rotate_right", "Rotate Page Right", ""},
    {K::separator, "", "", ""},
    {K::doc, "page_insert_after", "Insert Blank Page After", ""},
    {K::doc, "page_merge", "Insert Pages from File\u2026", ""},
    {K::doc, "page_extract", "Extract Pages\u2026", ""},
    {K::separator, "", "", ""},
    {K::doc, "page_delete", "Delete Page", ""},
};

constexpr MenuEntry window_menu[] = {
    {K::standard, "", "", "", A::minimize},
    {K::standard, "", "Zoom", "", A::maximize},
};

constexpr MenuEntry help_menu[] = {
    {K::plain, "help", "Kivora Help", ""},
    {K::plain, "help_security", "Security & Privacy", ""},
    {K::separator, "", "", ""},
    {K::plain, "about", "About Kivora", ""},
};

// Menus are built in this order. The table has static storage, so the span menu_bar returns stays
// valid for the whole run.
constexpr MenuDefinition bar[] = {
    {"File", file_menu},   {"Edit", edit_menu},     {"View", view_menu}, {"Tools", tools_menu},
    {"Pages", pages_menu}, {"Window", window_menu}, {"Help", help_menu},
};

} // namespace

std::span<const MenuDefinition> menu_bar() {
    return bar;
}

// Stops at the first builder error and returns it. MenuState is stored only after the last menu
// has been built, so a failed build stores no half-filled state.
std::expected<void, std::string> build_app_menu(App& app, MenuBuilder& builder) {
    MenuState state;
    for (const MenuDefinition& menu : bar) {
        if (auto r = builder.begin_menu(menu.title); !r) return r;
        for (const MenuEntry& entry : menu.entries) {
            switch (entry.kind) {
            case EntryKind::plain:
            case EntryKind::doc: {
                // The flag is true for plain entries only. Doc entries get false, and their
                // handles are kept so that menu_sync can enable them once a document is open.
                auto item = builder.add_item(entry, entry.kind == EntryKind::plain);
                if (!item) return std::unexpected(item.error());
                if (entry.kind == EntryKind::doc) state.doc_items.push_back(std::move(*item));
                break;
            }
            case EntryKind::tool:
            case EntryKind::panel: {
                // The cursor tool is the only item checked at the start; the first menu_sync call
                // then sets the marks from the page's values.
                auto item = builder.add_check_item(entry, entry.id == "tool_cursor");
                if (!item) return std::unexpected(item.error());
                // Tools and panels are built alike but kept apart, because one tool is matched by
                // name while each panel has its own boolean. The id is copied to sit beside its
                // handle.
                auto& items = entry.kind == EntryKind::tool ? state.tool_items : state.panel_items;
                items.emplace_back(std::string(entry.id), std::move(*item));
                break;
            }
            case EntryKind::separator:
                if (auto r = builder.add_separator(); !r) return r;
                break;
            case EntryKind::standard:
                if (auto r = builder.add_standard(entry); !r) return r;
                break;
            case EntryKind::recent_submenu: {
                auto submenu = builder.add_recent_submenu(entry.label);
                if (!submenu) return std::unexpected(submenu.error());
                // There is one place for this handle, so a second recent_submenu entry in the
                // tables would replace the first.
                state.open_recent_menu = std::move(*submenu);
                break;
            }
            }
        }
        if (auto r = builder.end_menu(); !r) return r;
    }
    app.states().manage<MenuState>(std::move(state));
    return {};
}

// "panel_form" gives "form"; an id without the prefix, such as "sign_pades", comes back whole. The
// result is a view into id and must not outlive it.
std::string_view panel_name(std::string_view id) {
    constexpr std::string_view prefix = "panel_";
    return id.starts_with(prefix) ? id.substr(prefix.size()) : id;
}

// Sets every tracked item afresh from the arguments, so nothing depends on the previous call.
// Check marks are set even when no document is open; only the enabled state follows document_open.
void menu_sync(MenuState& state, bool document_open, std::string_view tool,
               const kivora_base::JsonValue& panels) {
    for (const auto& item : state.doc_items)
        item->set_enabled(document_open);
    // "ink" becomes "tool_ink", and the loop checks that item and clears the others. A name no
    // tool has leaves them all unchecked.
    const std::string tool_id = "tool_" + std::string(tool);
    for (const auto& [id, item] : state.tool_items) {
        item->set_enabled(document_open);
        item->set_checked(id == tool_id);
    }
    for (const auto& [id, item] : state.panel_items) {
        item->set_enabled(document_open);
        const kivora_base::JsonValue* shown = panels.find(panel_name(id));
        // A panel missing from the map counts as not shown.
        item->set_checked(shown != nullptr && shown->is_bool() && shown->as_bool());
    }
}

// Turns "recent_3" into 3. Other ids give nothing, including "recent_clear", whose rest is not
// made of digits.
std::optional<std::uint64_t> recent_item_index(std::string_view id) {
    constexpr std::string_view prefix = "recent_";
    if (!id.starts_with(prefix)) return std::nullopt;
    std::string_view digits = id.substr(prefix.size());
    // One leading plus is accepted, so "recent_+3" also gives 3; a second plus fails the digit
    // loop below.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // With only digits left, this catches numbers that do not fit in 64 bits.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return n;
}

// Recent-file choices end here and do not reach the page. All other ids go to the window "main",
// even "quit" and "about", so acting on them is up to the receiver.
void on_menu_event(App& app, std::string_view id) {
    // A menu item chosen (by the pointer or its shortcut) is the user's action in the window: what the page
    // does for it may open a dialog.
    note_user_action(app);
    if (id == "recent_clear") {
        recent_files::clear_recent(app);
        return;
    }
    if (auto index = recent_item_index(id)) {
        recent_files::open_recent_entry(app, *index);
        return;
    }
    // A failed send is only logged: the choice is lost and not tried again.
    if (auto sent = app.events().emit("main", "menu", kivora_base::JsonValue(id)); !sent)
        std::cerr << "failed to forward menu event: " << sent.error() << std::endl;
}

void register_menu_commands(Dispatcher& commands) {
    commands.register_command("menu_sync", CommandRun::sync, [](CommandCall& call) -> CommandResult {
        // The arguments are read and checked before the state is fetched, so a malformed call
        // changes no menu item.
        auto document_open = call.args.boolean("documentOpen");
        if (!document_open) return std::unexpected(document_open.error());
        auto tool = call.args.text("tool");
        if (!tool) return std::unexpected(tool.error());
        auto panels = call.args.record("panels");
        if (!panels) return std::unexpected(panels.error());
        // Every panel value must be a boolean, as the front end's map of panel names to booleans.
        for (const auto& member : panels->as_object())
            if (!member.value.is_bool())
                return std::unexpected(call.args.refusal(
                    "panels", "invalid type: " + kivora_base::describe_json_value(member.value) +
                                  ", expected a boolean"));
        auto state = call.app.states().get<MenuState>();
        // This is the answer when no MenuState has been stored, as after a failed build.
        if (!state) return std::unexpected(std::string("the application menu is not available"));
        state->with([&](MenuState& s) { menu_sync(s, *document_open, *tool, *panels); });
        return kivora_base::JsonValue(nullptr);
    });
}

} // namespace kivora_lib::app_menu
