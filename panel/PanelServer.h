// The control panel's local HTTP server (127.0.0.1, port 8053): the page's
// static files, the JSON API under "/api/" and the event stream "/api/sse".
// One object for the whole process, never destroyed. Notify may be called from
// any thread at any time; Start and Stop from one thread (the main thread).
// Built on cpp-httplib (PanelHttpServer) and nlohmann-json.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json_fwd.hpp>

#include "panel/RequestGuard.h"

namespace httplib {
struct Request;
struct Response;
class DataSink;
class Client;
}  // namespace httplib

class PanelHttpServer;
class StaticFiles;

class PanelServer {
public:
    static constexpr int DefaultPort = 8053;
    // Streams beyond this many are answered 503, so that open streams can
    // never take every worker of the pool.
    static constexpr int MaxStreams = 16;

    static PanelServer& GetInstance();

    // The server's pool of workers: the library's own size (one thread for
    // each core but one, at least 8) plus one for every stream.
    static size_t PoolSize();

    // Starts the worker thread and returns once the listener is bound to
    // 127.0.0.1:port (true) or the bind failed (false, logged). The page
    // folder "resources/panel/dist" is looked for now, under the resource
    // folder (ResourcePath). A second Start while the server runs does nothing
    // and returns true. Tests pass a port of their own. Throws
    // std::system_error when the worker thread cannot be started.
    bool Start(int port = DefaultPort);

    // Ends every open event stream and file chooser, stops the listener,
    // waits until no handler runs any more and logs the refusals of other
    // users held back. Called at exit before the other singletons go.
    // Does nothing when the server does not run.
    void Stop();

    // The port the server listens on, 0 when it does not listen.
    int Port() const { return m_port.load(); }
    // Why the last Start could not listen: the system's error number
    // (EADDRINUSE: another program holds the port), 0 when none could be
    // learnt; nothing when it listened or failed for another reason.
    std::optional<int> ListenError() const
    {
        int error = m_listenError.load();
        return error < 0 ? std::nullopt : std::optional<int>(error);
    }

    // Sends `text` (UTF-8, no line breaks) to every open event stream.
    void Notify(const std::string& text);

    // The event state, for the stream and for tests.
    struct EventSnapshot {
        uint32_t counter;
        std::string latestLine;
    };
    EventSnapshot GetEventSnapshot();
    int GetOpenStreamCount();

    // The task JSON: "current" (the task that runs or waits for confirmation,
    // if any) and "list" (every other task). Holds TaskLock() while it reads.
    nlohmann::json& BuildTaskJson(nlohmann::json& out);

private:
    PanelServer() = default;

    using Handler = void (PanelServer::*)(const httplib::Request&, httplib::Response&);
    struct Route {
        const char* method;
        const char* path;  // ":name" segments match one path segment
        Handler handler;
    };

    void Worker(int port, std::promise<bool> bound);
    void ConfigureServer(int port);
    void RegisterRoutes(const Route* first, const Route* last, int port);

    // Event stream (PanelEvents.cpp).
    void OnSse(const httplib::Request& req, httplib::Response& res);
    bool SendNextEvent(uint32_t& lastSent, int connection, httplib::DataSink& sink);

    // Settings routes (SettingsRoutes.cpp).
    void OnGetAudioConfig(const httplib::Request& req, httplib::Response& res);
    void OnPostAudioConfig(const httplib::Request& req, httplib::Response& res);
    void OnGetDisplayConfig(const httplib::Request& req, httplib::Response& res);
    void OnPostDisplayConfig(const httplib::Request& req, httplib::Response& res);
    void OnGetOtherConfig(const httplib::Request& req, httplib::Response& res);
    void OnPostOtherConfig(const httplib::Request& req, httplib::Response& res);
    void OnGetNotifyConfig(const httplib::Request& req, httplib::Response& res);
    void OnPostNotifyConfig(const httplib::Request& req, httplib::Response& res);
    void OnPutWatch(const httplib::Request& req, httplib::Response& res);
    void OnDeleteWatch(const httplib::Request& req, httplib::Response& res);
    void OnGetShortcuts(const httplib::Request& req, httplib::Response& res);
    void OnPostShortcut(const httplib::Request& req, httplib::Response& res);

    // Game routes (GameRoutes.cpp).
    void OnGetProfile(const httplib::Request& req, httplib::Response& res);
    void OnBuyAttribute(const httplib::Request& req, httplib::Response& res);
    void OnRevertAttribute(const httplib::Request& req, httplib::Response& res);
    void OnStarUp(const httplib::Request& req, httplib::Response& res);
    void OnSelectClothes(const httplib::Request& req, httplib::Response& res);
    void OnGetParts(const httplib::Request& req, httplib::Response& res);
    void OnPostPart(const httplib::Request& req, httplib::Response& res);

    // Utility routes (UtilityRoutes.cpp).
    void OnResetData(const httplib::Request& req, httplib::Response& res);
    void OnOpenDataFolder(const httplib::Request& req, httplib::Response& res);
    void OnOpenLink(const httplib::Request& req, httplib::Response& res);
    void OnBrowseDialog(const httplib::Request& req, httplib::Response& res);
    void OnSnapshot(const httplib::Request& req, httplib::Response& res);
    void OnGetVersion(const httplib::Request& req, httplib::Response& res);

    // Account routes (AccountRoutes.cpp).
    void OnGetAccount(const httplib::Request& req, httplib::Response& res);
    void OnGetLoginQrCode(const httplib::Request& req, httplib::Response& res);
    void OnGetLoginQrStatus(const httplib::Request& req, httplib::Response& res);
    void OnLogout(const httplib::Request& req, httplib::Response& res);
    void OnPostAccountShare(const httplib::Request& req, httplib::Response& res);

    // Task routes (TaskRoutes.cpp).
    void OnGetTasks(const httplib::Request& req, httplib::Response& res);
    void OnStartTask(const httplib::Request& req, httplib::Response& res);
    void OnConfirmTask(const httplib::Request& req, httplib::Response& res);
    void OnCancelTask(const httplib::Request& req, httplib::Response& res);

    std::mutex m_lifeMutex;  // Start and Stop
    std::unique_ptr<PanelHttpServer> m_server;
    std::thread m_worker;
    std::atomic<bool> m_listenDone{false};
    std::atomic<int> m_port{0};
    std::atomic<int> m_listenError{-1};
    std::unique_ptr<StaticFiles> m_staticFiles;
    PeerRefusalLog m_peerRefusals;

    // The passport client and the pending QR key of the account routes; the
    // client lives while the worker runs.
    std::unique_ptr<httplib::Client> m_passportClient;
    std::mutex m_qrMutex;
    std::string m_pendingQrKey;

    std::mutex m_eventMutex;
    std::string m_latestEventLine;
    std::condition_variable m_eventSignal;
    // Unsigned so that it wraps without undefined behaviour; streams only
    // compare it for inequality.
    uint32_t m_eventCounter = 0;
    int m_openStreams = 0;
    bool m_stopping = false;
};
