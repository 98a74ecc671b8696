// The account routes against the fake platform: the account read with and
// without cookies, the QR login (generate and every poll state), logout with
// and without a CSRF token or an answer, a login or logout the store cannot
// keep, the consent to share; and that no cookie or token reaches the log. The signing with the running watcher's
// keys is tested with the shell, in tests/app.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <thread>

#include "base/AppPaths.h"
#include "base/Log.h"
#include "bilibili/PlatformAccounts.h"
#include "bilibili/UserStateManager.h"
#include "bilibili/WbiSign.h"
#include "game/BuffManager.h"
#include "panel/PanelServer.h"
#include "state/DataManager.h"
#include "state/GameData.h"
#include "tests/panel/PanelTestSupport.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/FreePort.h"
#include "tests/support/TestEnv.h"

namespace {

using nlohmann::json;
using paneltest::Fetch;

constexpr char InfoPath[] = "/x/space/wbi/acc/info";
constexpr char GeneratePath[] = "/x/passport-login/web/qrcode/generate";
constexpr char PollPath[] = "/x/passport-login/web/qrcode/poll";
constexpr char LogoutPath[] = "/login/exit/v2";
constexpr char MedalPath[] = "/xlive/web-ucenter/user/MedalWall";

DataManager& Data()
{
    return *DataManager::GetInstance();
}

// Each test runs against the panel server the base fixture starts; m_port, which every Fetch uses,
// belongs to that base, and the shared singletons are reset in SetUp so that no test sees
// another's login, consent or medal level.
class AccountRoutesTest : public paneltest::PanelServerTest {
protected:
    // Made before the server starts, so that the passport client the server
    // builds at its start reaches it.
    FakePlatform m_platform;

