// The version check against the project site served by the fake platform:
// the body table, the stored outcome, the toast and its link; and our own
// version parser.
#include <gtest/gtest.h>

#include "base/Log.h"
#include "bilibili/SemVer.h"
#include "bilibili/Toast.h"
#include "bilibili/UserStateManager.h"
#include "state/DataManager.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/TestEnv.h"

namespace {

// Each test resets the shared fakes, points storage at the test data folder, opens the log there
// and takes the data manager and fake toasts before any check runs.
class VersionCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::ResetFakes();
        // The folder is chosen before the log is opened because LogText reads zibu.log from this
        // same folder.
        folder = testenv::UseDataFolder();
        OpenLogFile();
        data = DataManager::GetInstance();
        SetUpToasts();
    }
    // Closing the log pairs with OpenLogFile in SetUp, so each test opens its own log.
    void TearDown() override { CloseLogFile(); }
    // Returns the whole log. Callers search from an offset taken earlier, so only lines written
    // after that point can match.
    std::string LogText() { return testenv::ReadFile(folder / "zibu.log"); }
    // The toast recorder keeps its records across CheckUpdate calls within a test, so a count that
    // stays at one shows that no new toast was made.
    platform::FakeToasts& Toasts() { return *testenv::Fakes().toasts; }

    std::filesystem::path folder;
    DataManager* data = nullptr;
};

}  // namespace

TEST_F(VersionCheckTest, BodiesAndWhatTheyStore)
{
    // The fake site answers /version.txt with whatever reply was scripted last. A logLine of
    // nullptr means the log is not checked for that case.
    FakePlatform site;
    struct Case {
        const char* body;
        int status;
        int needUpdate;      // after the check; -1: left as it was
        const char* latest;  // nullptr: left as it was
        const char* logLine;
    } cases[] = {
        {"2.2.6\n", 200, 1, "2.2.6", "[UserStateWatcher]Need Update: 2.2.5 -> 2.2.6\n "},
        {"2.2.6\n\n\n", 200, 1, "2.2.6", "[INFO][UserStateWatcher]Need Update"},
        {"2.2.5", 200, 0, "2.2.5", nullptr},
        {"2.2.4", 200, 0, "2.2.4", nullptr},
        {"2.2.6-rc.1", 200, 1, "2.2.6-rc.1", "[INFO][UserStateWatcher]Need Update"},
        {"2.2.5-beta", 200, 0, "2.2.5-beta", nullptr},
        {"3.0.0-alpha.2\n", 200, 1, "3.0.0-alpha.2", nullptr},
        {"2.2.6\r\n", 200, -1, nullptr,
         "[WARN][UserStateManager]Latest version is not formatted semver::version::from_string invalid version."},
        {"v2.2.6", 200, -1, nullptr, "[WARN][UserStateManager]Latest version is not formatted"},
        {"<html>not here</html>", 200, -1, nullptr, "[WARN][UserStateManager]Latest version is not formatted"},
        {"\n", 200, -1, nullptr, "[WARN][UserStateManager]Latest version is not formatted"},
        {"2.2.6", 404, 0, nullptr, "[ERROR][UserStateWatcher]Check Update Failed"},
    };
    for (const Case& c : cases) {
        // A known earlier outcome, so "left as it was" can be seen.
        data->SetInt("need_update", 7);
        data->SetString("latest_version", "earlier");
        // Scripting again replaces the previous reply, so each case gets exactly its own body and
        // status.
        site.Script("/version.txt", FakePlatform::Status(c.status, c.body));
        // The offset keeps matches to this case's lines. Without it, the second row would pass on
        // the Need Update line that the first row wrote.
        size_t logBefore = LogText().size();

        // The false flag is the call used by the route, and the whole table expects no toast from
        // it.
        UserStateManager::CheckUpdate(false);

        // These rows show the current version is 2.2.5 (see the log line "2.2.5 -> 2.2.6"). For
        // example, "2.2.5-beta" is stored with 0 because a pre-release ranks below its release,
        // while "2.2.6-rc.1" gives 1. Trailing "\n" characters are trimmed but "\r" is not, so
        // "2.2.6\r\n" fails to parse. The 404 row writes 0 but keeps "earlier": a failed request
        // clears the flag and leaves the stored version.
        EXPECT_EQ(data->GetInt("need_update", -9), c.needUpdate < 0 ? 7 : c.needUpdate) << c.body;
        EXPECT_EQ(data->GetString("latest_version", ""), c.latest ? c.latest : "earlier") << c.body;
        if (c.logLine) {
            EXPECT_NE(LogText().find(c.logLine, logBefore), std::string::npos) << c.body;
        }
    }
    // The route's call never toasts, whatever the answer.
    EXPECT_TRUE(Toasts().Records().empty());
    // There is one request per case, including the 404, so a failed answer is not retried.
    EXPECT_EQ(site.RequestsTo("/version.txt").size(), std::size(cases));
}

