// Who may talk to the panel server: the pet's own user only, its own Host
// only, no request of a page of another site (but a link that opens the
// page), a bounded body, no cross-origin grants.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <optional>
#include <regex>
#include <thread>

#include "base/AppPaths.h"
#include "base/Log.h"
#include "game/GameTask.h"
#include "game/TaskList.h"
#include "panel/PanelServer.h"
#include "panel/RequestGuard.h"
#include "state/DataManager.h"
#include "tests/panel/PanelTestSupport.h"
#include "tests/support/TestEnv.h"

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
        {"localhost:8053", true},
        {"127.0.0.1:8053", true},
        {"[::1]:8053", true},
        {"LocalHost:8053", true},
        {"localhost", false},
        {"127.0.0.1", false},
        {"localhost:8054", false},
        {"localhost:80530", false},
        {"evil.example:8053", false},
        {"localhost.:8053", false},
        {"127.0.0.2:8053", false},
        {"[::1]", false},
        {"", false},
        {"localhost:8053 ", false},
        {"x.localhost:8053", false},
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

// The case's headers with the server's port put in.
Headers HeadersOf(const GuardCase& c, int port)
{
    Headers headers;
    for (const auto& [name, value] : c.headers) headers.emplace_back(name, WithPort(value, port));
    return headers;
}

// The case as a trace line: its request and every header sent.
std::string TraceOf(const GuardCase& c, const Headers& headers)
{
    std::string trace = std::string(c.method) + " " + c.target;
    for (const auto& [name, value] : headers) trace += " | " + name + ": " + value;
    return trace;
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
        // The forms of the panel's own Origin, and foreign ones.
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
        {"POST", "/api/task/99/cancel", {{"Origin", "http://localhost:{port}"}, {"Sec-Fetch-Site", "cross-site"}}, 403},
        {"POST", "/api/nothing", {{"Origin", "http://evil.example"}}, 403},
        {"PUT", "/api/config/notify", {{"Origin", "http://evil.example"}}, 403},
        {"DELETE", "/api/account", {{"Origin", "http://evil.example"}}, 403},
        {"DELETE", "/api/account", {{"Sec-Fetch-Site", "cross-site"}}, 403},
        {"PUT", "/api/config/notify", {{"Origin", "http://localhost:{port}"}}, 400},  // no body
        // A read is refused as well: GET routes act too.
        {"GET", "/api/task", {{"Origin", "http://evil.example"}, {"Sec-Fetch-Site", "cross-site"}}, 403},
        {"GET", "/api/task", {{"Origin", "http://localhost:{port}"}}, 200},
        {"GET", "/api/task", {{"Origin", "http://evil.example"}}, 403},
    };
    for (const auto& c : cases) {
        Headers headers = HeadersOf(c, m_port);
        SCOPED_TRACE(TraceOf(c, headers));
        auto reply = Fetch(m_port, c.method, c.target, headers);
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 403) {
            EXPECT_EQ(reply.body, "");
        }
        EXPECT_FALSE(reply.Has("Access-Control-Allow-Origin"));
    }
}

