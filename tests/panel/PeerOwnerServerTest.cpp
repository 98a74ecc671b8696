// The panel server with the real peer owner: a client of the test's own user
// is answered, a client process that became another user is refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "platform/Services.h"
#include "platform/linux/LinuxPeerOwner.h"
#include "tests/panel/PanelTestSupport.h"
#include "tests/support/OtherUser.h"

namespace {

// The Linux peer owner in place of the fake while the server runs.
class RealPeerOwnerTest : public paneltest::PanelServerTest {
protected:
    void SetUp() override
    {
        m_fake = std::exchange(platform::Get().peerOwner, std::make_unique<platform::LinuxPeerOwner>());
        PanelServerTest::SetUp();
    }
    void TearDown() override
    {
        PanelServerTest::TearDown();
        platform::Get().peerOwner = std::move(m_fake);
    }

private:
    std::unique_ptr<platform::PeerOwner> m_fake;
};

// Sends `request` (possibly nothing) from a new connection of `user` and
// returns the first bytes of the answer (empty when none came).
std::string SendAsUser(const testenv::OtherUser& user, int port, const std::string& request)
{
    int answer[2];
    if (::pipe2(answer, O_CLOEXEC) != 0) return {};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Only after the child has become `user` is its socket made.
    pid_t child = testenv::StartAsUser(user, [&] {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return 1;
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return 2;
        char buffer[256];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return 3;
        return ::write(answer[1], buffer, static_cast<size_t>(n)) == n ? 0 : 4;
    });
    ::close(answer[1]);
    std::string reply;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(answer[0], buffer, sizeof buffer)) > 0) reply.append(buffer, static_cast<size_t>(n));
    ::close(answer[0]);
    if (child > 0) {
        EXPECT_EQ(testenv::WaitForExit(child), 0);
    }
    return reply;
}

std::string StatusLine(const std::string& reply)
{
    return reply.substr(0, reply.find("\r\n"));
}

TEST_F(RealPeerOwnerTest, OwnUserIsAnsweredAnotherUserIsRefused)
{
    EXPECT_EQ(paneltest::Fetch(m_port, "GET", "/api/task").status, 200);
    EXPECT_EQ(paneltest::Fetch(m_port, "GET", "/").status, 200);

    auto nobody = testenv::NobodyIfRoot();
    if (!nobody) GTEST_SKIP() << "needs root, to send requests as the user nobody";
    std::string host = "Host: 127.0.0.1:" + std::to_string(m_port) + "\r\n";
    for (const std::string& request : {
             std::string(),  // nothing: the answer comes before any request
             "GET /api/task HTTP/1.1\r\n" + host + "\r\n",
             "GET / HTTP/1.1\r\n" + host + "\r\n",
             "GET /api/sse HTTP/1.1\r\n" + host + "Accept: text/event-stream\r\n\r\n",
             "POST /api/config/shortcut/1 HTTP/1.1\r\n" + host +
                 "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}",
         }) {
        SCOPED_TRACE(StatusLine(request));
        std::string reply = SendAsUser(*nobody, m_port, request);
        EXPECT_EQ(StatusLine(reply), "HTTP/1.1 403 Forbidden");
        EXPECT_NE(reply.find("Content-Length: 0\r\n"), std::string::npos) << reply;
    }
    // The own user is still answered afterwards.
    EXPECT_EQ(paneltest::Fetch(m_port, "GET", "/api/task").status, 200);
}

}  // namespace
