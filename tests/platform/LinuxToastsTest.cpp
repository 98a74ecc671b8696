// The libnotify backend against our own notification server, which owns
// org.freedesktop.Notifications on a private session bus and runs on a
// thread of its own; the test thread plays the main loop.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/LinuxToasts.h"

using namespace std::chrono_literals;

namespace {

// The interface the server registers. The Notify signature here must match the format string
// OnMethod unpacks, and the two signals are the ones Emit sends back to the backend.
const char* ServerXml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

// One Notify call as the server recorded it. The id is the one the server replied with, which
// Click and Closed take back to name that notification.
struct Notification {
    uint32_t id;
    std::string appName;
    std::string icon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
};

// Serves the notification interface on a thread and a GMainContext of its own, so calls from the
// backend are answered even while the test thread is blocked in Show. The constructor returns only
// after Serve has connected and asked for the name, so Ok() already holds its final answer.
class NotificationServer {
public:
    explicit NotificationServer(const std::string& address) : m_address(address)
    {
        m_thread = std::thread([this] { Serve(); });
        std::unique_lock lock(m_mutex);
        // The predicate is checked under the mutex, so a notify_all sent before the wait begins is
        // not missed.
        m_readyChanged.wait(lock, [this] { return m_ready; });
    }
    ~NotificationServer()
    {
        // Quit from inside the loop: a quit sent before g_main_loop_run has
        // started would be lost and the thread would never end.
        GSource* quit = g_idle_source_new();
        // The idle source runs on the server thread at its loop's next iteration and returns
        // G_SOURCE_REMOVE, so it fires once.
        g_source_set_callback(
            quit,
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            m_loop, nullptr);
        g_source_attach(quit, m_context);
        g_source_unref(quit);
        // After the join, Serve has already released the connection, loop and context, so nothing
        // may touch m_loop or m_context afterwards.
        m_thread.join();
    }
    // False when the connection failed, when RequestName gave no reply, or when the reply code was
    // other than 1; the tests stop at their ASSERT then.
    bool Ok() const { return m_owned; }

    std::vector<Notification> Received()
    {
        // A copy taken under the lock, since OnMethod appends on the server thread while a test
        // reads.
        std::lock_guard lock(m_mutex);
        return m_received;
    }
    // The action key "default" is the one the first test expects the backend to register as
    // actions[0].
    void Click(uint32_t id) { Emit("ActionInvoked", g_variant_new("(us)", id, "default")); }
    void Closed(uint32_t id, uint32_t reason) { Emit("NotificationClosed", g_variant_new("(uu)", id, reason)); }

private:
    void Emit(const char* signal, GVariant* args)
    {
        // A null destination sends the signal to every listener on the bus. The flush makes sure
        // it has left before the test starts pumping for the callback.
        g_dbus_connection_emit_signal(m_connection, nullptr, "/org/freedesktop/Notifications",
                                      "org.freedesktop.Notifications", signal, args, nullptr);
        g_dbus_connection_flush_sync(m_connection, nullptr, nullptr);
    }

