// fake-sni-host: a stand-in for the desktop's tray host, for tests. Run everything on a private
// session bus (`dbus-run-session -- ...`) so that no real panel is involved.
//
// Serve mode, started in the background on the test's bus:
//   fake-sni-host serve [--log FILE]
//     Owns org.kde.StatusNotifierWatcher at /StatusNotifierWatcher, records every item that
//     calls RegisterStatusNotifierItem and forgets it when its bus name leaves the bus. Writes one
//     line per event to standard output (and appends it to FILE, when given), flushed at once:
//       ready                     the watcher name is ours; items may register from now on
//       registered ITEM           ITEM is "<bus name><object path>", for example
//       unregistered ITEM         "org.kde.StatusNotifierItem-4242-1/StatusNotifierItem"
//     Exits 1 when the name is taken already, 0 on SIGTERM or SIGINT.
//
// Client mode, one action per run against the watcher on the bus (this one or any other):
//   fake-sni-host items                    one line per item: ITEM <tab> Id
//   fake-sni-host props  WHO               Id, Title, Status, ToolTip, ItemIsMenu, Menu and
//                                          IconPixmap (the sizes, "WxH" joined by ","), one
//                                          "Name<tab>value" line each
//   fake-sni-host activate WHO             a left click: Activate(0, 0)
//   fake-sni-host menu WHO                 the menu through com.canonical.dbusmenu GetLayout,
//                                          one line per entry: id <tab> label as shown (access-key
//                                          marks removed), or id <tab> "-" for a separator
//   fake-sni-host click WHO LABEL          sends Event(id, "clicked") to the entry shown as LABEL
//   fake-sni-host wait WHO [SECONDS]       waits until WHO is registered (default 10 s)
//   fake-sni-host wait-gone WHO [SECONDS]  waits until WHO is no longer registered
//   WHO is an item's Id property or its ITEM text. Answers go to standard output and the exit
//   code is 0; a failure writes "error: <reason>" to standard error and exits 1.
#include <gio/gio.h>
#include <glib-unix.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kMenuInterface[] = "com.canonical.dbusmenu";
constexpr int kTimeoutMs = 5000;

constexpr char kWatcherXml[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

// ---- serve mode

struct Item {
    std::string key;  // bus name + object path
    std::string name;
    guint watch = 0;
};

struct Watcher {
    GDBusConnection* connection = nullptr;
    GMainLoop* loop = nullptr;
    FILE* log = nullptr;
    std::vector<Item> items;
    int exit_code = 0;
};

void say(Watcher& w, const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    if (w.log) {
        std::fprintf(w.log, "%s\n", line.c_str());
        std::fflush(w.log);
    }
}

void emit_watcher_signal(Watcher& w, const char* name, const std::string& key) {
    g_dbus_connection_emit_signal(w.connection, nullptr, kWatcherPath, kWatcherName, name,
                                  g_variant_new("(s)", key.c_str()), nullptr);
}

struct Vanish {
    Watcher* watcher;
    std::string key;
};

void on_item_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* v = static_cast<Vanish*>(data);
    Watcher& w = *v->watcher;
    for (auto it = w.items.begin(); it != w.items.end(); ++it) {
        if (it->key != v->key) continue;
        std::string key = it->key;
        guint watch = it->watch;
        w.items.erase(it);
        say(w, "unregistered " + key);
        emit_watcher_signal(w, "StatusNotifierItemUnregistered", key);
        g_bus_unwatch_name(watch);  // frees `v`: nothing of it is used after this
        return;
    }
}

void on_watcher_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                     const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                     gpointer data) {
    Watcher& w = *static_cast<Watcher*>(data);
    if (g_strcmp0(method, "RegisterStatusNotifierHost") == 0) {
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    const gchar* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    std::string name, path;
    if (service[0] == '/') {
        name = sender;
        path = service;
    } else if (const char* slash = std::strchr(service, '/')) {
        name.assign(service, slash);
        path = slash;
    } else {
        name = service;
        path = "/StatusNotifierItem";
    }
    if (!g_dbus_is_name(name.c_str()) || !g_variant_is_object_path(path.c_str())) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "not a bus name or object path: %s", service);
        return;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
    std::string key = name + path;
    for (const auto& item : w.items)
        if (item.key == key) return;  // registering again changes nothing
    w.items.push_back(Item{key, name, 0});
    say(w, "registered " + key);
    emit_watcher_signal(w, "StatusNotifierItemRegistered", key);
    // Watched after the line is out, so that a name already gone reads as registered, then gone.
    auto* v = new Vanish{&w, key};
    w.items.back().watch = g_bus_watch_name_on_connection(
        connection, name.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr, on_item_vanished, v,
        [](gpointer p) { delete static_cast<Vanish*>(p); });
}

GVariant* watcher_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* name, GError**, gpointer data) {
    Watcher& w = *static_cast<Watcher*>(data);
    if (g_strcmp0(name, "RegisteredStatusNotifierItems") == 0) {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
        for (const auto& item : w.items) g_variant_builder_add(&b, "s", item.key.c_str());
        return g_variant_builder_end(&b);
    }
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    return g_variant_new_int32(0);
}

