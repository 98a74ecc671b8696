/*
 * Serves the org.kde.StatusNotifierWatcher interface from a GLib main context that runs on a
 * thread of its own, and calls items from the caller's thread. Start creates the context and loop,
 * then starts the thread. The thread connects, registers the object and asks for the name, and
 * Start waits until the name is acquired or a failure fulfils the promise. Registrations reach
 * MethodCall on that thread and are kept under the mutex, which the readers also take. The
 * destructor quits the loop; the thread then answers held invocations with an error and closes the
 * connection.
 */
#include "tests/support/StatusNotifierWatcher.h"

#include <gio/gio.h>

#include <future>
#include <mutex>
#include <thread>

namespace testenv {

namespace {

// Introspection data for the one interface registered. Run passes interfaces[0] to the connection,
// so this interface must stay first.
const char* WatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

constexpr int CallTimeoutMs = 5000;

}  // namespace

// Start and Run set up the fields above the mutex. The fields below it change on the bus thread
// and are read under the mutex.
struct StatusNotifierWatcher::Impl {
    Options options;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* node = nullptr;
    unsigned registration = 0;
    unsigned ownerId = 0;
    std::thread thread;
    // Fulfilled by Run when it cannot connect, by NameAcquired, or by NameLost. Start waits on it.
    std::promise<std::string> started;  // empty text: started

    mutable std::mutex mutex;
    std::vector<Item> items;
    std::vector<Item> ignoredItems;
    // Invocations held without a reply. Run answers each one with an error once the loop has
    // ended.
    std::vector<GDBusMethodInvocation*> ignored;
    int calls = 0;

    static void MethodCall(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                           const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<Impl*>(data);
        if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            const gchar* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            std::lock_guard lock(self->mutex);
            ++self->calls;
            // An item names itself by its path (libappindicator) or its bus name.
            Item item{sender, service && service[0] == '/' ? service : "/StatusNotifierItem"};
            // While the count is above zero, the call is held and the count goes down. With
            // ignoreRegistrations 1, the first item is held and the second is answered.
            if (self->options.ignoreRegistrations > 0) {
                --self->options.ignoreRegistrations;
                self->ignored.push_back(invocation);
                self->ignoredItems.push_back(item);
                return;
            }
            self->items.push_back(item);
            g_dbus_method_invocation_return_value(invocation, nullptr);
            // The signal carries bus name and path joined, e.g. ":1.5/StatusNotifierItem".
            g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher",
                                          "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                                          g_variant_new("(s)", (item.busName + item.path).c_str()), nullptr);
            return;
        }
        // Every other method, RegisterStatusNotifierHost included, gets an empty reply.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    // A host is always reported as registered, and the protocol version as 0. Any other property
    // name gets the joined names of the answered items; held items are not listed.
    static GVariant* GetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                 GError**, gpointer data)
    {
        auto* self = static_cast<Impl*>(data);
        if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
        if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
        std::lock_guard lock(self->mutex);
        for (const Item& item : self->items) g_variant_builder_add(&builder, "s", (item.busName + item.path).c_str());
        return g_variant_builder_end(&builder);
    }

    static void NameAcquired(GDBusConnection*, const gchar*, gpointer data)
    {
        static_cast<Impl*>(data)->started.set_value("");
    }
    static void NameLost(GDBusConnection*, const gchar*, gpointer data)
    {
        auto* self = static_cast<Impl*>(data);
        // The promise may already hold a value from NameAcquired. A second set_value throws
        // future_error, which is swallowed here.
        try {
            self->started.set_value("could not own org.kde.StatusNotifierWatcher");
        } catch (const std::future_error&) {
        }
    }

    // Body of the bus thread. It makes `context` the thread default, so the connection's callbacks
    // dispatch on this thread, and it runs the loop until the destructor quits it.
    void Run(const std::string& address)
    {
        g_main_context_push_thread_default(context);
        GError* error = nullptr;
        // Connects to `address` itself, as an authenticating client that performs the message-bus
        // handshake.
        connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!connection) {
            // Fulfilling the promise with the error text lets Start return null at once instead of
            // waiting out its ten seconds.
            started.set_value(error ? error->message : "no connection");
            if (error) g_error_free(error);
            g_main_context_pop_thread_default(context);
            return;
        }
        node = g_dbus_node_info_new_for_xml(WatcherXml, nullptr);
        static const GDBusInterfaceVTable vtable = {MethodCall, GetProperty, nullptr, {}};
        registration = g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", node->interfaces[0],
                                                         &vtable, this, nullptr, nullptr);
        ownerId = g_bus_own_name_on_connection(connection, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                               NameAcquired, NameLost, this, nullptr);
        g_main_loop_run(loop);

        {
            // After the loop quits, held registrations get a D-Bus error so their callers stop
            // waiting. Then the name, the object and the connection are released, in that order.
            std::lock_guard lock(mutex);
            for (GDBusMethodInvocation* invocation : ignored) {
                g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "gone");
            }
            ignored.clear();
        }
        g_bus_unown_name(ownerId);
        g_dbus_connection_unregister_object(connection, registration);
        g_dbus_connection_flush_sync(connection, nullptr, nullptr);
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
        g_dbus_node_info_unref(node);
        g_main_context_pop_thread_default(context);
    }

    // Makes a blocking call from the caller's thread on the watcher's connection to the item's bus
    // name. Any error is dropped and null is returned. A replyType makes GLib check the reply
    // against it.
    GVariant* Call(const Item& item, const char* path, const char* interface, const char* method, GVariant* args,
                   const char* replyType)
    {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(connection, item.busName.c_str(), path, interface, method, args,
                                                      replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, CallTimeoutMs, nullptr, &error);
        if (error) g_error_free(error);
        return reply;
    }

    // Reads the item's Menu property, returning empty text on failure. Menu treats an empty path
    // or "/" as no menu.
    std::string MenuPath(const Item& item)
    {
        GVariant* reply = Call(item, item.path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), "(v)");
        if (!reply) return {};
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        std::string path = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
        g_variant_unref(reply);
        return path;
    }
};

