// The StatusNotifierItem side of the tray protocol over GDBus, with the menu through libdbusmenu.
//
// All items share the process's session-bus connection, because libdbusmenu serves its menus
// there. Each item owns a well-known name of its own and registers that name with the watcher;
// hosts then address "/StatusNotifierItem" through that name, so one object at that path answers
// for every item and tells them apart by the destination of each call. Dropping the name is what
// tells the watcher an item is gone.
#include "platform/status_notifier/tray_item.h"

#include <gio/gio.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

namespace vistelo::platform {

namespace {

constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
// The key under which build_menu stores an entry's id on its menu item, for on_menu_item_activated
// to read back.
constexpr char kIdKey[] = "vistelo-tray-id";
// The bus daemon and the watcher answer at once; a hung host must not freeze the main thread long.
constexpr int kCallTimeoutMs = 3000;

// The property list here also drives GetAll. property_value must answer each name with the type
// declared here; a name it does not know gets an empty string, so a new property of another type
// needs a branch there.
constexpr char kItemXml[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Takes over `error` and frees it, so the caller must not look at its own pointer afterwards. A
// null error is accepted.
std::string error_text(GError* error) {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

const char* status_name(TrayStatus s) {
    switch (s) {
        case TrayStatus::passive: return "Passive";
        case TrayStatus::needs_attention: return "NeedsAttention";
        default: return "Active";
    }
}

// dbusmenu labels mark access keys with "_"; a literal one is written twice.
std::string menu_label(const std::string& label) {
    std::string out;
    for (char c : label) {
        out += c;
        // For example, "save_as" becomes "save__as".
        if (c == '_') out += '_';
    }
    return out;
}

// Returns a floating value for the caller to put into a reply or a larger value. The pixel bytes
// are copied, so `pixmaps` may change later. Because the builder is given its full type, an empty
// list still makes a valid empty array.
GVariant* pixmaps_value(const std::vector<TrayPixmap>& pixmaps) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    for (const auto& p : pixmaps) {
        GVariant* bytes =
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1);
        g_variant_builder_add(&b, "(ii@ay)", p.width, p.height, bytes);
    }
    return g_variant_builder_end(&b);
}

}  // namespace

// Held by the TrayItem and, between attach and detach, by the bus's item list. Callbacks take a
// further reference for as long as they run, so the state survives even if the callback destroys
// its TrayItem.
struct TrayItem::State {
    TrayItemOptions options;
    TrayStatus status = TrayStatus::active;
    // Filled in by attach, together with menu_path; build_menu and the name request depend on
    // them.
    std::string bus_name;
    std::string menu_path;
    // True from the moment the bus grants the name until detach releases it. Only items with this
    // set are announced to a new watcher.
    bool name_owned = false;
    // Our own reference, created by build_menu and dropped by detach; null if creation stopped
    // before the menu was built.
    DbusmenuServer* server = nullptr;
};

namespace {

using StatePtr = std::shared_ptr<TrayItem::State>;

// The process's items and what they share on the bus.
struct Bus {
    // Not recursive, so it must be free before a user callback runs: the callback may destroy an
    // item, and detach locks it again.
    std::mutex mutex;
    // Our own reference, set while there are items and null otherwise. attach reads null as the
    // sign that the shared object and the watcher subscription have yet to be set up.
    GDBusConnection* connection = nullptr;
    guint object_id = 0;
    guint watcher_subscription = 0;
    // Never goes back, even when all items are gone, so a later item in this process does not
    // reuse an earlier one's name or menu path.
    unsigned next_number = 1;
    // In order of creation, which makes the front the oldest item.
    std::vector<StatePtr> items;
};

Bus& bus() {
    static Bus b;
    return b;
}

// The item a call was meant for: the one whose name it was sent to; a call sent to the
// connection's unique name goes to the oldest item.
StatePtr item_for(const char* destination) {
    // Returns a shared reference rather than a plain pointer, so the item stays valid after the
    // lock is released. A unique name such as ":1.42" matches no bus_name and falls through to the
    // front.
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    if (b.items.empty()) return nullptr;
    if (destination)
        for (const auto& s : b.items)
            if (s->bus_name == destination) return s;
    return b.items.front();
}

// Turns the raw pointer carried by a menu signal back into a shared reference. The pointer is only
// compared, never followed, so a state that has left the list is not read through it.
StatePtr item_by_pointer(const TrayItem::State* state) {
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    for (const auto& s : b.items)
        if (s.get() == state) return s;
    return nullptr;
}

// Builds the current value on each call, so a setter only has to change the state and signal;
// there is no cached copy to refresh. The result is floating and is taken over by the reply it is
// put into.
GVariant* property_value(const TrayItem::State& s, std::string_view name) {
    const auto& o = s.options;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(o.id.c_str());
    if (name == "Title") return g_variant_new_string(o.title.c_str());
    if (name == "Status") return g_variant_new_string(status_name(s.status));
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconPixmap") return pixmaps_value(o.icon);
    // These need a branch of their own although they are empty: the fallback at the end returns a
    // string, not an array of pictures.
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return pixmaps_value({});
    if (name == "ToolTip") {
        // The fields are icon name, icon pictures, title and description; our text goes in as the
        // title.
        return g_variant_new("(s@a(iiay)ss)", "", pixmaps_value({}), o.tooltip.c_str(), "");
    }
    // False tells the host that a click should be sent as Activate instead of just opening the
    // menu.
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(s.menu_path.c_str());
    // IconThemePath, IconName, OverlayIconName, AttentionIconName, AttentionMovieName
    return g_variant_new_string("");
}

GDBusInterfaceInfo* item_interface_info() {
    // Parsed on first use and kept for the life of the process, since the object registration and
    // GetAll both use it. Parse errors are not reported here, so kItemXml has to stay well formed.
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    return node->interfaces[0];
}

void answer_properties(const TrayItem::State& s, const gchar* method, GVariant* params,
                       GDBusMethodInvocation* invocation) {
    if (g_strcmp0(method, "Get") == 0) {
        const gchar* iface = nullptr;
        const gchar* name = nullptr;
        // "&s" borrows the strings from `params`, so they are not freed here and are valid only as
        // long as `params` is.
        g_variant_get(params, "(&s&s)", &iface, &name);
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(v)", property_value(s, name)));
    } else if (g_strcmp0(method, "GetAll") == 0) {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
        // The array ends with a null entry. Walking the parsed interface keeps GetAll in step with
        // the XML without a second list of names.
        for (GDBusPropertyInfo** p = item_interface_info()->properties; p && *p; ++p)
            g_variant_builder_add(&b, "{sv}", (*p)->name, property_value(s, (*p)->name));
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sv})", &b));
    } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR,
                                              G_DBUS_ERROR_PROPERTY_READ_ONLY,
                                              "the tray item's properties are read-only");
    }
}