    // Runs on the server thread. Capabilities and server information get fixed answers, Notify is
    // recorded, and any other method, such as CloseNotification, gets an empty reply.
    static void OnMethod(GDBusConnection*, const char*, const char*, const char*, const char* method,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
    {
        auto* server = static_cast<NotificationServer*>(self);
        std::string name = method;
        if (name == "GetCapabilities") {
            const char* caps[] = {"actions", "body", "body-markup", nullptr};
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
        } else if (name == "GetServerInformation") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test", "zibu", "1", "1.2"));
        } else if (name == "Notify") {
            const char *app, *icon, *summary, *body;
            guint32 replaces;
            GVariantIter* actions;
            GVariant* hints;
            gint32 timeout;
            // The "&s" strings are borrowed from parameters and live only as long as it does, so
            // they are copied into the Notification at once. The replaces id and the timeout are
            // read and dropped.
            g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                          &timeout);
            Notification n;
            n.appName = app;
            n.icon = icon;
            n.summary = summary;
            n.body = body;
            const char* action;
            while (g_variant_iter_next(actions, "&s", &action)) n.actions.push_back(action);
            g_variant_iter_free(actions);
            // The action iterator and the hints dictionary are the only parts returned as owned
            // references, so they are the only ones freed.
            g_variant_unref(hints);
            {
                std::lock_guard lock(server->m_mutex);
                // The first id is 1, since the counter starts at 0 and is raised first. The lock
                // keeps Received from reading the vector while it grows.
                n.id = ++server->m_nextId;
                server->m_received.push_back(n);
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", n.id));
        } else {
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    void Serve()
    {
        GMainContext* context = g_main_context_new();
        m_context = context;
        // The context is made thread-default before the connection is made, so the connection's
        // dispatch, and the object's method calls, run in this thread's loop.
        g_main_context_push_thread_default(context);
        m_loop = g_main_loop_new(context, FALSE);
        // The flags authenticate as a client and register with the bus as a message-bus
        // connection, which RequestName needs. On failure m_connection stays null and Ok() stays
        // false.
        m_connection =
            g_dbus_connection_new_for_address_sync(m_address.c_str(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, nullptr);
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(ServerXml, nullptr);
        // Method calls only. The interface has no properties to get or set.
        static const GDBusInterfaceVTable vtable = {&NotificationServer::OnMethod, nullptr, nullptr, {}};
        if (m_connection) {
            g_dbus_connection_register_object(m_connection, "/org/freedesktop/Notifications", info->interfaces[0],
                                              &vtable, this, nullptr, nullptr);
            GVariant* reply = g_dbus_connection_call_sync(
                m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            if (reply) {
                guint32 result = 0;
                g_variant_get(reply, "(u)", &result);
                m_owned = result == 1;
                g_variant_unref(reply);
            }
        }
        {
            std::lock_guard lock(m_mutex);
            // Set even when connecting failed, so the constructor never waits forever.
            m_ready = true;
        }
        m_readyChanged.notify_all();
        // Runs until the destructor's idle source quits it.
        g_main_loop_run(m_loop);
        if (m_connection) g_object_unref(m_connection);
        g_dbus_node_info_unref(info);
        g_main_loop_unref(m_loop);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    std::string m_address;
    std::thread m_thread;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    GDBusConnection* m_connection = nullptr;
    std::atomic<bool> m_owned{false};
    std::mutex m_mutex;
    std::condition_variable m_readyChanged;
    bool m_ready = false;
    uint32_t m_nextId = 0;
    std::vector<Notification> m_received;
};

// The fields are atomic because the test reads them while callbacks may run. activatedOn is
// written just before the atomic increment, so a reader that has seen activated > 0 also sees the
// thread id.
struct Probe {
    std::atomic<int> activated{0};
    std::atomic<int> dismissed{0};
    std::atomic<int> failed{0};
    std::atomic<bool> released{false};
    std::thread::id activatedOn;
};

class ProbeHandler final : public platform::ToastHandler {
public:
    explicit ProbeHandler(Probe& probe) : m_probe(probe) {}
    // The destructor marks released, so the tests see exactly when the backend lets go of a
    // handler.
    ~ProbeHandler() override { m_probe.released = true; }
    void toastActivated() override
    {
        m_probe.activatedOn = std::this_thread::get_id();
        ++m_probe.activated;
    }
    void toastActivated(int) override {}
    void toastDismissed(platform::ToastDismissal) override { ++m_probe.dismissed; }
    void toastFailed() override { ++m_probe.failed; }

private:
    Probe& m_probe;
};

// Pumps the default main context, as the program's main loop does, until
// the condition holds; the long limit only keeps a broken backend from
// hanging the test.
template <typename Condition>
bool PumpUntil(Condition condition)
{
    // A limit of 20 s.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // One non-blocking pass over the default context. When nothing was dispatched, a 1 ms
        // sleep keeps the loop from spinning.
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
    }
    return true;
}

platform::ToastContent Content(const std::string& text)
{
    // Title, body and icon path. Only the body varies between calls.
    return {"任务完成", text, "/opt/zibu/resources/imgs/Avatar.png"};
}

class LinuxToastsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // g_test_dbus_up also points DBUS_SESSION_BUS_ADDRESS at the private bus, which is how the
        // backend under test finds it.
        m_bus = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(m_bus);
    }
    void TearDown() override
    {
        g_test_dbus_down(m_bus);
        g_object_unref(m_bus);
    }
    std::string Address() { return g_test_dbus_get_bus_address(m_bus); }

private:
    GTestDBus* m_bus = nullptr;
};

}  // namespace

TEST_F(LinuxToastsTest, ShowsEscapedTextAndDeliversTheClickOnTheMainLoop)
{
    NotificationServer server(Address());
    ASSERT_TRUE(server.Ok());
    Probe probe;
    {
        platform::LinuxToasts toasts;
        ASSERT_TRUE(toasts.Initialize("Zibu", "KivGroup.ZibuProject.Zibu.2.2.5"));
        // The Received check right after this call relies on Show completing its Notify call
        // before it returns.
        ASSERT_TRUE(toasts.Show(Content("拧瓶盖 <b>&</b>"), std::make_unique<ProbeHandler>(probe)));

        auto received = server.Received();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].appName, "Zibu");
        EXPECT_EQ(received[0].icon, "/opt/zibu/resources/imgs/Avatar.png");
        EXPECT_EQ(received[0].summary, "任务完成");
        // The markup characters arrive as entities, so a server that renders body markup shows
        // them as text.
        EXPECT_EQ(received[0].body, "拧瓶盖 &lt;b&gt;&amp;&lt;/b&gt;");
        ASSERT_GE(received[0].actions.size(), 2u);
        EXPECT_EQ(received[0].actions[0], "default");

