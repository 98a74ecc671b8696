// Dispatch of requests over the whole route table, the page folder and the
// exception answer.
#include <httplib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "base/AppPaths.h"
#include "base/Log.h"
#include "panel/ExceptionAnswer.h"
#include "panel/PanelServer.h"
#include "tests/panel/PanelTestSupport.h"
#include "tests/support/TestEnv.h"

namespace {

using paneltest::Fetch;
using paneltest::PanelServerTest;

// One request, given by method and target, and the only status the dispatch test accepts for it.
// Some targets carry a query string or percent escapes, so the table also covers how the target is
// matched and not only which route it names.
struct DispatchCase {
    const char* method;
    const char* target;
    int status;
};

// Every route of the table (fresh game state), then what must not match.
const DispatchCase DispatchCases[] = {
    {"POST", "/api/star", 200},
    {"POST", "/api/attr/speed", 400},    // no experience on a fresh store,
    {"POST", "/api/attr/", 404},         // an empty segment still matches ":attr"
    {"DELETE", "/api/attr/speed", 400},  // nothing bought,
    {"GET", "/api/profile", 200},
    {"HEAD", "/api/profile", 200},
    {"POST", "/api/data/reset", 200},
    {"POST", "/api/parts", 500},      // reaches its route though a page file has that path; no body
    {"POST", "/api/clothes/1", 400},  // not unlocked on a fresh store
    {"GET", "/api/task", 200},
    {"HEAD", "/api/task", 200},
    {"GET", "/api/task?x=1&y=%20", 200},
    {"POST", "/api/task/99/start", 401},
    {"POST", "/api/task//start", 500},
    {"POST", "/api/task/abc/start", 500},
    {"POST", "/api/task/99/confirm", 404},
    {"POST", "/api/task/1/confirm", 400},
    {"POST", "/api/task//confirm", 500},
    {"POST", "/api/task/99/cancel", 404},
    {"POST", "/api/task/1/cancel", 400},
    {"POST", "/api/task/1/cancel?x=y", 400},
    {"POST", "/api/config/folder", 200},
    {"POST", "/api/openlink", 500},  // no body,
    {"GET", "/api/config/audio", 200},
    {"POST", "/api/config/audio", 400},   // no body,
    {"GET", "/api/config/display", 503},  // no application object,
    {"POST", "/api/config/display", 400},
    {"GET", "/api/config/other", 200},
    {"POST", "/api/config/other", 400},
    {"GET", "/api/config/notify", 200},
    {"POST", "/api/config/notify", 400},
    {"PUT", "/api/config/notify", 400},
    {"DELETE", "/api/config/notify", 400},
    {"GET", "/api/config/shortcut", 200},
    {"POST", "/api/config/shortcut/2", 400},
    {"GET", "/api/dialog/browse/folder", 200},  // the fake chooser cancels,
    {"POST", "/api/snapshot", 500},             // no application object: no picture
    {"GET", "/api/version", 200},               // the site cannot be reached,
    {"DELETE", "/api/account", 200},
    {"GET", "/api/account", 200},
    {"GET", "/api/account/qr", 200},  // the passport host cannot be reached,
    {"GET", "/api/account/qr-status", 200},
    {"POST", "/api/account/share", 200},
    {"HEAD", "/api/sse", 200},
    // Wrong method, wrong shape.
    {"POST", "/api/profile", 404},
    {"GET", "/api/star", 404},
    {"PUT", "/api/star", 404},
    {"PATCH", "/api/task", 404},
    {"OPTIONS", "/api/task", 404},
    {"OPTIONS", "/api/config/audio", 404},
    {"FOO", "/api/task", 400},
    {"TRACE", "/api/task", 400},
    {"GET", "/api/nothing", 404},
    {"GET", "/api/task/", 404},
    {"GET", "/api/attr/speed", 404},
    {"POST", "/api/attr", 404},
    {"POST", "/api/attr/a/b", 404},
    {"POST", "/api/task/1/start/", 404},
    {"POST", "/api/task/1%2F/start", 404},
    {"GET", "/API/TASK", 404},
    // The page folder.
    {"GET", "/", 200},
    {"HEAD", "/", 200},
    {"GET", "/index.html", 200},
    {"GET", "/sub/", 200},
    {"GET", "/sub", 404},
    {"GET", "/nosub/", 404},
    {"GET", "/missing.js", 404},
    {"POST", "/", 404},
    {"POST", "/index.html", 404},
    {"GET", "/api/parts", 200},
    {"HEAD", "/api/parts", 200},
    // Attempts to leave the folder.
    {"GET", "/../index.html", 404},
    {"GET", "/../../../../etc/passwd", 404},
    {"GET", "/%2e%2e/%2e%2e/%2e%2e/etc/passwd", 404},
    {"GET", "/..%2f..%2f..%2fetc%2fpasswd", 404},
    {"GET", "/sub/../../resources/panel/dist/index.html", 404},
    {"GET", "//etc/passwd", 404},
    {"GET", "/%2Fetc%2Fpasswd", 404},
    {"GET", "/index.html%00.js", 404},
};

// All cases run against one server in table order, each through its own Fetch. A case that changes
// game state, such as POST /api/data/reset, can therefore alter what later cases see, so moving
// rows can change the statuses they must expect. SCOPED_TRACE tags every failure with its method
// and target, and a failing case does not stop the rest.
TEST_F(PanelServerTest, DispatchTable)
{
    for (const auto& c : DispatchCases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        auto reply = Fetch(m_port, c.method, c.target);
        EXPECT_EQ(reply.status, c.status);
        // Every answer other than 200 must have an empty body. This covers the page folder's 404s,
        // refused bodies and the 500 answers from exceptions alike; 200 answers are not checked
        // here.
        if (c.status != 200) {
            EXPECT_EQ(reply.body, "");
        }
        // Checked on every answer, whatever its status, so neither a route nor the page folder may
        // add the cross-origin header.
        EXPECT_FALSE(reply.Has("Access-Control-Allow-Origin"));
    }
}

// Each page file is fetched twice. GET must return its type and exact body. HEAD must return the
// same type and a Content-Length equal to that body's size. For example, "body { margin: 0; }\n"
// is 20 bytes, so HEAD /style.css must report 20.
TEST_F(PanelServerTest, PageFilesCarryTheirTypeAndUnknownTypesAreOctetStream)
{
    // Files with an extension the server does not map (.xyz) or with no extension at all must be
    // served as application/octet-stream. "/api/parts" is a page file here: GET reaches the file,
    // while POST reaches its route, as the dispatch table shows.
    struct Case {
        const char* target;
        const char* type;
        const char* body;
    } cases[] = {
        {"/", "text/html", "<!doctype html>\n<title>panel test page</title>\n"},
        {"/sub/", "text/html", "<!doctype html>\n<title>sub page</title>\n"},
        {"/app.js", "text/javascript", "console.log(\"panel\");\n"},
        {"/style.css", "text/css", "body { margin: 0; }\n"},
        {"/blob.xyz", "application/octet-stream", "opaque bytes\n"},
        {"/noext", "application/octet-stream", "no extension\n"},
        {"/api/parts", "application/octet-stream", "static parts file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto get = Fetch(m_port, "GET", c.target);
        EXPECT_EQ(get.status, 200);
        EXPECT_EQ(get.Header("Content-Type"), c.type);
        EXPECT_EQ(get.body, c.body);
        auto head = Fetch(m_port, "HEAD", c.target);
        EXPECT_EQ(head.status, 200);
        EXPECT_EQ(head.Header("Content-Type"), c.type);
        // The length is taken from the expected body and not from the GET reply, so HEAD must
        // announce the size of a body it does not send.
        EXPECT_EQ(head.Header("Content-Length"), std::to_string(std::string(c.body).size()));
    }
}

// A raw connection shows what the server actually puts on the wire: the route's status and
// headers, a nonzero Content-Length for the JSON a GET would carry, and then the end of the
// stream.
TEST_F(PanelServerTest, HeadOfARouteSendsTheHeadersOnly)
{
    paneltest::Connection connection(m_port);
    ASSERT_TRUE(connection.Send(paneltest::BuildRequest("HEAD", "/api/task", m_port)));
    auto reply = connection.ReadReply(true);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->Header("Content-Type"), "application/json");
    // Content-Length must describe the body a GET would send, not the empty body that HEAD sends.
    EXPECT_NE(reply->Header("Content-Length"), "0");
    // The server must close the stream after the head; the test fails if the connection is still
    // open ten seconds later.
    EXPECT_TRUE(connection.WaitForClose(std::chrono::seconds(10)));
}

// Three kinds of id all fail to parse: one that is not digits, one that is empty, and one past the
// int range (99999999999 is above 2147483647). Each must produce a 500 with an empty body and the
// exception text "stoi" in the EXCEPTION_WHAT header.
TEST_F(PanelServerTest, MalformedIdAnswersTheExceptionHeader)
{
    for (const char* target : {"/api/task/abc/start", "/api/task//confirm", "/api/task/99999999999/cancel"}) {
        SCOPED_TRACE(target);
        auto reply = Fetch(m_port, "POST", target);
        EXPECT_EQ(reply.status, 500);
        EXPECT_EQ(reply.Header("EXCEPTION_WHAT"), "stoi");
        EXPECT_EQ(reply.body, "");
    }
}

// AnswerException is called directly on a response that already holds content. The result must be
// status 500, an empty body and no Content-Type. The exception's text goes into EXCEPTION_WHAT,
// with CR and LF written as the two-character escapes, so "a\r\nX-Injected: 1" stays one header
// value. Throws that are not std::exception give "UNKNOWN".
TEST(ExceptionAnswer, TextWithoutLineBreaksAndUnknownForOtherThrows)
{
    struct Case {
        std::exception_ptr exception;
        const char* header;
    } cases[] = {
        {std::make_exception_ptr(std::runtime_error("plain")), "plain"},
        {std::make_exception_ptr(std::runtime_error("a\r\nX-Injected: 1")), "a\\r\\nX-Injected: 1"},
        {std::make_exception_ptr(std::invalid_argument("\n\n")), "\\n\\n"},
        {std::make_exception_ptr(42), "UNKNOWN"},
        {std::make_exception_ptr(std::string("not std::exception")), "UNKNOWN"},
    };
    for (const auto& c : cases) {
        httplib::Response res;
        // The content set beforehand shows that a partly built answer is cleared and not sent
        // along with the error.
        res.set_content("partial", "application/json");
        AnswerException(res, c.exception);
        EXPECT_EQ(res.status, 500);
        EXPECT_EQ(res.body, "");
        EXPECT_FALSE(res.has_header("Content-Type"));
        EXPECT_EQ(res.get_header_value("EXCEPTION_WHAT"), c.header);
    }
}

// Starting from an empty working directory, the relative folder resources/panel/dist cannot be
// found. The server must still start: the page answers 404, the API answers 200, and the log
// records a warning.
TEST(PanelServerStart, MissingPageFolderServesNoFilesButTheApi)
{
    testenv::UseDataFolder();
    std::filesystem::create_directories(testenv::Home() / "empty");
    std::filesystem::current_path(testenv::Home() / "empty");
    // The log file is opened before the server starts and closed once it has started, so the
    // warning written during start is in zibu.log when the file is read below.
    OpenLogFile();
    int port = paneltest::StartServer();
    CloseLogFile();
    // A port of 0 is taken to mean that no server is running, and the remaining checks would then
    // mean nothing.
    ASSERT_NE(port, 0);
    EXPECT_EQ(Fetch(port, "GET", "/").status, 404);
    EXPECT_EQ(Fetch(port, "GET", "/api/task").status, 200);
    EXPECT_NE(testenv::ReadFile(AppDataPath("/zibu.log"))
                  .find("[WARN][PanelServer]No panel page: the folder resources/panel/dist is missing"),
              std::string::npos);
    // Created later, the folder is still not served: it was looked for at start.
    paneltest::PreparePageFolder();
    // The working directory is set again after PreparePageFolder, so the relative paths below land
    // inside "empty".
    std::filesystem::current_path(testenv::Home() / "empty");
    std::filesystem::create_directories("resources/panel");
    std::filesystem::copy(testenv::Home() / "work/resources/panel/dist", "resources/panel/dist",
                          std::filesystem::copy_options::recursive);
    // The folder now exists at the path that was looked for, yet the page still answers 404,
    // because the server checks for it only at start.
    EXPECT_EQ(Fetch(port, "GET", "/").status, 404);
    // This test starts its own server outside the fixture, so it stops that server itself.
    PanelServer::GetInstance().Stop();
}

}  // namespace