void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                  const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                  gpointer) {
    // The object path is the same for every item, so the message's destination is what selects
    // one.
    GDBusMessage* message = g_dbus_method_invocation_get_message(invocation);
    StatePtr s = item_for(g_dbus_message_get_destination(message));
    // An invocation has to be answered exactly once on every path, so even a call that finds no
    // item gets an error reply instead of leaving the caller to time out.
    if (!s) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT,
                                              "no tray item here");
        return;
    }
    if (g_strcmp0(interface, "org.freedesktop.DBus.Properties") == 0) {
        answer_properties(*s, method, params, invocation);
        return;
    }
    // ContextMenu, SecondaryActivate and Scroll have nothing to do: the host opens the menu
    // itself from the Menu property.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // The reply has already gone out, so a slow callback does not keep the host waiting, and a
    // callback that removes the item has no pending answer to lose.
    if (g_strcmp0(method, "Activate") == 0) {
        // A copy: the callback may remove this very item.
        auto activate = s->options.on_activate;
        if (activate) activate();
    }
}

void on_menu_item_activated(DbusmenuMenuitem* item, guint, gpointer data) {
    // `data` is the plain pointer given to the signal by build_menu. Holding `s` keeps the state
    // alive while the callback runs.
    StatePtr s = item_by_pointer(static_cast<const TrayItem::State*>(data));
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey));
    if (!s || !id) return;
    auto chosen = s->options.on_menu_item;
    // The stored string is freed with its menu item, and the callback may destroy the tray and its
    // menu, so it gets a copy.
    std::string id_copy = id;
    if (chosen) chosen(id_copy);
}

// Broadcast from the shared path, since no destination is given. Apart from NewStatus the signals
// used here carry no value: the host reads the property again.
void emit_item_signal(const char* name, GVariant* params = nullptr) {
    GDBusConnection* connection = bus().connection;
    if (connection)
        g_dbus_connection_emit_signal(connection, nullptr, kItemPath, kItemInterface, name, params,
                                      nullptr);
}

// Does not wait, and with no callback a failure goes unnoticed. That suits the watcher handler,
// which runs on the main loop; create uses call_sync instead because its caller needs the outcome.
void send_registration(GDBusConnection* connection, const std::string& name) {
    g_dbus_connection_call(connection, kWatcherName, kWatcherPath, kWatcherName,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", name.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr,
                           nullptr);
}

