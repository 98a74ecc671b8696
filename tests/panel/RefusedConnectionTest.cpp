// Another account's connections are refused as soon as they are accepted:
// each gets its 403 and the end of the stream whatever it has sent so far,
// and none of them keeps the own user's requests waiting. The fake peer owner
// tells the connections apart by the client's port.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "game/GameTask.h"
#include "game/TaskList.h"
#include "panel/PanelHttpServer.h"
#include "panel/PanelServer.h"
#include "platform/fake/FakeServices.h"
#include "tests/panel/PanelTestSupport.h"
#include "tests/support/TestEnv.h"

namespace {

using paneltest::Connection;

constexpr uint32_t OtherUid = platform::FakePeerOwner::OwnUid + 1;

class RefusedConnectionTest : public paneltest::PanelServerTest {
protected:
    void TearDown() override
    {
        Owners().SetClientOwner(platform::FakePeerOwner::OwnUid);
        PanelServerTest::TearDown();
    }
    static platform::FakePeerOwner& Owners() { return *testenv::Fakes().peerOwner; }

    // A connection of another account.
    std::unique_ptr<Connection> Foreign()
    {
        return std::make_unique<Connection>(m_port,
                                            [](int clientPort) { Owners().SetClientOwner(clientPort, OtherUid); });
    }

    std::string Host() const { return "Host: 127.0.0.1:" + std::to_string(m_port) + "\r\n"; }
};

// Everything the server sends until it ends the stream; nothing when the
// stream has not ended within the time.
std::optional<std::string> ReadToEnd(int fd, std::chrono::seconds timeout = std::chrono::seconds(10))
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string received;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd pfd{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
        char buffer[4096];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0) return std::nullopt;  // a reset: the answer may be lost
        if (n == 0) return received;
        received.append(buffer, static_cast<size_t>(n));
    }
}

int CountedRefusals(const std::string& log)
{
    static const std::regex line(R"(\[PanelServer\]Refused (\d+) request\(s\) from other users' connections)");
    int counted = 0;
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) counted += std::stoi((*it)[1]);
    return counted;
}

struct Sent {
    const char* what;
    std::string bytes;
};

std::vector<Sent> WhatForeignClientsSend(const std::string& host)
{
    return {
        {"nothing", ""},
        {"half a head", "GET /api/task HTTP/1.1\r\n" + host + "Accept: appl"},
        {"a whole request", "GET /api/task HTTP/1.1\r\n" + host + "\r\n"},
        {"a request with a body", "POST /api/task/1/start HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello"},
    };
}

TEST_F(RefusedConnectionTest, EachGetsTheRefusalAndTheEndWithoutSendingMore)
{
    auto statuses = [] {
        std::lock_guard lock(TaskLock());
        std::vector<std::pair<int32_t, int32_t>> found;
        for (const auto& task : GetTaskList()) found.emplace_back(task->id, task->status);
        return found;
    };
    const auto before = statuses();
    testing::internal::CaptureStderr();
    const auto cases = WhatForeignClientsSend(Host());
    for (const Sent& sent : cases) {
        SCOPED_TRACE(sent.what);
        auto connection = Foreign();
        ASSERT_TRUE(connection->IsOpen());
        if (!sent.bytes.empty()) {
            ASSERT_TRUE(connection->Send(sent.bytes));
        }
        EXPECT_EQ(ReadToEnd(connection->Fd()), std::string(PanelHttpServer::RefusalAnswer));
    }
    // The own user's connection beside them is answered.
    EXPECT_EQ(paneltest::Fetch(m_port, "GET", "/api/task").status, 200);
    PanelServer::GetInstance().Stop();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(CountedRefusals(log), static_cast<int>(cases.size())) << log;
    // Nothing a refused client sent ran.
    EXPECT_EQ(statuses(), before);
}

// More refused connections than the pool has workers, all held open by
// their clients (those that trickle a head go on sending): the own user's
// request is still answered.
TEST_F(RefusedConnectionTest, HeldOpenTheyKeepNoWorker)
{
    const auto cases = WhatForeignClientsSend(Host());
    std::vector<std::unique_ptr<Connection>> foreign;
    for (size_t i = 0; i < PanelServer::PoolSize() + 1; ++i) {
        foreign.push_back(Foreign());
        ASSERT_TRUE(foreign.back()->IsOpen());
        const std::string& bytes = cases[i % 2].bytes;  // nothing, or half a head
        if (!bytes.empty()) {
            ASSERT_TRUE(foreign.back()->Send(bytes));
        }
    }
    auto own = paneltest::Fetch(m_port, "GET", "/api/task");
    EXPECT_EQ(own.status, 200);
    for (size_t i = 0; i < foreign.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ReadToEnd(foreign[i]->Fd()), std::string(PanelHttpServer::RefusalAnswer));
    }
    // Still open on the clients' side, and more of a head arrives: the own
    // user is answered again.
    for (size_t i = 1; i < foreign.size(); i += 2) (void)foreign[i]->Send("ication/json\r\n");
    EXPECT_EQ(paneltest::Fetch(m_port, "GET", "/api/task").status, 200);
}

}  // namespace
