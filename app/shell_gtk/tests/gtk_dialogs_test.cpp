// The GTK dialog service under Xvfb: the file chooser opens modal in the main loop while the asking worker
// waits, answers the chosen file to the worker, and the extension filters match whatever the case; the
// message box takes no typed key as an answer and stands alone.
#include "gtk_dialogs.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace kivora_shell;
using kivora_lib::DialogChoice;
using kivora_lib::DialogKind;
using kivora_lib::DialogRequest;

namespace {

// Runs the main loop until pred holds or a minute passed: beside eight busy tests a chooser took more than
// the thousand short turns (some ten seconds) this once gave it, and a wait given up leaves the chooser's
// question open for the rest of the test's time.
bool spin_until(const std::function<bool()>& pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!pred() && std::chrono::steady_clock::now() < deadline) {
        while (gtk_events_pending())
            gtk_main_iteration();
        g_usleep(10000);
    }
    return pred();
}

// The chooser on screen (of that action, when one is given).
GtkWidget* open_chooser(std::optional<GtkFileChooserAction> action = std::nullopt) {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)) &&
            (!action || gtk_file_chooser_get_action(GTK_FILE_CHOOSER(w->data)) == *action))
            found = GTK_WIDGET(w->data);
    g_list_free(windows);
    return found;
}

// The message box on screen.
GtkWidget* open_box() {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next)
        if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
            found = GTK_WIDGET(w->data);
    g_list_free(windows);
    return found;
}

// The box's button labelled label (searched through the whole box).
GtkWidget* box_button(GtkWidget* widget, const char* label) {
    if (GTK_IS_BUTTON(widget) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(widget)), label) == 0)
        return widget;
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c != nullptr && found == nullptr; c = c->next)
        found = box_button(GTK_WIDGET(c->data), label);
    g_list_free(children);
    return found;
}

// Runs xdotool (real input through the display server's test extension, as from a person) to its end.
void xdotool(std::vector<std::string> words) {
    words.insert(words.begin(), "xdotool");
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    gint status = 0;
    ASSERT_TRUE(g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                             nullptr, &status, nullptr));
    while (gtk_events_pending())
        gtk_main_iteration();
}

// The middle of widget on the screen.
std::pair<std::string, std::string> middle_of(GtkWidget* widget) {
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    gint x = 0, y = 0, left = 0, top_y = 0;
    gtk_widget_translate_coordinates(widget, top, gtk_widget_get_allocated_width(widget) / 2,
                                     gtk_widget_get_allocated_height(widget) / 2, &x, &y);
    gdk_window_get_origin(gtk_widget_get_window(top), &left, &top_y);
    return {std::to_string(left + x), std::to_string(top_y + y)};
}

// Typed with the pointer over the box (the keyboard follows the pointer on a bare display), as by a person
// typing on into the window behind it.
void type_into(GtkWidget* box, const std::string& text, std::vector<std::string> keys) {
    auto [x, y] = middle_of(box);
    xdotool({"mousemove", x, y});
    if (!text.empty()) xdotool({"type", "--delay", "20", text});
    keys.insert(keys.begin(), "key");
    if (keys.size() > 1) xdotool(keys);
}

void click(GtkWidget* button) {
    auto [x, y] = middle_of(button);
    xdotool({"mousemove", x, y, "click", "1"});
}

// Runs the main loop for about ms milliseconds.
void spin_for(int ms) {
    const gint64 end = g_get_monotonic_time() + ms * 1000;
    while (g_get_monotonic_time() < end) {
        while (gtk_events_pending())
            gtk_main_iteration();
        g_usleep(5000);
    }
}

TEST(GtkDialogs, PatternsIgnoreCase) {
    EXPECT_EQ(case_insensitive_pattern("pdf"), "*.[pP][dD][fF]");
    EXPECT_EQ(case_insensitive_pattern("audit.json"), "*.[aA][uU][dD][iI][tT].[jJ][sS][oO][nN]");
    EXPECT_EQ(case_insensitive_pattern("x*?"), "*.[xX][*][?]");
    GtkFileFilter* filter = gtk_file_filter_new();
    g_object_ref_sink(filter);
    gtk_file_filter_add_pattern(filter, case_insensitive_pattern("pdf").c_str());
    for (const char* name : {"X.PDF", "x.pdf", "Y.PdF"}) {
        GtkFileFilterInfo info{GTK_FILE_FILTER_DISPLAY_NAME, nullptr, nullptr, name, nullptr};
        EXPECT_TRUE(gtk_file_filter_filter(filter, &info)) << name;
    }
    GtkFileFilterInfo other{GTK_FILE_FILTER_DISPLAY_NAME, nullptr, nullptr, "x.pdfx", nullptr};
    EXPECT_FALSE(gtk_file_filter_filter(filter, &other));
    g_object_unref(filter);
}

