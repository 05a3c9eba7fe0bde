// "Show in folder" against a stub file manager (org.freedesktop.FileManager1) on a private session bus: run
// inside dbus-run-session, so nothing reaches the user's desktop. The stub is served on its own connection
// and thread, as another process would serve it.

#include "platform/opener.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Serves a small D-Bus object from a thread of its own and checks how kivora_platform asks a file
// manager to show an item. The stub's constructor returns only after the bus name has been
// requested, so a test can call straight away; calls then arrive on the stub's thread and are
// recorded under a mutex that calls() also takes. An Opener subclass sends show_item to the real
// bus call and records the folders asked for as a fallback. The tests compare both records and the
// returned error, and are skipped without a session bus address.
constexpr const char* kInterface = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="URIs" direction="in"/>
      <arg type="s" name="StartupId" direction="in"/>
    </method>
  </interface>
</node>)";

// Owns org.freedesktop.FileManager1 on the session bus and records the URIs of every ShowItems call, or
// refuses each call when told to.
class StubFileManager {
public:
    // The thread starts in the body, when all members are initialised, because serve() uses some
    // that are declared after thread_.
    explicit StubFileManager(bool refuse) : refuse_(refuse) {
        thread_ = std::thread([this] { serve(); });
        std::unique_lock lock(mutex_);
        // The predicate covers a notify sent before this wait begins as well as spurious wakeups.
        // Seeing started_ under the mutex also makes owns_name_, context_ and loop_, written
        // earlier by the other thread, readable here without further locking.
        ready_.wait(lock, [this] { return started_; });
    }
    ~StubFileManager() {
        // Quitting is queued on the context instead of called directly: a quit that came before
        // g_main_loop_run would be lost and join() would wait forever. The serving thread holds
        // the context from the push in serve() onwards, so the callback runs there, once the loop
        // is turning.
        g_main_context_invoke(
            context_,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
    }
    bool owns_name() const { return owns_name_; }
    std::vector<std::vector<std::string>> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    void serve() {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        // GDBus delivers calls on a registered object through the context that is thread-default
        // at registration, so this has to come before g_dbus_connection_register_object. Otherwise
        // on_call would wait on a context that this loop does not run.
        g_main_context_push_thread_default(context_);
        GError* error = nullptr;
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            g_getenv("DBUS_SESSION_BUS_ADDRESS"),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
        static const GDBusInterfaceVTable vtable = {&StubFileManager::on_call, nullptr, nullptr, {}};
        guint object = 0;
        if (bus != nullptr) {
            // Registered before the name is requested, so that whoever finds the name owned also
            // finds the object. A call arriving before the loop runs stays queued in the context.
            object = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1",
                                                       node->interfaces[0], &vtable, this, nullptr, nullptr);
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (reply != nullptr) {
                guint32 answer = 0;
                g_variant_get(reply, "(u)", &answer);
                owns_name_ = answer == 1; // the primary owner
                g_variant_unref(reply);
            }
        } else {
            g_error_free(error);
        }
        {
            std::lock_guard lock(mutex_);
            // Set on the failure paths too, or the constructor would never return; a failed
            // connection or name request shows up as owns_name() being false.
            started_ = true;
        }
        ready_.notify_all();
        g_main_loop_run(loop_);
        if (bus != nullptr) {
            g_dbus_connection_unregister_object(bus, object);
            // Closing the connection makes the bus release the name, so a later case can rely on
            // finding no file manager.
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_dbus_node_info_unref(node);
        g_main_context_pop_thread_default(context_);
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    // Runs on the serving thread. Each path must answer the invocation exactly once, since the
    // return functions take it over.
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self_ptr) {
        auto* self = static_cast<StubFileManager*>(self_ptr);
        if (std::string(method) != "ShowItems" || self->refuse_) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                       "the stub file manager refuses");
            return;
        }
        GVariantIter* uris = nullptr;
        const gchar* startup = nullptr;
        // The "as" part allocates an iterator that is freed below, while "&s" only borrows a
        // pointer into parameters. The URIs are borrowed the same way, and emplace_back copies
        // them.
        g_variant_get(parameters, "(as&s)", &uris, &startup);
        std::vector<std::string> call;
        const gchar* uri = nullptr;
        while (g_variant_iter_next(uris, "&s", &uri))
            call.emplace_back(uri);
        g_variant_iter_free(uris);
        {
            std::lock_guard lock(self->mutex_);
            // Recorded before the reply is sent, so a caller that has its answer already finds the
            // call in calls().
            self->calls_.push_back(std::move(call));
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    bool refuse_;
    bool owns_name_ = false;
    std::thread thread_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::mutex mutex_;
    std::condition_variable ready_;
    bool started_ = false;
    std::vector<std::vector<std::string>> calls_;
};

// Asks the session's file manager, and records the folders it would show instead.
struct FolderRecorder final : kivora_platform::Opener {
    std::expected<void, std::string> open_file(const std::string&, const std::string&) override {
        return std::unexpected(std::string("not here"));
    }
    std::expected<void, std::string> reveal_folder(const std::string& path) override {
        // Noted before the failure check, so a folder that could not be shown still counts as
        // asked for.
        folders.push_back(path);
        if (!fail_with.empty()) return std::unexpected(fail_with);
        return {};
    }
    std::expected<void, std::string> show_item(const std::string& path) override {
        // Goes to the real D-Bus code, so the stub's answer decides whether reveal_item falls back
        // to the folder.
        return kivora_platform::show_item_in_file_manager(path);
    }
    std::vector<std::string> folders;
    std::string fail_with;
};

class FileManagerReveal : public ::testing::Test {
protected:
    void SetUp() override {
        if (g_getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "run inside dbus-run-session";
    }
};

TEST_F(FileManagerReveal, TheFileManagerShowsTheItemOrElseTheFolderIsShown) {
    const std::string path = "/tmp/kivora reveal/a #1.pdf";
    // The space becomes %20 and the # becomes %23, as a bare # would start a URI fragment and cut
    // the path to "/tmp/kivora reveal/a ".
    const std::string uri = "file:///tmp/kivora%20reveal/a%20%231.pdf";
    enum class Stub { serving, refusing, absent };
    struct Case {
        const char* what;
        Stub stub;
        std::string folder_fails;
        std::vector<std::vector<std::string>> shown; // what the stub was asked to show
        std::vector<std::string> folders;            // the folders shown instead
        std::string answer;                          // "ok" or the error
    } cases[] = {
        {"a file manager answers", Stub::serving, "", {{uri}}, {}, "ok"},
        {"the file manager refuses", Stub::refusing, "", {}, {"/tmp/kivora reveal"}, "ok"},
        {"no file manager on the bus", Stub::absent, "", {}, {"/tmp/kivora reveal"}, "ok"},
        {"neither can show it", Stub::absent, "no handler", {}, {"/tmp/kivora reveal"}, "no handler"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Lives for one iteration only: its destructor gives up the name before the next case,
        // which the absent cases depend on. In the last case the folder is still recorded, and the
        // answer is the folder's "no handler", not the bus error.
        std::optional<StubFileManager> stub;
        if (c.stub != Stub::absent) {
            stub.emplace(c.stub == Stub::refusing);
            ASSERT_TRUE(stub->owns_name());
        }
        FolderRecorder opener;
        opener.fail_with = c.folder_fails;
        auto revealed = opener.reveal_item(path);
        EXPECT_EQ(revealed ? std::string("ok") : revealed.error(), c.answer);
        EXPECT_EQ(opener.folders, c.folders);
        if (stub) {
            EXPECT_EQ(stub->calls(), c.shown);
        }
    }
}

// Calls the bus function directly, with no folder fallback to hide its error. The absent half must
// run before the stub is created, because the stub holds the name until the test ends.
TEST_F(FileManagerReveal, TheBusErrorIsTheAnswerWhenNoFileManagerAnswers) {
    auto absent = kivora_platform::show_item_in_file_manager("/tmp/a.pdf");
    ASSERT_FALSE(absent.has_value());
    EXPECT_NE(absent.error().find("org.freedesktop.FileManager1"), std::string::npos) << absent.error();
    StubFileManager refusing(true);
    auto refused = kivora_platform::show_item_in_file_manager("/tmp/a.pdf");
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().find("the stub file manager refuses"), std::string::npos) << refused.error();
}

} // namespace
