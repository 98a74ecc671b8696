// The owner of a loopback connection's client socket, asked of the kernel by
// socket diagnostics and by /proc/net/tcp: the test's own connections, a
// connection made by another user, and connections that do not exist.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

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

const Way ways[] = {
    {"socket diagnostics", &LinuxPeerOwner::AskSocketDiagnostics},
    {"/proc/net/tcp", &LinuxPeerOwner::AskProcNetTcp},
    {"the service", &AskThroughTheService},
};

TEST(LinuxPeerOwner, OwnConnectionAnswersTheOwnUser)
{
    Socket listener(Listen());
    ASSERT_GE(listener.Get(), 0);
    Socket client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr = Loopback(PortOf(listener.Get()));
    ASSERT_EQ(::connect(client.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    Socket accepted(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(accepted.Get(), 0);
    TcpConnection connection = AsServerSeesIt(accepted.Get());
    EXPECT_EQ(connection.remotePort, PortOf(client.Get()));

    EXPECT_EQ(LinuxPeerOwner().OwnUser(), ::geteuid());
    for (const auto& way : ways) EXPECT_EQ(way.ask(connection), ::geteuid()) << way.name;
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
    for (const auto& c : cases)
        for (const auto& way : ways) EXPECT_EQ(way.ask(c.connection), std::nullopt) << c.name << ", " << way.name;
}

}  // namespace
