// The panel's HTTP server: cpp-httplib's server with our own connection loop.
// We take over the per-connection loop so that (1) a stop ends idle
// keep-alive connections at once instead of after their 5 s time-out,
// (2) a handler can learn its connection's socket (the event stream uses it
// to notice a client that went away), (3) replies go out with TCP_NODELAY,
// and (4) whether a connection's client may be answered is decided once for
// the connection, and a refused connection ends after its answer.
// Everything else (parsing, routing, writing) is the library's.
#pragma once

#include <httplib.h>

#include <functional>

class PanelHttpServer : public httplib::Server {
public:
    // The largest request body the panel takes, chunked or not.
    static constexpr size_t PayloadLimit = 1024 * 1024;

    PanelHttpServer();
    ~PanelHttpServer() override;
    PanelHttpServer(const PanelHttpServer&) = delete;
    PanelHttpServer& operator=(const PanelHttpServer&) = delete;

    // Wakes every connection waiting between requests or on a read or write,
    // so that they end; then stops the listener. Any thread; the listening
    // thread still has to return from listen_after_bind.
    void StopServing();

    // The socket of the connection the calling pool thread is serving, or -1.
    static int CurrentConnection();

    // Whether the client of the connection the calling pool thread is serving
    // may be answered. `decide` runs at the connection's first request; its
    // answer stands until the connection ends, since a connection's two ends
    // and the owner of each socket never change while it is open. A refused
    // connection is closed once the current request is answered. Outside a
    // connection, `decide` runs every time.
    static bool ConnectionAdmitted(const std::function<bool()>& decide);

    // True when the peer of a connected socket has closed or reset it.
    static bool PeerHasGone(int socket);

private:
    // Overrides the library's (private virtual) connection handler.
    bool process_and_close_socket(socket_t sock) override;

    int m_stopEvent = -1;  // an eventfd; readable once StopServing ran
};
