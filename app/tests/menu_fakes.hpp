/*
 * Records each call a menu-building routine makes, in order, as flat strings that a test can
 * compare with the layout it expects. begin_menu adds a title, and the item calls after it put
 * that title in front of their own entry. The controls handed back are shared with the caller, so
 * a later change made through one of them can be read here.
 */
#pragma once
// A menu builder that records what the application menu asks of the toolkit: the menus, their items and
// the state of every item that can change.

#include "kivora_lib/app_menu.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kivora_test {

struct FakeMenuItem : kivora_lib::app_menu::MenuItemControl {
    bool enabled = true;
    bool checked = false;
    void set_enabled(bool e) override { enabled = e; }
    void set_checked(bool c) override { checked = c; }
};

struct FakeRecentMenu : kivora_lib::app_menu::RecentMenuControl {
    std::vector<kivora_lib::app_menu::RecentMenuItem> items;
    // While this is not empty, replace fails with this text.
    std::string fail_with;
    std::expected<void, std::string>
    replace(const std::vector<kivora_lib::app_menu::RecentMenuItem>& next) override {
        // Returns before the assignment, so after a failure items still holds the last list that
        // was accepted.
        if (!fail_with.empty()) return std::unexpected(fail_with);
        items = next;
        return {};
    }
};

class FakeMenuBuilder : public kivora_lib::app_menu::MenuBuilder {
public:
    std::vector<std::string> menus;                             // titles in order
    // A second item with the same id takes the place of the first here, while entries keeps both.
    std::map<std::string, std::shared_ptr<FakeMenuItem>> items; // by id
    std::vector<std::string> entries;                           // "<menu>/<id or label or kind>" in order
    std::shared_ptr<FakeRecentMenu> recent = std::make_shared<FakeRecentMenu>();

    std::expected<void, std::string> begin_menu(std::string_view title) override {
        menus.emplace_back(title);
        return {};
    }
    std::expected<std::shared_ptr<kivora_lib::app_menu::MenuItemControl>, std::string>
    add_item(const kivora_lib::app_menu::MenuEntry& entry, bool enabled) override {
        auto item = std::make_shared<FakeMenuItem>();
        item->enabled = enabled;
        items[std::string(entry.id)] = item;
        // Needs an earlier begin_menu, because back() on an empty vector is undefined.
        entries.push_back(menus.back() + "/" + std::string(entry.id));
        return item;
    }
    std::expected<std::shared_ptr<kivora_lib::app_menu::MenuItemControl>, std::string>
    add_check_item(const kivora_lib::app_menu::MenuEntry& entry, bool checked) override {
        auto item = std::make_shared<FakeMenuItem>();
        // The call carries no enabled state, so a check item starts disabled and turns enabled
        // only through set_enabled.
        item->enabled = false;
        item->checked = checked;
        items[std::string(entry.id)] = item;
        entries.push_back(menus.back() + "/" + std::string(entry.id));
        return item;
    }
    std::expected<void, std::string> add_separator() override {
        entries.push_back(menus.back() + "/-");
        return {};
    }
    std::expected<void, std::string> add_standard(const kivora_lib::app_menu::MenuEntry&) override {
        entries.push_back(menus.back() + "/std");
        return {};
    }
    std::expected<std::shared_ptr<kivora_lib::app_menu::RecentMenuControl>, std::string>
    add_recent_submenu(std::string_view label) override {
        entries.push_back(menus.back() + "/" + std::string(label));
        return recent;
    }
    std::expected<void, std::string> end_menu() override { return {}; }
};

} // namespace kivora_test