void on_bus_acquired(GDBusConnection* connection, const gchar*, gpointer data) {
    Watcher& w = *static_cast<Watcher*>(data);
    w.connection = connection;
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        on_watcher_call, watcher_property, nullptr, {nullptr}};
    g_dbus_connection_register_object(connection, kWatcherPath, node->interfaces[0], &vtable, &w,
                                      nullptr, nullptr);
}

void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
    say(*static_cast<Watcher*>(data), "ready");
}

void on_name_lost(GDBusConnection*, const gchar*, gpointer data) {
    Watcher& w = *static_cast<Watcher*>(data);
    std::fprintf(stderr, "error: %s is taken or there is no session bus\n", kWatcherName);
    w.exit_code = 1;
    g_main_loop_quit(w.loop);
}

gboolean on_stop_signal(gpointer data) {
    g_main_loop_quit(static_cast<Watcher*>(data)->loop);
    return G_SOURCE_CONTINUE;
}

int serve(int argc, char** argv) {
    Watcher w;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc) {
            w.log = std::fopen(argv[++i], "a");
            if (!w.log) {
                std::fprintf(stderr, "error: cannot open the log %s\n", argv[i]);
                return 1;
            }
        }
    }
    w.loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, on_stop_signal, &w);
    g_unix_signal_add(SIGINT, on_stop_signal, &w);
    guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_OWNER_FLAGS_NONE,
                                 on_bus_acquired, on_name_acquired, on_name_lost, &w, nullptr);
    g_main_loop_run(w.loop);
    g_bus_unown_name(owner);
    if (w.log) std::fclose(w.log);
    return w.exit_code;
}

// ---- client mode

[[noreturn]] void die(const std::string& reason) {
    std::fprintf(stderr, "error: %s\n", reason.c_str());
    std::exit(1);
}

GVariant* call(GDBusConnection* c, const std::string& name, const std::string& path,
               const char* iface, const char* method, GVariant* params, const char* reply_type) {
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(c, name.c_str(), path.c_str(), iface, method, params,
                                    reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                    G_DBUS_CALL_FLAGS_NO_AUTO_START, kTimeoutMs, nullptr, &error);
    if (!reply) die(std::string(method) + ": " + error->message);
    return reply;
}