// Whatever a page of another site asks for (a route, a file of the page, the
// event stream), with whatever method, it is refused; what the panel's own
// page sends, and what a client sends that names no site, is answered as
// before.
TEST_F(PanelServerTest, APageOfAnotherSiteIsRefusedEveryRequest)
{
    struct Target {
        const char* what;
        const char* path;
    };
    const Target targets[] = {
        {"a route", nullptr}, {"a file of the page", "/app.js"}, {"the event stream", "/api/sse"}};
    // The route of each method, and each target's answer when the request
    // is allowed.
    struct Method {
        const char* name;
        const char* route;
        int answered[3];
    };
    const Method methods[] = {
        {"GET", "/api/task", {200, 200, 200}},
        {"HEAD", "/api/task", {200, 200, 200}},
        {"POST", "/api/task/99/cancel", {404, 404, 404}},
        {"PUT", "/api/config/notify", {400, 404, 404}},  // no body
        {"DELETE", "/api/config/notify", {400, 404, 404}},
        {"PATCH", "/api/task", {404, 404, 404}},
        {"OPTIONS", "/api/task", {404, 404, 404}},
    };
    struct Sender {
        const char* what;
        Headers headers;
        bool refused;
    };
    const Sender senders[] = {
        {"a foreign Origin", {{"Origin", "http://evil.example"}}, true},
        {"another port of this host", {{"Origin", "http://localhost:1"}, {"Sec-Fetch-Site", "same-site"}}, true},
        {"cross-site", {{"Sec-Fetch-Site", "cross-site"}}, true},
        {"same-site", {{"Sec-Fetch-Site", "same-site"}}, true},
        {"an unknown site value", {{"Sec-Fetch-Site", "elsewhere"}}, true},
        {"same-origin", {{"Sec-Fetch-Site", "same-origin"}}, false},
        {"the page's own fetch", {{"Origin", "http://localhost:{port}"}, {"Sec-Fetch-Site", "same-origin"}}, false},
        {"none", {{"Sec-Fetch-Site", "none"}}, false},
        {"no header", {}, false},
    };
    for (const auto& method : methods) {
        for (size_t t = 0; t < std::size(targets); ++t) {
            const char* path = targets[t].path ? targets[t].path : method.route;
            for (const auto& sender : senders) {
                // A refused request with a body is refused later, once the
                // server has read the body: both ways are tried.
                for (const std::string body : {"", "{}"}) {
                    if (!sender.refused && !body.empty()) continue;
                    Headers headers;
                    for (const auto& [name, value] : sender.headers)
                        headers.emplace_back(name, WithPort(value, m_port));
                    SCOPED_TRACE(std::string(method.name) + " " + path + " (" + targets[t].what + "), " + sender.what +
                                 (body.empty() ? "" : ", with a body"));
                    // The headers only: the stream does not end.
                    paneltest::Connection connection(m_port);
                    ASSERT_TRUE(connection.Send(paneltest::BuildRequest(method.name, path, m_port, headers, body)));
                    auto reply = connection.ReadHeaders();
                    ASSERT_TRUE(reply);
                    EXPECT_EQ(reply->status, sender.refused ? 403 : method.answered[t]);
                    if (sender.refused) {
                        EXPECT_EQ(reply->Header("Content-Length"), "0");
                    }
                    EXPECT_FALSE(reply->Has("Access-Control-Allow-Origin"));
                }
            }
        }
    }
}

// A link on another page still opens the panel in its tab; nothing else
// that a navigation can ask for is answered.
TEST_F(PanelServerTest, OnlyATopLevelLoadOfThePageComesFromAnotherSite)
{
    const Headers link = {{"Sec-Fetch-Site", "cross-site"},
                          {"Sec-Fetch-Mode", "navigate"},
                          {"Sec-Fetch-Dest", "document"},
                          {"Sec-Fetch-User", "?1"}};
    // The link's headers with one changed, or left out when its value is "".
    auto with = [&](const std::string& name, const std::string& value) {
        Headers headers;
        for (const auto& header : link)
            if (header.first != name) headers.push_back(header);
        if (!value.empty()) headers.emplace_back(name, value);
        return headers;
    };
    const GuardCase cases[] = {
        {"GET", "/", link, 200},
        {"HEAD", "/", link, 200},
        {"GET", "/sub/", link, 200},
        {"GET", "/app.js", link, 200},
        {"GET", "/", with("Sec-Fetch-Site", "same-site"), 200},
        {"GET", "/", with("Sec-Fetch-Site", "none"), 200},
        // Not the page.
        {"GET", "/api/task", link, 403},
        {"GET", "/api/sse", link, 403},
        {"GET", "/api/dialog/browse/file", link, 403},
        {"GET", "/api/parts", link, 403},  // a file of the page lies there too
        // Not a top-level load.
        {"GET", "/", with("Sec-Fetch-Dest", "iframe"), 403},
        {"GET", "/", with("Sec-Fetch-Dest", "frame"), 403},
        {"GET", "/", with("Sec-Fetch-Dest", "embed"), 403},
        {"GET", "/", with("Sec-Fetch-Dest", ""), 403},
        {"GET", "/", with("Sec-Fetch-Mode", "no-cors"), 403},
        {"GET", "/", with("Sec-Fetch-Mode", ""), 403},
        {"POST", "/", link, 403},  // a form sent from the other page
        // Another Host is never the panel.
        {"GET", "/", with("Host", "rebound.example:{port}"), 403},
    };
    for (const auto& c : cases) {
        Headers headers = HeadersOf(c, m_port);
        SCOPED_TRACE(TraceOf(c, headers));
        paneltest::Connection connection(m_port);
        ASSERT_TRUE(connection.Send(paneltest::BuildRequest(c.method, c.target, m_port, headers)));
        auto reply = connection.ReadHeaders();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
    }
}

