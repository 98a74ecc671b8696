// The buff state and the buffs that need no network.
#include <gtest/gtest.h>

#include <thread>

#include "base/AppPaths.h"
#include "base/Log.h"
#include "game/BuffManager.h"
#include "state/DataManager.h"
#include "tests/support/TestEnv.h"

namespace {

class BuffTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::UseDataFolder();
        data = DataManager::GetInstance();
        buffs = BuffManager::GetInstance();
        // These tests set the buff state by hand; no refresh may change it.
        buffs->StopWorker();
    }
    // Pins the clock to one moment, which the date checks read.
    void SetDate(std::time_t when)
    {
        buffs->SetClock([when] { return when; });
    }
    DataManager* data = nullptr;
    BuffManager* buffs = nullptr;
};

using Names = std::vector<std::string>;

}  // namespace

TEST_F(BuffTest, StartsWithEverythingOff)
{
    BuffManager::State state = buffs->GetState();
    EXPECT_EQ(state.latestPostTime, 0);
    EXPECT_FALSE(buffs->IsLive());
    EXPECT_FALSE(buffs->IsDynamic());
    EXPECT_FALSE(buffs->IsGuard());
    EXPECT_EQ(buffs->GetMedalLevel(), 0);
    // UpdateState edits the live state in place, and the getters then read the new values back.
    buffs->UpdateState([](BuffManager::State& s) {
        s.medalLevel = 21;
        s.latestPostTime = 1700000000;
    });
    EXPECT_EQ(buffs->GetMedalLevel(), 21);
    EXPECT_EQ(buffs->GetLatestPostTime(), 1700000000);
}

TEST_F(BuffTest, ActiveBuffsInTheirOrder)
{
    const std::time_t tuesday = testenv::LocalTime(2024, 6, 4);
    // The rows show the order live, dynamic, guard, fail, monday, birthday, legacy. fail needs
    // buff.failcount of at least 2, and legacy needs a nonzero value. 2024-11-25 is a Monday that
    // also gives birthday, while the Tuesday date gives no date buff.
    struct Case {
        const char* what;
        bool live, dynamic, guard;
        int32_t failCount, legacy;
        std::time_t date;
        Names names;
    } cases[] = {
        {"none", false, false, false, 0, 0, tuesday, {}},
        {"one failure", false, false, false, 1, 0, tuesday, {}},
        {"two failures", false, false, false, 2, 0, tuesday, {"fail"}},
        {"legacy", false, false, false, 0, 1, tuesday, {"legacy"}},
        {"legacy 0 is none", false, false, false, 0, 0, tuesday, {}},
        {"a monday 25 November", false, false, false, 0, 0, testenv::LocalTime(2024, 11, 25), {"monday", "birthday"}},
        {"all seven",
         true,
         true,
         true,
         5,
         1,
         testenv::LocalTime(2024, 11, 25),
         {"live", "dynamic", "guard", "fail", "monday", "birthday", "legacy"}},
        {"network buffs", true, false, true, 0, 0, tuesday, {"live", "guard"}},
    };
    // Every row sets all three network flags, both stored ints and the date, so no row depends on
    // the one before it.
    for (const auto& c : cases) {
        data->SetInt("buff.failcount", c.failCount);
        data->SetInt("legacy", c.legacy);
        buffs->UpdateState([&](BuffManager::State& s) {
            s.live = c.live;
            s.dynamic = c.dynamic;
            s.guard = c.guard;
        });
        SetDate(c.date);
        EXPECT_EQ(buffs->GetActiveBuffs(), c.names) << c.what;
    }
}

TEST_F(BuffTest, DateTestsUseLocalTime)
{
    // Both date checks hold from local 00:00:00 to 23:59:59 of their day: the 24th's last second
    // is still Monday, and the 26th's first second is no longer the birthday.
    struct Case {
        std::time_t when;
        bool monday, birthday;
    } cases[] = {
        {testenv::LocalTime(2025, 11, 25, 0, 0, 0), false, true},
        {testenv::LocalTime(2025, 11, 25, 23, 59, 59), false, true},
        {testenv::LocalTime(2025, 11, 24, 23, 59, 59), true, false},
        {testenv::LocalTime(2025, 11, 26, 0, 0, 0), false, false},
        {testenv::LocalTime(2024, 2, 26, 0, 0, 0), true, false},
        {testenv::LocalTime(2024, 2, 25, 23, 59, 59), false, false},
    };
    for (const auto& c : cases) {
        SetDate(c.when);
        EXPECT_EQ(buffs->IsMonday(), c.monday) << c.when;
        EXPECT_EQ(buffs->IsBirthday(), c.birthday) << c.when;
    }
}

TEST(BuffManagerLife, OneObjectAndNoneAfterExit)
{
    testenv::UseDataFolder();
    // The log file is opened so the error line can be read back at the end.
    OpenLogFile();
    std::vector<BuffManager*> seen(6);
    std::vector<std::thread> threads;
    // Six threads fetch the instance at once, and every one must get the same pointer.
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = BuffManager::GetInstance(); });
    for (auto& t : threads) t.join();
    for (BuffManager* b : seen) EXPECT_EQ(b, seen[0]);

    BuffManager::DestroyInstance();
    // A second DestroyInstance is allowed. After it, GetInstance throws runtime_error and logs
    // Used after exit.
    BuffManager::DestroyInstance();
    EXPECT_THROW(BuffManager::GetInstance(), std::runtime_error);
    EXPECT_NE(testenv::ReadFile(AppDataPath("/zibu.log")).find("[ERROR][BuffManager]Used after exit"),
              std::string::npos);
}
