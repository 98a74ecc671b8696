// The reaper of refused connections: it discards what a client sends, and
// closes the server's end once the client has closed, at its deadline, at
// once past its capacity, and at its stop. Each end it holds is one end of a
// socket pair; the test holds the other (the client's).
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "panel/SocketReaper.h"

namespace {

using namespace std::chrono_literals;

// A connected pair: `server` goes to the reaper, `client` stays here.
struct Pair {
    int server = -1;
    int client = -1;
    Pair()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
        server = fds[0];
        client = fds[1];
    }
    ~Pair()
    {
        if (client >= 0) ::close(client);
    }
    Pair(const Pair&) = delete;
    Pair& operator=(const Pair&) = delete;
};

// True once the server's end has been closed: the client's end then hangs up.
bool ServerEndClosed(int client, std::chrono::milliseconds wait)
{
    pollfd pfd{client, 0, 0};  // hang-ups are reported without being asked for
    return ::poll(&pfd, 1, static_cast<int>(wait.count())) == 1 && (pfd.revents & POLLHUP);
}

TEST(SocketReaper, DiscardsWhatTheClientSendsUntilItCloses)
{
    SocketReaper reaper(1min);
    Pair pair;
    ASSERT_GE(pair.server, 0);
    reaper.Take(pair.server);
    // Far more than a socket buffer holds: the client's writes finish only
    // if the reaper reads. The send time-out turns a reaper that does not
    // into a failure rather than a hang.
    timeval timeout{10, 0};
    ASSERT_EQ(::setsockopt(pair.client, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout), 0);
    std::string block(64 * 1024, 'x');
    for (int i = 0; i < 64; ++i) ASSERT_EQ(::send(pair.client, block.data(), block.size(), MSG_NOSIGNAL), block.size());
    EXPECT_FALSE(ServerEndClosed(pair.client, 0ms));
    ::shutdown(pair.client, SHUT_WR);
    EXPECT_TRUE(ServerEndClosed(pair.client, 10s));
}

TEST(SocketReaper, AClientThatStaysIsClosedAtTheDeadline)
{
    SocketReaper reaper(100ms);
    Pair pair;
    ASSERT_GE(pair.server, 0);
    reaper.Take(pair.server);
    ASSERT_EQ(::send(pair.client, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL), 16);
    EXPECT_TRUE(ServerEndClosed(pair.client, 10s));
}

TEST(SocketReaper, PastItsCapacityAndAfterItsStopASocketIsClosedAtOnce)
{
    SocketReaper reaper(1min, 2);
    std::vector<Pair> pairs(4);
    for (auto& pair : pairs) ASSERT_GE(pair.server, 0);
    for (int i = 0; i < 3; ++i) reaper.Take(pairs[i].server);
    EXPECT_TRUE(ServerEndClosed(pairs[2].client, 10s));
    EXPECT_FALSE(ServerEndClosed(pairs[0].client, 0ms));
    EXPECT_FALSE(ServerEndClosed(pairs[1].client, 0ms));

    reaper.Stop();
    EXPECT_TRUE(ServerEndClosed(pairs[0].client, 0ms));
    EXPECT_TRUE(ServerEndClosed(pairs[1].client, 0ms));
    reaper.Take(pairs[3].server);
    EXPECT_TRUE(ServerEndClosed(pairs[3].client, 0ms));
}

// A socket closed frees its place.
TEST(SocketReaper, AClosedSocketMakesRoom)
{
    SocketReaper reaper(1min, 1);
    Pair first, second;
    ASSERT_GE(first.server, 0);
    ASSERT_GE(second.server, 0);
    reaper.Take(first.server);
    ::shutdown(first.client, SHUT_WR);
    ASSERT_TRUE(ServerEndClosed(first.client, 10s));
    reaper.Take(second.server);
    EXPECT_FALSE(ServerEndClosed(second.client, 0ms));
}

}  // namespace