// A watcher that starts after us (a restarted panel) knows nothing of our items: tell it.
void on_watcher_owner_changed(GDBusConnection* connection, const gchar*, const gchar*, const gchar*,
                              const gchar*, GVariant* params, gpointer) {
    const gchar* name = nullptr;
    const gchar* old_owner = nullptr;
    const gchar* new_owner = nullptr;
    g_variant_get(params, "(&s&s&s)", &name, &old_owner, &new_owner);
    // An empty new owner means that the watcher has gone; there is nobody to register with until
    // the next change.
    if (!new_owner || !*new_owner) return;
    std::vector<std::string> names;
    {
        Bus& b = bus();
        std::lock_guard lock(b.mutex);
        // An item still being created has no name yet and is skipped; create registers it itself.
        // Names are collected under the lock and sent after it is released.
        for (const auto& s : b.items)
            if (s->name_owned) names.push_back(s->bus_name);
    }
    for (const auto& n : names) send_registration(connection, n);
}

// Waits for the reply at most kCallTimeoutMs. On success the caller owns the returned value and
// must unref it. A floating `params` is consumed, and a null `reply_type` accepts any reply. The
// call does not start a service that is not running, so a missing watcher shows up as an error.
Result<GVariant*> call_sync(GDBusConnection* connection, const char* dest, const char* path,
                            const char* iface, const char* method, GVariant* params,
                            const char* reply_type) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, dest, path, iface, method, params,
                                                  reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs,
                                                  nullptr, &error);
    if (!reply) {
        // Checked before error_text, which frees the error. Both codes mean that nobody owns the
        // destination name, and are reported as kNoTrayHost; other failures keep the bus's own
        // text.
        bool no_watcher = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                          g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
        std::string text = error_text(error);
        if (no_watcher) return fail(kNoTrayHost);
        return fail(std::string("系统托盘不可用：") + text);
    }
    return reply;
}

// Asks the bus daemon, not the watcher itself. A failed query counts as no watcher.
bool watcher_present(GDBusConnection* connection) {
    auto reply = call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner",
                           g_variant_new("(s)", kWatcherName), "(b)");
    if (!reply) return false;
    // "b" writes a gboolean, which is the size of an int, so a C++ bool must not be passed here.
    gboolean has = FALSE;
    g_variant_get(*reply, "(b)", &has);
    g_variant_unref(*reply);
    return has;
}

// Adds the item to the shared object, registering that object with the first item.
Result<void> attach(GDBusConnection* connection, const StatePtr& s) {
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    if (!b.connection) {
        // With no property getter or setter, GDBus sends Get, GetAll and Set to on_item_call as
        // ordinary method calls. There the message's destination is available to pick the item.
        static const GDBusInterfaceVTable vtable = {on_item_call, nullptr, nullptr, {nullptr}};
        GError* error = nullptr;
        // Calls will be dispatched on the main context that is the thread's default at this point,
        // so the thread that creates the first item decides where callbacks run.
        guint id = g_dbus_connection_register_object(connection, kItemPath, item_interface_info(),
                                                     &vtable, nullptr, nullptr, &error);
        // Nothing shared has been changed yet, so a failure leaves the connection null and the
        // next attach tries again.
        if (id == 0) return fail(std::string("系统托盘不可用：") + error_text(error));
        b.connection = G_DBUS_CONNECTION(g_object_ref(connection));
        b.object_id = id;
        // The match on kWatcherName as first argument limits the handler to changes of the
        // watcher's name.
        b.watcher_subscription = g_dbus_connection_signal_subscribe(
            connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
            "/org/freedesktop/DBus", kWatcherName, G_DBUS_SIGNAL_FLAGS_NONE,
            on_watcher_owner_changed, nullptr, nullptr);
    }
    // The first item of process 1234 gets "org.kde.StatusNotifierItem-1234-1" and the menu path
    // "/MenuBar/1".
    s->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
                  std::to_string(b.next_number);
    s->menu_path = "/MenuBar/" + std::to_string(b.next_number);
    ++b.next_number;
    b.items.push_back(s);
    return ok();
}

// Takes the item off the bus; the shared object goes with the last item.
void detach(const StatePtr& s) {
    Bus& b = bus();
    GDBusConnection* connection = nullptr;
    {
        std::lock_guard lock(b.mutex);
        auto it = std::find(b.items.begin(), b.items.end(), s);
        if (it == b.items.end()) return;
        // Leaves the list first, so that calls and menu signals arriving from now on no longer
        // find this item.
        b.items.erase(it);
        // A reference of our own, because the bus's one may be dropped just below while the name
        // still has to be released over this connection.
        connection = G_DBUS_CONNECTION(g_object_ref(b.connection));
        if (b.items.empty()) {
            // Undoes what attach set up for the first item; the null connection makes the next
            // attach register again.
            g_dbus_connection_unregister_object(b.connection, b.object_id);
            g_dbus_connection_signal_unsubscribe(b.connection, b.watcher_subscription);
            g_object_unref(b.connection);
            b.connection = nullptr;
            b.object_id = b.watcher_subscription = 0;
        }
    }
    // Done outside the lock, like the call below that can block up to kCallTimeoutMs. An item
    // whose creation failed early may have neither a server nor a name.
    if (s->server) {
        g_object_unref(s->server);
        s->server = nullptr;
    }
    if (s->name_owned) {
        // Waited for, so that a tray built again at once finds the name free.
        GVariant* reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "ReleaseName", g_variant_new("(s)", s->bus_name.c_str()), nullptr,
            G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
        s->name_owned = false;
    }
    g_object_unref(connection);
}