// Refused means that nothing was done: a page of another site opens no file
// chooser on the user's desktop, however many it asks for.
TEST_F(PanelServerTest, AnotherSiteOpensNoFileChooser)
{
    platform::FakeDialogs& dialogs = *testenv::Fakes().dialogs;
    auto choosers = [&] {
        std::lock_guard lock(dialogs.mutex);
        return dialogs.chooserCalls;
    };
    {
        std::lock_guard lock(dialogs.mutex);
        dialogs.chooserCalls.clear();
    }
    const Headers others[] = {{{"Origin", "http://evil.example"}, {"Sec-Fetch-Site", "cross-site"}},
                              {{"Sec-Fetch-Site", "cross-site"}},
                              {{"Sec-Fetch-Site", "same-site"}},
                              {{"Origin", "http://localhost:1"}}};
    for (const auto& headers : others) {
        for (const char* type : {"file", "folder"}) {
            SCOPED_TRACE(std::string(type) + " | " + headers.front().first + ": " + headers.front().second);
            EXPECT_EQ(Fetch(m_port, "GET", std::string("/api/dialog/browse/") + type, headers).status, 403);
        }
    }
    EXPECT_EQ(choosers(), std::vector<std::string>{});
    // The same request of the page itself opens one (cancelled by the fake).
    EXPECT_EQ(Fetch(m_port, "GET", "/api/dialog/browse/file", {{"Sec-Fetch-Site", "same-origin"}}).status, 200);
    EXPECT_EQ(choosers(), std::vector<std::string>{"file"});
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

// The fake peer owner answers every connection with one owner; set back to
// the own user after each test.
class PeerOwnerTest : public PanelServerTest {
protected:
    void TearDown() override
    {
        Owners().SetClientOwner(platform::FakePeerOwner::OwnUid);
        PanelServerTest::TearDown();
    }
    static platform::FakePeerOwner& Owners() { return *testenv::Fakes().peerOwner; }
};

int LocalPort(int fd)
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
    return ntohs(addr.sin_port);
}

TEST_F(PeerOwnerTest, OnlyTheOwnUsersConnectionsAreAnswered)
{
    struct Case {
        const char* name;
        std::optional<uint32_t> owner;
        bool answered;
    } owners[] = {
        {"own user", platform::FakePeerOwner::OwnUid, true},
        {"another user", platform::FakePeerOwner::OwnUid + 1, false},
        {"root, when the pet is not root", 0u, false},
        {"owner not found", std::nullopt, false},
    };
    struct Request {
        const char* what;
        std::string bytes;
        int ownStatus;
    };
    std::string host = "Host: 127.0.0.1:" + std::to_string(m_port) + "\r\n";
    const Request requests[] = {
        {"a route", "GET /api/task HTTP/1.1\r\n" + host + "\r\n", 200},
        {"the page", "GET / HTTP/1.1\r\n" + host + "\r\n", 200},
        {"a page file", "GET /app.js HTTP/1.1\r\n" + host + "\r\n", 200},
        {"the event stream", "GET /api/sse HTTP/1.1\r\n" + host + "Accept: text/event-stream\r\n\r\n", 200},
        {"a state change", "POST /api/task/99/cancel HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", 404},
        {"an unknown route", "GET /api/nothing HTTP/1.1\r\n" + host + "\r\n", 404},
    };
    for (const auto& owner : owners) {
        Owners().SetClientOwner(owner.owner);
        for (const auto& request : requests) {
            SCOPED_TRACE(std::string(owner.name) + ", " + request.what);
            paneltest::Connection connection(m_port);
            ASSERT_TRUE(connection.Send(request.bytes));
            auto reply = connection.ReadHeaders();
            ASSERT_TRUE(reply);
            if (owner.answered) {
                EXPECT_EQ(reply->status, request.ownStatus);
                continue;
            }
            EXPECT_EQ(reply->status, 403);
            EXPECT_EQ(reply->Header("Content-Length"), "0");
            EXPECT_EQ(reply->Header("Connection"), "close");
            EXPECT_TRUE(connection.WaitForClose(std::chrono::seconds(5)));
        }
    }
}

