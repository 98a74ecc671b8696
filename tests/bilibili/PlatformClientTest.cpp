// The request layer against the fake platform: the connection is kept alive
// across requests, the certificate is verified, unsafe header values never
// go out, and a hanging request can be ended from another thread.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "bilibili/PlatformClient.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/TestEnv.h"

using namespace std::chrono_literals;

TEST(PlatformClientTest, OneConnectionServesEveryRequest)
{
    FakePlatform platform;
    platform.Script("/a", FakePlatform::Json(R"({"code":0})"));
    PlatformClient client(EndpointRole::Api);
    for (int i = 0; i < 3; ++i) {
        PlatformReply reply = client.Get("/a?i=" + std::to_string(i), {{"cookie", "SESSDATA=s"}});
        ASSERT_TRUE(reply.answered) << reply.error;
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, R"({"code":0})");
    }
    auto requests = platform.RequestsTo("/a");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].Query("i"), "2");
    EXPECT_EQ(requests[0].remotePort, requests[2].remotePort);
}

TEST(PlatformClientTest, RepliesAndFailuresAreToldApart)
{
    FakePlatform platform;
    platform.Script("/missing", FakePlatform::Status(404, "no"));
    platform.Script("/dropped", FakePlatform::Json(R"({"code":0})").Dropped());
    PlatformClient client(EndpointRole::Live);

    PlatformReply missing = client.Get("/missing", {});
    EXPECT_TRUE(missing.answered);
    EXPECT_EQ(missing.status, 404);
    EXPECT_FALSE(client.Get("/dropped", {}).answered);
    // The connection after a dropped one still works.
    EXPECT_TRUE(client.Get("/missing", {}).answered);
}

TEST(PlatformClientTest, UntrustedCertificateGetsNoReply)
{
    FakePlatform trusted;
    FakePlatform other;  // its CA is the one trusted now
    setenv("ZIBU_ENDPOINT_API", trusted.Address().c_str(), 1);
    trusted.Script("/a", FakePlatform::Json("{}"));
    PlatformClient client(EndpointRole::Api);
    EXPECT_FALSE(client.Get("/a", {}).answered);
    EXPECT_TRUE(trusted.Requests().empty());
}

TEST(PlatformClientTest, HeaderValuesWithLineBreaksOrNulAreRefused)
{
    FakePlatform platform;
    platform.Script("/a", FakePlatform::Json("{}"));
    PlatformClient client(EndpointRole::Api);
    const std::string values[] = {"a\r\nX-Evil: 1", "a\nb", "a\rb", std::string("a\0b", 3)};
    for (const std::string& value : values) EXPECT_FALSE(client.Get("/a", {{"cookie", value}}).answered);
    EXPECT_FALSE(client.Get("/a", {{"User-Agent", "ok"}, {"cookie\r\nX: y", "v"}}).answered);
    EXPECT_TRUE(platform.Requests().empty());
    EXPECT_TRUE(client.Get("/a", {{"cookie", "a=b; c=d"}, {"User-Agent", "Mozilla/5.0 (X11)"}}).answered);
}

TEST(PlatformClientTest, AbortEndsAHangingRequest)
{
    FakePlatform platform;
    platform.Script("/slow", FakePlatform::Json("{}").Delayed(30s));
    // A read time-out longer than the delay: only Abort can end it early.
    PlatformClient client(EndpointRole::Api, PlatformClient::Options{false, 60s});
    PlatformReply reply;
    std::thread request([&] { reply = client.Get("/slow", {}); });
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (platform.RequestsTo("/slow").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(platform.RequestsTo("/slow").size(), 1u) << "the request did not come";
    client.Abort();
    request.join();
    EXPECT_FALSE(reply.answered);
    platform.Release();
}