// With the flag on, a newer version raises one toast, and clicking it opens the site's address.
TEST_F(VersionCheckTest, NewerVersionToastsOnlyWhenAskedAndOpensTheSite)
{
    FakePlatform site;
    site.Script("/version.txt", FakePlatform::Status(200, "2.3.0\n"));
    UserStateManager::CheckUpdate(true);
    auto records = Toasts().Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].content.title, "检测到新版本");
    EXPECT_EQ(records[0].content.text, "请前往项目页面下载");
    // Click(0) must succeed and launch exactly one URI: the fake site's address with nothing
    // appended.
    ASSERT_TRUE(Toasts().Click(0));
    EXPECT_EQ(testenv::Fakes().uriLauncher->opened, std::vector<std::string>{site.Address()});

    // Same version with the flag on: no toast.
    site.Script("/version.txt", FakePlatform::Status(200, "2.2.5\n"));
    // An equal version with the flag on adds no record, so the count stays at the one from the
    // newer version.
    UserStateManager::CheckUpdate(true);
    EXPECT_EQ(Toasts().Records().size(), 1u);
}

TEST_F(VersionCheckTest, DeadSiteClearsTheFlagAndKeepsTheVersion)
{
    // The fake is destroyed at the end of the block, so nothing listens on its port. The check
    // then meets a failed connection rather than an HTTP status.
    int deadPort = 0;
    {
        FakePlatform gone;
        deadPort = gone.Port();
    }
    // The site endpoint is overridden through the environment with overwrite on, and it is unset
    // right after the call so later tests use the default.
    setenv("ZIBU_ENDPOINT_SITE", ("https://127.0.0.1:" + std::to_string(deadPort)).c_str(), 1);
    // A prior outcome of 1 and "2.2.9" makes both effects visible: the flag is cleared and the
    // version is kept.
    data->SetInt("need_update", 1);
    data->SetString("latest_version", "2.2.9");
    UserStateManager::CheckUpdate(true);
    unsetenv("ZIBU_ENDPOINT_SITE");
    // A dead site ends like the 404 row: flag 0, version unchanged, an error line, and no toast
    // even though the flag was true.
    EXPECT_EQ(data->GetInt("need_update", -1), 0);
    EXPECT_EQ(data->GetString("latest_version", ""), "2.2.9");
    EXPECT_NE(LogText().find("[ERROR][UserStateWatcher]Check Update Failed"), std::string::npos);
    EXPECT_TRUE(Toasts().Records().empty());
}

// A text parses only if all of it is a version. Each number runs from 0 to 65535. The accepted
// tags are alpha, beta and rc, each bare or with ".N", and no space is allowed at either end.
TEST(SemVerTest, ParsesTheWholeTextOrNothing)
{
    struct Case {
        const char* text;
        const char* written;  // nullptr: not a version
    } cases[] = {
        {"2.2.5", "2.2.5"},
        {"0.0.0", "0.0.0"},
        {"65535.65535.65535", "65535.65535.65535"},
        {"2.2.6-rc.1", "2.2.6-rc.1"},
        {"2.2.6-alpha", "2.2.6-alpha"},
        {"1.0.0-beta.65535", "1.0.0-beta.65535"},
        {"65536.0.0", nullptr},
        {"1.0.0-beta.65536", nullptr},
        {"1.0", nullptr},
        {"1.0.0.0", nullptr},
        {"1.0.0-", nullptr},
        {"1.0.0-gamma", nullptr},
        {"1.0.0-rc1", nullptr},
        {"1.0.0-rc.", nullptr},
        {"1.0.0 ", nullptr},
        {" 1.0.0", nullptr},
        {"1.-1.0", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        auto version = SemVer::Parse(c.text);
        // ASSERT stops at the first case whose acceptance is wrong. Accepted texts must also write
        // back unchanged through ToString.
        ASSERT_EQ(version.has_value(), c.written != nullptr) << c.text;
        if (version) {
            EXPECT_EQ(version->ToString(), c.written);
        }
    }
}

// The order is numeric, not textual: 2.10.0 is above 2.2.6, rc.10 is above rc.0, and a pre-release
// ranks below its release.
TEST(SemVerTest, Precedence)
{
    // Each is older than the next.
    const char* ordered[] = {"1.9.9",      "2.2.4",      "2.2.5-alpha", "2.2.5-alpha.1", "2.2.5-alpha.2",
                             "2.2.5-beta", "2.2.5-rc.0", "2.2.5-rc.10", "2.2.5",         "2.2.6-rc.1",
                             "2.2.6",      "2.10.0",     "10.0.0"};
    // Only neighbours are compared, giving 12 pairs from 13 entries. Checking both directions
    // proves that < is strict for each pair.
    for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
        auto older = SemVer::Parse(ordered[i]);
        auto newer = SemVer::Parse(ordered[i + 1]);
        ASSERT_TRUE(older && newer);
        EXPECT_TRUE(*older < *newer) << ordered[i] << " < " << ordered[i + 1];
        EXPECT_FALSE(*newer < *older) << ordered[i + 1] << " < " << ordered[i];
    }
    EXPECT_TRUE(*SemVer::Parse("2.2.5") == *SemVer::Parse("2.2.5"));
}