GVariant* get_property(GDBusConnection* c, const std::string& name, const std::string& path,
                       const char* iface, const char* property) {
    GVariant* reply = call(c, name, path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", iface, property), "(v)");
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

std::string string_property(GDBusConnection* c, const std::string& name, const std::string& path,
                            const char* property) {
    GVariant* v = get_property(c, name, path, kItemInterface, property);
    std::string s = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ||
                            g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)
                        ? g_variant_get_string(v, nullptr)
                        : "";
    g_variant_unref(v);
    return s;
}

struct Registered {
    std::string key, name, path, id;
};

std::vector<Registered> registered_items(GDBusConnection* c) {
    GVariant* list =
        get_property(c, kWatcherName, kWatcherPath, kWatcherName, "RegisteredStatusNotifierItems");
    std::vector<Registered> out;
    GVariantIter iter;
    const gchar* key = nullptr;
    g_variant_iter_init(&iter, list);
    while (g_variant_iter_next(&iter, "&s", &key)) {
        Registered r;
        r.key = key;
        const char* slash = std::strchr(key, '/');
        r.name = slash ? std::string(key, slash) : std::string(key);
        r.path = slash ? std::string(slash) : "/StatusNotifierItem";
        out.push_back(r);
    }
    g_variant_unref(list);
    for (auto& r : out) r.id = string_property(c, r.name, r.path, "Id");
    return out;
}

std::optional<Registered> find_item(GDBusConnection* c, const std::string& who) {
    for (auto& r : registered_items(c))
        if (r.id == who || r.key == who) return r;
    return std::nullopt;
}

Registered require_item(GDBusConnection* c, const std::string& who) {
    auto r = find_item(c, who);
    if (!r) die("no registered item " + who);
    return *r;
}

// A label as a menu shows it: "__" is a literal underscore, a single "_" marks the access key.
std::string shown_label(const char* label) {
    std::string out;
    for (const char* p = label; *p; ++p) {
        if (*p == '_') {
            if (p[1] == '_') out += *++p;
            continue;
        }
        out += *p;
    }
    return out;
}

struct MenuEntry {
    int id;
    std::string label;  // empty for a separator
    bool separator;
};

void collect_entries(GVariant* node, std::vector<MenuEntry>& out) {
    GVariant* children = g_variant_get_child_value(node, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        gint32 id = 0;
        g_variant_get_child(child, 0, "i", &id);
        GVariant* props = g_variant_get_child_value(child, 1);
        const gchar* label = "";
        const gchar* type = "";
        g_variant_lookup(props, "label", "&s", &label);
        g_variant_lookup(props, "type", "&s", &type);
        bool separator = g_strcmp0(type, "separator") == 0;
        out.push_back({id, separator ? "" : shown_label(label), separator});
        collect_entries(child, out);
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
}

std::vector<MenuEntry> menu_entries(GDBusConnection* c, const Registered& item) {
    std::string menu = string_property(c, item.name, item.path, "Menu");
    if (menu.empty() || menu == "/") die("the item has no menu");
    call(c, item.name, menu, kMenuInterface, "AboutToShow", g_variant_new("(i)", 0), nullptr);
    const gchar* no_names[] = {nullptr};
    GVariant* reply = call(c, item.name, menu, kMenuInterface, "GetLayout",
                           g_variant_new("(ii^as)", 0, -1, no_names), "(u(ia{sv}av))");
    GVariant* root = g_variant_get_child_value(reply, 1);
    std::vector<MenuEntry> out;
    collect_entries(root, out);
    g_variant_unref(root);
    g_variant_unref(reply);
    return out;
}

void print_props(GDBusConnection* c, const Registered& item) {
    for (const char* name : {"Id", "Title", "Status", "Menu"})
        std::printf("%s\t%s\n", name, string_property(c, item.name, item.path, name).c_str());
    GVariant* tip = get_property(c, item.name, item.path, kItemInterface, "ToolTip");
    const gchar* tip_title = "";
    g_variant_get_child(tip, 2, "&s", &tip_title);
    std::printf("ToolTip\t%s\n", tip_title);
    g_variant_unref(tip);
    GVariant* is_menu = get_property(c, item.name, item.path, kItemInterface, "ItemIsMenu");
    std::printf("ItemIsMenu\t%s\n", g_variant_get_boolean(is_menu) ? "true" : "false");
    g_variant_unref(is_menu);
    GVariant* pixmaps = get_property(c, item.name, item.path, kItemInterface, "IconPixmap");
    std::string sizes;
    for (gsize i = 0; i < g_variant_n_children(pixmaps); ++i) {
        gint32 w = 0, h = 0;
        GVariant* pixels = nullptr;
        g_variant_get_child(pixmaps, i, "(ii@ay)", &w, &h, &pixels);
        // A picture whose byte count does not match its size is reported, not trusted.
        bool whole = g_variant_n_children(pixels) == static_cast<gsize>(w) * h * 4;
        g_variant_unref(pixels);
        if (!sizes.empty()) sizes += ",";
        sizes += std::to_string(w) + "x" + std::to_string(h) + (whole ? "" : "(bad)");
    }
    g_variant_unref(pixmaps);
    std::printf("IconPixmap\t%s\n", sizes.c_str());
}

bool wait_for(GDBusConnection* c, const std::string& who, bool present, double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
        if (find_item(c, who).has_value() == present) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

int client(int argc, char** argv) {
    std::string action = argv[1];
    GError* error = nullptr;
    GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!c) die(std::string("no session bus: ") + error->message);
    auto arg = [&](int i) -> std::string {
        if (i >= argc) die("missing argument for " + action);
        return argv[i];
    };

    if (action == "items") {
        for (const auto& r : registered_items(c))
            std::printf("%s\t%s\n", r.key.c_str(), r.id.c_str());
    } else if (action == "props") {
        print_props(c, require_item(c, arg(2)));
    } else if (action == "activate") {
        Registered item = require_item(c, arg(2));
        g_variant_unref(call(c, item.name, item.path, kItemInterface, "Activate",
                             g_variant_new("(ii)", 0, 0), nullptr));
    } else if (action == "menu") {
        for (const auto& e : menu_entries(c, require_item(c, arg(2))))
            std::printf("%d\t%s\n", e.id, e.separator ? "-" : e.label.c_str());
    } else if (action == "click") {
        Registered item = require_item(c, arg(2));
        std::string label = arg(3);
        std::string menu = string_property(c, item.name, item.path, "Menu");
        for (const auto& e : menu_entries(c, item)) {
            if (e.separator || e.label != label) continue;
            g_variant_unref(call(c, item.name, menu, kMenuInterface, "Event",
                                 g_variant_new("(isvu)", e.id, "clicked", g_variant_new_int32(0),
                                               static_cast<guint32>(g_get_real_time() / 1000)),
                                 nullptr));
            std::fflush(stdout);
            return 0;
        }
        die("no menu entry " + label);
    } else if (action == "wait" || action == "wait-gone") {
        double seconds = argc > 3 ? std::atof(argv[3]) : 10.0;
        if (!wait_for(c, arg(2), action == "wait", seconds))
            die(action == "wait" ? arg(2) + " did not register" : arg(2) + " is still registered");
    } else {
        die("unknown action " + action);
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(
            stderr,
            "usage: fake-sni-host serve [--log FILE] | items | props WHO | activate WHO |"
            " menu WHO | click WHO LABEL | wait WHO [SECONDS] | wait-gone WHO [SECONDS]\n");
        return 2;
    }
    if (std::strcmp(argv[1], "serve") == 0) return serve(argc, argv);
    return client(argc, argv);
}
