// The experience rules: the easing curve, the gain of a tick with every buff,
// and the tick itself, with the numbers players see.
#include <gtest/gtest.h>

#include "base/AppPaths.h"
#include "base/Log.h"
#include "game/BuffManager.h"
#include "game/GameRules.h"
#include "state/DataManager.h"
#include "state/GameData.h"
#include "tests/state/StateTestSupport.h"
#include "tests/support/PublishedEvents.h"
#include "tests/support/TestEnv.h"

namespace {

// Fixture holding the DataManager, its GameData store and the BuffManager; SetUp selects the test
// data folder before any of these instances is taken.
class RulesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::UseDataFolder();
        data = DataManager::GetInstance();
        store = data->GetGameData();
        buffs = BuffManager::GetInstance();
        // These tests set the buff state by hand; no refresh may change it.
        buffs->StopWorker();
        // An ordinary Tuesday unless a case says otherwise.
        SetDate(testenv::LocalTime(2024, 6, 4));
    }
    // Every attribute and the stars at 0, then the given values.
    void Reset(const std::map<std::string, int32_t>& values) { statetest::ResetAttributes(*store, values); }
    // Replaces the BuffManager's clock with one that always returns when, so the date-dependent
    // buffs (Monday, birthday) follow the case and not the real day.
    void SetDate(std::time_t when)
    {
        buffs->SetClock([when] { return when; });
    }

    // Shared instance, not owned by the fixture.
    DataManager* data = nullptr;
    std::shared_ptr<GameData> store;
    BuffManager* buffs = nullptr;
};

}  // namespace

// The expected values fit 100 × (1 − (1 − a/100)²) inside 0..100 and are clamped to 0 or 100
// outside it. For example, a = 6 gives 1 − 0.94² = 0.1164, so 11.64, and a = 50 gives 75. The
// 0.005 tolerance checks two decimals.
TEST(EaseOutPercentTest, Curve)
{
    struct Case {
        int32_t a;
        double percent;
    } cases[] = {{INT32_MIN, 0}, {-5, 0},     {0, 0},     {1, 1.99},  {6, 11.64},
                 {50, 75},       {99, 99.99}, {100, 100}, {150, 100}, {INT32_MAX, 100}};
    for (const auto& c : cases) EXPECT_NEAR(EaseOutPercent(c.a), c.percent, 0.005) << c.a;
}

