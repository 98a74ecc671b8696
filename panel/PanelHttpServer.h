// The panel's HTTP server: cpp-httplib's server with our own connection loop.
// We take over the per-connection loop so that (1) a stop ends idle
// keep-alive connections at once instead of after their 5 s time-out,
// (2) a handler can learn its connection's socket (the event stream uses it
// to notice a client that went away), (3) replies go out with TCP_NODELAY,
// and (4) whether a connection's client may be answered is decided as soon
// as it is accepted, before anything of it is read: a refused connection gets
// its answer at once and holds no pool thread (SocketReaper).
// Everything else (parsing, routing, writing) is the library's.
#pragma once

#include <httplib.h>

#include <functional>
#include <string>
#include <string_view>

#include "panel/SocketReaper.h"
#include "platform/PeerOwner.h"

class PanelHttpServer : public httplib::Server {
public:
    // The largest request body the panel takes, chunked or not.
    static constexpr size_t PayloadLimit = 1024 * 1024;

    PanelHttpServer();
    ~PanelHttpServer() override;
    PanelHttpServer(const PanelHttpServer&) = delete;
    PanelHttpServer& operator=(const PanelHttpServer&) = delete;

    // The library's bind_to_port, with room for as many connections waiting
    // to be accepted as the system allows instead of the library's 5: a burst
    // of another account's connections would fill 5, and a connection of the
    // own user would then wait for its client's retry, a second or more.
    bool BindToPort(const std::string& host, int port);

    // The whole answer of a refused connection, whatever it sent.
    static constexpr std::string_view RefusalAnswer =
        "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

    // Whether a connection's client may be answered, asked once for each
    // connection as soon as it is accepted (a connection's two ends and the
    // owner of each socket never change while it is open), on the pool
    // thread that serves it. Set before listening; without it every
    // connection is answered.
    using Admission = std::function<bool(const platform::TcpConnection& connection)>;
    void SetAdmission(Admission admit) { m_admit = std::move(admit); }

    // Wakes every connection waiting between requests or on a read or write,
    // so that they end, closes the refused connections still held, then
    // stops the listener. Any thread; the listening thread still has to
    // return from listen_after_bind.
    void StopServing();

    // The socket of the connection the calling pool thread is serving, or -1.
    static int CurrentConnection();

    // True when the peer of a connected socket has closed or reset it.
    static bool PeerHasGone(int socket);

private:
    // Overrides the library's (private virtual) connection handler.
    bool process_and_close_socket(socket_t sock) override;
    bool Admitted(const platform::TcpConnection& ends);

    int m_stopEvent = -1;  // an eventfd; readable once StopServing ran
    Admission m_admit;
    SocketReaper m_reaper;
};
