// The owner of a loopback connection's client socket, asked of the kernel by
// socket diagnostics and by /proc/self/net/tcp: the test's own connections, a
// connection made by another user, connections that do not exist, a /proc
// that shows only processes, and when the fallback is said in the log.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "platform/linux/LinuxPeerOwner.h"
#include "tests/support/OtherUser.h"

namespace {

using platform::LinuxPeerOwner;
using platform::TcpConnection;

class Socket {
public:
    explicit Socket(int fd = -1) : m_fd(fd) {}
    ~Socket()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

sockaddr_in Loopback(int port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

int PortOf(int fd)
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
    return ntohs(addr.sin_port);
}

// A listening socket on 127.0.0.1 and a port of its own.
int Listen()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = Loopback(0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The accepted connection as the server sees it, as the panel server's
// request carries it.
TcpConnection AsServerSeesIt(int accepted)
{
    auto text = [](const sockaddr_in& addr) {
        char ip[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
        return std::string(ip);
    };
    sockaddr_in remote{}, local{};
    socklen_t len = sizeof remote;
    ::getpeername(accepted, reinterpret_cast<sockaddr*>(&remote), &len);
    len = sizeof local;
    ::getsockname(accepted, reinterpret_cast<sockaddr*>(&local), &len);
    return {text(remote), ntohs(remote.sin_port), text(local), ntohs(local.sin_port)};
}

TcpConnection Reversed(const TcpConnection& connection)
{
    return {connection.localIp, connection.localPort, connection.remoteIp, connection.remotePort};
}

struct Way {
    const char* name;
    std::optional<uint32_t> (*ask)(const TcpConnection&);
};

std::optional<uint32_t> AskThroughTheService(const TcpConnection& connection)
{
    LinuxPeerOwner owners;
    return owners.ClientOwner(connection);
}

std::optional<uint32_t> AskSocketDiagnosticsOnly(const TcpConnection& connection)
{
    return LinuxPeerOwner::AskSocketDiagnostics(connection).owner;
}

const Way ways[] = {
    {"socket diagnostics", &AskSocketDiagnosticsOnly},
    {"/proc/self/net/tcp", &LinuxPeerOwner::AskProcNetTcp},
    {"the service", &AskThroughTheService},
};

// Connects `client` to `listener`; the accepted socket, or -1.
int ConnectAndAccept(int listener, int client)
{
    if (listener < 0 || client < 0) return -1;
    sockaddr_in addr = Loopback(PortOf(listener));
    if (::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// A connection of the test's own user to a listener of its own, held open.
struct OwnConnection {
    Socket listener{Listen()};
    Socket client{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    Socket accepted{ConnectAndAccept(listener.Get(), client.Get())};

    bool IsOpen() const { return accepted.Get() >= 0; }
    TcpConnection Connection() const { return AsServerSeesIt(accepted.Get()); }
};

// The same over IPv6 loopback; not open where ::1 is not configured, and
// then `failure` says which step failed and why.
struct OwnConnection6 {
    Socket listener{::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    Socket client{::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    std::string failure;
    Socket accepted{Open(listener.Get(), client.Get(), failure)};

    static int Open(int listener, int client, std::string& failure)
    {
        auto fail = [&](const char* step) {
            failure = std::string(step) + ": " + std::strerror(errno);
            return -1;
        };
        if (listener < 0 || client < 0) return fail("no IPv6 socket");
        sockaddr_in6 addr{};
        addr.sin6_family = AF_INET6;
        addr.sin6_addr = in6addr_loopback;
        socklen_t len = sizeof addr;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0) return fail("cannot bind to ::1");
        if (::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return fail("cannot listen on ::1");
        if (::connect(client, reinterpret_cast<sockaddr*>(&addr), len) != 0) return fail("cannot connect to ::1");
        int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0) return fail("cannot accept on ::1");
        return accepted;
    }
    bool IsOpen() const { return accepted.Get() >= 0; }
    TcpConnection Connection() const
    {
        auto end = [](int fd, bool peer) {
            sockaddr_in6 addr{};
            socklen_t len = sizeof addr;
            if (peer) ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len);
            else ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
            char ip[INET6_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET6, &addr.sin6_addr, ip, sizeof ip);
            return std::make_pair(std::string(ip), static_cast<int>(ntohs(addr.sin6_port)));
        };
        auto [remoteIp, remotePort] = end(accepted.Get(), true);
        auto [localIp, localPort] = end(accepted.Get(), false);
        return {remoteIp, remotePort, localIp, localPort};
    }
};

// Ways of asking that answer what a test sets.
LinuxPeerOwner::DiagnosticsAnswer g_diagnosticsAnswer;
std::optional<uint32_t> g_tableAnswer;
int g_tableAsked = 0;

LinuxPeerOwner::DiagnosticsAnswer ScriptedDiagnostics(const TcpConnection&)
{
    return g_diagnosticsAnswer;
}

std::optional<uint32_t> ScriptedTable(const TcpConnection&)
{
    ++g_tableAsked;
    return g_tableAnswer;
}

LinuxPeerOwner::DiagnosticsAnswer RefusedDiagnostics(const TcpConnection&)
{
    return {std::nullopt, true};
}

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

TEST(LinuxPeerOwner, OwnConnectionAnswersTheOwnUser)
{
    OwnConnection own;
    ASSERT_TRUE(own.IsOpen());
    TcpConnection connection = own.Connection();
    EXPECT_EQ(connection.remotePort, PortOf(own.client.Get()));

    EXPECT_EQ(LinuxPeerOwner().OwnUser(), ::geteuid());
    for (const auto& way : ways) EXPECT_EQ(way.ask(connection), ::geteuid()) << way.name;
    EXPECT_FALSE(LinuxPeerOwner::AskSocketDiagnostics(connection).refused);
}

TEST(LinuxPeerOwner, AnotherUsersConnectionAnswersThatUser)
{
    auto nobody = testenv::NobodyIfRoot();
    if (!nobody) GTEST_SKIP() << "needs root, to connect as the user nobody";
    Socket listener(Listen());
    ASSERT_GE(listener.Get(), 0);
    sockaddr_in addr = Loopback(PortOf(listener.Get()));
    int hold[2];
    ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
    // The child connects as nobody and keeps the connection until the pipe
    // closes.
    pid_t child = testenv::StartAsUser(*nobody, [&] {
        ::close(hold[1]);
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return 1;
        char byte;
        while (::read(hold[0], &byte, 1) > 0) {
        }
        return 0;
    });
    ::close(hold[0]);
    ASSERT_GT(child, 0);
    Socket accepted(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(accepted.Get(), 0);
    TcpConnection connection = AsServerSeesIt(accepted.Get());

    for (const auto& way : ways) {
        EXPECT_EQ(way.ask(connection), nobody->uid) << way.name;
        // Asked the other way round, the look-up names the server's own
        // socket: the mistake that would let every user pass.
        EXPECT_EQ(way.ask(Reversed(connection)), ::geteuid()) << way.name << ", reversed";
    }
    ::close(hold[1]);
    EXPECT_EQ(testenv::WaitForExit(child), 0);
}

TEST(LinuxPeerOwner, NoSuchClientSocketAnswersNothing)
{
    Socket listener(Listen());
    ASSERT_GE(listener.Get(), 0);
    int listening = PortOf(listener.Get());
    // A port that was bound and let go: no socket has it.
    int unused;
    {
        Socket probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr = Loopback(0);
        ASSERT_EQ(::bind(probe.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        unused = PortOf(probe.Get());
    }
    // A second listener: its port given as the client's finds a listening
    // socket, which is nobody's client socket.
    Socket other(Listen());
    ASSERT_GE(other.Get(), 0);
    const struct {
        const char* name;
        TcpConnection connection;
    } cases[] = {
        {"no connection from that port", {"127.0.0.1", unused, "127.0.0.1", listening}},
        {"the client's port is a listener's", {"127.0.0.1", PortOf(other.Get()), "127.0.0.1", listening}},
        {"not an address", {"localhost", unused, "127.0.0.1", listening}},
        {"two families", {"::1", unused, "127.0.0.1", listening}},
        {"port 0", {"127.0.0.1", 0, "127.0.0.1", listening}},
        {"port out of range", {"127.0.0.1", 70000, "127.0.0.1", listening}},
    };
    testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        for (const auto& way : ways) EXPECT_EQ(way.ask(c.connection), std::nullopt) << c.name << ", " << way.name;
        // No socket is an answer, not a refusal.
        EXPECT_FALSE(LinuxPeerOwner::AskSocketDiagnostics(c.connection).refused) << c.name;
    }
    std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(logged.find("Socket diagnostics unavailable"), std::string::npos) << logged;
}

// The table is asked whenever the diagnostics found no owner; the log says
// so once, and only when the diagnostics were refused.
TEST(LinuxPeerOwner, TheFallbackIsLoggedOnlyWhenDiagnosticsAreRefused)
{
    const std::string line = "[INFO][PeerOwner]Socket diagnostics unavailable, reading /proc/self/net/tcp";
    const struct {
        const char* name;
        LinuxPeerOwner::DiagnosticsAnswer diagnostics;
        std::optional<uint32_t> table;
        std::optional<uint32_t> owner;
        bool tableAsked;
        bool logged;
    } cases[] = {
        {"diagnostics found the owner", {1000u, false}, 2000u, 1000u, false, false},
        {"diagnostics found no socket, the table did", {std::nullopt, false}, 1000u, 1000u, true, false},
        {"neither found a socket", {std::nullopt, false}, std::nullopt, std::nullopt, true, false},
        {"diagnostics refused, the table found it", {std::nullopt, true}, 1000u, 1000u, true, true},
        {"diagnostics refused, no table answer", {std::nullopt, true}, std::nullopt, std::nullopt, true, true},
    };
    const TcpConnection connection{"127.0.0.1", 40000, "127.0.0.1", 8053};
    for (const auto& c : cases) {
        g_diagnosticsAnswer = c.diagnostics;
        g_tableAnswer = c.table;
        g_tableAsked = 0;
        LinuxPeerOwner owners(&ScriptedDiagnostics, &ScriptedTable);
        testing::internal::CaptureStderr();
        EXPECT_EQ(owners.ClientOwner(connection), c.owner) << c.name;
        EXPECT_EQ(owners.ClientOwner(connection), c.owner) << c.name;
        std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_EQ(g_tableAsked, c.tableAsked ? 2 : 0) << c.name;
        EXPECT_EQ(CountOf(logged, line), c.logged ? 1u : 0u) << c.name << ": " << logged;
    }
}

// A /proc mounted with subset=pid, as sandboxes mount it, has no /proc/net
// but still the process's own /proc/self/net: there the table is read, and
// with the diagnostics refused the own user's connection is still its own,
// over each address family the panel is reached by.
enum class Family { IPv4, IPv6 };

const char* Name(Family family)
{
    return family == Family::IPv4 ? "IPv4" : "IPv6";
}

void PrintTo(Family family, std::ostream* out)
{
    *out << Name(family);
}

class LinuxPeerOwnerTable : public ::testing::TestWithParam<Family> {};

TEST_P(LinuxPeerOwnerTable, TheTableIsReadWhereProcShowsOnlyProcesses)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to mount a /proc of its own";
    std::optional<OwnConnection> own;
    std::optional<OwnConnection6> own6;
    TcpConnection connection;
    if (GetParam() == Family::IPv4) {
        own.emplace();
        ASSERT_TRUE(own->IsOpen());
        connection = own->Connection();
    } else {
        own6.emplace();
        if (!own6->IsOpen()) GTEST_SKIP() << "no IPv6 loopback (::1) here: " << own6->failure;
        connection = own6->Connection();
    }

    std::string skipped;
    bool netHidden = false;
    std::optional<uint32_t> tableOwner, serviceOwner;
    // One thread in a mount namespace of its own: no other thread, and no
    // other process, sees the mount, and it goes with the thread.
    std::thread([&] {
        auto why = [](const char* step) { return std::string(step) + ": " + std::strerror(errno); };
        if (::unshare(CLONE_FS | CLONE_NEWNS) != 0) {
            skipped = why("no mount namespace of its own");
            return;
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            skipped = why("the mounts cannot be made private");
            return;
        }
        if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, "subset=pid") != 0) {
            skipped = why("no /proc with subset=pid");
            return;
        }
        netHidden = ::access("/proc/net/tcp", F_OK) != 0;
        tableOwner = LinuxPeerOwner::AskProcNetTcp(connection);
        LinuxPeerOwner owners(&RefusedDiagnostics);
        serviceOwner = owners.ClientOwner(connection);
    }).join();
    if (!skipped.empty()) GTEST_SKIP() << skipped;

    EXPECT_TRUE(netHidden) << "the mount still shows /proc/net";
    EXPECT_EQ(tableOwner, ::geteuid());
    EXPECT_EQ(serviceOwner, ::geteuid());
    // Outside the thread the system's /proc is as it was.
    EXPECT_EQ(::access("/proc/net/tcp", F_OK), 0);
}

INSTANTIATE_TEST_SUITE_P(, LinuxPeerOwnerTable, ::testing::Values(Family::IPv4, Family::IPv6),
                         [](const ::testing::TestParamInfo<Family>& info) { return Name(info.param); });

}  // namespace
