// The endpoint settings and the passport client, against a fake HTTPS server
// on 127.0.0.1 with a certificate made for the test.
#include <httplib.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "base/AppPaths.h"
#include "base/Log.h"
#include "bilibili/Endpoints.h"
#include "panel/PassportClient.h"
#include "tests/panel/PanelTestSupport.h"
#include "tests/support/FreePort.h"
#include "tests/support/TestCertificate.h"
#include "tests/support/TestEnv.h"

namespace {

TEST(Endpoints, ParseTable)
{
    // Each case runs under SCOPED_TRACE, so a failure names its text. Invalid cases check only
    // that no endpoint is returned. The table requires https and a port from 1 to 65535 (443 if
    // absent), and rejects any path but "/", user info and a query. A bracketed IPv6 host keeps
    // its brackets.
    struct Case {
        const char* text;
        bool valid;
        const char* host;
        int port;
    } cases[] = {
        {"https://passport.bilibili.com", true, "passport.bilibili.com", 443},
        {"https://127.0.0.1:8443", true, "127.0.0.1", 8443},
        {"https://[::1]:9000", true, "[::1]", 9000},
        {"https://a.example/", true, "a.example", 443},
        {"http://a.example", false, "", 0},
        {"https://", false, "", 0},
        {"https://a.example:", false, "", 0},
        {"https://a.example:0", false, "", 0},
        {"https://a.example:65536", false, "", 0},
        {"https://a.example:12x", false, "", 0},
        {"https://a.example/path", false, "", 0},
        {"https://user@a.example", false, "", 0},
        {"https://a.example?x=1", false, "", 0},
        {"ftp://a.example", false, "", 0},
        {"a.example", false, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto endpoint = ParseEndpoint(c.text);
        ASSERT_EQ(endpoint.has_value(), c.valid);
        if (!c.valid) continue;
        EXPECT_EQ(endpoint->host, c.host);
        EXPECT_EQ(endpoint->port, c.port);
    }
    // Address omits the default port, while SchemeHostPort always includes it.
    EXPECT_EQ(ParseEndpoint("https://a.example")->Address(), "https://a.example");
    EXPECT_EQ(ParseEndpoint("https://a.example:8443")->Address(), "https://a.example:8443");
    EXPECT_EQ(ParseEndpoint("https://a.example")->SchemeHostPort(), "https://a.example:443");
}

TEST(Endpoints, EnvironmentOverridesTheBuildDefault)
{
    // With the variable removed, GetEndpoint falls back to the built-in value, which must be on
    // port 443 with a non-empty host.
    unsetenv("ZIBU_ENDPOINT_PASSPORT");
    auto builtIn = GetEndpoint(EndpointRole::Passport);
    ASSERT_TRUE(builtIn);
    EXPECT_EQ(builtIn->port, 443);
    EXPECT_FALSE(builtIn->host.empty());

    // An overwrite flag of 1 replaces the current value, unlike the start-up default.
    setenv("ZIBU_ENDPOINT_PASSPORT", "https://127.0.0.1:4443", 1);
    auto overridden = GetEndpoint(EndpointRole::Passport);
    ASSERT_TRUE(overridden);
    EXPECT_EQ(overridden->host, "127.0.0.1");
    EXPECT_EQ(overridden->port, 4443);

    // A mistyped setting never falls back to the real host.
    setenv("ZIBU_ENDPOINT_PASSPORT", "http://127.0.0.1:4443", 1);
    EXPECT_FALSE(GetEndpoint(EndpointRole::Passport));
    EXPECT_EQ(MakePassportClient(), nullptr);
}

// A CA file that is not there fails every request's certificate check; the
// log says which setting is wrong, once for each file named.
TEST(Endpoints, ACaFileThatIsNotThereIsWarnedOfOnce)
{
    testenv::UseDataFolder();
    OpenLogFile();
    const std::string present = (testenv::Home() / "ca.pem").string();
    // The present file only has to exist; its content is not a valid certificate, and it is never
    // checked here.
    testenv::WriteFile(present, "-----BEGIN CERTIFICATE-----\n");
    const std::string missing = (testenv::Home() / "no-such-ca.pem").string();
    const Endpoint endpoint = *ParseEndpoint("https://127.0.0.1:9");
    setenv("ZIBU_CA_FILE", present.c_str(), 1);
    MakeHttpsClient(endpoint);
    // The missing name is used twice, so the single match checked below shows the warning is given
    // once per file name.
    setenv("ZIBU_CA_FILE", missing.c_str(), 1);
    MakeHttpsClient(endpoint);
    MakeHttpsClient(endpoint);
    unsetenv("ZIBU_CA_FILE");
    CloseLogFile();
    const std::string log = testenv::ReadFile(AppDataPath("/zibu.log"));
    const std::string line = "[WARN][Endpoints]ZIBU_CA_FILE names no such file: ";
    // No warning may mention the file that exists.
    EXPECT_EQ(log.find(line + present), std::string::npos) << log;
    size_t first = log.find(line + missing);
    ASSERT_NE(first, std::string::npos) << log;
    // The search starts just after the first match, so a second copy of the line would be found.
    EXPECT_EQ(log.find(line + missing, first + 1), std::string::npos) << log;
}

class FakePassport : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto folder = testenv::Home() / "certs";
        m_cert = MakeTestCertificate(folder, "passport");
        // The server uses a certificate made for this test; pointing ZIBU_CA_FILE at that same
        // certificate makes the client trust it.
        m_server = std::make_unique<httplib::SSLServer>(m_cert.certFile.c_str(), m_cert.keyFile.c_str());
        ASSERT_TRUE(m_server->is_valid());
        m_server->Get("/x/passport-login/web/qrcode/generate", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"code":0,"data":{"qrcode_key":"k1","url":"https://example.invalid/qr"}})",
                            "application/json");
        });
        // The redirect target is the generate route on this same server, so following it returns
        // the same JSON.
        m_server->Get("/moved", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("https://127.0.0.1:" + std::to_string(m_port) + "/x/passport-login/web/qrcode/generate");
        });
        // The port is bound before the thread starts, so it is known when the environment is set.
        m_port = m_server->bind_to_any_port("127.0.0.1");
        ASSERT_GT(m_port, 0);
        // The accept loop runs on its own thread, because listen_after_bind blocks until stop.
        m_thread = std::thread([this] { m_server->listen_after_bind(); });
        setenv("ZIBU_ENDPOINT_PASSPORT", ("https://127.0.0.1:" + std::to_string(m_port)).c_str(), 1);
        setenv("ZIBU_CA_FILE", m_cert.certFile.c_str(), 1);
    }

    void TearDown() override
    {
        // stop makes listen_after_bind return, so the join cannot wait forever.
        m_server->stop();
        if (m_thread.joinable()) m_thread.join();
    }

    TestCertificate m_cert;
    std::unique_ptr<httplib::SSLServer> m_server;
    std::thread m_thread;
    int m_port = 0;
};

