#include "panel/PanelServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <system_error>

#include "base/AppPaths.h"
#include "base/EventSink.h"
#include "base/Files.h"
#include "base/Log.h"
#include "panel/ExceptionAnswer.h"
#include "panel/PanelHttpServer.h"
#include "panel/PassportClient.h"
#include "panel/RequestGuard.h"
#include "panel/StaticFiles.h"
#include "platform/Dialogs.h"
#include "platform/PeerOwner.h"
#include "platform/Services.h"

namespace {

// A ":name" path segment becomes a group matching one segment, possibly empty.
std::string RoutePattern(const std::string& path)
{
    std::string pattern;
    size_t i = 0;
    while (i < path.size()) {
        if (path[i] == ':' && (i == 0 || path[i - 1] == '/')) {
            size_t end = path.find('/', i);
            if (end == std::string::npos) end = path.size();
            pattern += "([^/]*)";
            i = end;
        } else {
            pattern += path[i++];
        }
    }
    return pattern;
}

bool HasBody(const httplib::Request& req)
{
    if (req.has_header("Transfer-Encoding")) return true;
    return req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0";
}

// HACK: the library's bind says only that it failed. The same steps on a
// socket of our own (SO_REUSEADDR, bind to 127.0.0.1, listen) tell why; 0
// when they now succeed.
int ListenErrorOn(int port)
{
    int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return errno;
    int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int error = 0;
    if (::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(sock, 1) != 0)
        error = errno;
    ::close(sock);
    return error;
}

}  // namespace

// One thread for every stream that may be open, so that streams never
// starve the other requests.
size_t PanelServer::PoolSize()
{
    unsigned cores = std::thread::hardware_concurrency();
    size_t base = std::max<size_t>(8, cores > 0 ? cores - 1 : 0);
    return base + MaxStreams;
}

PanelServer& PanelServer::GetInstance()
{
    // Never destroyed: event senders may still call Notify while the process
    // ends. Made, it becomes the receiver of the events the lower folders
    // publish (base/EventSink.h), which know nothing of the panel.
    static PanelServer* instance = [] {
        auto* server = new PanelServer();
        SetEventReceiver([server](const std::string& name) { server->Notify(name); });
        return server;
    }();
    return *instance;
}

bool PanelServer::Start(int port)
{
    std::lock_guard life(m_lifeMutex);
    if (m_worker.joinable()) {
        if (!m_listenDone) return true;
        m_worker.join();  // the last run's bind failed or its listener ended
    }
    {
        std::lock_guard lock(m_eventMutex);
        m_stopping = false;
    }
    m_listenDone = false;
    m_listenError = -1;
    m_server = std::make_unique<PanelHttpServer>();
    std::promise<bool> bound;
    std::future<bool> result = bound.get_future();
    try {
        m_worker = std::thread(&PanelServer::Worker, this, port, std::move(bound));
    } catch (const std::system_error& e) {
        // Not a bind failure: the program cannot run without its threads.
        Log(LogError, "[PanelServer]Cannot start the worker: %s", e.what());
        m_server.reset();
        throw;
    }
    bool ok = result.get();
    if (!ok) {
        m_worker.join();
        m_server.reset();
    }
    return ok;
}

