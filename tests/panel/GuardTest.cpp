// Who may talk to the panel server: its own Host only, no state change from a
// foreign page, a bounded body, no cross-origin grants.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "game/GameTask.h"
#include "game/TaskList.h"
#include "panel/PanelServer.h"
#include "panel/RequestGuard.h"
#include "state/DataManager.h"
#include "tests/panel/PanelTestSupport.h"

namespace {

using paneltest::Fetch;
using paneltest::PanelServerTest;
using Headers = std::vector<std::pair<std::string, std::string>>;

TEST(RequestGuard, PanelHosts)
{
    struct Case {
        const char* host;
        bool allowed;
    } cases[] = {
        {"localhost:8053", true},   {"127.0.0.1:8053", true},     {"[::1]:8053", true},
        {"LocalHost:8053", true},   {"localhost", false},         {"127.0.0.1", false},
        {"localhost:8054", false},  {"localhost:80530", false},   {"evil.example:8053", false},
        {"localhost.:8053", false}, {"127.0.0.2:8053", false},    {"[::1]", false},
        {"", false},                {"localhost:8053 ", false},   {"x.localhost:8053", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsPanelHost(c.host, 8053), c.allowed) << c.host;
    EXPECT_TRUE(IsPanelHost("localhost:18053", 18053));
    EXPECT_FALSE(IsPanelHost("localhost:8053", 18053));
}

struct GuardCase {
    const char* method;
    const char* target;
    Headers headers;  // "{port}" in a value stands for the server's port
    int status;
};

std::string WithPort(std::string text, int port)
{
    size_t at = text.find("{port}");
    if (at != std::string::npos) text.replace(at, 6, std::to_string(port));
    return text;
}

TEST_F(PanelServerTest, HostAndOriginTable)
{
    const GuardCase cases[] = {
        // Host, for every kind of request.
        {"GET", "/api/task", {{"Host", "localhost:{port}"}}, 200},
        {"GET", "/api/task", {{"Host", "127.0.0.1:{port}"}}, 200},
        {"GET", "/api/task", {{"Host", "[::1]:{port}"}}, 200},
        {"GET", "/api/task", {{"Host", "evil.example:{port}"}}, 403},
        {"GET", "/api/task", {{"Host", "localhost"}}, 403},
        {"GET", "/api/task", {{"Host", "localhost:1"}}, 403},
        {"GET", "/", {{"Host", "rebound.example:{port}"}}, 403},
        {"GET", "/app.js", {{"Host", "rebound.example:{port}"}}, 403},
        {"GET", "/api/nothing", {{"Host", "rebound.example:{port}"}}, 403},
        {"HEAD", "/api/sse", {{"Host", "rebound.example:{port}"}}, 403},
        {"POST", "/api/task/99/cancel", {{"Host", "rebound.example:{port}"}}, 403},
        {"GET", "/api/task", {{"Host", "localhost:{port}"}, {"Host", "evil.example"}}, 403},
        // Origin and Sec-Fetch-Site, for state changes only.
        {"POST", "/api/task/99/cancel", {{"Origin", "http://localhost:{port}"}}, 404},
        {"POST", "/api/task/99/cancel", {{"Origin", "http://127.0.0.1:{port}"}}, 404},
        {"POST", "/api/task/99/cancel", {{"Origin", "http://[::1]:{port}"}}, 404},
        {"POST", "/api/task/99/cancel", {{"Origin", "http://evil.example"}}, 403},
        {"POST", "/api/task/99/cancel", {{"Origin", "https://localhost:{port}"}}, 403},
        {"POST", "/api/task/99/cancel", {{"Origin", "http://localhost:3000"}}, 403},
        {"POST", "/api/task/99/cancel", {{"Origin", "null"}}, 403},
        {"POST", "/api/task/99/cancel", {{"Sec-Fetch-Site", "cross-site"}}, 403},
        {"POST", "/api/task/99/cancel", {{"Sec-Fetch-Site", "same-origin"}}, 404},
        {"POST", "/api/task/99/cancel", {{"Sec-Fetch-Site", "none"}}, 404},
        {"POST", "/api/task/99/cancel",
         {{"Origin", "http://localhost:{port}"}, {"Sec-Fetch-Site", "cross-site"}}, 403},
        {"POST", "/api/nothing", {{"Origin", "http://evil.example"}}, 403},
        {"PUT", "/api/config/notify", {{"Origin", "http://evil.example"}}, 403},
        {"DELETE", "/api/account", {{"Origin", "http://evil.example"}}, 403},
        {"DELETE", "/api/account", {{"Sec-Fetch-Site", "cross-site"}}, 403},
        {"PUT", "/api/config/notify", {{"Origin", "http://localhost:{port}"}}, 400},  // no body
        // Reading is not a state change: the answer is unreadable cross-origin anyway.
        {"GET", "/api/task", {{"Origin", "http://evil.example"}, {"Sec-Fetch-Site", "cross-site"}}, 200},
    };
    for (const auto& c : cases) {
        Headers headers;
        for (const auto& [name, value] : c.headers) headers.emplace_back(name, WithPort(value, m_port));
        std::string trace = std::string(c.method) + " " + c.target;
        for (const auto& [name, value] : headers) trace += " | " + name + ": " + value;
        SCOPED_TRACE(trace);
        auto reply = Fetch(m_port, c.method, c.target, headers);
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 403) {
            EXPECT_EQ(reply.body, "");
        }
        EXPECT_FALSE(reply.Has("Access-Control-Allow-Origin"));
    }
}

TEST_F(PanelServerTest, RequestWithoutHostIsRefused)
{
    paneltest::Connection connection(m_port);
    ASSERT_TRUE(connection.Send("GET /api/task HTTP/1.0\r\n\r\n"));
    auto reply = connection.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 403);
}