TEST(GtkDialogs, TheWorkerWaitsForTheModalChooser) {
    std::string pattern = (fs::temp_directory_path() / "kivora-dialogs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    std::ofstream(dir / "X.PDF") << "%PDF";

    GtkWidget* parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(parent);
    GtkDialogService service(parent);
    DialogRequest request{DialogKind::open_file, {{"PDF", {"pdf"}}}, dir.string(), std::nullopt};
    std::atomic<bool> returned{false};
    auto outcome = std::async(std::launch::async, [&] {
        DialogChoice c = service.show(request);
        returned = true;
        return c;
    });

    ASSERT_TRUE(spin_until([] { return open_chooser() != nullptr; }));
    GtkWidget* chooser = open_chooser();
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(chooser)));
    EXPECT_FALSE(returned.load()); // still waiting while the dialog is open
    GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(chooser));
    ASSERT_NE(filter, nullptr);
    EXPECT_STREQ(gtk_file_filter_get_name(filter), "PDF");
    const std::string chosen = (dir / "X.PDF").string();
    ASSERT_TRUE(gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(chooser), chosen.c_str()));
    ASSERT_TRUE(spin_until([&] {
        char* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
        bool ok = f != nullptr && chosen == f;
        g_free(f);
        return ok;
    }));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(spin_until([&] { return returned.load(); }));
    DialogChoice choice = outcome.get();
    ASSERT_TRUE(choice.has_value());
    ASSERT_TRUE(choice->has_value());
    EXPECT_EQ(**choice, chosen);

    // A dialog still open when the shell ends is answered as cancelled.
    returned = false;
    auto second = std::async(std::launch::async, [&] {
        DialogChoice c = service.show(DialogRequest{DialogKind::choose_folder, {}, {}, {}});
        returned = true;
        return c;
    });
    ASSERT_TRUE(spin_until([] { return open_chooser() != nullptr; }));
    service.cancel_all();
    ASSERT_TRUE(spin_until([&] { return returned.load(); }));
    EXPECT_FALSE(second.get().has_value());
    EXPECT_FALSE(service.show(request).has_value()); // no new dialogs once closed
    gtk_widget_destroy(parent);
    fs::remove_all(dir);
}

// A save dialog that proposes a name without a folder starts in the desktop's documents folder (the
// home folder where there is none), never in the program's working folder; a proposed folder is kept.
TEST(GtkDialogs, ASaveDialogWithABareNameStartsInTheDocumentsFolder) {
    std::string pattern = (fs::temp_directory_path() / "kivora-dialogs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    fs::create_directories(dir / "config");
    fs::create_directories(dir / "My Documents");
    fs::create_directories(dir / "elsewhere");
    std::ofstream(dir / "config" / "user-dirs.dirs")
        << "XDG_DOCUMENTS_DIR=\"" << (dir / "My Documents").string() << "\"\n";
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    g_reload_user_special_dirs_cache();
    const fs::path cwd = fs::current_path();
    fs::current_path(dir / "elsewhere");

    GtkWidget* parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(parent);
    GtkDialogService service(parent);
    struct Case {
        std::optional<std::string> folder;
        fs::path expected;
    };
    for (const Case& c :
         {Case{std::nullopt, dir / "My Documents"}, Case{(dir / "config").string(), dir / "config"}}) {
        std::atomic<bool> returned{false};
        auto outcome = std::async(std::launch::async, [&] {
            DialogChoice choice = service.show(
                DialogRequest{DialogKind::save_file, {{"PDF", {"pdf"}}}, c.folder, "a.certificate.pdf"});
            returned = true;
            return choice;
        });
        ASSERT_TRUE(spin_until([] { return open_chooser(GTK_FILE_CHOOSER_ACTION_SAVE) != nullptr; }));
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(open_chooser(GTK_FILE_CHOOSER_ACTION_SAVE));
        std::string folder;
        EXPECT_TRUE(spin_until([&] {
            char* f = gtk_file_chooser_get_current_folder(chooser);
            folder = f != nullptr ? f : "";
            g_free(f);
            return folder == c.expected.string();
        })) << folder;
        char* name = gtk_file_chooser_get_current_name(chooser);
        EXPECT_STREQ(name, "a.certificate.pdf");
        g_free(name);
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
        ASSERT_TRUE(spin_until([&] { return returned.load(); }));
        EXPECT_FALSE(outcome.get().has_value()); // cancelled: no path
    }
    gtk_widget_destroy(parent);
    fs::current_path(cwd);
    ::unsetenv("XDG_CONFIG_HOME");
    g_reload_user_special_dirs_cache();
    fs::remove_all(dir);
}

// A box the program raises while the person types into the page: no typed key answers it, neither in its
// first moments nor later (its yes takes no key at all), nor does a click in its first moments; a second
// box asked for meanwhile is refused instead of stacked; a click on the yes, once the box is ready, answers.
TEST(GtkMessageBoxes, TypedKeysNeverAnswerABox) {
    GtkWidget* parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(parent);
    GtkMessageBoxService service(parent);
    const kivora_lib::MessageBoxRequest request{
        "Remove the keys?", "This cannot be undone.", {"Remove", "Cancel"}};
    std::atomic<bool> returned{false};
    auto outcome = std::async(std::launch::async, [&] {
        auto pressed = service.show(request);
        returned = true;
        return pressed;
    });
    ASSERT_TRUE(spin_until([] { return open_box() != nullptr; }));
    GtkWidget* box = open_box();
    GtkWidget* yes = box_button(box, "Remove");
    ASSERT_NE(yes, nullptr);
    EXPECT_NE(gtk_window_get_focus(GTK_WINDOW(box)), yes);

    // At once: "john smith", Return, and a click on the yes.
    type_into(box, "john smith", {"Return", "KP_Enter"});
    click(yes);
    spin_for(300);
    EXPECT_FALSE(returned.load());

    // A second box while this one is up is refused, not put on top of it.
    auto second = std::async(std::launch::async, [&] { return service.show(request); });
    ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(second.get().has_value());

    // Later, the same keys still answer nothing.
    spin_for(1500);
    type_into(box, "john smith", {"space", "Return", "KP_Enter", "KP_Space"});
    spin_for(300);
    EXPECT_FALSE(returned.load());
    EXPECT_NE(gtk_window_get_focus(GTK_WINDOW(box)), yes);

    click(yes);
    ASSERT_TRUE(spin_until([&] { return returned.load(); }));
    EXPECT_EQ(outcome.get(), std::optional<std::string>("Remove"));
    gtk_widget_destroy(parent);
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
