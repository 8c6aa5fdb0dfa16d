// Opening a folder shows it through the file manager's D-Bus interface: a fake
// org.freedesktop.FileManager1 on a private session bus records what it was asked to show.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/desktop_open.h"
#include "src/commands/commands.h"
#include "tests/support/command_call.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

namespace fs = std::filesystem;

// The introspection data the fake registers its object with. GLib checks incoming calls against
// it, so the handler can rely on receiving an array of strings and one string.
constexpr char kInterface[] =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/>"
    "</method></interface></node>";

// Runs the fake service on a thread with its own main context, so it can answer while the test
// thread is inside a call. The constructor returns once setup has ended, whether or not it worked,
// so a test checks owned() first.
class FakeFileManager {
  public:
    FakeFileManager() {
        // Started in the body, not the initialiser list: thread_ is declared first, and serve()
        // uses the mutex, condition variable and flags declared after it.
        thread_ = std::thread([this] { serve(); });
        std::unique_lock lock(mutex_);
        ready_cv_.wait(lock, [&] { return ready_; });
    }
    ~FakeFileManager() {
        g_main_loop_quit(loop_);
        thread_.join();
    }
    bool owned() const { return owned_; }
    std::vector<std::string> shown() {
        // The handler appends on the service thread, so the list is copied out under the lock.
        std::lock_guard lock(mutex_);
        return shown_;
    }

  private:
    void serve() {
        GMainContext* context = g_main_context_new();
        // GLib delivers an object's method calls to the context that was thread-default at
        // registration. Without this push they would go to the global default context, which loop_
        // does not run.
        g_main_context_push_thread_default(context);
        loop_ = g_main_loop_new(context, FALSE);
        char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        // A connection of its own rather than the process-wide one that g_bus_get shares. The
        // message-bus flag makes GLib send the Hello a bus expects before other calls.
        GDBusConnection* bus = address ? g_dbus_connection_new_for_address_sync(
                                             address,
                                             static_cast<GDBusConnectionFlags>(
                                                 G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                             nullptr, nullptr, nullptr)
                                       : nullptr;
        g_free(address);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
                auto* me = static_cast<FakeFileManager*>(self);
                GVariantIter* uris = nullptr;
                const gchar* startup = nullptr;
                // The iterator belongs to this handler and is freed below. The `&s` strings point
                // into `parameters`, so each URI is copied into shown_.
                g_variant_get(parameters, "(as&s)", &uris, &startup);
                const gchar* uri = nullptr;
                {
                    std::lock_guard lock(me->mutex_);
                    while (g_variant_iter_next(uris, "&s", &uri)) me->shown_.emplace_back(uri);
                }
                g_variant_iter_free(uris);
                // Answered after the URIs are stored, so a caller that waits for the reply finds
                // them in shown().
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            nullptr,
            nullptr,
            {}};
        if (bus && node) {
            // The object is exported before the name is requested, so whoever sees the name finds
            // the object behind it.
            g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1",
                                              node->interfaces[0], &vtable, this, nullptr, nullptr);
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (reply) {
                guint32 code = 0;
                g_variant_get(reply, "(u)", &code);
                // A failed call or another reply code leaves this false.
                owned_ = code == 1;
                g_variant_unref(reply);
            }
        }
        {
            // Reached without a bus too, or the constructor would wait forever.
            std::lock_guard lock(mutex_);
            ready_ = true;
        }
        ready_cv_.notify_all();
        g_main_loop_run(loop_);
        if (node) g_dbus_node_info_unref(node);
        if (bus) g_object_unref(bus);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    std::thread thread_;
    GMainLoop* loop_ = nullptr;
    // Guards ready_ and shown_.
    std::mutex mutex_;
    std::condition_variable ready_cv_;
    bool ready_ = false;
    // Written before ready_ is set under the lock, which is why owned() can read it without
    // locking once the constructor has returned.
    bool owned_ = false;
    std::vector<std::string> shown_;
};

// The percent-encoded file URI, in which a space becomes %20. GLib gives null for a path that is
// not absolute, and that turns into an empty string.
std::string uri_of(const fs::path& p) {
    char* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
    std::string out = uri ? uri : "";
    g_free(uri);
    return out;
}

TEST(OpenAndReveal, FoldersAndRevealedFilesGoToTheFileManagersShowItems) {
    testing::TempHome home;
    FakeFileManager manager;
    ASSERT_TRUE(manager.owned()) << "the fake could not take its name on the private bus";
    const fs::path album = home.root() / "我的 相册";
    testing::write_file(album / "a.jpg", "a");

    Context ctx;
    Dispatcher d(ctx);
    register_all_commands(d);
    auto opened = testing::call_command(d, "open_with_default_app", {{"path", album.string()}});
    EXPECT_TRUE(opened.ok) << opened.text;
    ASSERT_TRUE(platform::reveal_in_file_manager(album / "a.jpg"));
    // Comparing the whole vector also checks order and count: one item for the opened folder, then
    // one for the revealed file.
    EXPECT_EQ(manager.shown(), (std::vector<std::string>{uri_of(album), uri_of(album / "a.jpg")}));

    auto missing = testing::call_command(d, "open_with_default_app",
                                         {{"path", (album / "none.jpg").string()}});
    EXPECT_EQ(missing.text, "打开失败: No such file or directory");
}

}  // namespace
}  // namespace vistelo