        server.Click(received[0].id);
        ASSERT_TRUE(PumpUntil([&] { return probe.activated > 0; }));
        // The click arrives on the thread pumping the default context, not on the server's thread.
        EXPECT_EQ(probe.activatedOn, std::this_thread::get_id());
        // A click alone keeps the handler. Only the close below releases it.
        EXPECT_FALSE(probe.released);

        // After the close, the handler is released with one dismissal counted, and the earlier
        // click is not counted twice.
        server.Closed(received[0].id, 2);
        ASSERT_TRUE(PumpUntil([&] { return probe.released.load(); }));
        EXPECT_EQ(probe.dismissed, 1);
        EXPECT_EQ(probe.activated, 1);
    }
}

TEST_F(LinuxToastsTest, NothingIsShownBeforeInitializeAndTheHandlerIsReleased)
{
    NotificationServer server(Address());
    ASSERT_TRUE(server.Ok());
    Probe probe;
    platform::LinuxToasts toasts;
    EXPECT_FALSE(toasts.Show(Content("x"), std::make_unique<ProbeHandler>(probe)));
    // A refused Show still destroys the handler it was given.
    EXPECT_TRUE(probe.released);
    EXPECT_TRUE(server.Received().empty());
}

TEST_F(LinuxToastsTest, AToastThatCannotBeShownReleasesItsHandler)
{
    // No notification server on the bus.
    Probe probe;
    platform::LinuxToasts toasts;
    ASSERT_TRUE(toasts.Initialize("Zibu", "id"));
    // With no server owning the name, Show fails, reports toastFailed once and then drops the
    // handler.
    EXPECT_FALSE(toasts.Show(Content("x"), std::make_unique<ProbeHandler>(probe)));
    EXPECT_TRUE(probe.released);
    EXPECT_EQ(probe.failed, 1);
    EXPECT_EQ(probe.activated, 0);
}

TEST_F(LinuxToastsTest, ShowsFromSeveralThreadsAndReleasesEveryHandler)
{
    NotificationServer server(Address());
    ASSERT_TRUE(server.Ok());
    constexpr int Threads = 4;
    constexpr int PerThread = 5;
    // The probes are made in place and the vector is never resized, so the atomics are never
    // moved. Each toast has its own probe.
    std::vector<Probe> probes(Threads * PerThread);
    {
        platform::LinuxToasts toasts;
        ASSERT_TRUE(toasts.Initialize("Zibu", "id"));
        std::atomic<int> shown{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < Threads; ++t) {
            // t is captured by value because the loop variable changes. The index t*PerThread+i
            // gives each toast its own probe; for example t=2, i=3 gives probe 13.
            threads.emplace_back([&, t] {
                for (int i = 0; i < PerThread; ++i)
                    if (toasts.Show(Content(std::to_string(t * PerThread + i)),
                                    std::make_unique<ProbeHandler>(probes[t * PerThread + i])))
                        ++shown;
            });
        }
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(shown, Threads * PerThread);
        EXPECT_EQ(server.Received().size(), static_cast<size_t>(Threads * PerThread));
        for (auto& probe : probes) EXPECT_FALSE(probe.released);
        // Closing one releases that one only.
        server.Closed(server.Received()[0].id, 1);
        ASSERT_TRUE(PumpUntil([&] {
            int released = 0;
            for (auto& probe : probes) released += probe.released ? 1 : 0;
            return released == 1;
        }));
    }
    // The rest go with the layer.
    for (auto& probe : probes) EXPECT_TRUE(probe.released);
}