    // The base SetUp runs first so the server exists before the state it reads is reset; the log
    // file is opened after it so LogText has a file to read for the whole test.
    void SetUp() override
    {
        PanelServerTest::SetUp();
        OpenLogFile();
        // Refreshes only when a route asks for one.
        BuffManager::GetInstance()->StopWorker();
        // A default State is why every expected answer shows "level":0 unless a test sets
        // medalLevel itself.
        BuffManager::GetInstance()->UpdateState([](BuffManager::State& s) { s = BuffManager::State{}; });
        // Empty cookies, empty uid and a data-share of 0 are the logged-out, no-consent start that
        // the "confirm":false answers below rely on.
        Data().SetString("cookies", "");
        Data().SetString("uid", "");
        Data().SetInt("data-share", 0);
    }
    // Closes the log before the base tears the server down, the reverse of SetUp.
    void TearDown() override
    {
        CloseLogFile();
        PanelServerTest::TearDown();
    }
    // Reads the whole log each time; tests take its size before a request and search from that
    // offset, so a line written by an earlier case cannot satisfy a later one.
    std::string LogText() { return testenv::ReadFile(AppDataPath("/zibu.log")); }
};

// Each case stores cookies, scripts the info reply, makes one account request and checks the
// answer, the uid left in the store, whether the platform was asked and, where given, one log
// line.
TEST_F(AccountRoutesTest, AccountOfTheStoredCookies)
{
    // The answer for cookies whose DedeUserID cannot be an account number: info with consent and
    // level but no uid or uname, and login false.
    const std::string refused = R"({"info":{"confirm":false,"level":0},"login":false})";
    const char* const refusedLine = "[WARN][PanelServer]The cookies' DedeUserID is not an account number";
    // Cases show the rules: empty cookies answer {"login":false} with no info; cookies without a
    // DedeUserID give info but no request; a usable DedeUserID is stored as uid whatever the
    // platform answers, so the 500 cases still leave "789"; uid and uname appear only when the
    // reply has a name; 9223372036854775807 is accepted, while 9223372036854775808, 0 and 100000
    // digits are refused.
    struct Case {
        std::string cookies;
        FakePlatform::Reply reply;
        int status;
        const char* answer;  // "" for an empty body
        const char* uid;     // stored after the request
        bool asked;          // the platform was asked
        const char* logLine;
    } cases[] = {
        {"", FakePlatform::Json("{}"), 200, R"({"login":false})", "", false, nullptr},
        {"SESSDATA=x;bili_jct=abc", FakePlatform::Json("{}"), 200,
         R"({"info":{"confirm":false,"level":0},"login":false})", "", false, nullptr},
        {"DedeUserID=123;SESSDATA=x", FakePlatform::Json(R"({"code":0,"data":{"name":"小明","mid":123}})"), 200,
         R"({"info":{"confirm":false,"level":0,"uid":"123","uname":"小明"},"login":true})", "123", true, nullptr},
        {"SESSDATA=x;DedeUserID=456;bili_jct=abc", FakePlatform::Json(R"({"code":0,"data":{"mid":456}})"), 200,
         R"({"info":{"confirm":false,"level":0},"login":true})", "456", true,
         "[INFO][PanelServer]Exception: missing \"name\""},
        {"DedeUserID=456", FakePlatform::Json(R"({"code":0,"data":null})"), 200,
         R"({"info":{"confirm":false,"level":0},"login":true})", "456", true, "[INFO][PanelServer]Exception: "},
        {"DedeUserID=789", FakePlatform::Json(R"({"code":-101,"message":"not logged in"})"), 500, "", "789", true,
         "[INFO][PanelServer]Fetch account info failed with code -101"},
        {"DedeUserID=789", FakePlatform::Json(R"({"code":0})"), 500, "", "789", true,
         "[INFO][PanelServer]Fetch account info failed with code 0"},
        {"DedeUserID=789", FakePlatform::Status(503, "busy"), 500, "", "789", true,
         "[INFO][PanelServer]Fetch account info failed"},
        {"DedeUserID=789", FakePlatform::Json(R"({"code":0,"data":{}})").Dropped(), 500, "", "789", true,
         "[INFO][PanelServer]Fetch account info failed"},
        {"DedeUserID=789", FakePlatform::Json("not json"), 500, "", "789", true, nullptr},
        {"DedeUserID=789", FakePlatform::Json(R"({"data":{"name":"x"}})"), 500, "", "789", true, nullptr},
        {"DedeUserID=9223372036854775807", FakePlatform::Json(R"({"code":0,"data":{"name":"x"}})"), 200,
         R"({"info":{"confirm":false,"level":0,"uid":"9223372036854775807","uname":"x"},"login":true})",
         "9223372036854775807", true, nullptr},
        // A cookie that names no account: no request, and no login to show.
        {"SESSDATA=x;DedeUserID=" + std::string(100000, '8'), FakePlatform::Json("{}"), 200, refused.c_str(), "", false,
         refusedLine},
        {"DedeUserID=9223372036854775808", FakePlatform::Json("{}"), 200, refused.c_str(), "", false, refusedLine},
        {"DedeUserID=0", FakePlatform::Json("{}"), 200, refused.c_str(), "", false, refusedLine},
    };
    // Per case the uid is cleared so the stored value shows only what this request wrote, and the
    // recorded requests are cleared so RequestsTo counts this request alone.
    for (const auto& c : cases) {
        // The trace is cut to 60 characters because one case's cookie holds 100000 digits.
        SCOPED_TRACE(c.cookies.substr(0, 60) + " " + c.reply.body);
        Data().SetString("cookies", c.cookies);
        Data().SetString("uid", "");
        m_platform.Script(InfoPath, c.reply);
        m_platform.ClearRequests();
        // The log offset before the request; log lines are searched only from here.
        size_t logBefore = LogText().size();
        auto reply = Fetch(m_port, "GET", "/api/account");
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.answer);
        // The type is checked only on 200, since the 500 answers carry an empty body.
        if (c.status == 200) {
            EXPECT_EQ(reply.Header("Content-Type"), "application/json");
        }
        EXPECT_EQ(Data().GetString("uid", ""), c.uid);
        auto asked = m_platform.RequestsTo(InfoPath);
        // ASSERT rather than EXPECT so asked[0] below is never read when no request was made.
        ASSERT_EQ(asked.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(asked[0].method, "GET");
            // The mid parameter carries the cookie's number, the same text that ends up stored as
            // uid.
            EXPECT_EQ(asked[0].Query("mid"), c.uid);
            // The stored cookie string is passed on unchanged, in its stored order.
            EXPECT_EQ(asked[0].Header("cookie"), c.cookies);
            // The info request carries this fixed desktop browser user-agent.
            EXPECT_EQ(asked[0].Header("user-agent"),
                      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                      "Chrome/128.0.0.0 Safari/537.36");
        }
        // Cases with a nullptr logLine assert nothing about the log.
        if (c.logLine) {
            EXPECT_NE(LogText().find(c.logLine, logBefore), std::string::npos) << LogText().substr(logBefore);
        }
    }
}

// The medal level and the consent are shown as level and confirm; the reply has a name but no mid,
// so the uid "5" comes from the cookie.
TEST_F(AccountRoutesTest, AccountShowsTheMedalLevelAndTheConsent)
{
    BuffManager::GetInstance()->UpdateState([](BuffManager::State& s) { s.medalLevel = 21; });
    Data().SetInt("data-share", 1);
    Data().SetString("cookies", "DedeUserID=5");
    m_platform.Script(InfoPath, FakePlatform::Json(R"({"code":0,"data":{"name":"n"}})"));
    EXPECT_EQ(Fetch(m_port, "GET", "/api/account").body,
              R"({"info":{"confirm":true,"level":21,"uid":"5","uname":"n"},"login":true})");
}