// With intellect 10 the plain gain is 60, and each single-buff row shows its factor against that:
// dynamic 120 (×2), live 180 (×3), guard, two failures and Monday 90 (×1.5), birthday 360 (×6),
// three stars 78. The all-buff row is 500 × 3 × 2 × 1.5 × 1.5 × 1.5 × 6 × 1.2 = 72900, so
// intellect 104 already reaches the 500 cap. Adding huge stars on top is held at 99999999.
TEST_F(RulesTest, CalcExpGain)
{
    const std::time_t tuesday = testenv::LocalTime(2024, 6, 4);
    const std::time_t monday = testenv::LocalTime(2024, 6, 3);
    // A birthday falling on a Tuesday and one falling on a Monday, so the birthday factor can be
    // seen alone or together with the Monday one.
    const std::time_t birthdayTuesday = testenv::LocalTime(2025, 11, 25);
    const std::time_t birthdayMonday = testenv::LocalTime(2024, 11, 25);
    struct Case {
        const char* what;
        int32_t intellect, stars, medal;
        bool live, dynamic, guard;
        int32_t failCount, legacy;
        std::time_t date;
        int32_t gain;
    } cases[] = {
        {"first run", 4, 0, 0, false, false, false, 0, 0, tuesday, 1},
        {"intellect 10", 10, 0, 0, false, false, false, 0, 0, tuesday, 60},
        {"with 3 stars", 10, 3, 0, false, false, false, 0, 0, tuesday, 78},
        {"legacy factor is the float 1.2", 7, 15, 0, false, false, false, 0, 1, tuesday, 93},
        {"all seven buffs", 104, 0, 0, true, true, true, 2, 1, birthdayMonday, 72900},
        {"medal 5 counts as 1", 4, 0, 5, false, false, false, 0, 0, tuesday, 11},
        {"ease is capped", 200, 0, 0, false, false, false, 0, 0, tuesday, 500},
        {"dynamic", 10, 0, 0, false, true, false, 0, 0, tuesday, 120},
        {"live", 10, 0, 0, true, false, false, 0, 0, tuesday, 180},
        {"guard", 10, 0, 0, false, false, true, 0, 0, tuesday, 90},
        {"one failure is no buff", 10, 0, 0, false, false, false, 1, 0, tuesday, 60},
        {"two failures", 10, 0, 0, false, false, false, 2, 0, tuesday, 90},
        {"monday", 10, 0, 0, false, false, false, 0, 0, monday, 90},
        {"birthday", 10, 0, 0, false, false, false, 0, 0, birthdayTuesday, 360},
        {"negative medal", 4, 0, -30, false, false, false, 0, 0, tuesday, 1},
        {"bounded above", 104, 2000000000, 0, true, true, true, 2, 1, birthdayMonday, 99999999},
    };
    for (const auto& c : cases) {
        // Reset zeroes everything else, so no row inherits a previous row's intellect, stars,
        // failures or legacy.
        Reset({{"attr.intellect", c.intellect},
               {"starcnt", c.stars},
               {"buff.failcount", c.failCount},
               {"legacy", c.legacy}});
        // Buff flags live in the BuffManager state, not in the store; with the worker stopped in
        // SetUp they stay as set here until the next row.
        buffs->UpdateState([&](BuffManager::State& s) {
            s.medalLevel = c.medal;
            s.live = c.live;
            s.dynamic = c.dynamic;
            s.guard = c.guard;
        });
        SetDate(c.date);
        EXPECT_EQ(CalcExpGain(), c.gain) << c.what;
    }
}

// Intellect 10 gains 60 per tick, as in CalcExpGain, so 100 becomes 160 and exactly one UPDATE
// event is published.
TEST_F(RulesTest, AddExpTickAddsTheGainAndNotifies)
{
    Reset({{"attr.intellect", 10}, {"attr.exp", 100}});
    auto before = testenv::PublishedEvents();
    AddExpTick();
    EXPECT_EQ(data->GetAttribute("exp"), 160);
    auto after = testenv::PublishedEvents();
    EXPECT_EQ(after.counter, before.counter + 1);
    EXPECT_EQ(after.latest, "UPDATE");

    // Also when the experience is already full.
    Reset({{"attr.exp", 99999999}});
    // Experience already at the 99999999 bound stays there, yet the tick still publishes, bringing
    // the count to two.
    AddExpTick();
    EXPECT_EQ(data->GetAttribute("exp"), 99999999);
    EXPECT_EQ(testenv::PublishedEvents().counter, before.counter + 2);
}

// A rejecting write seam makes every store write fail. The experience stays at 100 and no event
// goes out. Both the store and the DataManager log the failure, and the latter names the 60 it
// could not add.
TEST_F(RulesTest, ATickThatIsNotStoredSendsNoUpdate)
{
    Reset({{"attr.intellect", 10}, {"attr.exp", 100}});
    OpenLogFile();
    auto before = testenv::PublishedEvents();
    store->SetWriteSeam([](const std::vector<std::string>&) { return false; });
    AddExpTick();
    // Cleared right after the tick, so only that tick sees failing writes.
    store->SetWriteSeam(nullptr);
    EXPECT_EQ(data->GetAttribute("exp"), 100);
    EXPECT_EQ(testenv::PublishedEvents().counter, before.counter);
    // The log is closed before it is read back from the app data folder.
    CloseLogFile();
    const std::string log = testenv::ReadFile(AppDataPath("/zibu.log"));
    EXPECT_NE(log.find("[ERROR][GameData]Failed to update attr.exp"), std::string::npos) << log;
    EXPECT_NE(log.find("[WARN][DataManager]Failed to add 60 exp"), std::string::npos) << log;
}