TEST_F(FakePassport, ClientReachesTheConfiguredHostAndFollowsRedirects)
{
    auto client = MakePassportClient();
    ASSERT_NE(client, nullptr);
    auto direct = client->Get("/x/passport-login/web/qrcode/generate");
    ASSERT_TRUE(direct) << httplib::to_string(direct.error());
    EXPECT_EQ(direct->status, 200);
    EXPECT_NE(direct->body.find("\"qrcode_key\":\"k1\""), std::string::npos);

    // Success with the same body shows the client followed the redirect instead of returning the
    // redirect status.
    auto moved = client->Get("/moved");
    ASSERT_TRUE(moved) << httplib::to_string(moved.error());
    EXPECT_EQ(moved->status, 200);
    EXPECT_NE(moved->body.find("\"qrcode_key\":\"k1\""), std::string::npos);
}

TEST_F(FakePassport, UntrustedCertificateIsRefused)
{
    // A certificate from another test CA makes the verification step, not the connection, fail,
    // which the error code below tells apart.
    auto other = MakeTestCertificate(testenv::Home() / "other", "stranger");
    setenv("ZIBU_CA_FILE", other.certFile.c_str(), 1);
    auto client = MakePassportClient();
    ASSERT_NE(client, nullptr);
    auto reply = client->Get("/x/passport-login/web/qrcode/generate");
    EXPECT_FALSE(reply);
    EXPECT_EQ(reply.error(), httplib::Error::SSLServerVerification);
}

TEST(PassportClient, DeadServerFailsWithinTheConnectionTimeOut)
{
    // A port with no listener: the connection is refused at once, and the
    // request reports a failure rather than hanging.
    setenv("ZIBU_ENDPOINT_PASSPORT", ("https://127.0.0.1:" + std::to_string(testenv::FreePort())).c_str(), 1);
    auto client = MakePassportClient();
    ASSERT_NE(client, nullptr);
    auto reply = client->Get("/x/passport-login/web/qrcode/generate");
    EXPECT_FALSE(reply);
    EXPECT_EQ(reply.error(), httplib::Error::Connection);
}

}  // namespace