// A refused request's body must not be read as a next request on the same
// connection: a foreign page could hide a start of a task in it.
TEST_F(PanelServerTest, BodyOfARefusedRequestIsNeverRunAsARequest)
{
    std::string hidden = paneltest::BuildRequest("POST", "/api/task/1/start", m_port);
    for (const char* target : {"/api/task/99/cancel", "/api/nothing", "/"}) {
        SCOPED_TRACE(target);
        paneltest::Connection connection(m_port);
        std::string request = std::string("POST ") + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port) +
                              "\r\nOrigin: http://evil.example\r\nContent-Type: text/plain\r\nContent-Length: " +
                              std::to_string(hidden.size()) + "\r\n\r\n" + hidden;
        ASSERT_TRUE(connection.Send(request));
        auto first = connection.ReadReply();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->status, 403);
        EXPECT_FALSE(connection.ReadReply(false, std::chrono::milliseconds(300)));
    }
    std::lock_guard lock(TaskLock());
    for (const auto& task : GetTaskList()) EXPECT_EQ(task->status, 0) << task->id;
}

TEST_F(PanelServerTest, BodiesAreLimitedToOneMebibyte)
{
    std::string limit(1024 * 1024, 'x');
    EXPECT_EQ(Fetch(m_port, "POST", "/api/task/99/cancel", {}, limit).status, 404);
    EXPECT_EQ(Fetch(m_port, "POST", "/api/task/99/cancel", {}, limit + "x").status, 413);
    // The server goes on serving.
    EXPECT_EQ(Fetch(m_port, "GET", "/api/task").status, 200);
}

// The library limits a body by its Content-Length only: a chunked body must
// be cut off too, and its request never run.
TEST_F(PanelServerTest, ChunkedBodiesAreLimitedToo)
{
    paneltest::Connection connection(m_port);
    std::string head = "POST /api/task/1/start HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port) +
                       "\r\nTransfer-Encoding: chunked\r\n\r\n";
    ASSERT_TRUE(connection.Send(head));
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
    bool cutOff = false;
    for (int i = 0; i < 64 && !cutOff; ++i) cutOff = !connection.Send(chunk);  // up to 4 MiB
    if (!cutOff) connection.Send("0\r\n\r\n");
    auto reply = connection.ReadReply();
    if (reply) {
        EXPECT_NE(reply->status, 200);
    }
    // Nothing was started, and the server goes on serving.
    auto tasks = Fetch(m_port, "GET", "/api/task");
    EXPECT_EQ(tasks.status, 200);
    EXPECT_EQ(tasks.body.find("\"current\""), std::string::npos) << tasks.body.substr(0, 200);
}

TEST_F(PanelServerTest, ListensOnTheIpv4LoopbackOnly)
{
    // Another address of this host (or the IPv6 loopback) reaches nothing.
    int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(static_cast<uint16_t>(m_port));
    addr.sin6_addr = in6addr_loopback;
    EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
}

}  // namespace
