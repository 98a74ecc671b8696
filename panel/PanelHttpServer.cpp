#include "panel/PanelHttpServer.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>
#include <utility>

#include "base/Files.h"
#include "base/Log.h"

namespace {

thread_local int t_currentConnection = -1;

int ToMilliseconds(time_t sec, time_t usec)
{
    return static_cast<int>(sec * 1000 + (usec + 999) / 1000);
}

// Waits until `fd` has `events` or the stop event fires. True only for `fd`.
bool WaitFor(int fd, short events, int stopEvent, int timeoutMs)
{
    pollfd fds[2] = {{fd, events, 0}, {stopEvent, POLLIN, 0}};
    for (;;) {
        int n = ::poll(fds, 2, timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (fds[1].revents != 0) return false;
        return fds[0].revents != 0;
    }
}

void AddressOf(const sockaddr_storage& addr, socklen_t len, std::string& ip, int& port)
{
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&addr), len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0)
        ip = host;
    if (addr.ss_family == AF_INET) port = ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
    else if (addr.ss_family == AF_INET6) port = ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
}

// The two ends of a connected socket; empty addresses and port 0 where the
// system does not tell.
platform::TcpConnection ConnectionOf(int sock)
{
    platform::TcpConnection connection;
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        AddressOf(addr, len, connection.remoteIp, connection.remotePort);
    addr = {};
    len = sizeof addr;
    if (getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        AddressOf(addr, len, connection.localIp, connection.localPort);
    return connection;
}

// One connection's socket as the library's stream, with a read buffer (the
// library's request parser reads byte by byte) kept for the whole connection.
class ConnectionStream : public httplib::Stream {
public:
    ConnectionStream(int sock, platform::TcpConnection ends, int stopEvent, int readTimeoutMs, int writeTimeoutMs)
        : m_sock(sock), m_ends(std::move(ends)), m_stopEvent(stopEvent), m_readTimeoutMs(readTimeoutMs),
          m_writeTimeoutMs(writeTimeoutMs)
    {
    }

    // Waits for the next request of a kept-alive connection.
    bool WaitForRequest(int timeoutMs)
    {
        m_requestBytes = 0;
        if (m_bufferOffset < m_bufferSize) return true;
        // Mostly the request is there already: take it without a wait.
        m_bufferOffset = m_bufferSize = 0;
        ssize_t n;
        do n = ::recv(m_sock, m_buffer, sizeof m_buffer, MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
        if (n > 0) {
            m_bufferSize = static_cast<size_t>(n);
            return true;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
        return WaitFor(m_sock, POLLIN, m_stopEvent, timeoutMs);
    }

    bool is_readable() const override
    {
        if (m_bufferOffset < m_bufferSize) return true;
        return WaitFor(m_sock, POLLIN, m_stopEvent, m_readTimeoutMs);
    }

    bool is_writable() const override { return WaitFor(m_sock, POLLOUT, m_stopEvent, m_writeTimeoutMs); }

    // Counts what one request reads: the library limits a body by its
    // Content-Length only, so a chunked body is cut off here once the request
    // grows past the payload limit and room for its head; the connection ends.
    ssize_t read(char* ptr, size_t size) override
    {
        if (m_requestBytes >= MaxRequestBytes) return -1;
        ssize_t n = ReadSome(ptr, std::min(size, MaxRequestBytes - m_requestBytes));
        if (n > 0) m_requestBytes += static_cast<size_t>(n);
        return n;
    }

    // Upper bound of the bytes of one request: the largest body the server
    // takes and generous room for its request line and headers.
    static constexpr size_t MaxRequestBytes = PanelHttpServer::PayloadLimit + 64 * 1024;

private:
    ssize_t ReadSome(char* ptr, size_t size)
    {
        if (m_bufferOffset < m_bufferSize) {
            size_t n = std::min(size, m_bufferSize - m_bufferOffset);
            std::memcpy(ptr, m_buffer + m_bufferOffset, n);
            m_bufferOffset += n;
            return static_cast<ssize_t>(n);
        }
        m_bufferOffset = m_bufferSize = 0;
        if (size >= sizeof m_buffer) return Receive(ptr, size);
        ssize_t n = Receive(m_buffer, sizeof m_buffer);
        if (n <= 0) return n;
        size_t taken = std::min(size, static_cast<size_t>(n));
        std::memcpy(ptr, m_buffer, taken);
        m_bufferOffset = taken;
        m_bufferSize = static_cast<size_t>(n);
        return static_cast<ssize_t>(taken);
    }

public:
    // Tries the socket first and waits (up to the write time-out, or until
    // the stop) only when it is full: one system call for most answers.
    ssize_t write(const char* ptr, size_t size) override
    {
        for (;;) {
            ssize_t n = ::send(m_sock, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
            if (!is_writable()) return -1;
        }
    }

    // Asked for every request; the same for the whole connection.
    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        ip = m_ends.remoteIp;
        port = m_ends.remotePort;
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        ip = m_ends.localIp;
        port = m_ends.localPort;
    }

    socket_t socket() const override { return m_sock; }

private:
    // Like write: the socket first, a wait (read time-out, or the stop) only
    // when nothing has arrived yet.
    ssize_t Receive(char* ptr, size_t size)
    {
        for (;;) {
            ssize_t n = ::recv(m_sock, ptr, size, MSG_DONTWAIT);
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
            if (!WaitFor(m_sock, POLLIN, m_stopEvent, m_readTimeoutMs)) return -1;
        }
    }

    int m_sock;
    platform::TcpConnection m_ends;
    int m_stopEvent;
    int m_readTimeoutMs;
    int m_writeTimeoutMs;
    char m_buffer[4096];
    size_t m_bufferOffset = 0;
    size_t m_bufferSize = 0;
    size_t m_requestBytes = 0;
};

}  // namespace

PanelHttpServer::PanelHttpServer()
{
    m_stopEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The library's listening socket is not close-on-exec on its own.
    set_socket_options([](socket_t sock) {
        httplib::default_socket_options(sock);
        SetCloseOnExec(sock);
    });
}

PanelHttpServer::~PanelHttpServer()
{
    if (m_stopEvent >= 0) ::close(m_stopEvent);
}

void PanelHttpServer::StopServing()
{
    uint64_t one = 1;
    if (m_stopEvent >= 0) (void)!::write(m_stopEvent, &one, sizeof one);
    m_reaper.Stop();
    stop();
}

bool PanelHttpServer::BindToPort(const std::string& host, int port)
{
    if (!bind_to_port(host, port)) return false;
    // A listening socket takes a new length of its queue.
    if (::listen(svr_sock_, SOMAXCONN) != 0)
        Log(LogWarn, "[PanelServer]Listen queue left at the library's length: %s", std::strerror(errno));
    return true;
}

int PanelHttpServer::CurrentConnection()
{
    return t_currentConnection;
}

bool PanelHttpServer::PeerHasGone(int socket)
{
    pollfd fd{socket, POLLIN | POLLRDHUP, 0};
    if (::poll(&fd, 1, 0) <= 0) return false;
    if (fd.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return true;
    // Readable without a hang-up: data the client sent after its request.
    // Only an orderly end (recv of 0) or an error says it is gone.
    char byte;
    ssize_t n = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

bool PanelHttpServer::Admitted(const platform::TcpConnection& ends)
{
    if (!m_admit) return true;
    // A pool job: nothing may leave it. A connection that cannot be decided
    // is not the own user's.
    try {
        return m_admit(ends);
    } catch (const std::exception& e) {
        Log(LogError, "[PanelServer]Cannot decide whether to answer a connection: %s", e.what());
    } catch (...) {
        Log(LogError, "[PanelServer]Cannot decide whether to answer a connection");
    }
    return false;
}

bool PanelHttpServer::process_and_close_socket(socket_t sock)
{
    // The library accepts without close-on-exec.
    SetCloseOnExec(sock);
    // The listener may have sent the reply's first bytes and then waited for
    // the client's delayed acknowledgement; small answers must go out at once.
    int on = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    platform::TcpConnection ends = ConnectionOf(sock);
    if (!Admitted(ends)) {
        // Nothing of the client is read and nothing waits for it: the socket
        // of a new connection has room for the whole answer. The reaper
        // then takes what the client still sends, so that the close does
        // not reset the connection before the client has read the answer.
        (void)::send(sock, RefusalAnswer.data(), RefusalAnswer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(sock, SHUT_WR);
        m_reaper.Take(sock);
        return false;
    }

    t_currentConnection = sock;
    ConnectionStream stream(sock, std::move(ends), m_stopEvent, ToMilliseconds(read_timeout_sec_, read_timeout_usec_),
                            ToMilliseconds(write_timeout_sec_, write_timeout_usec_));
    bool ret = false;
    size_t count = keep_alive_max_count_;
    while (svr_sock_ != INVALID_SOCKET && count > 0 &&
           stream.WaitForRequest(static_cast<int>(keep_alive_timeout_sec_ * 1000))) {
        bool closeConnection = count == 1;
        bool connectionClosed = false;
        ret = process_request(stream, closeConnection, connectionClosed, nullptr);
        if (!ret || connectionClosed) break;
        --count;
    }
    t_currentConnection = -1;
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ret;
}