// The question names the client's socket: the request's remote end as its
// source, the server's end as its destination.
TEST_F(PeerOwnerTest, AsksForTheClientsSocketOncePerConnection)
{
    size_t before = Owners().Asked().size();
    paneltest::Connection connection(m_port);
    std::string request = "GET /api/task HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port) + "\r\n\r\n";
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(connection.Send(request));
        auto reply = connection.ReadReply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
    }
    auto asked = Owners().Asked();
    ASSERT_EQ(asked.size(), before + 1);
    EXPECT_EQ(asked.back().remoteIp, "127.0.0.1");
    EXPECT_EQ(asked.back().remotePort, LocalPort(connection.Fd()));
    EXPECT_EQ(asked.back().localIp, "127.0.0.1");
    EXPECT_EQ(asked.back().localPort, m_port);

    // Every new connection is asked again, whatever its port was before.
    EXPECT_EQ(Fetch(m_port, "GET", "/api/task").status, 200);
    EXPECT_EQ(Owners().Asked().size(), before + 2);
}

// The owner is decided once for a connection, and a refused connection is
// not kept: a body sent after the refused head never runs as a request.
TEST_F(PeerOwnerTest, RefusedConnectionEndsWithItsFirstAnswer)
{
    Owners().SetClientOwner(platform::FakePeerOwner::OwnUid + 1);
    std::string hidden = paneltest::BuildRequest("POST", "/api/task/1/start", m_port);
    paneltest::Connection connection(m_port);
    std::string request = "POST /api/task/99/cancel HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port) +
                          "\r\nContent-Length: " + std::to_string(hidden.size()) + "\r\n\r\n" + hidden;
    ASSERT_TRUE(connection.Send(request));
    auto reply = connection.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 403);
    EXPECT_EQ(reply->body, "");
    EXPECT_FALSE(connection.ReadReply(false, std::chrono::milliseconds(300)));
    std::lock_guard lock(TaskLock());
    for (const auto& task : GetTaskList()) EXPECT_EQ(task->status, 0) << task->id;
}

// The WARN lines in `text`: their counts and whom each names last.
std::vector<std::pair<int, std::string>> RefusalLines(const std::string& text)
{
    static const std::regex line(
        R"(\[WARN\]\[PanelServer\]Refused (\d+) request\(s\) from other users' connections, the latest from ([^\n]*))");
    std::vector<std::pair<int, std::string>> found;
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
        found.emplace_back(std::stoi((*it)[1]), (*it)[2]);
    return found;
}

using Lines = std::vector<std::pair<int, std::string>>;

