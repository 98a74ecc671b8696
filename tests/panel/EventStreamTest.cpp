// The event stream "/api/sse" read from raw sockets: exact frames, several
// streams, bursts, clients that go away, the stream limit and the stop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "base/AppPaths.h"
#include "base/EventSink.h"
#include "base/Log.h"
#include "panel/PanelServer.h"
#include "tests/panel/PanelTestSupport.h"
#include "tests/support/FreePort.h"
#include "tests/support/TestEnv.h"

namespace {

using namespace std::chrono_literals;
using paneltest::Connection;
using paneltest::Eventually;
using paneltest::PanelServerTest;

PanelServer& Server()
{
    return PanelServer::GetInstance();
}

// The chunk on the wire for one event text.
std::string Frame(const std::string& text)
{
    std::string line = "data: " + text + "\n\n";
    std::ostringstream size;
    size << std::hex << line.size();
    return size.str() + "\r\n" + line + "\r\n";
}

// The text carried by a chunk built by Frame.
std::string TextOf(const std::string& chunk)
{
    size_t start = chunk.find("data: ") + 6;
    size_t end = chunk.find("\n\n", start);
    return chunk.substr(start, end - start);
}

// Opens a stream and reads its headers; waits until the server counts it.
std::unique_ptr<Connection> OpenStream(int port)
{
    int before = Server().GetOpenStreamCount();
    auto connection = std::make_unique<Connection>(port);
    EXPECT_TRUE(connection->Send("GET /api/sse HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                                 "\r\nAccept: text/event-stream\r\nAccept-Encoding: gzip, br\r\n\r\n"));
    auto headers = connection->ReadHeaders();
    EXPECT_TRUE(headers);
    if (headers) {
        EXPECT_EQ(headers->status, 200);
        EXPECT_EQ(headers->Header("Content-Type"), "text/event-stream");
        EXPECT_EQ(headers->Header("Transfer-Encoding"), "chunked");
        EXPECT_FALSE(headers->Has("Content-Encoding"));
        EXPECT_FALSE(headers->Has("Access-Control-Allow-Origin"));
    }
    EXPECT_TRUE(Eventually([&] { return Server().GetOpenStreamCount() > before; }));
    return connection;
}

TEST_F(PanelServerTest, StreamSendsEachEventAsOneExactFrame)
{
    Server().Notify("BEFORE");  // raised before the stream opened: never replayed
    auto stream = OpenStream(m_port);
    EXPECT_FALSE(stream->ReadRawChunk(300ms));

    Server().Notify("UPDATE");
    EXPECT_EQ(stream->ReadRawChunk(10s), "e\r\ndata: UPDATE\n\n\r\n");
    Server().Notify("TASK_COMPLETE");
    EXPECT_EQ(stream->ReadRawChunk(10s), Frame("TASK_COMPLETE"));
    Server().Notify("NOTIFY_UPDATE");
    EXPECT_EQ(stream->ReadRawChunk(10s), Frame("NOTIFY_UPDATE"));
    Server().Notify("通知");
    EXPECT_EQ(stream->ReadRawChunk(10s), Frame("通知"));
    EXPECT_FALSE(stream->ReadRawChunk(200ms));
}

// The lower folders publish through the event sink; the server is its
// receiver once it exists.
TEST_F(PanelServerTest, EventsPublishedBelowReachTheStream)
{
    auto stream = OpenStream(m_port);
    for (const char* text : {"UPDATE", "NOTIFY_UPDATE", "TASK_COMPLETE"}) {
        PublishEvent(text);
        EXPECT_EQ(stream->ReadRawChunk(10s), Frame(text));
    }
}

TEST_F(PanelServerTest, TwoStreamsBothReceiveEveryEvent)
{
    auto first = OpenStream(m_port);
    auto second = OpenStream(m_port);
    for (const char* text : {"UPDATE", "NOTIFY_UPDATE", "TASK_COMPLETE"}) {
        Server().Notify(text);
        EXPECT_EQ(first->ReadRawChunk(10s), Frame(text));
        EXPECT_EQ(second->ReadRawChunk(10s), Frame(text));
    }
}

// Events raised faster than a stream writes may merge, but they never come
// out of order and the last one always arrives.
TEST_F(PanelServerTest, BurstEndsWithTheLastEvent)
{
    auto stream = OpenStream(m_port);
    constexpr int Count = 2000;
    for (int i = 1; i <= Count; ++i) Server().Notify("E" + std::to_string(i));
    int last = 0;
    while (last < Count) {
        auto chunk = stream->ReadRawChunk(10s);
        ASSERT_TRUE(chunk) << "stalled after E" << last;
        int number = std::stoi(TextOf(*chunk).substr(1));
        EXPECT_GT(number, last);
        last = number;
    }
    EXPECT_FALSE(stream->ReadRawChunk(200ms));
}

// Senders on several threads, streams reading all the while: after every
// round the round's final event reaches every stream.
TEST_F(PanelServerTest, StressOfNotifyCallsAlwaysDeliversTheLastFrame)
{
    std::vector<std::unique_ptr<Connection>> streams;
    for (int i = 0; i < 4; ++i) streams.push_back(OpenStream(m_port));
    for (int round = 0; round < 40; ++round) {
        std::vector<std::thread> senders;
        for (int t = 0; t < 4; ++t)
            senders.emplace_back([t] {
                for (int i = 0; i < 50; ++i) PanelServer::GetInstance().Notify(i % 2 ? "UPDATE" : "NOTIFY_UPDATE");
                (void)t;
            });
        for (auto& sender : senders) sender.join();
        std::string last = "LAST" + std::to_string(round);
        Server().Notify(last);
        for (auto& stream : streams) {
            std::string text;
            while (text != last) {
                auto chunk = stream->ReadRawChunk(10s);
                ASSERT_TRUE(chunk) << "round " << round << " never delivered " << last;
                text = TextOf(*chunk);
            }
        }
    }
}

TEST_F(PanelServerTest, ClientThatGoesAwayFreesItsStream)
{
    auto stream = OpenStream(m_port);
    EXPECT_EQ(Server().GetOpenStreamCount(), 1);
    stream->Close();
    // Noticed without any event being raised.
    EXPECT_TRUE(Eventually([] { return Server().GetOpenStreamCount() == 0; }));
}

TEST_F(PanelServerTest, ClientGoneIsAlsoNoticedAtTheNextEvent)
{
    auto stream = OpenStream(m_port);
    auto other = OpenStream(m_port);
    stream->Close();
    Server().Notify("UPDATE");
    EXPECT_EQ(other->ReadRawChunk(10s), Frame("UPDATE"));
    EXPECT_TRUE(Eventually([] { return Server().GetOpenStreamCount() == 1; }));
}

TEST_F(PanelServerTest, SixteenStreamsAtMostAndOtherRequestsStillServed)
{
    std::vector<std::unique_ptr<Connection>> streams;
    for (int i = 0; i < PanelServer::MaxStreams; ++i) streams.push_back(OpenStream(m_port));
    EXPECT_EQ(Server().GetOpenStreamCount(), PanelServer::MaxStreams);

    auto refused = paneltest::Fetch(m_port, "GET", "/api/sse");
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body, "");

    // Several ordinary requests at once still find workers.
    std::vector<std::thread> clients;
    std::atomic<int> served{0};
    for (int i = 0; i < 6; ++i)
        clients.emplace_back([&] {
            if (paneltest::Fetch(m_port, "GET", "/api/task").status == 200) ++served;
            if (paneltest::Fetch(m_port, "GET", "/index.html").status == 200) ++served;
        });
    for (auto& client : clients) client.join();
    EXPECT_EQ(served, 12);

    // A closed stream makes room for a new one.
    streams.back()->Close();
    streams.pop_back();
    ASSERT_TRUE(Eventually([] { return Server().GetOpenStreamCount() == PanelServer::MaxStreams - 1; }));
    streams.push_back(OpenStream(m_port));
    Server().Notify("UPDATE");
    for (auto& stream : streams) EXPECT_EQ(stream->ReadRawChunk(10s), Frame("UPDATE"));
}

TEST_F(PanelServerTest, StopEndsStreamsAndIdleConnections)
{
    auto first = OpenStream(m_port);
    auto second = OpenStream(m_port);
    // A kept-alive connection with no request in flight.
    Connection idle(m_port);
    ASSERT_TRUE(idle.Send("GET /api/task HTTP/1.1\r\nHost: localhost:" + std::to_string(m_port) + "\r\n\r\n"));
    ASSERT_TRUE(idle.ReadReply());

    Server().Stop();
    EXPECT_EQ(Server().GetOpenStreamCount(), 0);
    EXPECT_EQ(Server().Port(), 0);
    EXPECT_TRUE(first->WaitForClose(1s));
    EXPECT_TRUE(second->WaitForClose(1s));
    EXPECT_TRUE(idle.WaitForClose(1s));
    EXPECT_FALSE(Connection(m_port).IsOpen());

    // Events still count with nothing listening.
    auto before = Server().GetEventSnapshot().counter;
    Server().Notify("UPDATE");
    EXPECT_EQ(Server().GetEventSnapshot().counter, before + 1);
    EXPECT_EQ(Server().GetEventSnapshot().latestLine, "data: UPDATE\n\n");
}

TEST(PanelServerEvents, NotifyWithoutServerChangesOnlyTheEventState)
{
    auto before = Server().GetEventSnapshot();
    Server().Notify("UPDATE");
    Server().Notify("TASK_COMPLETE");
    auto after = Server().GetEventSnapshot();
    EXPECT_EQ(after.counter, before.counter + 2);
    EXPECT_EQ(after.latestLine, "data: TASK_COMPLETE\n\n");
    EXPECT_EQ(Server().Port(), 0);
    EXPECT_EQ(Server().GetOpenStreamCount(), 0);
}

std::string ReadLog()
{
    std::ifstream in(AppDataPath("/zibu.log"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(PanelServerStart, TakenPortFailsTheStartAndIsLogged)
{
    testenv::UseDataFolder();
    OpenLogFile();
    int port = testenv::FreePort();
    int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
    // As another copy of the program with the library's socket defaults would:
    // sharing the port must still fail.
    int on = 1;
    ASSERT_EQ(setsockopt(blocker, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on), 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);

    EXPECT_FALSE(Server().Start(port));
    EXPECT_EQ(Server().Port(), 0);
    // What the panel window tells the user: the port is someone else's.
    EXPECT_EQ(Server().ListenError(), std::optional<int>(EADDRINUSE));
    std::string log = ReadLog();
    EXPECT_NE(log.find("[ERROR][PanelServer]Cannot listen on 127.0.0.1:" + std::to_string(port)), std::string::npos)
        << log;
    EXPECT_NE(log.find("[ERROR][PanelServer]Listen error: Address already in use"), std::string::npos) << log;
    EXPECT_NE(log.find("[INFO][PanelServer]Worker exit"), std::string::npos) << log;
    // Events still count.
    auto before = Server().GetEventSnapshot().counter;
    Server().Notify("UPDATE");
    EXPECT_EQ(Server().GetEventSnapshot().counter, before + 1);
    Server().Stop();

    // Once the port is free again, a start succeeds.
    ::close(blocker);
    EXPECT_TRUE(Server().Start(port));
    EXPECT_EQ(Server().Port(), port);
    EXPECT_FALSE(Server().ListenError());
    // A second start while running changes nothing.
    EXPECT_TRUE(Server().Start(port));
    Server().Stop();
    CloseLogFile();
}

TEST(PanelServerStart, StartReturnsWithTheListenerReady)
{
    testenv::UseDataFolder();
    paneltest::PreparePageFolder();
    int port = paneltest::StartServer();
    ASSERT_NE(port, 0);
    // No wait: the first connection right after Start is served.
    EXPECT_EQ(paneltest::Fetch(port, "GET", "/").status, 200);
    Server().Stop();
    // Stop then start again on the same port.
    ASSERT_TRUE(Server().Start(port));
    EXPECT_EQ(paneltest::Fetch(port, "GET", "/").status, 200);
    Server().Stop();
}

}  // namespace