// The watcher is built before the wait, so a null return still goes through its destructor. The
// thread gets only the raw pointer, and that destructor joins the thread before `impl` is freed.
std::unique_ptr<StatusNotifierWatcher> StatusNotifierWatcher::Start(const std::string& address, Options options,
                                                                    std::string& error)
{
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    impl->context = g_main_context_new();
    impl->loop = g_main_loop_new(impl->context, FALSE);
    auto result = impl->started.get_future();
    Impl* raw = impl.get();
    impl->thread = std::thread([raw, address] { raw->Run(address); });
    std::unique_ptr<StatusNotifierWatcher> watcher(new StatusNotifierWatcher(std::move(impl)));
    // Waits ten seconds for the thread to connect and get the name. After that the text decides
    // the result: empty means started.
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        error = "the watcher did not start";
        return nullptr;
    }
    error = result.get();
    if (!error.empty()) return nullptr;
    return watcher;
}

StatusNotifierWatcher::StatusNotifierWatcher(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// The quit is queued on the watcher's own context, so it runs on the bus thread. The join waits
// for Run's teardown, and only then are the loop and context released.
StatusNotifierWatcher::~StatusNotifierWatcher()
{
    GMainLoop* loop = m_impl->loop;
    g_main_context_invoke(
        m_impl->context,
        [](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        },
        loop);
    if (m_impl->thread.joinable()) m_impl->thread.join();
    g_main_loop_unref(m_impl->loop);
    g_main_context_unref(m_impl->context);
}

// Each reader returns a copy taken under the mutex, since the bus thread appends to these lists.
std::vector<StatusNotifierWatcher::Item> StatusNotifierWatcher::Items() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->items;
}

std::vector<StatusNotifierWatcher::Item> StatusNotifierWatcher::IgnoredItems() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->ignoredItems;
}

int StatusNotifierWatcher::RegistrationCalls() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->calls;
}

// Asks for the layout from id 0 to depth 1, so only top-level rows come back, each as (id,
// properties, children). A property a row lacks keeps MenuRow's default: empty label, visible,
// enabled, not a separator.
std::vector<StatusNotifierWatcher::MenuRow> StatusNotifierWatcher::Menu(const Item& item)
{
    std::vector<MenuRow> rows;
    std::string path = m_impl->MenuPath(item);
    if (path.empty() || path == "/") return rows;
    const gchar* none[] = {nullptr};
    GVariant* reply = m_impl->Call(item, path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                                   g_variant_new("(ii^as)", 0, 1, none), "(u(ia{sv}av))");
    if (!reply) return rows;
    guint revision = 0;
    gint rootId = 0;
    GVariant* rootProps = nullptr;
    GVariant* children = nullptr;
    g_variant_get(reply, "(u(i@a{sv}@av))", &revision, &rootId, &rootProps, &children);
    GVariantIter iter;
    g_variant_iter_init(&iter, children);
    GVariant* child = nullptr;
    while (g_variant_iter_next(&iter, "v", &child)) {
        MenuRow row;
        GVariant* props = nullptr;
        GVariant* grandchildren = nullptr;
        g_variant_get(child, "(i@a{sv}@av)", &row.id, &props, &grandchildren);
        const gchar* label = nullptr;
        if (g_variant_lookup(props, "label", "&s", &label)) row.label = label;
        gboolean flag = TRUE;
        if (g_variant_lookup(props, "visible", "b", &flag)) row.visible = flag;
        flag = TRUE;
        if (g_variant_lookup(props, "enabled", "b", &flag)) row.enabled = flag;
        const gchar* type = nullptr;
        if (g_variant_lookup(props, "type", "&s", &type)) row.separator = g_strcmp0(type, "separator") == 0;
        rows.push_back(row);
        g_variant_unref(props);
        g_variant_unref(grandchildren);
        g_variant_unref(child);
    }
    g_variant_unref(rootProps);
    g_variant_unref(children);
    g_variant_unref(reply);
    return rows;
}

bool StatusNotifierWatcher::Click(const Item& item, const std::string& label)
{
    for (const MenuRow& row : Menu(item)) {
        // The first visible row with an equal label is clicked, whether enabled or not.
        if (row.label != label || !row.visible) continue;
        std::string path = m_impl->MenuPath(item);
        // Sends a dbusmenu "clicked" event with int32 0 as data and timestamp 0. Returns true once
        // the item replies.
        GVariant* reply = m_impl->Call(item, path.c_str(), "com.canonical.dbusmenu", "Event",
                                       g_variant_new("(isvu)", row.id, "clicked", g_variant_new_int32(0), 0u), nullptr);
        if (!reply) return false;
        g_variant_unref(reply);
        return true;
    }
    return false;
}

bool StatusNotifierWatcher::SecondaryActivate(const Item& item)
{
    GVariant* reply = m_impl->Call(item, item.path.c_str(), "org.kde.StatusNotifierItem", "SecondaryActivate",
                                   g_variant_new("(ii)", 0, 0), nullptr);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

// A failed call, or a value that is not a string, gives empty text.
std::string StatusNotifierWatcher::Status(const Item& item)
{
    GVariant* reply = m_impl->Call(item, item.path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                                   g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Status"), "(v)");
    if (!reply) return {};
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::string status = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr) : "";
    g_variant_unref(value);
    g_variant_unref(reply);
    return status;
}

}  // namespace testenv
