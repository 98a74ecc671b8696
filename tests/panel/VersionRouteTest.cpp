// GET /api/version against the project site of the fake platform: a newer
// version, the same, and a site that cannot be reached.
#include <gtest/gtest.h>

#include "panel/PanelServer.h"
#include "state/DataManager.h"
#include "tests/panel/PanelTestSupport.h"
#include "tests/support/FakePlatform.h"

namespace {

class VersionRouteTest : public paneltest::PanelServerTest {
protected:
    FakePlatform m_site;
};

TEST_F(VersionRouteTest, AnswersTheStoredOutcomeOfAFreshCheck)
{
    DataManager* data = DataManager::GetInstance();
    struct Case {
        FakePlatform::Reply reply;
        const char* answer;
    } cases[] = {
        // Nothing known yet.
        {FakePlatform::Status(503, "down"), R"({"latest_version":"","local_version":"2.2.5","need_update":false})"},
        {FakePlatform::Status(200, "2.2.6\n"),
         R"({"latest_version":"2.2.6","local_version":"2.2.5","need_update":true})"},
        // Down again: the last version the site gave stays.
        {FakePlatform::Status(500, "down"),
         R"({"latest_version":"2.2.6","local_version":"2.2.5","need_update":false})"},
        {FakePlatform::Status(200, "2.2.6").Dropped(),
         R"({"latest_version":"2.2.6","local_version":"2.2.5","need_update":false})"},
        {FakePlatform::Status(200, "2.2.5"),
         R"({"latest_version":"2.2.5","local_version":"2.2.5","need_update":false})"},
        {FakePlatform::Status(200, "3.0.0"),
         R"({"latest_version":"3.0.0","local_version":"2.2.5","need_update":true})"},
        {FakePlatform::Status(200, "2.1.9"),
         R"({"latest_version":"2.1.9","local_version":"2.2.5","need_update":false})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        m_site.Script("/version.txt", c.reply);
        m_site.ClearRequests();
        auto reply = paneltest::Fetch(m_port, "GET", "/api/version");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.Header("Content-Type"), "application/json");
        EXPECT_EQ(reply.body, c.answer);
        // A fresh check every time, not a remembered answer.
        EXPECT_EQ(m_site.RequestsTo("/version.txt").size(), 1u);
    }
    EXPECT_EQ(data->GetString("latest_version", ""), "2.1.9");
}

// A stored flag other than 1 is not an update.
TEST_F(VersionRouteTest, OnlyAStoredOneMeansAnUpdate)
{
    DataManager* data = DataManager::GetInstance();
    m_site.Script("/version.txt", FakePlatform::Status(200, "not a version"));
    for (int stored : {0, 1, 2, -1}) {
        SCOPED_TRACE(stored);
        data->SetInt("need_update", stored);
        data->SetString("latest_version", "9.9.9");
        auto reply = paneltest::Fetch(m_port, "GET", "/api/version");
        EXPECT_EQ(reply.body, std::string(R"({"latest_version":"9.9.9","local_version":"2.2.5","need_update":)") +
                                  (stored == 1 ? "true}" : "false}"));
    }
}

}  // namespace
