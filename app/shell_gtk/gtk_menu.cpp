#include "gtk_menu.hpp"

#include "base/case_mapping.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <vector>

namespace kivora_shell {

using kivora_lib::app_menu::MenuEntry;
using kivora_lib::app_menu::RecentMenuItem;
using kivora_lib::app_menu::StandardAction;

std::string gtk_accelerator_text(std::string_view accelerator) {
    std::string mods, key;
    std::size_t start = 0;
    while (start < accelerator.size()) {
        // The key itself may be "+" or "-": a part is never empty, so a "+" right after a separator is a key.
        std::size_t end = accelerator.find('+', start + 1);
        if (end == std::string_view::npos) end = accelerator.size();
        std::string_view part = accelerator.substr(start, end - start);
        if (end == accelerator.size()) {
            key = std::string(part);
        } else if (part == "CmdOrCtrl" || part == "Ctrl" || part == "Control") {
            mods += "<Control>";
        } else if (part == "Alt") {
            mods += "<Alt>";
        } else if (part == "Shift") {
            mods += "<Shift>";
        }
        start = end + 1;
    }
    if (key.empty()) return {};
    if (key == "=")
        key = "equal";
    else if (key == "-")
        key = "minus";
    else if (key == ",")
        key = "comma";
    else if (key == "+")
        key = "plus";
    else if (key.size() == 1)
        key[0] = kivora_base::ascii_lower(key[0]);
    return mods + key;
}

std::string menu_labels(GtkWidget* menu) {
    std::string out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* c = children; c != nullptr; c = c->next) {
        if (!out.empty()) out += ", ";
        if (GTK_IS_SEPARATOR_MENU_ITEM(c->data)) {
            out += "-";
            continue;
        }
        const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(c->data));
        out += label != nullptr ? label : "";
        if (GTK_IS_CHECK_MENU_ITEM(c->data) && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(c->data)))
            out += " (checked)";
    }
    g_list_free(children);
    return out;
}

namespace {

struct Choice {
    kivora_lib::App* app;
    std::string id;
};

// A choice is handled from the main loop after the menu has closed, so that handling it may rebuild the
// menu that reported it.
void on_item_activate(GtkMenuItem*, gpointer data) {
    auto* choice = new Choice(*static_cast<Choice*>(data));
    g_idle_add(
        [](gpointer p) -> gboolean {
            std::unique_ptr<Choice> c(static_cast<Choice*>(p));
            kivora_lib::app_menu::on_menu_event(*c->app, c->id);
            return G_SOURCE_REMOVE;
        },
        choice);
}

gulong connect_choice(GtkWidget* item, kivora_lib::App& app, std::string id) {
    return g_signal_connect_data(
        item, "activate", G_CALLBACK(on_item_activate), new Choice{&app, std::move(id)},
        [](gpointer data, GClosure*) { delete static_cast<Choice*>(data); }, GConnectFlags(0));
}

class GtkItem final : public kivora_lib::app_menu::MenuItemControl {
public:
    GtkItem(GtkWidget* item, gulong handler) : item_(GTK_WIDGET(g_object_ref(item))), handler_(handler) {}
    ~GtkItem() override { g_object_unref(item_); }
    void set_enabled(bool enabled) override { gtk_widget_set_sensitive(item_, enabled ? TRUE : FALSE); }
    void set_checked(bool checked) override {
        if (!GTK_IS_CHECK_MENU_ITEM(item_)) return;
        // Setting the mark activates the item in GTK; that is no choice of the user.
        g_signal_handler_block(item_, handler_);
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item_), checked ? TRUE : FALSE);
        g_signal_handler_unblock(item_, handler_);
    }

private:
    GtkWidget* item_;
    gulong handler_;
};

class GtkRecentMenu final : public kivora_lib::app_menu::RecentMenuControl {
public:
    GtkRecentMenu(GtkWidget* menu, kivora_lib::App& app) : menu_(GTK_WIDGET(g_object_ref(menu))), app_(app) {}
    ~GtkRecentMenu() override { g_object_unref(menu_); }

    std::expected<void, std::string> replace(const std::vector<RecentMenuItem>& items) override {
        // GTK is used from the main thread only; a rebuild asked for elsewhere (a picker's task) is done
        // there.
        if (!g_main_context_is_owner(g_main_context_default())) {
            struct Job {
                GtkRecentMenu* self;
                GtkWidget* keep;
                std::vector<RecentMenuItem> items;
            };
            auto* job = new Job{this, GTK_WIDGET(g_object_ref(menu_)), items};
            g_idle_add(
                [](gpointer p) -> gboolean {
                    std::unique_ptr<Job> j(static_cast<Job*>(p));
                    j->self->fill(j->items);
                    g_object_unref(j->keep);
                    return G_SOURCE_REMOVE;
                },
                job);
            return {};
        }
        fill(items);
        return {};
    }

private:
    void fill(const std::vector<RecentMenuItem>& items) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
        for (GList* c = children; c != nullptr; c = c->next)
            gtk_widget_destroy(GTK_WIDGET(c->data));
        g_list_free(children);
        for (const RecentMenuItem& item : items) {
            GtkWidget* widget = item.separator ? gtk_separator_menu_item_new()
                                               : gtk_menu_item_new_with_label(item.label.c_str());
            if (!item.separator) connect_choice(widget, app_, item.id);
            gtk_widget_set_sensitive(widget, item.enabled ? TRUE : FALSE);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
        }
        gtk_widget_show_all(menu_);
    }

    GtkWidget* menu_;
    kivora_lib::App& app_;
};