// Once the account watcher holds the signing keys, the account request is
// signed with them.
TEST_F(AccountRoutesTest, QrCodeAnswersTheUrlAndKeepsTheKey)
{
    // The generate reply, the answer expected from /api/account/qr, the key the following poll
    // must send, and a log line if one is expected.
    struct Case {
        FakePlatform::Reply reply;
        int status;
        const char* answer;
        const char* keyPolled;  // the key the next poll sends
        const char* logLine;
    } cases[] = {
        {FakePlatform::Json(R"({"code":0,"data":{"url":"https://passport.example/qr?k=9","qrcode_key":"a1b2"}})"), 200,
         R"({"url":"https://passport.example/qr?k=9"})", "a1b2", nullptr},
        // The platform's code is not looked at; a missing URL answers null.
        {FakePlatform::Json(R"({"code":-3,"data":{"qrcode_key":"c3"}})"), 200, R"({"url":null})", "c3", nullptr},
        // Failures keep the key of the last code.
        {FakePlatform::Status(502, "bad gateway"), 200, "", "c3", "[WARN][PanelServer]Get QrCode failed 502"},
        {FakePlatform::Json("{}").Dropped(), 200, "", "c3", "[WARN][PanelServer]Get QrCode failed"},
        {FakePlatform::Json(R"({"code":0,"data":{"url":"u"}})"), 500, "", "c3", nullptr},
        {FakePlatform::Json(R"({"code":0,"data":{"url":"u","qrcode_key":7}})"), 500, "", "c3", nullptr},
        {FakePlatform::Json("<html>"), 500, "", "c3", nullptr},
        // A key that would add parameters of its own stays one value.
        {FakePlatform::Json(R"({"data":{"url":"u","qrcode_key":"k&x=1 #"}})"), 200, R"({"url":"u"})", "k&x=1 #",
         nullptr},
    };
    // The poll is scripted once with a pending reply, so each case's follow-up poll answers
    // {"success":false} and only the key it sends is checked.
    m_platform.Script(PollPath, FakePlatform::Json(R"({"code":0,"data":{"code":86101,"url":""}})"));
    // The key is kept from the latest generate that gave one: "c3" survives the 502, the dropped
    // connection and the malformed replies, whether they answer 200 with an empty body or 500.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.body);
        m_platform.Script(GeneratePath, c.reply);
        m_platform.ClearRequests();
        size_t logBefore = LogText().size();
        auto reply = Fetch(m_port, "GET", "/api/account/qr");
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.answer);
        // Generate is asked exactly once per QR request, whether or not its reply can be used.
        ASSERT_EQ(m_platform.RequestsTo(GeneratePath).size(), 1u);
        if (c.logLine) {
            EXPECT_NE(LogText().find(c.logLine, logBefore), std::string::npos) << LogText().substr(logBefore);
        }
        // The poll after each case shows which key the route now holds.
        EXPECT_EQ(Fetch(m_port, "GET", "/api/account/qr-status").body, R"({"success":false})");
        auto polled = m_platform.RequestsTo(PollPath);
        ASSERT_EQ(polled.size(), 1u);
        // One query parameter only: the last case's key "k&x=1 #" must be encoded as one value, or
        // its & would split it into two parameters.
        EXPECT_EQ(polled[0].query.size(), 1u);
        EXPECT_EQ(polled[0].Query("qrcode_key"), c.keyPolled);
    }
}

// With no generate run in this test, the key the route holds is empty, yet the poll is still sent.
TEST_F(AccountRoutesTest, PollBeforeAnyCodeAsksWithAnEmptyKey)
{
    m_platform.Script(PollPath, FakePlatform::Json(R"({"code":0,"data":{"code":86101,"url":""}})"));
    EXPECT_EQ(Fetch(m_port, "GET", "/api/account/qr-status").body, R"({"success":false})");
    auto polled = m_platform.RequestsTo(PollPath);
    ASSERT_EQ(polled.size(), 1u);
    // The whole target is compared, so an empty key is sent as "qrcode_key=" rather than being
    // left out.
    EXPECT_EQ(polled[0].target, "/x/passport-login/web/qrcode/poll?qrcode_key=");
}

// A reply that cannot be read answers 500 with the exception's header and
// one WARN line, which names the status and what was wrong but never the
// body: a garbled body may still carry the login URL with its cookies.
TEST_F(AccountRoutesTest, EveryPollState)
{
    // Gives the key "a1b2" that every poll below must send.
    m_platform.Script(GeneratePath, FakePlatform::Json(R"({"code":0,"data":{"url":"https://q","qrcode_key":"a1b2"}})"));
    ASSERT_EQ(Fetch(m_port, "GET", "/api/account/qr").status, 200);

    // The line for every body that does not parse, whatever the status.
    const char* const notJson = "[WARN][PanelServer]Poll QrCode failed 200: the reply is not JSON";
    // The poll reply, the answer expected, the cookies stored after it, and the one WARN line
    // expected, if any.
    struct Poll {
        FakePlatform::Reply reply;
        int status;
        const char* answer;
        const char* cookies;  // stored afterwards
        // Polls answer success only for a numeric data.code of 0 with a text url; a string "0", a
        // missing or null data, a 500 carrying a readable body and a dropped connection all answer
        // false with no log line. A non-object data, an unparsable body, a non-text or missing url
        // answer 500. On success the url's part after its first "?" (or the whole url when it has
        // none) is split at "&" and joined with ";", values kept encoded: "a=1?b=2&c=3" becomes
        // "a=1?b=2;c=3".
        const char* logLine;  // nullptr: no line of the poll
    } polls[] = {
        {FakePlatform::Json(R"({"code":0,"data":{"code":86101,"url":""}})"), 200, R"({"success":false})", "", nullptr},
        {FakePlatform::Json(R"({"code":0,"data":{"code":86090,"url":""}})"), 200, R"({"success":false})", "", nullptr},
        {FakePlatform::Json(R"({"code":0,"data":{"code":86038,"url":""}})"), 200, R"({"success":false})", "", nullptr},
        {FakePlatform::Json(R"({"code":0,"data":{"code":"0","url":"a=1"}})"), 200, R"({"success":false})", "", nullptr},
        {FakePlatform::Json(R"({"code":0})"), 200, R"({"success":false})", "", nullptr},
        {FakePlatform::Json(R"({"code":0,"data":null})"), 200, R"({"success":false})", "", nullptr},
        // The body tells the state whatever the status.
        {FakePlatform::Status(500, R"({"code":0,"data":{"code":86101}})", "application/json"), 200,
         R"({"success":false})", "", nullptr},
        {FakePlatform::Json("{}").Dropped(), 200, R"({"success":false})", "", nullptr},
        {FakePlatform::Json(R"({"code":0,"data":[]})"), 500, "", "",
         "[WARN][PanelServer]Poll QrCode failed 200: \"data\" is not an object"},
        {FakePlatform::Json("not json"), 500, "", "", notJson},
        {FakePlatform::Json(""), 500, "", "", notJson},
        {FakePlatform::Status(502, "<html><body>502 Bad Gateway</body></html>", "text/html"), 500, "", "",
         "[WARN][PanelServer]Poll QrCode failed 502: the reply is not JSON"},
        // Cut off inside the login URL: the parser's own text would quote it.
        {FakePlatform::Json(
             R"({"code":0,"data":{"code":0,"url":"https://p/x?DedeUserID=7&SESSDATA=s3cr3t&bili_jct=t0k3n)"),
         500, "", "", notJson},
        {FakePlatform::Json(R"({"code":0,"data":{"code":0,"url":5}})"), 500, "", "",
         "[WARN][PanelServer]Poll QrCode failed 200: \"url\" is not text"},
        {FakePlatform::Json(R"({"code":0,"data":{"code":0}})"), 500, "", "",
         "[WARN][PanelServer]Poll QrCode failed 200: missing \"url\""},
        {FakePlatform::Json(
             R"({"code":0,"data":{"code":0,"url":"https://p.example/cross?DedeUserID=7&SESSDATA=x%2Cy&bili_jct=abc"}})"),
         200, R"({"success":true})", "DedeUserID=7;SESSDATA=x%2Cy;bili_jct=abc", nullptr},
        {FakePlatform::Json(R"({"code":0,"data":{"code":0,"url":"a=1&b=2"}})"), 200, R"({"success":true})", "a=1;b=2",
         nullptr},
        {FakePlatform::Json(R"({"code":0,"data":{"code":0,"url":"https://p.example/x?a=1?b=2&c=3"}})"), 200,
         R"({"success":true})", "a=1?b=2;c=3", nullptr},
    };
    for (const auto& p : polls) {
        SCOPED_TRACE(p.reply.body);
        // Cleared before each poll, so a poll that stores nothing leaves "" and a success leaves
        // exactly the pairs of its URL.
        Data().SetString("cookies", "");
        m_platform.Script(PollPath, p.reply);
        m_platform.ClearRequests();
        size_t logBefore = LogText().size();
        auto reply = Fetch(m_port, "GET", "/api/account/qr-status");
        EXPECT_EQ(reply.status, p.status);
        EXPECT_EQ(reply.body, p.answer);
        // Only the route that stopped at the reply says so in the header.
        EXPECT_EQ(reply.Has("EXCEPTION_WHAT"), p.logLine != nullptr);
        // The default "-" would show up if the key were gone, so an empty expected value means a
        // present, empty entry.
        EXPECT_EQ(Data().GetString("cookies", "-"), p.cookies);
        auto asked = m_platform.RequestsTo(PollPath);
        ASSERT_EQ(asked.size(), 1u);
        // Every poll, failed or not, sends the key kept from the generate above.
        EXPECT_EQ(asked[0].Query("qrcode_key"), "a1b2");
        // The log written by this poll alone.
        std::string logged = LogText().substr(logBefore);
        if (p.logLine) {
            // The line, whole and once.
            size_t at = logged.find(std::string(p.logLine) + "\n");
            EXPECT_NE(at, std::string::npos) << logged;
            // No second "Poll QrCode" after the expected line, so a failure is logged once; the
            // "\n" appended above makes the match fail if anything, such as a piece of the body,
            // follows the message on that line.
            EXPECT_EQ(logged.find("Poll QrCode", at + std::strlen(p.logLine)), std::string::npos) << logged;
        } else {
            // Polls that end in a normal answer write no poll line at all, the dropped connection
            // included.
            EXPECT_EQ(logged.find("Poll QrCode"), std::string::npos) << logged;
        }
        // The SESSDATA value from the cut-off login URL must not appear anywhere in this poll's
        // log.
        EXPECT_EQ(logged.find("s3cr3t"), std::string::npos) << logged;
        // An empty body would be found at offset 0 of any text, and "{}" is short enough to match
        // unrelated lines, so only longer bodies are searched for.
        if (!p.reply.body.empty() && p.reply.body != "{}") {
            EXPECT_EQ(logged.find(p.reply.body.substr(0, 12)), std::string::npos) << logged;
        }
    }
}

// A login whose cookie names no account is kept as the platform gave it; the
// buff refresh and the account route read it without a crash and refuse it.
TEST_F(AccountRoutesTest, LoginWithACookieOfNoAccountIsStoredAndRefused)
{
    // 100000 digits cannot be an account number, so the stored login names no account.
    const std::string digits(100000, '3');
    m_platform.Script(GeneratePath, FakePlatform::Json(R"({"data":{"url":"https://q","qrcode_key":"k"}})"));
    m_platform.Script(
        PollPath,
        FakePlatform::Json(
            json{{"data", {{"code", 0}, {"url", "https://p/x?DedeUserID=" + digits + "&SESSDATA=s&bili_jct=t0k3n"}}}}
                .dump()));
    ASSERT_EQ(Fetch(m_port, "GET", "/api/account/qr").status, 200);
    EXPECT_EQ(Fetch(m_port, "GET", "/api/account/qr-status").body, R"({"success":true})");
    // The cookies are stored as the URL gave them, although the DedeUserID in them is unusable.
    EXPECT_EQ(Data().GetString("cookies", ""), "DedeUserID=" + digits + ";SESSDATA=s;bili_jct=t0k3n");
    // No medal request: the buff refresh after the login refuses the cookie, as the BuffManager
    // line checked below shows.
    EXPECT_TRUE(m_platform.RequestsTo(MedalPath).empty());
    // The account route refuses the same cookie without asking the platform.
    EXPECT_EQ(Fetch(m_port, "GET", "/api/account").body, R"({"info":{"confirm":false,"level":0},"login":false})");
    EXPECT_TRUE(m_platform.RequestsTo(InfoPath).empty());
    std::string log = LogText();
    EXPECT_NE(log.find("[WARN][BuffManager]The cookies' DedeUserID is not an account number, not used"),
              std::string::npos);
    // No uid is stored for a cookie that names no account.
    EXPECT_EQ(Data().GetString("uid", ""), "");
}

TEST_F(AccountRoutesTest, ConfirmedLoginRefreshesTheBuffsBeforeAnswering)
{
    // The medal entry targets this uid, so the refresh finds level 17 for it.
    const int64_t streamer = StreamerUid();
    m_platform.Script(MedalPath, FakePlatform::Json(json{{"code", 0},
                                                         {"data",
                                                          {{"list",
                                                            {{{"medal_info", {{"target_id", streamer}}},
                                                              {"uinfo_medal", {{"level", 17}, {"guard_level", 0}}}}}}}}}
                                                        .dump()));
    m_platform.Script(GeneratePath, FakePlatform::Json(R"({"data":{"url":"https://q","qrcode_key":"k"}})"));
    m_platform.Script(
        PollPath,
        FakePlatform::Json(R"({"data":{"code":0,"url":"https://p/x?DedeUserID=42&SESSDATA=s3cr3t&bili_jct=t0k3n"}})"));
    m_platform.Script(InfoPath, FakePlatform::Json(R"({"code":0,"data":{"name":"小红"}})"));
    // The counter before the login, to show that the login publishes an event.
    uint32_t eventsBefore = PanelServer::GetInstance().GetEventSnapshot().counter;

    ASSERT_EQ(Fetch(m_port, "GET", "/api/account/qr").status, 200);
    // The medal request is already recorded when this answer arrives, so the refresh runs before
    // the poll answers.
    EXPECT_EQ(Fetch(m_port, "GET", "/api/account/qr-status").body, R"({"success":true})");

    // The medal wall was asked with the new cookies before the answer.
    auto medal = m_platform.RequestsTo(MedalPath);
    ASSERT_EQ(medal.size(), 1u);
    EXPECT_EQ(medal[0].Header("cookie"), "DedeUserID=42;SESSDATA=s3cr3t;bili_jct=t0k3n");
    auto events = PanelServer::GetInstance().GetEventSnapshot();
    // A changed counter whose latest line holds UPDATE tells the page of the new login.
    EXPECT_NE(events.counter, eventsBefore);
    EXPECT_NE(events.latestLine.find("UPDATE"), std::string::npos);
    // Level 17 from the medal wall, uid 42 from the cookie, the name from the info reply.
    EXPECT_EQ(Fetch(m_port, "GET", "/api/account").body,
              R"({"info":{"confirm":false,"level":17,"uid":"42","uname":"小红"},"login":true})");

    // The pending key survives the login: the next poll asks about it again.
    m_platform.ClearRequests();
    // The answer is not checked; only the key this poll sends matters.
    Fetch(m_port, "GET", "/api/account/qr-status");
    auto polled = m_platform.RequestsTo(PollPath);
    ASSERT_EQ(polled.size(), 1u);
    EXPECT_EQ(polled[0].Query("qrcode_key"), "k");

    // Log out, then look for the secrets in the log.
    m_platform.Script(LogoutPath, FakePlatform::Json(R"({"code":0})"));
    // After login, refresh, account read and logout, the log holds neither the SESSDATA nor the
    // bili_jct value.
    Fetch(m_port, "DELETE", "/api/account");
    std::string log = LogText();
    EXPECT_NE(log.find("[INFO][PanelServer]Logout successed"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cr3t"), std::string::npos) << log;
    EXPECT_EQ(log.find("t0k3n"), std::string::npos) << log;
}

// Every case answers 200 with an empty body and clears the cookies; the uid is left as it was. The
// platform is asked only when a usable bili_jct is found; a code other than numeric 0 logs a WARN,
// an unreadable reply logs an ERROR with the body, a 500 or a dropped connection logs no logout
// line.
TEST_F(AccountRoutesTest, LogoutEndsTheLocalLoginInEveryCase)
{
    struct Case {
        const char* cookies;
        FakePlatform::Reply reply;
        bool asked;
        const char* logLine;  // nullptr: none of the logout lines
    } cases[] = {
        {"DedeUserID=7;bili_jct=0a1b;SESSDATA=s", FakePlatform::Json(R"({"code":0})"), true,
         "[INFO][PanelServer]Logout successed"},
        {"DedeUserID=7;bili_jct=0a1b;SESSDATA=s", FakePlatform::Json(R"({"code":2202})"), true,
         "[WARN][PanelServer]Logout failed but still reset cookies"},
        {"DedeUserID=7;bili_jct=0a1b;SESSDATA=s", FakePlatform::Json("oops"), true,
         "[ERROR][PanelServer]Parse logout failed: oops"},
        {"DedeUserID=7;bili_jct=0a1b;SESSDATA=s", FakePlatform::Json(R"({"code":"0"})"), true,
         "[ERROR][PanelServer]Parse logout failed: {\"code\":\"0\"}"},
        {"DedeUserID=7;bili_jct=0a1b;SESSDATA=s", FakePlatform::Json("[1]"), true,
         "[ERROR][PanelServer]Parse logout failed: [1]"},
        {"DedeUserID=7;bili_jct=0a1b;SESSDATA=s", FakePlatform::Status(500, "down"), true, nullptr},
        {"DedeUserID=7;bili_jct=0a1b;SESSDATA=s", FakePlatform::Json("{}").Dropped(), true, nullptr},
        // No CSRF token: nothing to tell the platform, but the login still
        // ends here.
        {"DedeUserID=7;SESSDATA=s", FakePlatform::Json(R"({"code":0})"), false,
         "[ERROR][PanelServer]bili_jct not found"},
        {"DedeUserID=7;bili_jct=ABC", FakePlatform::Json(R"({"code":0})"), false,
         "[ERROR][PanelServer]bili_jct not found"},
        {"", FakePlatform::Json(R"({"code":0})"), false, "[ERROR][PanelServer]bili_jct not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cookies + std::string(" ") + c.reply.body);
        Data().SetString("cookies", c.cookies);
        // Set to "7" so the check below shows that logout clears the cookies but keeps the uid.
        Data().SetString("uid", "7");
        m_platform.Script(LogoutPath, c.reply);
        m_platform.ClearRequests();
        size_t logBefore = LogText().size();
        auto reply = Fetch(m_port, "DELETE", "/api/account");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "");
        // Present and empty, not removed, as the "-" default shows.
        EXPECT_EQ(Data().GetString("cookies", "-"), "");
        EXPECT_EQ(Data().GetString("uid", ""), "7");
        auto asked = m_platform.RequestsTo(LogoutPath);
        ASSERT_EQ(asked.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(asked[0].method, "POST");
            // The token goes in a form body as biliCSRF; in these cases its value is "0a1b".
            EXPECT_EQ(asked[0].body, "biliCSRF=0a1b");
            EXPECT_EQ(asked[0].Header("Content-Type"), "application/x-www-form-urlencoded");
            // The request carries the cookies of the login being ended.
            EXPECT_EQ(asked[0].Header("cookie"), c.cookies);
        }
        std::string logged = LogText().substr(logBefore);
        if (c.logLine) {
            EXPECT_NE(logged.find(c.logLine), std::string::npos) << logged;
        } else {
            // Cases with no expected line must write nothing that mentions Logout.
            EXPECT_EQ(logged.find("Logout"), std::string::npos) << logged;
        }
    }
}

// The platform hears of a logout only once it is stored here, with the
// cookies of the login that ended.
TEST_F(AccountRoutesTest, ThePlatformIsToldOfAStoredLogoutOnly)
{
    const std::string cookies = "DedeUserID=7;bili_jct=0a1b;SESSDATA=s";
    std::vector<std::string> storedWhenTold;
    // The handler records the stored cookies at the moment the platform is asked; the expected
    // {""} shows the cookies were already cleared then, and that only one logout reached the
    // platform.
    m_platform.Script(LogoutPath, [&](const FakePlatform::Request&) {
        storedWhenTold.push_back(Data().GetString("cookies", "-"));
        return FakePlatform::Json(R"({"code":0})");
    });
    // ASSERT that the write worked, so the refusal below comes from the seam alone.
    ASSERT_TRUE(Data().SetString("cookies", cookies));
    auto store = Data().GetGameData();

    // A seam returning false makes the store refuse the write; it is removed right after the
    // request so the later writes here succeed.
    store->SetWriteSeam([](const std::vector<std::string>&) { return false; });
    size_t logBefore = LogText().size();
    auto refused = Fetch(m_port, "DELETE", "/api/account");
    store->SetWriteSeam(nullptr);
    // A refused write answers 500, keeps the cookies, sends no logout and logs no Logout line.
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(Data().GetString("cookies", ""), cookies);
    EXPECT_TRUE(m_platform.RequestsTo(LogoutPath).empty()) << "the platform was told of a logout not stored";
    EXPECT_EQ(LogText().find("Logout", logBefore), std::string::npos) << LogText().substr(logBefore);
    // The login still works here.
    m_platform.Script(InfoPath, FakePlatform::Json(R"({"code":0,"data":{"name":"n"}})"));
    // The kept login still reads its account.
    EXPECT_EQ(Fetch(m_port, "GET", "/api/account").body,
              R"({"info":{"confirm":false,"level":0,"uid":"7","uname":"n"},"login":true})");

    // With the store working again, the same logout is stored and then sent.
    EXPECT_EQ(Fetch(m_port, "DELETE", "/api/account").status, 200);
    EXPECT_EQ(Data().GetString("cookies", "-"), "");
    auto asked = m_platform.RequestsTo(LogoutPath);
    ASSERT_EQ(asked.size(), 1u);
    // The old cookies are still sent although the store already holds "", so they are read before
    // the store is cleared.
    EXPECT_EQ(asked[0].Header("cookie"), cookies);
    EXPECT_EQ(asked[0].body, "biliCSRF=0a1b");
    // Exactly one logout request, made after the cookies were cleared.
    EXPECT_EQ(storedWhenTold, std::vector<std::string>{""});
}

// A confirmed login that cannot be stored answers 500: no buffs are fetched
// for it, the page hears of no change, and the login before it stays.
TEST_F(AccountRoutesTest, AConfirmedLoginThatIsNotStoredAnswers500)
{
    // An empty medal list, so a stored login would be refreshed without any medal.
    m_platform.Script(MedalPath, FakePlatform::Json(R"({"code":0,"data":{"list":[]}})"));
    m_platform.Script(GeneratePath, FakePlatform::Json(R"({"data":{"url":"https://q","qrcode_key":"k"}})"));
    m_platform.Script(
        PollPath, FakePlatform::Json(R"({"data":{"code":0,"url":"https://p/x?DedeUserID=42&SESSDATA=s&bili_jct=t"}})"));
    ASSERT_EQ(Fetch(m_port, "GET", "/api/account/qr").status, 200);
    auto store = Data().GetGameData();
    // Runs for no earlier login and for an earlier one; each must stay as it was when the new
    // login cannot be stored.
    for (const char* before : {"", "DedeUserID=7;SESSDATA=old"}) {
        SCOPED_TRACE(before);
        ASSERT_TRUE(Data().SetString("cookies", before));
        m_platform.ClearRequests();
        uint32_t events = PanelServer::GetInstance().GetEventSnapshot().counter;
        // Every write fails while the seam is set, the cookies' write included.
        store->SetWriteSeam([](const std::vector<std::string>&) { return false; });
        auto reply = Fetch(m_port, "GET", "/api/account/qr-status");
        store->SetWriteSeam(nullptr);
        EXPECT_EQ(reply.status, 500);
        EXPECT_EQ(reply.body, "");
        EXPECT_EQ(Data().GetString("cookies", "-"), before);
        // The poll itself still went out once; only what follows the platform's answer is skipped.
        EXPECT_EQ(m_platform.RequestsTo(PollPath).size(), 1u);
        EXPECT_TRUE(m_platform.RequestsTo(MedalPath).empty()) << "buffs fetched for a login not stored";
        // An unchanged counter means the page is told of no change.
        EXPECT_EQ(PanelServer::GetInstance().GetEventSnapshot().counter, events);
    }
    // The same poll with a working store logs in.
    EXPECT_EQ(Fetch(m_port, "GET", "/api/account/qr-status").body, R"({"success":true})");
    EXPECT_EQ(Data().GetString("cookies", ""), "DedeUserID=42;SESSDATA=s;bili_jct=t");
    // Buffs are fetched once the login is stored.
    EXPECT_EQ(m_platform.RequestsTo(MedalPath).size(), 1u);
}

TEST_F(AccountRoutesTest, LogoutWithADeadPassportHostStillEnds)
{
    // The passport client reaches a port where nothing listens.
    PanelServer::GetInstance().Stop();
    setenv("ZIBU_ENDPOINT_PASSPORT", ("https://127.0.0.1:" + std::to_string(testenv::FreePort())).c_str(), 1);
    // The restarted server's port replaces the one the base fixture gave.
    m_port = paneltest::StartServer();
    ASSERT_NE(m_port, 0);
    // A bili_jct is present, so logout tries the platform, fails to reach it, and still ends the
    // login here.
    Data().SetString("cookies", "DedeUserID=7;bili_jct=0a1b");
    EXPECT_EQ(Fetch(m_port, "DELETE", "/api/account").status, 200);
    EXPECT_EQ(Data().GetString("cookies", "-"), "");
    // The QR routes answer as for a platform that did not answer.
    auto qr = Fetch(m_port, "GET", "/api/account/qr");
    EXPECT_EQ(qr.status, 200);
    EXPECT_EQ(qr.body, "");
    // The poll cannot reach the platform either and answers false.
    EXPECT_EQ(Fetch(m_port, "GET", "/api/account/qr-status").body, R"({"success":false})");
}

TEST_F(AccountRoutesTest, ShareConsentIsKept)
{
    // Posted twice, with a body the route ignores; each answers 200 and empty, and the consent is
    // set to 1 rather than toggled.
    for (int i = 0; i < 2; ++i) {
        auto reply = Fetch(m_port, "POST", "/api/account/share", {}, "{\"ignored\":true}");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "");
    }
    EXPECT_EQ(Data().GetInt("data-share", 0), 1);
    Data().SetString("cookies", "SESSDATA=x");
    // The consent shows as confirm even without a login, the cookie having no DedeUserID.
    EXPECT_EQ(Fetch(m_port, "GET", "/api/account").body, R"({"info":{"confirm":true,"level":0},"login":false})");
}

}  // namespace
