// A fake of the streaming platform (and the project site) for tests: an HTTPS
// server on 127.0.0.1 on a free port, with a CA and a server certificate made
// at start. While it lives, every ZIBU_ENDPOINT_* setting points at it and
// ZIBU_CA_FILE names its CA, so the program under test reaches it and nothing
// else. Replies are scripted per path (status, body, delay, a dropped
// connection); every request is recorded with its query and headers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

class FakePlatform {
public:
    struct Reply {
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
        // Held back this long before answering; cut short by Release and
        // by the server's end.
        std::chrono::milliseconds delay{0};
        // The status line and headers go out, then the connection ends
        // before the body.
        bool drop = false;
        // Extra response headers (e.g. Set-Cookie, Location).
        std::multimap<std::string, std::string> headers;

        Reply Delayed(std::chrono::milliseconds by) const;
        Reply Dropped() const;
    };
    struct Request {
        std::string method;
        std::string path;
        std::string target;                             // path and raw query
        std::multimap<std::string, std::string> query;  // decoded
        std::multimap<std::string, std::string> headers;
        std::string body;
        int remotePort = 0;  // tells the connections apart
        std::string Header(const std::string& name) const;
        std::string Query(const std::string& name) const;
    };
    using Handler = std::function<Reply(const Request&)>;

    struct Options {
        // How long an idle kept-alive connection is held open.
        int keepAliveSeconds = 3;
    };

    FakePlatform();
    explicit FakePlatform(Options options);
    ~FakePlatform();
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    int Port() const { return m_port; }
    // "https://127.0.0.1:<port>"
    std::string Address() const;
    const std::filesystem::path& CaFile() const { return m_caFile; }

    // Every request to `path` (query ignored) gets `reply`, or what
    // `handler` returns. Unscripted paths answer 404.
    void Script(const std::string& path, Reply reply);
    void Script(const std::string& path, Handler handler);
    // A reply with status 200 and a JSON body.
    static Reply Json(const std::string& body);
    static Reply Status(int status, const std::string& body, const std::string& contentType = "text/plain");

    std::vector<Request> Requests();
    std::vector<Request> RequestsTo(const std::string& path);
    void ClearRequests();
    // Ends every delay under way and those to come.
    void Release();

private:
    void Serve(const httplib::Request& req, httplib::Response& res);

    std::filesystem::path m_folder;
    std::filesystem::path m_caFile;
    std::unique_ptr<httplib::SSLServer> m_server;
    std::thread m_thread;
    int m_port = 0;

    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_releasedFlag = false;
    std::map<std::string, Handler> m_handlers;
    std::vector<Request> m_requests;
    std::map<std::string, std::string> m_savedEnvironment;
};