const char* standard_label(const MenuEntry& entry) {
    if (!entry.label.empty()) return nullptr;
    switch (entry.action) {
    case StandardAction::cut:
        return "Cut";
    case StandardAction::copy:
        return "Copy";
    case StandardAction::paste:
        return "Paste";
    case StandardAction::full_screen:
        return "Toggle Full Screen";
    case StandardAction::minimize:
        return "Minimize";
    default:
        return "";
    }
}

struct MenuMarker {
    std::string title;
    std::function<void(const std::string&)> record;
};

void on_menu_shown(GtkWidget* menu, gpointer data) {
    auto* m = static_cast<MenuMarker*>(data);
    m->record("menu " + m->title + " shown: " + menu_labels(menu));
}

void delete_menu_marker(gpointer data, GClosure*) {
    delete static_cast<MenuMarker*>(data);
}

struct StandardChoice {
    StandardActionHandler handler;
    StandardAction action;
};

void on_standard_activate(GtkMenuItem*, gpointer data) {
    auto* c = static_cast<StandardChoice*>(data);
    if (c->handler) c->handler(c->action);
}

void delete_standard_choice(gpointer data, GClosure*) {
    delete static_cast<StandardChoice*>(data);
}

class GtkMenuBuilder final : public kivora_lib::app_menu::MenuBuilder {
public:
    GtkMenuBuilder(kivora_lib::App& app, GtkAccelGroup* accel, StandardActionHandler standard,
                   std::function<void(const std::string&)> marker)
        : app_(app), accel_(accel), standard_(std::move(standard)), marker_(std::move(marker)),
          bar_(gtk_menu_bar_new()) {}

    GtkWidget* bar() const { return bar_; }

    std::expected<void, std::string> begin_menu(std::string_view title) override {
        title_ = std::string(title);
        menu_ = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(menu_), accel_);
        GtkWidget* top = gtk_menu_item_new_with_label(title_.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu_);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar_), top);
        if (marker_)
            g_signal_connect_data(menu_, "show", G_CALLBACK(on_menu_shown), new MenuMarker{title_, marker_},
                                  delete_menu_marker, GConnectFlags(0));
        return {};
    }

    std::expected<std::shared_ptr<kivora_lib::app_menu::MenuItemControl>, std::string>
    add_item(const MenuEntry& entry, bool enabled) override {
        GtkWidget* item = gtk_menu_item_new_with_label(std::string(entry.label).c_str());
        gulong handler = connect_choice(item, app_, std::string(entry.id));
        finish_item(item, entry, enabled);
        return std::make_shared<GtkItem>(item, handler);
    }

    std::expected<std::shared_ptr<kivora_lib::app_menu::MenuItemControl>, std::string>
    add_check_item(const MenuEntry& entry, bool checked) override {
        GtkWidget* item = gtk_check_menu_item_new_with_label(std::string(entry.label).c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), checked ? TRUE : FALSE);
        gulong handler = connect_choice(item, app_, std::string(entry.id));
        finish_item(item, entry, false);
        return std::make_shared<GtkItem>(item, handler);
    }

    std::expected<void, std::string> add_separator() override {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), gtk_separator_menu_item_new());
        return {};
    }

    std::expected<void, std::string> add_standard(const MenuEntry& entry) override {
        const char* fallback = standard_label(entry);
        std::string label = fallback != nullptr ? fallback : std::string(entry.label);
        GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
        auto* handler = new StandardChoice{standard_, entry.action};
        g_signal_connect_data(item, "activate", G_CALLBACK(on_standard_activate), handler,
                              delete_standard_choice, GConnectFlags(0));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
        return {};
    }

    std::expected<std::shared_ptr<kivora_lib::app_menu::RecentMenuControl>, std::string>
    add_recent_submenu(std::string_view label) override {
        GtkWidget* item = gtk_menu_item_new_with_label(std::string(label).c_str());
        GtkWidget* submenu = gtk_menu_new();
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
        return std::make_shared<GtkRecentMenu>(submenu, app_);
    }

    std::expected<void, std::string> end_menu() override { return {}; }

private:
    void finish_item(GtkWidget* item, const MenuEntry& entry, bool enabled) {
        std::string accel = gtk_accelerator_text(entry.accelerator);
        if (!accel.empty()) {
            guint key = 0;
            GdkModifierType mods{};
            gtk_accelerator_parse(accel.c_str(), &key, &mods);
            if (key != 0) gtk_widget_add_accelerator(item, "activate", accel_, key, mods, GTK_ACCEL_VISIBLE);
        }
        // Linux desktops quit programs with Ctrl+Q (Alt+F4 belongs to the window manager there): Exit
        // answers both.
        if (entry.id == std::string_view("quit"))
            gtk_widget_add_accelerator(item, "activate", accel_, GDK_KEY_q, GDK_CONTROL_MASK,
                                       GTK_ACCEL_VISIBLE);
        gtk_widget_set_sensitive(item, enabled ? TRUE : FALSE);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    }

    kivora_lib::App& app_;
    GtkAccelGroup* accel_;
    StandardActionHandler standard_;
    std::function<void(const std::string&)> marker_;
    GtkWidget* bar_;
    GtkWidget* menu_ = nullptr;
    std::string title_;
};

} // namespace

std::expected<GtkWidget*, std::string> build_gtk_menu_bar(kivora_lib::App& app, GtkAccelGroup* accel_group,
                                                          StandardActionHandler standard,
                                                          std::function<void(const std::string&)> marker) {
    GtkMenuBuilder builder(app, accel_group, std::move(standard), std::move(marker));
    GtkWidget* bar = builder.bar();
    g_object_ref_sink(bar);
    if (auto built = kivora_lib::app_menu::build_app_menu(app, builder); !built) {
        g_object_unref(bar);
        return std::unexpected(built.error());
    }
    return bar; // the caller owns the reference
}

} // namespace kivora_shell