// Needs the menu path, so it must follow attach. Items are created with one reference of ours; the
// parent and the server take their own, so ours is dropped after each hand-over.
void build_menu(TrayItem::State& s) {
    s.server = dbusmenu_server_new(s.menu_path.c_str());
    DbusmenuMenuitem* root = dbusmenu_menuitem_new();
    for (const auto& entry : s.options.menu) {
        DbusmenuMenuitem* item = dbusmenu_menuitem_new();
        // A separator gets neither an id nor a signal handler, so it can never report a choice.
        if (entry.id.empty()) {
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE,
                                           DBUSMENU_CLIENT_TYPES_SEPARATOR);
        } else {
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL,
                                           menu_label(entry.label).c_str());
            // The item owns this copy and g_free releases it with the item.
            g_object_set_data_full(G_OBJECT(item), kIdKey, g_strdup(entry.id.c_str()), g_free);
            // Passes a plain pointer without a reference, which is why the handler looks it up in
            // the item list before using it.
            g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                             G_CALLBACK(on_menu_item_activated), &s);
        }
        dbusmenu_menuitem_child_append(root, item);
        g_object_unref(item);
    }
    dbusmenu_server_set_root(s.server, root);
    g_object_unref(root);
}

}  // namespace

// Works in a fixed order: check for a watcher, join the shared object, build the menu, take the
// name, register. A host may start reading as soon as it hears of the item, so everything it can
// ask for is ready by then.
Result<std::unique_ptr<TrayItem>> TrayItem::create(TrayItemOptions options) {
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!connection) return fail(kNoTrayHost);
    // Drops the reference from g_bus_get_sync on every way out; attach has taken its own for the
    // bus's state.
    struct Unref {
        GDBusConnection* c;
        ~Unref() { g_object_unref(c); }
    } hold{connection};
    if (!watcher_present(connection)) return fail(kNoTrayHost);

    auto s = std::make_shared<State>();
    s->options = std::move(options);
    TRY_VOID(attach(connection, s));
    // From here on the item's destructor undoes whatever was done.
    std::unique_ptr<TrayItem> item(new TrayItem(s));
    // Comes after the TrayItem exists, so an early return below goes through its destructor and
    // detach.
    build_menu(*s);

    GVariant* owned = TRY(call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", s->bus_name.c_str(), 4u /* do not queue */), "(u)"));
    guint32 answer = 0;
    g_variant_get(owned, "(u)", &answer);
    g_variant_unref(owned);
    // Any other answer means that the name is not ours. name_owned is still false then, so detach
    // will not try to release it.
    if (answer != 1 /* primary owner */)
        return fail(std::string("系统托盘不可用：总线名 ") + s->bus_name + " 已被占用");
    // Set before the registration, so that if that fails the destructor gives the name back.
    s->name_owned = true;

    // Waited for, so a refusal reaches the caller. If the watcher has vanished since the check
    // above, call_sync reports kNoTrayHost.
    GVariant* registered = TRY(call_sync(connection, kWatcherName, kWatcherPath, kWatcherName,
                                         "RegisterStatusNotifierItem",
                                         g_variant_new("(s)", s->bus_name.c_str()), nullptr));
    g_variant_unref(registered);
    return item;
}

TrayItem::TrayItem(std::shared_ptr<State> state) : state_(std::move(state)) {}

// Can block while the bus answers the release of the name.
TrayItem::~TrayItem() { detach(state_); }

const std::string& TrayItem::bus_name() const { return state_->bus_name; }
const std::string& TrayItem::menu_path() const { return state_->menu_path; }

void TrayItem::set_tooltip(std::string tooltip) {
    // The state changes before the signal goes out, because the host answers the signal by reading
    // the property. The other setters keep the same order.
    state_->options.tooltip = std::move(tooltip);
    emit_item_signal("NewToolTip");
}

void TrayItem::set_icon(std::vector<TrayPixmap> icon) {
    state_->options.icon = std::move(icon);
    emit_item_signal("NewIcon");
}

void TrayItem::set_status(TrayStatus status) {
    state_->status = status;
    // Unlike the other two signals, this one carries the new value, in the same spelling as the
    // Status property.
    emit_item_signal("NewStatus", g_variant_new("(s)", status_name(status)));
}

}  // namespace vistelo::platform
