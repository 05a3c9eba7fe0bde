#include "kivora_lib/app_menu.hpp"

#include "kivora_lib/dispatcher.hpp"
#include "kivora_lib/recent_files.hpp"
#include "kivora_lib/shell_commands.hpp"
#include "kivora_lib/user_actions.hpp"
#include "menu_fakes.hpp"
#include "test_support.hpp"

#include "base/json.hpp"
#include "base/json_writer.hpp"

#include <gtest/gtest.h>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace app_menu_test {

using namespace kivora_lib;
using namespace kivora_lib::app_menu;
using kivora_base::JsonValue;

namespace {

JsonValue json(std::string_view text) {
    return kivora_base::parse_json(text).value();
}

class AppMenu : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(build_app_menu(t.app, builder).has_value()); }
    MenuState& state() {
        return *t.app.states().get<MenuState>()->with([](MenuState& s) { return &s; });
    }
    bool enabled(const std::string& id) { return builder.items.at(id)->enabled; }
    bool checked(const std::string& id) { return builder.items.at(id)->checked; }
    CommandResult call(std::string name, JsonValue args) {
        Dispatcher commands(t.app, t.pool);
        register_shell_commands(commands);
        kivora_test::AnswerBox box;
        EXPECT_TRUE(commands.invoke_handler(
            Invocation{std::move(name), std::move(args), "main", true, box.resolver()}));
        return box.wait();
    }

    kivora_test::TestApp t;
    kivora_test::FakeMenuBuilder builder;
};

const std::vector<std::string> always_usable = {"open",      "verify", "quit",          "settings",
                                                "proposals", "help",   "help_security", "about"};

TEST_F(AppMenu, BuildsTheSevenMenusWithNothingDocumentRelatedUsable) {
    EXPECT_EQ(builder.menus,
              (std::vector<std::string>{"File", "Edit", "View", "Tools", "Pages", "Window", "Help"}));
    EXPECT_EQ(std::vector<std::string>(builder.entries.begin(), builder.entries.begin() + 6),
              (std::vector<std::string>{"File/open", "File/Open Recent", "File/-", "File/std", "File/save",
                                        "File/export_png"}));
    EXPECT_EQ(state().doc_items.size(), 21u);
    EXPECT_EQ(state().tool_items.size(), 10u);
    EXPECT_EQ(state().panel_items.size(), 5u);
    for (const auto& [id, item] : builder.items) {
        bool usable = std::find(always_usable.begin(), always_usable.end(), id) != always_usable.end();
        EXPECT_EQ(item->enabled, usable) << id;
        EXPECT_EQ(item->checked, id == "tool_cursor") << id;
    }
    // The labels carry the single-character ellipsis, and the tenth tool has no accelerator.
    const MenuEntry& open = menu_bar()[0].entries[0];
    EXPECT_EQ(open.label, "Open\u2026");
    EXPECT_EQ(menu_bar()[3].entries[8].accelerator, "CmdOrCtrl+9");
    EXPECT_EQ(menu_bar()[3].entries[9].accelerator, "");
}

TEST_F(AppMenu, SyncFollowsTheFrontEndWithoutEmittingMenuEvents) {
    menu_sync(state(), true, "redact", json(R"({"outline":true})"));
    for (const auto& [id, item] : builder.items) {
        EXPECT_TRUE(item->enabled) << id;
        EXPECT_EQ(item->checked, id == "tool_redact" || id == "panel_outline") << id;
    }
    EXPECT_TRUE(t.events.events().empty());

    menu_sync(state(), true, "no_such_tool", json(R"({"outline":false,"thumbnails":true})"));
    for (const auto& [id, item] : state().tool_items)
        EXPECT_FALSE(checked(id)) << id;
    EXPECT_TRUE(checked("panel_thumbnails"));
    EXPECT_FALSE(checked("panel_outline"));

    // The sign panel's item goes by its whole id.
    EXPECT_FALSE(checked("sign_pades"));
    menu_sync(state(), true, "cursor", json(R"({"sign_pades":true,"pades":false})"));
    EXPECT_TRUE(checked("sign_pades"));
    menu_sync(state(), true, "cursor", json(R"({"pades":true})"));
    EXPECT_FALSE(checked("sign_pades"));

    // Through the command: no document disables every doc item, tool and panel, never the others.
    auto answer = call("menu_sync", json(R"({"documentOpen":false,"tool":"cursor","panels":{}})"));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    for (const auto& [id, item] : builder.items) {
        bool usable = std::find(always_usable.begin(), always_usable.end(), id) != always_usable.end();
        EXPECT_EQ(item->enabled, usable) << id;
    }
    EXPECT_TRUE(checked("tool_cursor"));

    struct Case {
        const char* args;
        const char* refusal;
    };
    for (const Case& c : {
             Case{R"({"tool":"cursor","panels":{}})", "invalid args `documentOpen` for command `menu_sync`: "
                                                      "command menu_sync missing required key "
                                                      "documentOpen"},
             Case{R"({"documentOpen":true,"tool":"cursor","panels":[]})",
                  "invalid args `panels` for command `menu_sync`: invalid type: sequence, expected a map"},
             Case{R"({"documentOpen":true,"tool":"cursor","panels":{"outline":1}})",
                  "invalid args `panels` for command `menu_sync`: invalid type: integer `1`, expected a "
                  "boolean"},
         }) {
        auto refused = call("menu_sync", json(c.args));
        ASSERT_FALSE(refused.has_value()) << c.args;
        EXPECT_EQ(refused.error(), c.refusal);
    }
}

TEST_F(AppMenu, ChoicesAreForwardedExceptTheRecentOnes) {
    recent_files::register_recent_files(t.app, std::nullopt, {});
    for (const char* id : {"find_next", "recent_x1", "recent_", "recent_-1", "recent_18446744073709551616"})
        on_menu_event(t.app, id);
    // recent_0 on an empty list and recent_clear do nothing visible to the front end.
    on_menu_event(t.app, "recent_0");
    on_menu_event(t.app, "recent_+0");
    on_menu_event(t.app, "recent_clear");
    auto events = t.events.events();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].event, "menu");
    EXPECT_EQ(events[0].payload_json, "\"find_next\"");
    EXPECT_EQ(events[1].payload_json, "\"recent_x1\"");
    EXPECT_EQ(events[4].payload_json, "\"recent_18446744073709551616\"");

    // A menu choice is the user's own action: what the page does for it (an Open dialog) may follow it.
    register_user_actions(t.app);
    EXPECT_FALSE(take_user_action(t.app));
    on_menu_event(t.app, "open");
    EXPECT_TRUE(take_user_action(t.app));

    t.events.fail_with = "page gone";
    testing::internal::CaptureStderr();
    on_menu_event(t.app, "about");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "failed to forward menu event: page gone\n");
}

TEST(AppMenuIndex, RecentItemIds) {
    struct Case {
        const char* id;
        std::optional<std::uint64_t> index;
    };
    for (const Case& c :
         {Case{"recent_0", 0}, Case{"recent_+12", 12}, Case{"recent_007", 7},
          Case{"recent_18446744073709551615", UINT64_MAX}, Case{"recent_18446744073709551616", {}},
          Case{"recent_", {}}, Case{"recent_+", {}}, Case{"recent_1a", {}}, Case{"recent_ 1", {}},
          Case{"recent_clear", {}}, Case{"Recent_1", {}}})
        EXPECT_EQ(recent_item_index(c.id), c.index) << c.id;
}

} // namespace

} // namespace app_menu_test