void PanelServer::Stop()
{
    std::lock_guard life(m_lifeMutex);
    if (!m_worker.joinable()) return;
    {
        std::lock_guard lock(m_eventMutex);
        m_stopping = true;
    }
    m_eventSignal.notify_all();
    // A chooser would hold its handler, and the stop below, until a user
    // who is leaving closes it.
    if (platform::HasServices() && platform::Get().dialogs) platform::Get().dialogs->CloseChoosers();
    // The listener sets its running flag only once it has entered its loop;
    // a stop before that would be lost.
    while (!m_server->is_running() && !m_listenDone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m_server->StopServing();
    m_worker.join();
    m_server.reset();
    // No request comes any more: refusals still held back are reported now.
    m_peerRefusals.Stop();
}

void PanelServer::Worker(int port, std::promise<bool> bound)
{
    bool reported = false;
    try {
        m_staticFiles = std::make_unique<StaticFiles>(ResourcePath("resources/panel/dist"));
        // Still serves the API; the panel window then shows an empty page,
        // which this line explains.
        if (!m_staticFiles->IsMounted())
            Log(LogWarn, "[PanelServer]No panel page: the folder resources/panel/dist is missing");

        // The table, in registration order.
        static const Route routesBeforePassport[] = {
            {"POST", "/api/star", &PanelServer::OnStarUp},
            {"POST", "/api/attr/:attr", &PanelServer::OnBuyAttribute},
            {"DELETE", "/api/attr/:attr", &PanelServer::OnRevertAttribute},
            {"GET", "/api/profile", &PanelServer::OnGetProfile},
            {"POST", "/api/data/reset", &PanelServer::OnResetData},
            {"GET", "/api/parts", &PanelServer::OnGetParts},
            {"POST", "/api/parts", &PanelServer::OnPostPart},
            {"POST", "/api/clothes/:id", &PanelServer::OnSelectClothes},
            {"GET", "/api/task", &PanelServer::OnGetTasks},
            {"POST", "/api/task/:id/start", &PanelServer::OnStartTask},
            {"POST", "/api/task/:id/confirm", &PanelServer::OnConfirmTask},
            {"POST", "/api/task/:id/cancel", &PanelServer::OnCancelTask},
            {"POST", "/api/config/folder", &PanelServer::OnOpenDataFolder},
            {"POST", "/api/openlink", &PanelServer::OnOpenLink},
            {"GET", "/api/config/audio", &PanelServer::OnGetAudioConfig},
            {"POST", "/api/config/audio", &PanelServer::OnPostAudioConfig},
            {"GET", "/api/config/display", &PanelServer::OnGetDisplayConfig},
            {"POST", "/api/config/display", &PanelServer::OnPostDisplayConfig},
            {"GET", "/api/config/other", &PanelServer::OnGetOtherConfig},
            {"POST", "/api/config/other", &PanelServer::OnPostOtherConfig},
            {"GET", "/api/config/notify", &PanelServer::OnGetNotifyConfig},
            {"POST", "/api/config/notify", &PanelServer::OnPostNotifyConfig},
            {"PUT", "/api/config/notify", &PanelServer::OnPutWatch},
            {"DELETE", "/api/config/notify", &PanelServer::OnDeleteWatch},
            {"GET", "/api/config/shortcut", &PanelServer::OnGetShortcuts},
            {"POST", "/api/config/shortcut/:id", &PanelServer::OnPostShortcut},
            {"GET", "/api/dialog/browse/:type", &PanelServer::OnBrowseDialog},
            {"POST", "/api/snapshot", &PanelServer::OnSnapshot},
            {"GET", "/api/version", &PanelServer::OnGetVersion},
        };
        static const Route routesAfterPassport[] = {
            {"DELETE", "/api/account", &PanelServer::OnLogout},
            {"GET", "/api/account", &PanelServer::OnGetAccount},
            {"GET", "/api/account/qr", &PanelServer::OnGetLoginQrCode},
            {"GET", "/api/account/qr-status", &PanelServer::OnGetLoginQrStatus},
            {"POST", "/api/account/share", &PanelServer::OnPostAccountShare},
            {"GET", "/api/sse", &PanelServer::OnSse},
        };
        RegisterRoutes(std::begin(routesBeforePassport), std::end(routesBeforePassport), port);
        m_passportClient = MakePassportClient();
        {
            // A login started before a restart of the server is not polled.
            std::lock_guard lock(m_qrMutex);
            m_pendingQrKey.clear();
        }
        RegisterRoutes(std::begin(routesAfterPassport), std::end(routesAfterPassport), port);
        ConfigureServer(port);

        // An explicit address: "localhost" resolves to ::1 first on Debian.
        if (!m_server->BindToPort("127.0.0.1", port)) {
            int error = errno;
            Log(LogError, "[PanelServer]Cannot listen on 127.0.0.1:%d", port);
            if (int probed = ListenErrorOn(port)) error = probed;
            m_listenError = error;
            Log(LogError, "[PanelServer]Listen error: %s", error ? std::strerror(error) : "unknown");
            reported = true;
            bound.set_value(false);
        } else {
            m_port = port;
            reported = true;
            bound.set_value(true);
            m_server->listen_after_bind();
        }
    } catch (const std::exception& e) {
        Log(LogError, "[PanelServer]Worker failed: %s", e.what());
    } catch (...) {
        Log(LogError, "[PanelServer]Worker failed");
    }
    if (!reported) bound.set_value(false);
    m_port = 0;
    m_passportClient.reset();
    m_listenDone = true;
    LogInfo("[PanelServer]Worker exit");
}

void PanelServer::RegisterRoutes(const Route* first, const Route* last, int port)
{
    for (const Route* route = first; route != last; ++route) {
        Handler handler = route->handler;
        httplib::Server::Handler bound = [this, handler, port](const httplib::Request& req, httplib::Response& res) {
            // Refused here, after the library has read the body, rather than
            // before: a body left unread would be parsed as the next request.
            if (!IsRequestAllowed(req, port)) {
                res.status = 403;
                return;
            }
            (this->*handler)(req, res);
        };
        std::string pattern = RoutePattern(route->path);
        std::string method = route->method;
        if (method == "GET") m_server->Get(pattern, bound);
        else if (method == "POST") m_server->Post(pattern, bound);
        else if (method == "PUT") m_server->Put(pattern, bound);
        else if (method == "DELETE") m_server->Delete(pattern, bound);
    }
}

void PanelServer::ConfigureServer(int port)
{
    m_server->new_task_queue = [] { return new httplib::ThreadPool(PoolSize()); };
    // SO_REUSEADDR only: the library's default adds SO_REUSEPORT, with which a
    // second server would share the port instead of failing to bind.
    m_server->set_socket_options([](int sock) {
        int on = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    });
    m_server->set_tcp_nodelay(true);
    m_server->set_payload_max_length(PanelHttpServer::PayloadLimit);

    platform::PeerOwner* owners = platform::HasServices() ? platform::Get().peerOwner.get() : nullptr;
    assert(owners && "the panel server needs the peer owner service");
    // Every account on this machine reaches the loopback port; only the pet's
    // own user is answered. Decided as the connection is accepted, so that
    // another account's connection holds no worker while its request comes.
    m_server->SetAdmission([this, owners](const platform::TcpConnection& connection) {
        std::optional<uint32_t> owner;
        if (owners && IsOwnUsersConnection(connection, *owners, owner)) return true;
        m_peerRefusals.Refused(owner);
        return false;
    });
    m_server->set_pre_routing_handler([this, port](const httplib::Request& req, httplib::Response& res) {
        using Result = httplib::Server::HandlerResponse;
        // HACK: the library reads the body of a POST, PUT or PATCH that has
        // neither a Content-Length nor a Transfer-Encoding until the client
        // closes, holding a worker for the 5 s read time-out and answering
        // 400. Such a request has no body; its headers are made to say so.
        // (The request object is the library's own, not a constant.)
        if ((req.method == "POST" || req.method == "PUT" || req.method == "PATCH") &&
            !req.has_header("Content-Length") && !req.has_header("Transfer-Encoding"))
            const_cast<httplib::Request&>(req).set_header("Content-Length", "0");
        if (!IsRequestAllowed(req, port)) {
            if (HasBody(req)) return Result::Unhandled;  // the route or error handler refuses it
            res.status = 403;
            return Result::Handled;
        }
        if (req.method != "GET" && req.method != "HEAD") return Result::Unhandled;
        auto file = m_staticFiles->Resolve(req.path);
        if (!file) return Result::Unhandled;
        std::string body;
        if (ReadWholeFile(*file, body)) return Result::Unhandled;
        res.set_content(std::move(body), StaticFiles::ContentType(*file));
        return Result::Handled;
    });

    // A refused request with a body that no route matched.
    m_server->set_error_handler(httplib::Server::Handler([port](const httplib::Request& req, httplib::Response& res) {
        if (res.status == 404 && !IsRequestAllowed(req, port)) res.status = 403;
    }));

    m_server->set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) { AnswerException(res, ep); });
}