TEST(PeerRefusalLog, OneLineASecondWithTheCount)
{
    std::atomic<double> now{100.0};
    PeerRefusalLog log([&] { return now.load(); });
    auto refuse = [&](std::optional<uint32_t> owner) {
        testing::internal::CaptureStderr();
        log.Refused(owner);
        return RefusalLines(testing::internal::GetCapturedStderr());
    };
    EXPECT_EQ(refuse(65534u), (Lines{{1, "user 65534"}}));
    now = 100.5;
    EXPECT_EQ(refuse(65534u), Lines{});
    now = 100.9;
    EXPECT_EQ(refuse(std::nullopt), Lines{});
    now = 101.0;
    EXPECT_EQ(refuse(std::nullopt), (Lines{{3, "an unknown user"}}));
    now = 101.2;
    EXPECT_EQ(refuse(1001u), Lines{});
    now = 103.0;
    EXPECT_EQ(refuse(1002u), (Lines{{2, "user 1002"}}));
}

// A burst that no later refusal follows: the refusals held back are reported
// once their second has passed, with the latest one's user.
TEST(PeerRefusalLog, HeldRefusalsAreReportedWhenTheirSecondHasPassed)
{
    testenv::UseDataFolder();
    // A log of its own, also when the test is repeated in one process.
    std::filesystem::remove(AppDataPath("/zibu.log"));
    OpenLogFile();
    auto logged = [] { return RefusalLines(testenv::ReadFile(AppDataPath("/zibu.log"))); };
    ASSERT_EQ(logged(), Lines{});
    // Waits for the log's thread, which writes on its own.
    auto loggedUntil = [&](size_t lines) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (logged().size() < lines && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return logged();
    };
    {
        std::atomic<double> now{100.0};
        PeerRefusalLog log([&] { return now.load(); });
        log.Refused(65534u);
        now = 100.2;
        log.Refused(65534u);
        now = 100.4;
        log.Refused(1001u);
        now = 100.6;
        log.Refused(std::nullopt);
        now = 101.0;
        log.WakeReporter();
        EXPECT_EQ(loggedUntil(2), (Lines{{1, "user 65534"}, {3, "an unknown user"}}));

        // The next burst counts from that line.
        now = 101.5;
        log.Refused(1002u);
        now = 102.0;
        log.WakeReporter();
        EXPECT_EQ(loggedUntil(3), (Lines{{1, "user 65534"}, {3, "an unknown user"}, {1, "user 1002"}}));
    }
    CloseLogFile();
}

// At the stop, and when the log goes, what is held back is reported at once.
TEST(PeerRefusalLog, HeldRefusalsAreReportedAtTheStop)
{
    for (bool destroyed : {false, true}) {
        SCOPED_TRACE(destroyed ? "destroyed" : "stopped");
        std::atomic<double> now{100.0};
        std::string output;
        {
            PeerRefusalLog log([&] { return now.load(); });
            log.Refused(65534u);
            now = 100.1;
            for (uint32_t user : {1001u, 1002u, 1003u}) log.Refused(user);
            testing::internal::CaptureStderr();
            if (!destroyed) {
                log.Stop();
                output = testing::internal::GetCapturedStderr();
                EXPECT_EQ(RefusalLines(output), (Lines{{3, "user 1003"}})) << output;
                // Stopped, it still counts, and reports what follows.
                testing::internal::CaptureStderr();
                now = 100.2;
                log.Refused(1004u);
            }
        }
        output = testing::internal::GetCapturedStderr();
        EXPECT_EQ(RefusalLines(output), (Lines{{destroyed ? 3 : 1, destroyed ? "user 1003" : "user 1004"}})) << output;
    }
}

// The server's log: refusals of a burst are all counted by the time the
// server has stopped.
TEST_F(PeerOwnerTest, ABurstOfRefusalsIsCountedWholeByTheStop)
{
    Owners().SetClientOwner(platform::FakePeerOwner::OwnUid + 1);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Fetch(m_port, "GET", "/api/task").status, 403);
    PanelServer::GetInstance().Stop();
    std::string output = testing::internal::GetCapturedStderr();
    int counted = 0;
    for (const auto& [count, who] : RefusalLines(output)) {
        counted += count;
        EXPECT_EQ(who, "user " + std::to_string(platform::FakePeerOwner::OwnUid + 1));
    }
    EXPECT_EQ(counted, 4) << output;
}

}  // namespace
